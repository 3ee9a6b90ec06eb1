// Sample sums: confident frames add their windowed features and the features' auto-correlation
// spectra to a short-term and a long-term pair of sums, and every updateInterval + 1 calls of
// the tracking step each pair is folded into its model with one filter solved from all of its
// samples at once.
#include "staple/EnSCF.h"

#include "toolkit/ffttools.h"

#include <algorithm>

namespace {

// (1 - rate) * model + rate * sample, in place.
void blendInto(cv::Mat& model, const cv::Mat& sample, float rate) {
    cv::addWeighted(model, 1.0f - rate, sample, rate, 0.0, model);
}

void zeroAll(std::vector<cv::Mat>& sums) {
    for (cv::Mat& sum : sums) sum.setTo(0);
}

}  // namespace

cv::Mat CEnSCF::solvedFilter(size_t member, const cv::Mat& kf) const {
    CV_Assert(kf.type() == CV_32FC2);
    cv::Mat divisor = kf.clone();
    for (int r = 0; r < divisor.rows; ++r) {
        cv::Vec2f* row = divisor.ptr<cv::Vec2f>(r);
        for (int c = 0; c < divisor.cols; ++c) row[c][0] += m_lambda;
    }
    return FFTTools::complexDivision(m_yf[member], divisor);
}

void CEnSCF::multisample_init() {
    m_sumTmpl.clear();
    m_sumKf.clear();
    m_sumTmplLt.clear();
    m_sumKfLt.clear();
    const size_t members = std::min({m_tmpl.size(), m_tmplLt.size(), m_yf.size()});
    for (size_t i = 0; i < members; ++i) {
        m_sumTmpl.push_back(cv::Mat::zeros(m_tmpl[i].size(), m_tmpl[i].type()));
        m_sumKf.push_back(cv::Mat::zeros(m_yf[i].size(), m_yf[i].type()));
        m_sumTmplLt.push_back(cv::Mat::zeros(m_tmplLt[i].size(), m_tmplLt[i].type()));
        m_sumKfLt.push_back(cv::Mat::zeros(m_yf[i].size(), m_yf[i].type()));
    }
    m_sampleAdded = false;
    m_sampleAddedLt = false;
    m_updateCounter = 0;
}

void CEnSCF::multisample_training(const std::vector<cv::Mat>& z) {
    if (m_sumTmpl.empty()) return;
    addSample(z, AutoCorrelation(z), false);
}

void CEnSCF::multisample_training_lt(const std::vector<cv::Mat>& z) {
    if (m_sumTmplLt.empty()) return;
    addSample(z, AutoCorrelation(z), true);
}

// Only the sums that exist take a sample, so that a list longer or shorter than the model
// never reaches past one.
void CEnSCF::addSample(const std::vector<cv::Mat>& z, const std::vector<cv::Mat>& kf, bool longTerm) {
    std::vector<cv::Mat>& sumTmpl = longTerm ? m_sumTmplLt : m_sumTmpl;
    std::vector<cv::Mat>& sumKf = longTerm ? m_sumKfLt : m_sumKf;
    const size_t members = std::min({z.size(), kf.size(), sumTmpl.size(), sumKf.size()});
    for (size_t i = 0; i < members; ++i) {
        sumTmpl[i] += z[i];
        sumKf[i] += kf[i];
    }
    if (members > 0) (longTerm ? m_sampleAddedLt : m_sampleAdded) = true;
}

void CEnSCF::multisample_updating(const std::vector<float>& rates, const std::vector<float>& ratesLt) {
    if (m_updateCounter < m_stCfg.updateInterval) {
        ++m_updateCounter;
        return;
    }
    m_updateCounter = 0;
    if (!m_sampleAdded && !m_sampleAddedLt) return;
    if (m_sampleAdded) {
        foldSums(m_sumTmpl, m_sumKf, rates, m_tmpl, m_alphaf);
        m_sampleAdded = false;
    }
    if (m_sampleAddedLt) {
        foldSums(m_sumTmplLt, m_sumKfLt, ratesLt, m_tmplLt, m_alphafLt);
        m_sampleAddedLt = false;
    }
    refreshTemplateSpectra();
}

// The template is blended with the sum of the samples, not their mean, and the filter is solved
// from the sum of their spectra: the tracker's learning rates are tuned to exactly that.
void CEnSCF::foldSums(std::vector<cv::Mat>& sumTmpl, std::vector<cv::Mat>& sumKf, const std::vector<float>& rates,
                      std::vector<cv::Mat>& tmpl, std::vector<cv::Mat>& alphaf) {
    const size_t members =
        std::min({sumTmpl.size(), sumKf.size(), rates.size(), tmpl.size(), alphaf.size(), m_yf.size()});
    for (size_t i = 0; i < members; ++i) {
        const float rate = rates[i];
        const cv::Mat alpha = solvedFilter(i, sumKf[i]);
        blendInto(tmpl[i], sumTmpl[i], rate);
        blendInto(alphaf[i], alpha, rate);
    }
    zeroAll(sumTmpl);
    zeroAll(sumKf);
}

void CEnSCF::multisample_reset() {
    zeroAll(m_sumTmpl);
    zeroAll(m_sumKf);
    zeroAll(m_sumTmplLt);
    zeroAll(m_sumKfLt);
    m_sampleAdded = false;
    m_sampleAddedLt = false;
    m_updateCounter = 0;
}
