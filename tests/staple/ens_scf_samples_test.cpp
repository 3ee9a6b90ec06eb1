// CEnSCF's sample sums: what enters them, when they are folded into the models, what a fold
// computes, and how a loss and a recovery move the count.
#include "staple/enscf_probe.h"
#include "support/test_matrices.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a freshly initialised tracker and one sample, the windowed features of a second
// frame. Because the sample differs from what the model was trained on, a fold visibly moves the
// model.
class EnSCFSamples : public testing::Test {
protected:
    void SetUp() override { initOn(tracker); }

    // A test with its own configuration calls this again, which also replaces sample by the
    // features that tracker computes. A failed ASSERT here leaves only this function, not the
    // calling test.
    void initOn(EnSCFProbe& t) {
        t.init(frame, cv::Rect(140, 100, 40, 40));
        ASSERT_TRUE(t.hasModel());
        sample = t.windowed(t.get_Img_Features(texturedFrame({320, 240}, 22), 1.0f, false));
    }

    const cv::Mat frame = texturedFrame({320, 240}, 21);
    EnSCFProbe tracker;
    std::vector<cv::Mat> sample;
};

TEST_F(EnSCFSamples, TheSixthCallFoldsWhatTheSixCallsCollected) {
    // Deep copies are needed: a plain cv::Mat copy shares its pixels with the model and would
    // change along with a fold made in place.
    const std::vector<cv::Mat> tmpl = cloneAll(tracker.m_tmpl);
    const std::vector<cv::Mat> alphaf = cloneAll(tracker.m_alphaf);
    const std::vector<cv::Mat> tmplLt = cloneAll(tracker.m_tmplLt);
    for (int call = 1; call <= 5; ++call) {
        // The sample goes in before the call that counts, so at the sixth call the sums hold six
        // samples. Calls one to five only raise the counter; the sixth folds and sets it back to
        // 0.
        tracker.multisample_training(sample);
        tracker.multisample_updating(tracker.m_learningRates, tracker.m_learningRatesLt);
        EXPECT_EQ(tracker.m_updateCounter, call);
        EXPECT_TRUE(sameMats(tracker.m_tmpl, tmpl)) << "call " << call;
        EXPECT_TRUE(sameMats(tracker.m_alphaf, alphaf)) << "call " << call;
    }
    tracker.multisample_training(sample);
    tracker.multisample_updating(tracker.m_learningRates, tracker.m_learningRatesLt);
    EXPECT_EQ(tracker.m_updateCounter, 0);
    EXPECT_FALSE(tracker.m_sampleAdded);
    // The template moved toward the sum of six samples, not their mean.
    for (size_t i = 0; i < tmpl.size(); ++i) {
        const float r = tracker.m_learningRates[i];
        cv::Mat expected;
        // With a rate of 0.01 the old template would keep the weight 0.99 and the sample would get
        // 6 * 0.01 = 0.06, so the weights need not add up to 1.
        cv::addWeighted(tmpl[i], 1.0f - r, 6.0 * sample[i], r, 0.0, expected);
        EXPECT_LT(cv::norm(tracker.m_tmpl[i], expected, cv::NORM_INF), 1e-4) << "member " << i;
        EXPECT_EQ(cv::norm(tracker.m_sumTmpl[i], cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(tracker.m_sumKf[i], cv::NORM_INF), 0.0);
    }
    EXPECT_TRUE(sameMats(tracker.m_tmplLt, tmplLt));  // nothing entered the long-term sums
}

TEST_F(EnSCFSamples, ASingleSampleFoldBlendsTheSampleAndItsFilterAtTheRate) {
    stEnSCF_Cfg cfg;
    cfg.updateInterval = 0;  // every call folds
    EnSCFProbe t(&cfg);
    initOn(t);
    const std::vector<cv::Mat> tmpl = cloneAll(t.m_tmpl);
    const std::vector<cv::Mat> alphaf = cloneAll(t.m_alphaf);
    const std::vector<cv::Mat> kf = t.AutoCorrelation(sample);

    t.multisample_training(sample);
    t.multisample_updating(t.m_learningRates, t.m_learningRatesLt);
    for (size_t i = 0; i < tmpl.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "member " << i);
        const float r = t.m_learningRates[i];
        EXPECT_LT(cv::norm(t.m_tmpl[i], (1.0f - r) * tmpl[i] + r * sample[i], cv::NORM_INF), 1e-6);
        // The filter solved from this sample alone: yf / (kf + lambda).
        std::vector<cv::Mat> planes;
        // The spectrum is complex, so lambda is added to the real plane alone before the division.
        cv::split(kf[i], planes);
        planes[0] += t.m_lambda;
        cv::Mat divisor;
        cv::merge(planes, divisor);
        cv::Mat alpha;
        cv::divSpectrums(t.m_yf[i], divisor, alpha, 0);
        // The tolerance is relative, since the size of the filter's values depends on the sample.
        EXPECT_LT(cv::norm(t.m_alphaf[i], (1.0f - r) * alphaf[i] + r * alpha, cv::NORM_INF),
                  1e-5 * cv::norm(alpha, cv::NORM_INF));
    }
    // With updateInterval 0 the next call folds again; without a sample it only counts.
    const std::vector<cv::Mat> folded = cloneAll(t.m_tmpl);
    t.multisample_updating(t.m_learningRates, t.m_learningRatesLt);
    EXPECT_TRUE(sameMats(t.m_tmpl, folded));
    EXPECT_EQ(t.m_updateCounter, 0);
}

TEST_F(EnSCFSamples, LongTermSamplesFoldIntoTheLongTermModelOnly) {
    const std::vector<cv::Mat> tmpl = cloneAll(tracker.m_tmpl);
    const std::vector<cv::Mat> alphaf = cloneAll(tracker.m_alphaf);
    const std::vector<cv::Mat> tmplLt = cloneAll(tracker.m_tmplLt);
    const std::vector<cv::Mat> alphafLt = cloneAll(tracker.m_alphafLt);
    for (int call = 1; call <= 6; ++call) {
        // Both models share one call counter, so the same multisample_updating call drives the
        // long-term fold at the sixth call. With no short-term sample added, the short-term model
        // has to stay as it was.
        tracker.multisample_training_lt(sample);
        tracker.multisample_updating(tracker.m_learningRates, tracker.m_learningRatesLt);
    }
    EXPECT_TRUE(sameMats(tracker.m_tmpl, tmpl));
    EXPECT_TRUE(sameMats(tracker.m_alphaf, alphaf));
    for (size_t i = 0; i < tmplLt.size(); ++i) {
        EXPECT_GT(cv::norm(tracker.m_tmplLt[i], tmplLt[i], cv::NORM_INF), 0.0);
        EXPECT_GT(cv::norm(tracker.m_alphafLt[i], alphafLt[i], cv::NORM_INF), 0.0);
    }
    EXPECT_FALSE(tracker.m_sampleAddedLt);
}

TEST_F(EnSCFSamples, ResetEmptiesTheSumsAndRestartsTheCount) {
    tracker.multisample_training(sample);
    tracker.multisample_training_lt(sample);
    // One counted call brings the counter to 1 without folding, so the reset has both a count and
    // filled sums to clear.
    tracker.multisample_updating(tracker.m_learningRates, tracker.m_learningRatesLt);
    tracker.multisample_reset();
    EXPECT_EQ(tracker.m_updateCounter, 0);
    EXPECT_FALSE(tracker.m_sampleAdded);
    EXPECT_FALSE(tracker.m_sampleAddedLt);
    for (const std::vector<cv::Mat>* sums :
         {&tracker.m_sumTmpl, &tracker.m_sumKf, &tracker.m_sumTmplLt, &tracker.m_sumKfLt}) {
        // Without this check the loop below would pass on an empty list.
        ASSERT_EQ(sums->size(), 2u);
        for (const cv::Mat& sum : *sums) {
            EXPECT_FALSE(sum.empty());  // the sums keep their size
            EXPECT_EQ(cv::norm(sum, cv::NORM_INF), 0.0);
        }
    }
}

// Lists of another length than the model, and calls before any init, reach no further than the
// sums that exist.
TEST(EnSCFSamplesInput, ListsOfAnyLengthTouchOnlyTheSumsThatExist) {
    // Before init there are no sums, so the three matrices have nowhere to go: the lists stay
    // empty and the flag for an added sample stays false, even after multisample_init.
    EnSCFProbe before;
    const std::vector<cv::Mat> three(3, cv::Mat::ones(31, 676, CV_32F));
    before.multisample_training(three);
    before.multisample_training_lt(three);
    before.multisample_updating({0.5f}, {});
    before.multisample_reset();
    before.multisample_init();
    EXPECT_TRUE(before.m_sumTmpl.empty());
    EXPECT_FALSE(before.m_sampleAdded);

    EnSCFProbe tracker;
    const cv::Mat frame = texturedFrame({320, 240}, 23);
    tracker.init(frame, cv::Rect(140, 100, 40, 40));
    const std::vector<cv::Mat> z = tracker.windowed(tracker.get_Img_Features(frame, 1.0f, false));
    // This list is one shorter than the model's two members, so the second sum must stay at zero.
    tracker.multisample_training({z[0]});
    EXPECT_GT(cv::norm(tracker.m_sumTmpl[0], cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(tracker.m_sumTmpl[1], cv::NORM_INF), 0.0);
    // One rate for two members folds the first member only.
    for (int call = 0; call <= tracker.m_stCfg.updateInterval; ++call) tracker.multisample_updating({0.5f}, {});
    // The flag is cleared by the fold although the second member had no rate.
    EXPECT_FALSE(tracker.m_sampleAdded);
}

}  // namespace
