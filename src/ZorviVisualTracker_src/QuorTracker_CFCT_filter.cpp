// Linear-kernel correlation filter: auto- and cross-correlation spectra summed over the
// channels, ridge-regression training against the Gaussian target, and the sample sums that
// are folded into the models every few frames.
#include "QuorTracker_CFCT.h"

#include "toolkit/ffttools.h"

namespace {

// The transform keeps the angle tables of the last grid size and its working memory from call
// to call. One of each per thread, so that scale candidates can be correlated side by side.
HalfSpectraTransform& threadTransform() {
    // Built on a thread's first call and kept until that thread ends, so the returned reference
    // must not be handed to another thread.
    thread_local HalfSpectraTransform transform;
    return transform;
}

// One buffer per thread, overwritten by the next caller on that thread. A caller must finish with
// its contents before asking for another sample's spectra, and two operands that are needed
// together cannot both live here.
HalfSpectra& threadSampleSpectra() {
    thread_local HalfSpectra spectra;
    return spectra;
}

// a * conj(b), element by element.
void addCorrelation(const cv::Mat& a, const cv::Mat& b, cv::Mat& sum, bool first) {
    // The first term overwrites sum, which gives it its size and type. The later ones are added in
    // place, so the caller must pass first = true exactly once, at the start of each sum.
    if (first) {
        cv::mulSpectrums(a, b, sum, 0, true);
    } else {
        cv::Mat term;
        cv::mulSpectrums(a, b, term, 0, true);
        sum += term;
    }
}

}  // namespace

// The feature matrices of the members are read row by row as channel images; without any
// member the lists are read as images, split into their colour planes when they have several.
CQuorTracker_CFCT::PlaneLayout CQuorTracker_CFCT::layoutFor(const std::vector<cv::Mat>& list) const {
    // The member flags win over the channel count, and only entry 0 is looked at, so all entries
    // of a list have to share one layout. An empty list without members counts as ImagePlane.
    if (m_bUseHog || m_bUseCN) return PlaneLayout::FeatureRows;
    if (!list.empty() && list[0].channels() > 1) return PlaneLayout::ImageChannels;
    return PlaneLayout::ImagePlane;
}

// FeatureRows and ImagePlane return headers onto the entry's own data, so writing to a plane would
// change the sample; only the colour split makes copies.
std::vector<cv::Mat> CQuorTracker_CFCT::channelPlanes(const cv::Mat& entry, int member, PlaneLayout layout) const {
    std::vector<cv::Mat> planes;
    if (layout == PlaneLayout::FeatureRows) {
        // The position in the list doubles as the member index, so lists must follow the order of
        // m_patchSizes.
        CV_Assert(member >= 0 && member < static_cast<int>(m_patchSizes.size()));
        const stPatchSize& grid = m_patchSizes[member];
        const int channels = std::max(1, grid.channels);
        planes.reserve(channels);
        // Each matrix row is one channel, unrolled row by row. With grid.rows = 20, a 31 x 400
        // entry gives 31 planes of 20 x 20. A single row is contiguous, so the reshape copies
        // nothing.
        for (int c = 0; c < channels; ++c) planes.push_back(entry.row(c).reshape(1, grid.rows));
    } else if (layout == PlaneLayout::ImageChannels) {
        cv::split(entry, planes);
        // Any plane past the third is left out of the correlation.
        if (planes.size() > 3) planes.resize(3);
    } else {
        planes.push_back(entry);
    }
    return planes;
}

CQuorTracker_CFCT::HalfSpectra CQuorTracker_CFCT::planeSpectra(const std::vector<cv::Mat>& planes) const {
    return threadTransform().transform(planes);
}

void CQuorTracker_CFCT::planeSpectra(const std::vector<cv::Mat>& planes, HalfSpectra& out) const {
    threadTransform().transform(planes, out);
}

CQuorTracker_CFCT::MemberSpectra CQuorTracker_CFCT::spectraOf(const std::vector<cv::Mat>& list,
                                                              PlaneLayout layout) const {
    MemberSpectra spectra;
    spectra.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        spectra.push_back(planeSpectra(channelPlanes(list[i], static_cast<int>(i), layout)));
    }
    return spectra;
}

std::vector<cv::Mat> CQuorTracker_CFCT::crossCorrelateWith(const std::vector<cv::Mat>& samples,
                                                           const MemberSpectra& models) const {
    // Models are paired with samples by position; surplus models are ignored, but a missing one
    // stops the call.
    CV_Assert(models.size() >= samples.size());
    const PlaneLayout layout = layoutFor(samples);
    std::vector<cv::Mat> result;
    result.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // The buffer is reused for each member, which works because the correlation is finished
        // before the next transform overwrites it.
        HalfSpectra& sample = threadSampleSpectra();
        planeSpectra(channelPlanes(samples[i], static_cast<int>(i), layout), sample);
        result.push_back(correlateHalfSpectra(sample, models[i]));
    }
    return result;
}

std::vector<cv::Mat> CQuorTracker_CFCT::AutoCorrelation(const std::vector<cv::Mat>& x) {
    const PlaneLayout layout = layoutFor(x);
    std::vector<cv::Mat> result;
    result.reserve(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        HalfSpectra& sample = threadSampleSpectra();
        planeSpectra(channelPlanes(x[i], static_cast<int>(i), layout), sample);
        // The same spectra serve as both operands, which saves a second transform and gives the
        // sum of squared magnitudes over the channels.
        result.push_back(correlateHalfSpectra(sample, sample));
    }
    return result;
}

std::vector<cv::Mat> CQuorTracker_CFCT::CrossCorrelation(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b) {
    CV_Assert(b.size() >= a.size());
    const PlaneLayout layout = layoutFor(a);
    std::vector<cv::Mat> result;
    result.reserve(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const int member = static_cast<int>(i);
        // Both operands are needed at once, so each gets its own spectra here instead of the
        // shared thread buffer. The layout is taken from a and applied to b as well.
        result.push_back(correlateHalfSpectra(planeSpectra(channelPlanes(a[i], member, layout)),
                                   planeSpectra(channelPlanes(b[i], member, layout))));
    }
    return result;
}

// Ridge regression per member, filter = yf / (kf + regulariser), blended into the stored
// filter and model features with weight rate for the new value.
void CQuorTracker_CFCT::train(const std::vector<cv::Mat>& x, const std::vector<float>& rates) {
    const std::vector<cv::Mat> kf = AutoCorrelation(x);
    // Checked before the loop, so that a list that is too short leaves every model as it was.
    CV_Assert(rates.size() >= kf.size() && m_yf.size() >= kf.size() && m_lambdaSpectra.size() >= kf.size() &&
              m_modelX.size() >= kf.size() && m_modelAlphaf.size() >= kf.size());
    for (size_t i = 0; i < kf.size(); ++i) {
        // The regulariser keeps the divisor away from zero at frequencies where the sample has
        // almost no energy.
        const cv::Mat denominator = FFTTools::complexAdd(kf[i], m_lambdaSpectra[i]);
        const cv::Mat filter = FFTTools::complexDivision(m_yf[i], denominator);
        const float rate = rates[i];
        const float keep = 1.0f - rate;
        // With rate 0.25 the result is 0.75 of the old model plus 0.25 of the new sample; rate 1
        // replaces the old model.
        m_modelX[i] = static_cast<double>(keep) * m_modelX[i] + static_cast<double>(rate) * x[i];
        m_modelAlphaf[i] = static_cast<double>(keep) * m_modelAlphaf[i] + static_cast<double>(rate) * filter;
    }
    // The cached spectra are derived from m_modelX, so they would describe the old features if
    // this were skipped.
    refreshModelSpectra();
}

// What m_scProbs holds depends on the layout: for colour images, spatial maps, one per plane,
// transformed here and shared by all entries; otherwise, one ready spectrum per entry.
std::vector<cv::Mat> CQuorTracker_CFCT::SCCorrelation(const std::vector<cv::Mat>& x) {
    const PlaneLayout layout = layoutFor(x);
    std::vector<cv::Mat> result;
    result.reserve(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const std::vector<cv::Mat> planes = channelPlanes(x[i], static_cast<int>(i), layout);
        cv::Mat sum;
        if (layout == PlaneLayout::ImageChannels) {
            CV_Assert(m_scProbs.size() >= planes.size());
            for (size_t k = 0; k < planes.size(); ++k) {
                // The clone leaves the stored map untouched whatever the transform does with its
                // input.
                addCorrelation(FFTTools::fftd(planes[k]), FFTTools::fftd(m_scProbs[k].clone()), sum, k == 0);
            }
        } else {
            CV_Assert(i < m_scProbs.size());
            for (size_t c = 0; c < planes.size(); ++c) {
                const cv::Mat spectrum = FFTTools::fftd(planes[c]);
                if (layout == PlaneLayout::FeatureRows) {
                    // Here the sample is the conjugated operand, the reverse of the image cases.
                    // Swapping the two would conjugate the sum and so mirror the response through
                    // the origin.
                    addCorrelation(m_scProbs[i], spectrum, sum, c == 0);
                } else {
                    // This layout yields a single plane, so overwriting sum loses nothing.
                    addCorrelation(spectrum, m_scProbs[i], sum, true);
                }
            }
        }
        result.push_back(sum);
    }
    return result;
}

void CQuorTracker_CFCT::refreshModelSpectra() { m_modelSpectra = spectraOf(m_modelX, layoutFor(m_modelX)); }

void CQuorTracker_CFCT::refreshLongTermSpectra() { m_ltModelSpectra = spectraOf(m_ltModelX, layoutFor(m_ltModelX)); }

// ---------------------------------------------------------------------------------------------
// Sample accumulators

void CQuorTracker_CFCT::multisample_init() {
    // The models and m_yf must already have their final sizes, since the sums copy their shapes.
    // Run it again if those shapes change.
    m_stSumX.clear();
    m_stSumKf.clear();
    m_ltSumX.clear();
    for (size_t i = 0; i < m_modelX.size(); ++i) {
        m_stSumX.push_back(cv::Mat::zeros(m_modelX[i].size(), m_modelX[i].type()));
        m_stSumKf.push_back(cv::Mat::zeros(m_yf[i].size(), m_yf[i].type()));
        m_ltSumX.push_back(cv::Mat::zeros(m_ltModelX[i].size(), m_ltModelX[i].type()));
    }
    m_bStSampled = false;
    m_nSampleFrames = 0;
    m_bLtSampled = false;
}

// Adds raw samples and their auto-correlations without weights; the blending rate is applied
// later, in multisample_updating.
void CQuorTracker_CFCT::multisample_training(const std::vector<cv::Mat>& samples) {
    const std::vector<cv::Mat> kf = AutoCorrelation(samples);
    for (size_t i = 0; i < samples.size() && i < m_stSumX.size(); ++i) {
        m_stSumX[i] += samples[i];
        m_stSumKf[i] += kf[i];
    }
    m_bStSampled = true;
}

void CQuorTracker_CFCT::multisample_training_lt(const std::vector<cv::Mat>& samples) {
    for (size_t i = 0; i < samples.size() && i < m_ltSumX.size(); ++i) m_ltSumX[i] += samples[i];
    m_bLtSampled = true;
}

// Every updateInterval + 1 tracked frames the sums (not divided by their sample count) are
// blended into the models: the filter solved from the summed spectra, the model features
// from the summed samples, the long-term model from the long-term sum.
void CQuorTracker_CFCT::multisample_updating(const std::vector<float>& rates) {
    // With updateInterval = 5, five calls only count and the sixth goes on to blend.
    if (m_nSampleFrames < m_stCfg.updateInterval) {
        ++m_nSampleFrames;
        return;
    }
    // The counter stays at its limit here, so the first call after a new sample arrives blends at
    // once instead of waiting another interval.
    if (!m_bStSampled) return;

    // The short-term models take their rates from the configuration; the rates argument is used
    // only for the long-term models below.
    const struct {
        bool used;
        int index;
        float rate;
    } members[] = {{m_bUseHog, m_nHogIndex, m_stCfg.hogLearningRate},
                   {m_bUseCN, m_nCNIndex, m_stCfg.cnLearningRate},
                   {m_bUseDeep, m_nDeepIndex, m_stCfg.deepLearningRate}};
    for (const auto& member : members) {
        if (!member.used || !hasMember(member.index) || member.index >= static_cast<int>(m_stSumX.size())) continue;
        const int e = member.index;
        // Three equal samples with kf = 2 and a regulariser of 0.1 give a divisor of 6.1, while
        // the summed features are three times one sample. The count therefore nearly cancels when
        // filter and correlation are multiplied.
        const cv::Mat denominator = FFTTools::complexAdd(m_stSumKf[e], m_lambdaSpectra[e]);
        const cv::Mat filter = FFTTools::complexDivision(m_yf[e], denominator);
        const float rate = member.rate;
        const float keep = 1.0f - rate;
        m_modelX[e] = static_cast<double>(rate) * m_stSumX[e] + static_cast<double>(keep) * m_modelX[e];
        m_modelAlphaf[e] = static_cast<double>(rate) * filter + static_cast<double>(keep) * m_modelAlphaf[e];
        m_stSumX[e].setTo(0);
        m_stSumKf[e].setTo(0);
    }
    m_bStSampled = false;
    refreshModelSpectra();

    // Reached only when a short-term blend has just taken place, so long-term samples alone wait
    // in their sum until then.
    if (m_bLtSampled) {
        for (size_t i = 0; i < m_ltSumX.size() && i < rates.size(); ++i) {
            const float rate = rates[i];
            const float keep = 1.0f - rate;
            m_ltModelX[i] = static_cast<double>(rate) * m_ltSumX[i] + static_cast<double>(keep) * m_ltModelX[i];
            m_ltSumX[i].setTo(0);
        }
        m_bLtSampled = false;
        refreshLongTermSpectra();
    }
    m_nSampleFrames = 0;
}

// Drops the pending samples but keeps the allocated sums and the models. It relies on the three
// lists having equal length, as multisample_init leaves them.
void CQuorTracker_CFCT::multisample_reset() {
    for (size_t i = 0; i < m_stSumX.size(); ++i) {
        m_stSumX[i].setTo(0);
        m_stSumKf[i].setTo(0);
        m_ltSumX[i].setTo(0);
    }
    m_bStSampled = false;
    m_nSampleFrames = 0;
    m_bLtSampled = false;
}
