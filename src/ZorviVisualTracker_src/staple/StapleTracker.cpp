// Construction, the accessors, the areas and the first frame (init), with the lines both
// print. The tracking step, the colour model, the patches and the scale filter live in the
// other StapleTracker_*.cpp files.
#include "staple/StapleTracker.h"

#include "toolkit/fhog_rev.h"
#include "toolkit/frameinput.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

namespace {

// The diagnostics are formatted in a stream of their own with the classic locale and written
// to std::cout unformatted, so that the client's stream flags and locale neither shape them nor
// are changed by them.
std::ostringstream diagnosticStream() {
    std::ostringstream lines;
    lines.imbue(std::locale::classic());
    return lines;
}

void writeDiagnostics(const std::ostringstream& lines) {
    const std::string text = lines.str();
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

void printArea(std::ostream& lines, const char* name, const cv::Size& area) {
    lines << name << ".width = " << area.width << ", " << name << ".height = " << area.height << std::endl;
}

}  // namespace

CStapleTracker::CStapleTracker() { Init_fhog(m_cell_size); }

CStapleTracker::~CStapleTracker() { Release_fhog(); }

bool CStapleTracker::getCorrelationStatus() const { return m_initialized; }

float CStapleTracker::getScale() const { return m_scale_factor; }

float CStapleTracker::getPeakVal() const { return m_peak_value; }

void CStapleTracker::SetTrackParam(const stCFTrackParam*) {}

void CStapleTracker::GetTrackParam(stCFTrackParam*) {}

// Frames of another channel count than the init frame's are converted to its layout, so that
// the colour model reads the pixels its histograms were built from.
bool CStapleTracker::prepareFrame(const cv::Mat& frame, cv::Mat& prepared) const {
    return toFrameLayout(frame, m_gray_input ? 1 : 3, prepared);
}

void CStapleTracker::dropModel() {
    m_initialized = false;
    m_peak_value = 0.0f;
    m_bg_hist.release();
    m_fg_hist.release();
    m_pwp_patch.release();
    m_cf_window.release();
    m_label_spectrum.release();
    m_cf_num.clear();
    m_cf_den.clear();
    m_scale_num.release();
    m_scale_den.release();
    m_scale_spectra_current = false;
    m_scale_factor = 1.0f;
}

void CStapleTracker::init(const cv::Mat& frame, const cv::Rect& box) {
    dropModel();
    if (!isReadableFrame(frame) || !boxMeetsFrame(box, frame.size())) return;
    m_gray_input = frame.channels() == 1;
    cv::Mat image;
    prepareFrame(frame, image);

    m_pos = cv::Point2f(static_cast<float>(box.x) + 0.5f * static_cast<float>(box.width),
                        static_cast<float>(box.y) + 0.5f * static_cast<float>(box.height));
    m_init_target_sz = box.size();
    initializeAllAreas(image);
    if (!areasUsable()) return;

    cv::Mat patch;
    getSubwindow(image, m_pos, m_norm_bg_area, m_bg_area, patch);
    m_target_sz = m_init_target_sz;
    updateHistModel(true, patch, 0.0f);
    initTranslationModel();
    if (m_scale_adaptation) {
        m_scale_factor = 1.0f;
        m_base_target_sz = m_target_sz;
        initScaleModel(image);
    }
    staple_train(image, true);

    m_box = cv::Rect2f(box);
    m_peak_value = 0.0f;
    m_initialized = true;
}

// Areas that give no model: a translation grid without an interior cell, no normalised target,
// no displacement to search, or a background without pixels.
bool CStapleTracker::areasUsable() const {
    return m_cf_response_size.width >= 3 && m_cf_response_size.height >= 3 && m_norm_target_sz.width >= 1 &&
           m_norm_target_sz.height >= 1 && m_norm_delta_area.width >= 3 && m_area_resize_factor > 0.0f &&
           std::isfinite(m_area_resize_factor);
}

void CStapleTracker::initTranslationModel() {
    calculateHann(m_cf_response_size, m_cf_window);
    const double targetArea = static_cast<double>(m_norm_target_sz.width * m_norm_target_sz.height);
    const double sigma = std::sqrt(targetArea) * m_output_sigma_factor / m_cell_size;
    cv::Mat label;
    gaussianResponse(m_cf_response_size, static_cast<float>(sigma), label);
    cv::dft(label, m_label_spectrum);
}

void CStapleTracker::initializeAllAreas(const cv::Mat& frame) {
    std::ostringstream lines = diagnosticStream();
    initImageAreas(frame, lines);
    initNormalisedAreas(lines);
    writeDiagnostics(lines);
}

// The background and foreground areas in image pixels.
void CStapleTracker::initImageAreas(const cv::Mat& frame, std::ostream& lines) {
    const int W = m_init_target_sz.width;
    const int H = m_init_target_sz.height;
    const float p = m_inner_padding;

    // The halving test reads the foreground width as a new tracker has it, so that the same box
    // on the same frame gives the same areas whatever the tracker tracked before.
    m_fg_area = cv::Size();
    float a = static_cast<float>(W + H) * 0.5f;
    if (a * p > static_cast<float>(m_fg_area.width)) a *= 0.5f;
    const float q = p * a;
    m_bg_area = cv::Size(static_cast<int>(W + a + 0.5f), static_cast<int>(H + a + 0.5f));
    m_fg_area = cv::Size(static_cast<int>(W - q + 0.5f), static_cast<int>(H - q + 0.5f));
    printArea(lines, "m_bg_area", m_bg_area);
    printArea(lines, "m_fg_area", m_fg_area);

    m_bg_area.width = std::min(m_bg_area.width, frame.cols - 1);
    m_bg_area.height = std::min(m_bg_area.height, frame.rows - 1);
    m_bg_area.width -= (m_bg_area.width - W) % 2;
    m_bg_area.height -= (m_bg_area.height - H) % 2;
    m_fg_area.width += (m_bg_area.width - m_fg_area.width) % 2;
    m_fg_area.height += (m_bg_area.height - m_fg_area.height) % 2;
    printArea(lines, "m_bg_area", m_bg_area);
    printArea(lines, "m_fg_area", m_fg_area);
}

// The background, target and search areas in the normalised frame.
void CStapleTracker::initNormalisedAreas(std::ostream& lines) {
    // A frame of one column or row can leave the background without pixels: factor 0, which
    // gives empty normalised areas and no model.
    const double bgPixels = static_cast<double>(m_bg_area.width * m_bg_area.height);
    m_area_resize_factor = bgPixels > 0.0 ? static_cast<float>(std::sqrt(m_fixed_area / bgPixels)) : 0.0f;
    m_norm_bg_area = cv::Size(static_cast<int>(m_bg_area.width * m_area_resize_factor + 0.5f),
                              static_cast<int>(m_bg_area.height * m_area_resize_factor + 0.5f));
    lines << "m_area_resize_factor = " << m_area_resize_factor << ", m_norm_bg_area.width = " << m_norm_bg_area.width
          << ", m_norm_bg_area.height = " << m_norm_bg_area.height << std::endl;

    m_cf_response_size = cv::Size(m_norm_bg_area.width / m_cell_size, m_norm_bg_area.height / m_cell_size);
    const float Nw = static_cast<float>(m_norm_bg_area.width);
    const float Nh = static_cast<float>(m_norm_bg_area.height);
    // Boxes of about 7:1 and more would give a target of no pixels on their short side.
    m_norm_target_sz = cv::Size(std::max(1, static_cast<int>(std::fabs(0.75f * Nw - 0.25f * Nh) + 0.5f)),
                                std::max(1, static_cast<int>(std::fabs(0.75f * Nh - 0.25f * Nw) + 0.5f)));
    printArea(lines, "m_norm_target_sz", m_norm_target_sz);

    const int pw = static_cast<int>((m_norm_bg_area.width - m_norm_target_sz.width) * 0.5);
    const int ph = static_cast<int>((m_norm_bg_area.height - m_norm_target_sz.height) * 0.5);
    const int r = std::min(pw, ph);
    m_norm_delta_area = cv::Size(2 * r + 1, 2 * r + 1);
    m_norm_pwp_search_area = cv::Size(m_norm_target_sz.width + 2 * r, m_norm_target_sz.height + 2 * r);
    printArea(lines, "m_norm_pwp_search_area", m_norm_pwp_search_area);
}

void CStapleTracker::printScaleModel() const {
    std::ostringstream lines = diagnosticStream();
    lines << m_scale_label_spectrum << std::endl;
    lines << m_scale_factors << std::endl;
    lines << m_scale_model_factor << std::endl;
    lines << "[" << m_scale_model_sz.width << " x " << m_scale_model_sz.height << "]" << std::endl;
    lines << m_min_scale_factor << " " << m_max_scale_factor << std::endl;
    writeDiagnostics(lines);
}
