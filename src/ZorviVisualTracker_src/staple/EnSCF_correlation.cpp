// Linear-kernel correlation core: the search window and template geometry, the Gaussian
// labels, the cosine windows, the channel-summed auto- and cross-correlation spectra, the
// closed-form filter with its blending, and the detection that merges the members' responses
// with the colour-cell likelihood and finds the peak to a fraction of a cell.
//
// Detections run in two OpenMP sections at once: everything below that a detection reaches
// reads members only, and the transforms' working memory is kept per thread.
#include "staple/EnSCF.h"

#include "toolkit/ffttools.h"

#include <algorithm>
#include <cmath>

namespace {

// One transform workspace per thread: the sections of the scale search each get their own.
HalfSpectraTransform& threadTransform() {
    thread_local HalfSpectraTransform transform;
    return transform;
}

// A cosine window of n values, value(j) = a - b * cos(2 pi j / (n - 1)); a single value stands
// at the window's edge (j / (n - 1) taken as 0).
std::vector<float> cosineWindow(int n, float twoPi, float a, float b) {
    std::vector<float> w(std::max(0, n));
    const float span = static_cast<float>(std::max(1, n - 1));
    for (int j = 0; j < n; ++j) w[j] = a - b * std::cos(twoPi * static_cast<float>(j) / span);
    return w;
}

// Per grid, channels rows each holding the outer product of the column and row windows read
// row by row.
std::vector<cv::Mat> separableWindows(const std::vector<stPatchSize>& grids, float twoPi, float a, float b) {
    std::vector<cv::Mat> windows;
    windows.reserve(grids.size());
    for (const stPatchSize& grid : grids) {
        const int rows = std::max(0, grid.rows);
        const int cols = std::max(0, grid.cols);
        const std::vector<float> u = cosineWindow(rows, twoPi, a, b);
        const std::vector<float> v = cosineWindow(cols, twoPi, a, b);
        cv::Mat plane(1, rows * cols, CV_32F);
        float* out = plane.ptr<float>();
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) out[i * cols + j] = u[i] * v[j];
        }
        cv::Mat window;
        cv::repeat(plane, std::max(0, grid.channels), 1, window);
        windows.push_back(window);
    }
    return windows;
}

// Sum of F(a) * conj F(b) over the first (up to three) channels of two images: the lists of a
// tracker without members.
cv::Mat imageCorrelation(const cv::Mat& a, const cv::Mat& b) {
    std::vector<cv::Mat> aPlanes, bPlanes;
    cv::split(a, aPlanes);
    cv::split(b, bPlanes);
    const size_t channels = std::min<size_t>(3, std::min(aPlanes.size(), bPlanes.size()));
    cv::Mat sum;
    for (size_t c = 0; c < channels; ++c) {
        cv::Mat term;
        cv::mulSpectrums(FFTTools::fftd(aPlanes[c]), FFTTools::fftd(bPlanes[c]), term, 0, true);
        if (sum.empty()) {
            sum = term;
        } else {
            sum += term;
        }
    }
    return sum;
}

}  // namespace

// ---- Geometry ----

// The padded window is computed and capped in floating point before it becomes an int, so
// that a huge box cannot overflow; a window without a whole pixel a side leaves the template
// empty for init to refuse.
void CEnSCF::initWindowMats(bool square) {
    const float w = m_roi.width;
    const float h = m_roi.height;
    const float p = m_padding;
    float paddedW, paddedH;
    if (square) {
        paddedW = paddedH = std::trunc(std::trunc(std::max(w, h)) * p);
    } else {
        paddedW = std::trunc(w * p);
        paddedH = std::trunc(h * p);
        if (paddedW < paddedH) {
            paddedW = std::max(paddedW, std::trunc(paddedH / 2.0f));
        } else {
            paddedH = std::max(paddedH, std::trunc(paddedW / 3.0f));
        }
    }
    // The largest window side keeps a huge padding under caps near INT_MAX within an int.
    paddedW = std::min({paddedW, static_cast<float>(m_stCfg.maxPatchWidth), static_cast<float>(kLargestWindowSide)});
    paddedH = std::min({paddedH, static_cast<float>(m_stCfg.maxPatchHeight), static_cast<float>(kLargestWindowSide)});
    m_templSize = cv::Size();
    if (!(paddedW >= 1.0f && paddedH >= 1.0f) || m_sizeStep < 1) return;
    int W = static_cast<int>(paddedW);
    int H = static_cast<int>(paddedH);

    float s = 1.0f;
    if (m_templateSize > 1) {
        s = static_cast<float>(W < H ? H : W) / static_cast<float>(m_templateSize);
        W = static_cast<int>(static_cast<float>(W) / s);
        H = static_cast<int>(static_cast<float>(H) / s);
    }
    m_scale = m_initScale = s;
    if (m_useHog) {
        m_templSize = cv::Size((W / m_sizeStep + 1) * m_sizeStep, (H / m_sizeStep + 1) * m_sizeStep);
    } else {
        m_templSize = cv::Size(W / 2 * 2, H / 2 * 2);
    }
}

// The label is centred, not shifted to the origin, so that detected positions are offsets from
// the patch centre.
cv::Mat CEnSCF::createGaussianPeak(int rows, int cols, bool square) {
    rows = std::max(0, rows);
    cols = std::max(0, cols);
    const int hr = rows / 2;
    const int hc = cols / 2;
    float sigma = std::sqrt(static_cast<float>(rows * cols)) * m_outputSigmaFactor / m_padding;
    if (square) sigma /= std::sqrt(m_scale);
    const float mult = -0.5f / (sigma * sigma);
    cv::Mat label(rows, cols, CV_32F);
    for (int i = 0; i < rows; ++i) {
        float* row = label.ptr<float>(i);
        for (int j = 0; j < cols; ++j) {
            const int distance = (i - hr) * (i - hr) + (j - hc) * (j - hc);
            row[j] = std::exp(static_cast<float>(distance) * mult);
        }
    }
    if (label.empty()) return cv::Mat(rows, cols, CV_32FC2);
    double largest = 0.0;
    cv::minMaxLoc(label, nullptr, &largest);
    if (largest > 0.0) label /= largest;
    return FFTTools::fftd(label);
}

// A Gaussian fit (the parabola through the logarithms) where every sample is positive, the
// plain parabola otherwise; a degenerate fit gives 0.
float CEnSCF::subPixelPeak(float left, float centre, float right) const {
    if (left > 0.0f && centre > 0.0f && right > 0.0f) {
        left = std::log(left);
        centre = std::log(centre);
        right = std::log(right);
    }
    const float divisor = 2.0f * centre - right - left;
    if (divisor == 0.0f) return 0.0f;
    const float offset = 0.5f * (right - left) / divisor;
    return std::isfinite(offset) ? offset : 0.0f;
}

// ---- Windows, built for every grid whatever the members ----

std::vector<cv::Mat> CEnSCF::createHanningMats(const std::vector<stPatchSize>& grids) const {
    return separableWindows(grids, m_twoPi, 0.5f, 0.5f);
}

std::vector<cv::Mat> CEnSCF::createHammingMats(const std::vector<stPatchSize>& grids) const {
    return separableWindows(grids, m_twoPi, 0.53836f, 0.46164f);
}

void CEnSCF::initWindowFuns(const std::vector<stPatchSize>& grids) { m_windows = createHanningMats(grids); }

// ---- Correlations ----

// Row c of a member's feature matrix as the 2-D map of channel c. A matrix that is not of the
// member's grid (another channel count, another cell count) is refused with OpenCV's error.
std::vector<cv::Mat> CEnSCF::channelPlanes(const cv::Mat& entry, int member) const {
    const stPatchSize& grid = m_patchSizes[member];
    CV_Assert(entry.type() == CV_32FC1 && entry.rows == grid.channels && grid.rows > 0 &&
              entry.cols == grid.rows * grid.cols);
    std::vector<cv::Mat> planes;
    planes.reserve(grid.channels);
    for (int c = 0; c < grid.channels; ++c) planes.push_back(entry.row(c).reshape(1, grid.rows));
    return planes;
}

// Spectra of the members that the list and the grids both have.
CEnSCF::MemberSpectra CEnSCF::spectraOf(const std::vector<cv::Mat>& list) const {
    const size_t members = std::min(list.size(), m_patchSizes.size());
    MemberSpectra spectra(members);
    for (size_t i = 0; i < members; ++i) {
        threadTransform().transform(channelPlanes(list[i], static_cast<int>(i)), spectra[i]);
    }
    return spectra;
}

const CEnSCF::MemberSpectra* CEnSCF::storedSpectraOf(const std::vector<cv::Mat>& x) const {
    if (&x == &m_tmpl && m_tmplSpectra.size() == std::min(m_tmpl.size(), m_patchSizes.size())) return &m_tmplSpectra;
    if (&x == &m_tmplLt && m_tmplLtSpectra.size() == std::min(m_tmplLt.size(), m_patchSizes.size())) {
        return &m_tmplLtSpectra;
    }
    return nullptr;
}

void CEnSCF::refreshTemplateSpectra() {
    m_tmplSpectra = spectraOf(m_tmpl);
    m_tmplLtSpectra = spectraOf(m_tmplLt);
}

std::vector<cv::Mat> CEnSCF::AutoCorrelation(const std::vector<cv::Mat>& x) const {
    return CrossCorrelation(x, x);
}

std::vector<cv::Mat> CEnSCF::CrossCorrelation(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) const {
    std::vector<cv::Mat> result;
    if (!m_useHog && !m_useCN) {
        const size_t count = std::min(a.size(), b.size());
        for (size_t i = 0; i < count; ++i) result.push_back(imageCorrelation(a[i], b[i]));
        return result;
    }
    const MemberSpectra fa = spectraOf(a);
    const MemberSpectra* stored = storedSpectraOf(b);
    const MemberSpectra fb = stored != nullptr || &a == &b ? MemberSpectra() : spectraOf(b);
    const MemberSpectra& second = stored != nullptr ? *stored : (&a == &b ? fa : fb);
    const size_t members = std::min(fa.size(), second.size());
    result.reserve(members);
    for (size_t i = 0; i < members; ++i) result.push_back(correlateHalfSpectra(fa[i], second[i]));
    return result;
}

// Ridge regression per member: the filter yf / (kf + lambda), the regularisation on the real
// plane only, blended with the template into the current model at the member's rate.
void CEnSCF::train(const std::vector<cv::Mat>& x, const std::vector<float>& rates) {
    const std::vector<cv::Mat> k = AutoCorrelation(x);
    const size_t members = std::min({k.size(), rates.size(), m_yf.size(), m_tmpl.size(), m_alphaf.size()});
    for (size_t i = 0; i < members; ++i) {
        const float r = rates[i];
        const cv::Mat alpha = solvedFilter(i, k[i]);
        m_tmpl[i] = (1.0f - r) * m_tmpl[i] + r * x[i];
        m_alphaf[i] = (1.0f - r) * m_alphaf[i] + r * alpha;
    }
    refreshTemplateSpectra();
}

// ---- Detection ----

// The first member at weight 1, every further one at m_cnWeight.
cv::Mat CEnSCF::summedResponse(const std::vector<cv::Mat>& kz, const std::vector<cv::Mat>& alphaf) const {
    cv::Mat response = FFTTools::filterResponse(alphaf[0], kz[0]);
    for (size_t i = 1; i < kz.size(); ++i) response += m_cnWeight * FFTTools::filterResponse(alphaf[i], kz[i]);
    return response;
}

cv::Point_<float> CEnSCF::detectCellStaple(const std::vector<cv::Mat>& x, const std::vector<cv::Mat>& z,
                                           const std::vector<cv::Mat>& alphaf, float& peak) const {
    const MemberSpectra* stored = storedSpectraOf(x);
    const MemberSpectra templates = stored != nullptr ? MemberSpectra() : spectraOf(x);
    return detectWithSpectra(stored != nullptr ? *stored : templates, spectraOf(z), z, alphaf, true, peak);
}

cv::Point_<float> CEnSCF::detect(const std::vector<cv::Mat>& x, const std::vector<cv::Mat>& z,
                                 const std::vector<cv::Mat>& alphaf, float& peak) const {
    const MemberSpectra* stored = storedSpectraOf(x);
    const MemberSpectra templates = stored != nullptr ? MemberSpectra() : spectraOf(x);
    return detectWithSpectra(stored != nullptr ? *stored : templates, spectraOf(z), z, alphaf, false, peak);
}

// Without a member to correlate (no model yet, lists of no common length) the answer is peak 0
// at no displacement.
cv::Point_<float> CEnSCF::detectWithSpectra(const MemberSpectra& templates, const MemberSpectra& samples,
                                            const std::vector<cv::Mat>& z, const std::vector<cv::Mat>& alphaf,
                                            bool merge, float& peak) const {
    peak = 0.0f;
    const size_t members = std::min({templates.size(), samples.size(), alphaf.size(), z.size()});
    if (members == 0) return cv::Point_<float>(0.0f, 0.0f);
    std::vector<cv::Mat> kz(members);
    for (size_t i = 0; i < members; ++i) kz[i] = correlateHalfSpectra(samples[i], templates[i]);
    cv::Mat response = summedResponse(kz, alphaf);
    if (merge) {
        cv::Mat likelihood;
        if (members >= 2) {
            cv::Mat cellMap;
            getColourCellMap_NCC(z[1], cellMap);
            getCenterCellLikelihoodByFilter(cellMap, cv::Size(3, 3), likelihood);
        } else {
            likelihood = response;
        }
        cv::Mat merged;
        mergeResponses(response, likelihood, merged);
        response = merged;
    }
    return peakOffset(response, peak);
}

// The first largest value in row-major order (not-a-number cells skipped), refined along each
// axis where it has two neighbours; a map whose largest value is not finite gives peak 0 at no
// displacement.
cv::Point_<float> CEnSCF::peakOffset(const cv::Mat& response, float& peak) const {
    peak = 0.0f;
    int px = -1, py = -1;
    float best = 0.0f;
    for (int r = 0; r < response.rows; ++r) {
        const float* row = response.ptr<float>(r);
        for (int c = 0; c < response.cols; ++c) {
            if (!std::isnan(row[c]) && (px < 0 || row[c] > best)) {
                best = row[c];
                px = c;
                py = r;
            }
        }
    }
    if (px < 0 || !std::isfinite(best)) return cv::Point_<float>(0.0f, 0.0f);
    peak = best;
    float x = static_cast<float>(px);
    float y = static_cast<float>(py);
    if (px > 0 && px < response.cols - 1) {
        x += subPixelPeak(response.at<float>(py, px - 1), best, response.at<float>(py, px + 1));
    }
    if (py > 0 && py < response.rows - 1) {
        y += subPixelPeak(response.at<float>(py - 1, px), best, response.at<float>(py + 1, px));
    }
    return cv::Point_<float>(x - static_cast<float>(response.cols / 2), y - static_cast<float>(response.rows / 2));
}
