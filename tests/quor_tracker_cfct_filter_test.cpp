// Patch geometry, windows, target and regulariser, the correlation filter core and the sample
// accumulators of CQuorTracker_CFCT.
#include "quor_tracker_cfct_probe.h"

#include "toolkit/ffttools.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the numeric core of the tracker against values worked out separately: template size and
// scale from a box, the windows, target and regulariser, the correlation spectra and the training
// built on them. Window tests call single steps on a bare tracker, while the fixture runs init
// first because training needs a model and target in place. Samples are windowed feature matrices
// with one row per channel; they become spectra, then filters yf / (kf + lambda), which are
// blended in directly or through sums folded on the sixth update. maxAbs gives the largest
// absolute entry over all channels, so comparing it with 0.0 demands equal values.
double maxAbs(const cv::Mat& m) { return cv::norm(m, cv::NORM_INF); }

TEST(CFCTWindows, TemplateSizeAndScaleFromTheBox) {
    struct Case {
        bool square;
        float width, height;
        float scale;
        cv::Size tmpl;
    };
    // The expected scale is the longer patch side divided by 108: trunc(40 * 2.55) = 102 gives 102
    // / 108 = 0.9444, and the cap of 208 gives 1.9259. In the non-square cases the short side is
    // divided by the same scale before it is rounded up to its final size: 101 / 1.9259 = 52.4
    // ends as 56, and 152 / 1.9259 = 78.9 ends as 80.
    const Case cases[] = {
        {true, 40, 30, 0.9444444f, {112, 112}},    // side 102
        {true, 100, 80, 1.9259260f, {112, 112}},   // side 255 capped to 208
        {true, 8, 8, 20.0f / 108.0f, {112, 112}},  // side 20
        {false, 100, 20, 1.9259260f, {112, 56}},   // 305 x 61 -> 305 x 101 -> 208 x 101
        {false, 20, 100, 1.9259260f, {80, 112}},   // 61 x 305 -> 152 x 305 -> 152 x 208
    };
    for (const Case& c : cases) {
        // The square choice is given twice, in the configuration and as the argument of
        // initWindowMats, and both must agree for the case to mean one thing.
        stEnCF_Cfg cfg;
        cfg.squarePatch = c.square;
        CFCTProbe tracker(&cfg);
        tracker.m_roi = cv::Rect_<float>(10, 10, c.width, c.height);
        tracker.initWindowMats(c.square);
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.square ? " square" : " non-square"));
        EXPECT_FLOAT_EQ(tracker.m_scale, c.scale);
        EXPECT_FLOAT_EQ(tracker.m_initScale, c.scale);
        EXPECT_EQ(tracker.m_tmplSize, c.tmpl);
    }
}

// With both members off no cell size shapes the template, so the odd side 107 only drops to 106,
// where the default members would have led to 112.
TEST(CFCTWindows, WithoutFeatureMembersSidesAreOnlyMadeEven) {
    stEnCF_Cfg cfg;
    cfg.useHog = false;
    cfg.useCN = false;
    cfg.templateSize = 1;  // no resizing: the template is the patch
    CFCTProbe tracker(&cfg);
    tracker.m_roi = cv::Rect_<float>(0, 0, 42, 20);  // side trunc(42 * 2.55) = 107
    tracker.initWindowMats(true);
    EXPECT_FLOAT_EQ(tracker.m_scale, 1.0f);
    EXPECT_EQ(tracker.m_tmplSize, cv::Size(106, 106));
    // The enabled members decide how many windows are made, not the length of the grid list: one
    // grid goes in and nothing comes out.
    EXPECT_TRUE(tracker.createHanningMats({{26, 26, 31}}).empty());
}

// Each window has the shape of its member's feature matrix, one row per channel and rows * cols
// columns, so it can be multiplied with the features element by element. cv::Size takes the width
// first, hence (676, 31) for 31 channels on a 26 x 26 grid.
TEST(CFCTWindows, HannWindowRowsAreTheFlattenedGrid) {
    CFCTProbe tracker;
    const std::vector<cv::Mat> windows = tracker.createHanningMats({{26, 26, 31}, {12, 26, 5}});
    ASSERT_EQ(windows.size(), 2u);
    const cv::Mat& square = windows[0];
    ASSERT_EQ(square.size(), cv::Size(676, 31));
    for (int c = 1; c < 31; ++c) EXPECT_EQ(maxAbs(square.row(c) - square.row(0)), 0.0);

    // The symmetric form, divided by n - 1: it is zero at both i = 0 and i = n - 1, and it needs n
    // > 1.
    auto hann = [](int i, int n) { return 0.5 * (1.0 - std::cos(i * 2.0 * CV_PI / (n - 1))); };
    const cv::Mat grid = square.row(0).reshape(1, 26);
    for (int i : {0, 5, 13, 25}) {
        for (int j : {0, 7, 12, 25}) EXPECT_NEAR(grid.at<float>(i, j), hann(i, 26) * hann(j, 26), 1e-6);
    }
    // Border cells are exactly zero, not just small, because one factor of the product vanishes
    // there. This is why these two checks use equality.
    EXPECT_EQ(grid.at<float>(0, 13), 0.0f);
    EXPECT_EQ(grid.at<float>(13, 25), 0.0f);

    // A non-square grid tells rows from columns: the 312 values must be read as 12 rows of 26.
    // Code that swapped the two would pass on the square grid above and fail here.
    const cv::Mat wide = windows[1].row(0).reshape(1, 12);  // 12 rows, 26 columns
    EXPECT_EQ(windows[1].rows, 5);
    EXPECT_NEAR(wide.at<float>(5, 13), hann(5, 12) * hann(13, 26), 1e-6);

    // initWindowFuns stores the same windows in the tracker, one for each grid passed here.
    tracker.initWindowFuns({{26, 26, 31}});
    ASSERT_EQ(tracker.m_windows.size(), 1u);
    EXPECT_EQ(maxAbs(tracker.m_windows[0] - square), 0.0);
}

// The label recovered from the target spectrum.
cv::Mat labelOf(const cv::Mat& spectrum) { return FFTTools::real(FFTTools::fftd(spectrum.clone(), true)); }

// The target is stored as a spectrum, so labelOf transforms it back before its shape is checked.
// cv::Point holds (x, y), while at() takes (row, column).
TEST(CFCTWindows, GaussianTargetPeaksAtTheGridCentreAndNarrowsWithTheScale) {
    CFCTProbe tracker;
    tracker.m_scale = 1.0f;
    const cv::Mat spectrum = tracker.createGaussianPeak(26, 26, true);
    ASSERT_EQ(spectrum.type(), CV_32FC2);
    const cv::Mat label = labelOf(spectrum);
    double peak;
    cv::Point at;
    cv::minMaxLoc(label, nullptr, &peak, nullptr, &at);
    EXPECT_EQ(at, cv::Point(13, 13));
    EXPECT_NEAR(peak, 1.0, 1e-5);
    EXPECT_NEAR(spectrum.at<cv::Vec2f>(0, 0)[0], cv::sum(label)[0], 1e-3);  // DC term: the label's sum

    // sigma = sqrt(26 * 26) * 0.12 / (sqrt(scale) * 2.55): one cell off the peak reads exp(-1 / (2 sigma^2)).
    for (float scale : {1.0f, 4.0f}) {
        tracker.m_scale = scale;
        const cv::Mat l = labelOf(tracker.createGaussianPeak(26, 26, true));
        // At scale 1 sigma is 3.12 / 2.55 = 1.224 cells and the neighbour of the peak reads 0.716.
        // At scale 4 sigma halves to 0.612 and the neighbour drops to 0.263.
        const double sigma = 26 * 0.12 / (std::sqrt(scale) * 2.55);
        EXPECT_NEAR(l.at<float>(13, 14), std::exp(-0.5 / (sigma * sigma)), 1e-4) << "scale " << scale;
    }
    // Without the square flag the scale plays no part; a non-square grid peaks at (rows/2, cols/2).
    const cv::Mat flat = labelOf(tracker.createGaussianPeak(12, 26, false));
    cv::minMaxLoc(flat, nullptr, &peak, nullptr, &at);
    EXPECT_EQ(at, cv::Point(13, 6));
    // m_scale is still 4 from the loop, so this shows that the scale is ignored: sigma is 0.831
    // and the neighbour reads about 0.485, whereas dividing by sqrt(4) would give about 0.055.
    const double sigma = std::sqrt(12.0 * 26.0) * 0.12 / 2.55;
    EXPECT_NEAR(flat.at<float>(6, 14), std::exp(-0.5 / (sigma * sigma)), 1e-4);
}

TEST(CFCTWindows, RegulariserIsRealAboveLambdaAndGrowsWithFrequency) {
    CFCTProbe tracker;
    const cv::Mat spectrum = tracker.CreateSRLambda(26, 26);
    ASSERT_EQ(spectrum.type(), CV_32FC2);
    ASSERT_EQ(spectrum.size(), cv::Size(26, 26));
    std::vector<cv::Mat> planes;
    cv::split(spectrum, planes);
    // The imaginary plane must be exactly zero: the regulariser is added to a real
    // auto-correlation, and the sum stays real only if both are.
    EXPECT_EQ(maxAbs(planes[1]), 0.0);
    double lo, hi;
    cv::Point hiAt;
    cv::minMaxLoc(planes[0], &lo, &hi, nullptr, &hiAt);
    // The floor of 0.001 keeps the division yf / (kf + lambda) finite at frequencies where a
    // sample has no energy. Training on an all-zero sample relies on it.
    EXPECT_GE(lo, 0.001f);
    EXPECT_NEAR(planes[0].at<float>(0, 0), 0.001, 1e-6);  // the sign-alternating window has no DC
    EXPECT_EQ(hiAt, cv::Point(13, 13));                   // and most energy at the highest frequency
    EXPECT_GT(hi, 1000.0 * lo);
}

TEST(CFCTWindows, WindowFamilyAndTaps) {
    // The arguments are width, height and order, so the result has 5 rows and 7 columns.
    const cv::Mat low = flowpass_win(7, 5, 1);
    const cv::Mat high = fhighpass_win(7, 5, 1);
    const cv::Mat stop = fbandstop_win(7, 5, 1);
    ASSERT_EQ(low.size(), cv::Size(7, 5));
    // Falls to 0.42 - 0.5 + 0.08 = 0 at both ends and reaches 1 in the middle.
    auto blackman = [](int i, int n) {
        const double a = i * 2.0 * CV_PI / (n - 1);
        return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
    };
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            const double value = blackman(y, 5) * blackman(x, 7);
            // Alternating the sign from cell to cell moves the spectrum of the low-pass window to
            // the highest frequency. The band-stop factor is (1 + (-1)^x) * (1 + (-1)^y), which is
            // 4 where x and y are both even and 0 elsewhere.
            const double sign = ((x + y) % 2 == 0) ? 1.0 : -1.0;
            EXPECT_NEAR(low.at<float>(y, x), value, 1e-6);
            EXPECT_NEAR(high.at<float>(y, x), sign * value, 1e-6);
            EXPECT_NEAR(stop.at<float>(y, x), (x % 2 == 0 && y % 2 == 0) ? 4.0 * value : 0.0, 1e-6);
        }
    }
    // Higher orders take the root of the window (plus a tiny floor).
    EXPECT_NEAR(flowpass_win(7, 5, 4).at<float>(1, 2),
                std::pow(blackman(1, 5) + 1e-6, 0.25) * std::pow(blackman(2, 7) + 1e-6, 0.25), 1e-5);

    // At 0 the tap sin(w * n) / (pi * n) would divide zero by zero, so its limit w / pi is
    // expected. The band-pass taps below carry no 1 / pi: at 0 they give the plain band width 0.6
    // - 0.2 = 0.4.
    EXPECT_NEAR(flowpass(0.0f, 0.5f), 0.5 / CV_PI, 1e-7);
    EXPECT_NEAR(flowpass(2.0f, 0.5f), 0.5 * std::sin(1.0) / 1.0 / CV_PI, 1e-6);
    EXPECT_NEAR(fbandpass(0.0f, 0.2f, 0.6f), 0.4f, 1e-6);
    EXPECT_NEAR(fbandpass(1.0f, 0.2f, 0.6f), std::sin(0.6) - std::sin(0.2), 1e-6);
}

// A tracker initialised on a textured frame: every per-member list is in place.
class CFCTFilterFixture : public testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so the tests can index members 0
    // (HOG) and 1 (colour cells) without checking the lists again.
    void SetUp() override {
        const cv::Mat frame = randomMat(240, 320, CV_8UC3, 11, 0, 256);
        tracker.init(frame, cv::Rect(140, 100, 40, 40));
        ASSERT_TRUE(tracker.getCorrelationStatus());
        ASSERT_EQ(tracker.m_modelX.size(), 2u);
    }
    // Windowed features of another frame: a sample of the grids the tracker holds.
    std::vector<cv::Mat> otherSample(unsigned seed) {
        // The record flag is false, so m_patchSizes keeps the grids that init recorded. Box and
        // scale are also those of init, which makes the features fit m_windows and the stored
        // model.
        const cv::Mat frame = randomMat(240, 320, CV_8UC3, seed, 0, 256);
        std::vector<cv::Mat> features = tracker.get_Img_Features(frame, 1.0f, false);
        for (size_t i = 0; i < features.size(); ++i) features[i] = features[i].mul(tracker.m_windows[i]);
        return features;
    }
    // gtest builds a new fixture object for each test, so changes to the model or to m_patchSizes
    // do not carry over.
    CFCTProbe tracker;
};

TEST_F(CFCTFilterFixture, AutoCorrelationIsRealAndEqualsTheCrossCorrelationWithItself) {
    const std::vector<cv::Mat> x = otherSample(21);
    const std::vector<cv::Mat> z = otherSample(22);
    // Each member gives one spectrum, summed over its channels. Each channel adds its squared
    // magnitude, which is why the result is real and never negative.
    const std::vector<cv::Mat> auto_ = tracker.AutoCorrelation(x);
    const std::vector<cv::Mat> self = tracker.CrossCorrelation(x, x);
    ASSERT_EQ(auto_.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(auto_[i].type(), CV_32FC2);
        ASSERT_EQ(auto_[i].size(), cv::Size(26, 26));
        std::vector<cv::Mat> planes;
        cv::split(auto_[i], planes);
        EXPECT_EQ(maxAbs(planes[1]), 0.0);
        double lo;
        cv::minMaxLoc(planes[0], &lo);
        EXPECT_GE(lo, 0.0);
        EXPECT_EQ(maxAbs(auto_[i] - self[i]), 0.0);
    }

    // Swapping the arguments conjugates the result.
    const std::vector<cv::Mat> zx = tracker.CrossCorrelation(z, x);
    const std::vector<cv::Mat> xz = tracker.CrossCorrelation(x, z);
    for (size_t i = 0; i < 2; ++i) {
        std::vector<cv::Mat> a, b;
        cv::split(zx[i], a);
        cv::split(xz[i], b);
        // The second argument is the conjugated one, so swapping keeps the real plane and flips
        // the sign of the imaginary one; hence the sum, not the difference, on the next line. Both
        // bounds scale with the real plane, since the imaginary plane may be small.
        EXPECT_LT(maxAbs(a[0] - b[0]), 1e-3 * maxAbs(a[0]));
        EXPECT_LT(maxAbs(a[1] + b[1]), 1e-3 * maxAbs(a[0]));
    }
}

TEST_F(CFCTFilterFixture, ChannelCountComesFromTheRecordedGrid) {
    std::vector<cv::Mat> x = otherSample(23);
    // With a recorded count of 1 only the first channel row is read. The same result must come
    // from all 31 rows once the other 30 are zero, and since adding zeros changes nothing the two
    // are compared for equality.
    tracker.m_patchSizes[0].channels = 1;
    const cv::Mat firstRowOnly = tracker.AutoCorrelation(x)[0];
    x[0].rowRange(1, x[0].rows).setTo(0);
    tracker.m_patchSizes[0].channels = 31;
    EXPECT_EQ(maxAbs(firstRowOnly - tracker.AutoCorrelation(x)[0]), 0.0);

    x[0].setTo(0);
    EXPECT_EQ(maxAbs(tracker.AutoCorrelation(x)[0]), 0.0);
}

TEST_F(CFCTFilterFixture, TrainBlendsTheSolvedFilterWithTheRate) {
    // Deep copies are needed: copying a cv::Mat shares its pixels, so a model updated in place
    // would change the reference along with it.
    const std::vector<cv::Mat> oldX = cloneAll(tracker.m_modelX);
    const std::vector<cv::Mat> oldAlpha = cloneAll(tracker.m_modelAlphaf);
    const std::vector<cv::Mat> sample = otherSample(31);
    // The filter is solved here by hand as yf / (kf + lambda), from the same sample that train
    // receives.
    const std::vector<cv::Mat> kf = tracker.AutoCorrelation(sample);
    std::vector<cv::Mat> solved;
    for (size_t i = 0; i < 2; ++i) {
        solved.push_back(
            FFTTools::complexDivision(tracker.m_yf[i], FFTTools::complexAdd(kf[i], tracker.m_lambdaSpectra[i])));
    }

    // Rate 0 must leave the model equal to the old one, which the next call depends on: its
    // expected result is the mean of the old model and the sample.
    tracker.train(sample, {0.0f, 0.0f});
    EXPECT_TRUE(sameMats(tracker.m_modelX, oldX));
    EXPECT_TRUE(sameMats(tracker.m_modelAlphaf, oldAlpha));

    tracker.train(sample, {0.5f, 0.5f});
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_LT(maxAbs(tracker.m_modelX[i] - 0.5 * (oldX[i] + sample[i])), 1e-6);
        EXPECT_LT(maxAbs(tracker.m_modelAlphaf[i] - 0.5 * (oldAlpha[i] + solved[i])), 1e-6 * maxAbs(solved[i]));
    }

    // At rate 1 the old part has weight 0, so the half-blended model left by the previous call
    // must not show at all.
    tracker.train(sample, {1.0f, 1.0f});
    EXPECT_TRUE(sameMats(tracker.m_modelX, sample));
    EXPECT_TRUE(sameMats(tracker.m_modelAlphaf, solved));

    // An all-zero sample solves to the target divided by the regulariser.
    std::vector<cv::Mat> zero = cloneAll(sample);
    for (cv::Mat& m : zero) m.setTo(0);
    tracker.train(zero, {1.0f, 1.0f});
    const cv::Mat expected = FFTTools::complexDivision(tracker.m_yf[1], tracker.m_lambdaSpectra[1]);
    EXPECT_EQ(maxAbs(tracker.m_modelAlphaf[1] - expected), 0.0);
}

TEST_F(CFCTFilterFixture, TheSixthTrackedFrameFoldsTheSums) {
    const std::vector<cv::Mat> sample = otherSample(41);
    const std::vector<cv::Mat> oldX = cloneAll(tracker.m_modelX);
    const std::vector<cv::Mat> oldLt = cloneAll(tracker.m_ltModelX);
    const std::vector<cv::Mat> oldAlpha = cloneAll(tracker.m_modelAlphaf);
    // Each frame adds its sample first and then calls the update, which only counts up to 5 and
    // leaves the model alone. The sixth update folds and starts the count again at 0.
    for (int frame = 1; frame <= 5; ++frame) {
        tracker.multisample_training(sample);
        tracker.multisample_updating(tracker.m_learningRates);
        EXPECT_EQ(tracker.m_nSampleFrames, frame);
        EXPECT_TRUE(sameMats(tracker.m_modelX, oldX)) << "frame " << frame;
    }
    tracker.multisample_training(sample);
    tracker.multisample_training_lt(sample);
    // Must be copied before the update, because the fold clears the sums.
    const std::vector<cv::Mat> kfSum = cloneAll(tracker.m_stSumKf);
    tracker.multisample_updating(tracker.m_learningRates);

    EXPECT_EQ(tracker.m_nSampleFrames, 0);
    EXPECT_FALSE(tracker.m_bStSampled);
    EXPECT_FALSE(tracker.m_bLtSampled);
    // Six equal short-term samples weigh 6 * 0.0175 = 0.105 against 0.9825 for the old model. The
    // long-term sum received one sample, so there the weight is 0.0175.
    const double r = 0.0175;
    for (size_t i = 0; i < 2; ++i) {
        // The sums of six samples are not divided by six.
        EXPECT_LT(maxAbs(tracker.m_modelX[i] - (r * 6.0 * sample[i] + (1 - r) * oldX[i])), 1e-5);
        EXPECT_LT(maxAbs(tracker.m_ltModelX[i] - (r * sample[i] + (1 - r) * oldLt[i])), 1e-5);
        // The filter is solved once from the summed correlations, with the regulariser added once
        // rather than once per sample.
        const cv::Mat filter =
            FFTTools::complexDivision(tracker.m_yf[i], FFTTools::complexAdd(kfSum[i], tracker.m_lambdaSpectra[i]));
        EXPECT_LT(maxAbs(tracker.m_modelAlphaf[i] - (r * filter + (1 - r) * oldAlpha[i])), 1e-5 * maxAbs(oldAlpha[i]));
        EXPECT_EQ(maxAbs(tracker.m_stSumX[i]), 0.0);
        EXPECT_EQ(maxAbs(tracker.m_stSumKf[i]), 0.0);
        EXPECT_EQ(maxAbs(tracker.m_ltSumX[i]), 0.0);
    }
}

TEST_F(CFCTFilterFixture, FoldWaitsForAShortTermSampleAndSkipsAnEmptyLongTermSum) {
    const std::vector<cv::Mat> sample = otherSample(42);
    const std::vector<cv::Mat> oldX = cloneAll(tracker.m_modelX);
    const std::vector<cv::Mat> oldLt = cloneAll(tracker.m_ltModelX);
    // Without samples the count climbs to 5 and stays there through updates six to eight, so the
    // fold is due as soon as a sample arrives.
    for (int frame = 1; frame <= 8; ++frame) tracker.multisample_updating(tracker.m_learningRates);
    EXPECT_EQ(tracker.m_nSampleFrames, 5);  // held at the interval
    EXPECT_TRUE(sameMats(tracker.m_modelX, oldX));

    tracker.multisample_training(sample);  // short-term only
    tracker.multisample_updating(tracker.m_learningRates);
    EXPECT_EQ(tracker.m_nSampleFrames, 0);
    EXPECT_FALSE(sameMats(tracker.m_modelX, oldX));
    // Folding an empty long-term sum would not be harmless: blending in zeros would shrink that
    // model by 1.75 percent.
    EXPECT_TRUE(sameMats(tracker.m_ltModelX, oldLt));
}

TEST_F(CFCTFilterFixture, ResetDiscardsTheSamples) {
    const std::vector<cv::Mat> sample = otherSample(43);
    const std::vector<cv::Mat> oldX = cloneAll(tracker.m_modelX);
    for (int frame = 0; frame < 3; ++frame) {
        tracker.multisample_training(sample);
        tracker.multisample_training_lt(sample);
        tracker.multisample_updating(tracker.m_learningRates);
    }
    tracker.multisample_reset();
    EXPECT_EQ(tracker.m_nSampleFrames, 0);
    EXPECT_FALSE(tracker.m_bStSampled);
    EXPECT_FALSE(tracker.m_bLtSampled);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(maxAbs(tracker.m_stSumX[i]), 0.0);
        EXPECT_EQ(maxAbs(tracker.m_stSumKf[i]), 0.0);
        EXPECT_EQ(maxAbs(tracker.m_ltSumX[i]), 0.0);
    }
    // Six updates are enough to reach a fold, so a sum or flag that survived the reset would show
    // as a changed model.
    for (int frame = 0; frame < 6; ++frame) tracker.multisample_updating(tracker.m_learningRates);
    EXPECT_TRUE(sameMats(tracker.m_modelX, oldX));  // nothing left to fold
}

// Reference cross-correlation of two feature matrices: per channel, the library's transform of
// the real plane, conjugate product, summed.
cv::Mat referenceCorrelation(const cv::Mat& a, const cv::Mat& b, int rows) {
    // The width of the grid follows from the flattened row: a.cols / rows. The last argument of
    // mulSpectrums conjugates the second spectrum, the same order as CrossCorrelation, and nothing
    // is divided by the number of cells.
    cv::Mat sum = cv::Mat::zeros(rows, a.cols / rows, CV_32FC2);
    for (int c = 0; c < a.rows; ++c) {
        cv::Mat fa, fb, term;
        cv::dft(a.row(c).reshape(1, rows), fa, cv::DFT_COMPLEX_OUTPUT);
        cv::dft(b.row(c).reshape(1, rows), fb, cv::DFT_COMPLEX_OUTPUT);
        cv::mulSpectrums(fa, fb, term, 0, true);
        sum += term;
    }
    return sum;
}

TEST(CFCTFilter, CorrelationsMatchTheReferenceTransformOnEveryGridShape) {
    // Odd sides, single rows or columns and channel counts such as 1, 2, 9 and 33 reach the edge
    // cases of the transform and of the channel loop. On the 1 x 1 grid the transform is the value
    // itself, so the result is simply a0 * b0 + a1 * b1.
    const stPatchSize grids[] = {{26, 26, 31}, {12, 26, 31}, {26, 12, 5}, {13, 13, 33}, {7, 9, 1},
                                 {1, 5, 3},    {5, 1, 3},    {1, 1, 2},   {2, 2, 9}};
    for (const stPatchSize& grid : grids) {
        CFCTProbe tracker;
        // No init runs here, so the grid that the correlation reads its shape from is set by hand.
        tracker.m_patchSizes = {grid};
        const cv::Mat a = randomMat(grid.channels, grid.rows * grid.cols, CV_32F, 71, -1.0, 1.0);
        const cv::Mat b = randomMat(grid.channels, grid.rows * grid.cols, CV_32F, 72, -1.0, 1.0);
        const cv::Mat expected = referenceCorrelation(a, b, grid.rows);
        const cv::Mat cross = tracker.CrossCorrelation({a}, {b})[0];
        SCOPED_TRACE(testing::Message() << grid.rows << " x " << grid.cols << " x " << grid.channels);
        ASSERT_EQ(cross.size(), expected.size());
        ASSERT_EQ(cross.type(), CV_32FC2);
        // The added 1 keeps the bound from vanishing when the expected values are tiny.
        EXPECT_LT(maxAbs(cross - expected), 1e-5 * (1.0 + maxAbs(expected)));

        const cv::Mat power = tracker.AutoCorrelation({a})[0];
        EXPECT_LT(maxAbs(power - referenceCorrelation(a, a, grid.rows)), 1e-5 * (1.0 + maxAbs(power)));
    }
}

TEST(CFCTFilter, OnlyTheCnMemberFoldsWithoutHog) {
    stEnCF_Cfg cfg;
    cfg.useHog = false;
    CFCTProbe tracker(&cfg);
    tracker.init(randomMat(240, 320, CV_8UC3, 12, 0, 256), cv::Rect(140, 100, 40, 40));
    ASSERT_EQ(tracker.m_modelX.size(), 1u);
    const std::vector<cv::Mat> oldX = cloneAll(tracker.m_modelX);
    std::vector<cv::Mat> sample = cloneAll(tracker.m_modelX);
    // The sample is twice the old model, so the fold should give (0.105 * 2 + 0.9825) = 1.1925
    // times the old model. It is a clone, so doubling it leaves the tracker's own model untouched.
    sample[0] *= 2.0;
    for (int frame = 0; frame < 6; ++frame) {
        tracker.multisample_training(sample);
        tracker.multisample_updating(tracker.m_learningRates);
    }
    EXPECT_LT(maxAbs(tracker.m_modelX[0] - (0.0175 * 6.0 * sample[0] + (1 - 0.0175) * oldX[0])), 1e-5);
}

TEST(CFCTFilter, ImageLayoutSumsTheThreeColourPlanes) {
    stEnCF_Cfg cfg;
    // With both members off the entries are taken as images of height x width, not as channel
    // rows, and no recorded grid is needed.
    cfg.useHog = false;
    cfg.useCN = false;
    CFCTProbe tracker(&cfg);
    const cv::Mat a = randomMat(8, 10, CV_32FC3, 51);
    const cv::Mat b = randomMat(8, 10, CV_32FC3, 52);
    std::vector<cv::Mat> pa, pb;
    cv::split(a, pa);
    cv::split(b, pb);
    cv::Mat expected = cv::Mat::zeros(8, 10, CV_32FC2);
    for (int k = 0; k < 3; ++k) {
        cv::Mat term;
        cv::mulSpectrums(FFTTools::fftd(pa[k]), FFTTools::fftd(pb[k]), term, 0, true);
        expected += term;
    }
    const std::vector<cv::Mat> result = tracker.CrossCorrelation({a}, {b});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_LT(maxAbs(result[0] - expected), 1e-4);

    // One-channel entries are one plane each.
    const cv::Mat single = tracker.AutoCorrelation({pa[0]})[0];
    cv::Mat power;
    const cv::Mat f = FFTTools::fftd(pa[0]);
    cv::mulSpectrums(f, f, power, 0, true);
    EXPECT_LT(maxAbs(single - power), 1e-5 * maxAbs(power));
    // An empty list gives an empty list, not an error.
    EXPECT_TRUE(tracker.AutoCorrelation({}).empty());
}

// The spatial-context spectra that a client supplies: used as they are against the channel rows
// of a feature matrix (the sample conjugated), transformed plane by plane against the colour
// planes of an image, and conjugated themselves against a one-plane image.
TEST(CFCTFilter, SpatialContextCorrelationInEveryLayout) {
    CFCTProbe tracker;
    const cv::Mat context = tracker.createSCProb(7, 9);  // squared Hann windows, transformed
    // Transforming the context back makes the window itself checkable: at row 2, column 4 it is
    // (0.75 * 1)^2 = 0.5625, and row 0 is zero.
    const cv::Mat window = labelOf(context);
    auto hann = [](int i, int n) { return 0.5 * (1.0 - std::cos(i * 2.0 * CV_PI / (n - 1))); };
    for (int y : {0, 2, 3}) {
        for (int x : {1, 4, 8}) EXPECT_NEAR(window.at<float>(y, x), std::pow(hann(y, 7) * hann(x, 9), 2), 1e-5);
    }

    // The second argument is conjugated, so the order of arguments in the expectations below
    // states which side each layout conjugates.
    auto conjugateProduct = [](const cv::Mat& a, const cv::Mat& b) {
        cv::Mat product;
        cv::mulSpectrums(a, b, product, 0, true);
        return product;
    };
    tracker.m_patchSizes = {{7, 9, 3}};
    // A single context spectrum serves all three channels of the member.
    tracker.m_scProbs = {context};
    const cv::Mat features = randomMat(3, 63, CV_32F, 81, -1.0, 1.0);
    cv::Mat expected = cv::Mat::zeros(7, 9, CV_32FC2);
    for (int c = 0; c < 3; ++c) expected += conjugateProduct(context, FFTTools::fftd(features.row(c).reshape(1, 7)));
    EXPECT_LT(maxAbs(tracker.SCCorrelation({features})[0] - expected), 1e-5 * maxAbs(expected));

    stEnCF_Cfg cfg;
    cfg.useHog = false;
    cfg.useCN = false;
    CFCTProbe images(&cfg);
    const cv::Mat plane = randomMat(6, 8, CV_32F, 82, -1.0, 1.0);
    const cv::Mat spectrum = FFTTools::fftd(randomMat(6, 8, CV_32F, 83, -1.0, 1.0));
    images.m_scProbs = {spectrum};
    // The order is reversed compared with the feature matrix: here the image spectrum comes first
    // and the context is conjugated.
    expected = conjugateProduct(FFTTools::fftd(plane), spectrum);
    EXPECT_LT(maxAbs(images.SCCorrelation({plane})[0] - expected), 1e-5 * maxAbs(expected));

    const cv::Mat colour = randomMat(6, 8, CV_32FC3, 84, -1.0, 1.0);
    std::vector<cv::Mat> planes;
    cv::split(colour, planes);
    images.m_scProbs.clear();
    expected = cv::Mat::zeros(6, 8, CV_32FC2);
    for (int k = 0; k < 3; ++k) {
        // For a colour image the contexts are real one-channel planes, one per colour plane and
        // paired by index, where the cases above supplied finished spectra.
        images.m_scProbs.push_back(randomMat(6, 8, CV_32F, 85 + k, 0.0, 1.0));
        expected += conjugateProduct(FFTTools::fftd(planes[k]), FFTTools::fftd(images.m_scProbs[k].clone()));
    }
    EXPECT_LT(maxAbs(images.SCCorrelation({colour})[0] - expected), 1e-5 * maxAbs(expected));
}

}  // namespace
