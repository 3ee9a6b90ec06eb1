// The correlation core: template geometry, search windows, windows, label, training and
// detection.

#include "content_aware_probe.h"

#include "toolkit/ffttools.h"

#include <climits>
#include <cmath>

namespace {

// A tracker initialised on a cluttered 640x480 colour frame at the box.
struct Initialised {
    explicit Initialised(const cv::Rect& box, int type = CV_8UC3) : frame(clutteredFrame({640, 480}, 11, type)) {
        QuietStdout quiet;
        t.init(frame, box);
    }
    cv::Mat frame;
    ContentAwareProbe t;
};

TEST(ContentAwareCore, TemplateGeometryOfASmallAndALargeBox) {
    Initialised small(cv::Rect(300, 200, 40, 60));
    EXPECT_EQ(small.t.m_templateSize, cv::Size(104, 104));
    EXPECT_EQ(small.t.getScale(), 1.5f);
    EXPECT_EQ(small.t.m_patchSize.rows, 24);
    EXPECT_EQ(small.t.m_patchSize.cols, 24);
    EXPECT_EQ(small.t.m_patchSize.channels, 31);
    ASSERT_EQ(small.t.m_window.rows, 31);
    ASSERT_EQ(small.t.m_window.cols, 576);
    for (int r = 1; r < 31; ++r) EXPECT_EQ(cv::norm(small.t.m_window.row(r), small.t.m_window.row(0), cv::NORM_INF), 0.0);
    EXPECT_EQ(small.t.m_template.size(), cv::Size(576, 31));
    EXPECT_EQ(small.t.m_alphaSpectrum.size(), cv::Size(24, 24));
    EXPECT_EQ(small.t.m_alphaSpectrum.type(), CV_32FC2);

    Initialised large(cv::Rect(100, 100, 300, 200));
    EXPECT_EQ(large.t.m_templateSize, cv::Size(104, 104));
    EXPECT_EQ(large.t.getScale(), 4.8f);
    EXPECT_EQ(large.t.searchWindow(1.0f).width, 499);
}

// Label sigma = sqrt(24 * 24) * 0.175 / 2.5 = 1.68 cells: the label's value one cell off the
// peak is exp(-1 / (2 * 1.68^2)).
TEST(ContentAwareCore, LabelPeaksAtTheGridCentreWithSigma168) {
    ContentAwareProbe t;
    const cv::Mat spectrum = t.createGaussianPeak(24, 24);
    cv::Mat label;
    cv::dft(spectrum, label, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    EXPECT_NEAR(label.at<float>(12, 12), 1.0f, 1e-5);
    EXPECT_NEAR(label.at<float>(12, 13), std::exp(-1.0 / (2 * 1.68 * 1.68)), 1e-5);
    EXPECT_NEAR(label.at<float>(14, 12), std::exp(-4.0 / (2 * 1.68 * 1.68)), 1e-5);
}

// A grid of one long row or column: the squared distances to its centre leave the int range.
// A grid without cells has no label.
TEST(ContentAwareCore, LabelOfALongRowOrColumnIsFiniteAndPeaksAtItsCentre) {
    ContentAwareProbe t;
    const struct {
        int rows, cols;
    } grids[] = {{1, 100000}, {100000, 1}};
    for (const auto& g : grids) {
        cv::Mat label;
        cv::dft(t.createGaussianPeak(g.rows, g.cols), label, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
        ASSERT_TRUE(cv::checkRange(label)) << g.rows << "x" << g.cols;
        label = label.reshape(1, 1);
        EXPECT_NEAR(label.at<float>(0, 50000), 1.0f, 1e-3) << g.rows << "x" << g.cols;
        EXPECT_NEAR(label.at<float>(0, 0), 0.0f, 1e-3) << g.rows << "x" << g.cols;
    }
    const struct {
        int rows, cols;
    } withoutCells[] = {{0, INT_MAX}, {INT_MAX, 0}, {0, 0}, {-1, 5}};
    for (const auto& g : withoutCells) EXPECT_TRUE(t.createGaussianPeak(g.rows, g.cols).empty()) << g.rows << "x" << g.cols;
}

TEST(ContentAwareCore, ScaleCandidatesAreCutAroundTheSameCentre) {
    Initialised i(cv::Rect(300, 200, 40, 60));
    const struct {
        float factor;
        int side;
    } cases[] = {{1.0f, 156}, {1.0f / 1.025f, 152}, {1.025f, 159}};
    for (const auto& c : cases) {
        const cv::Rect w = i.t.searchWindow(c.factor);
        EXPECT_EQ(w.width, c.side);
        EXPECT_EQ(w.height, c.side);
        EXPECT_NEAR(w.x + w.width / 2, 320, 1);
        EXPECT_NEAR(w.y + w.height / 2, 230, 1);
    }
}

TEST(ContentAwareCore, ExtractionWithoutANewTemplateKeepsTheGeometry) {
    Initialised i(cv::Rect(300, 200, 40, 60));
    const cv::Mat window = i.t.m_window.clone();
    QuietStdout quiet;
    const cv::Mat features = i.t.get_Img_Features(i.frame, false, 1.025f, false);
    EXPECT_EQ(features.size(), cv::Size(576, 31));
    EXPECT_EQ(i.t.m_templateSize, cv::Size(104, 104));
    EXPECT_EQ(i.t.getScale(), 1.5f);
    EXPECT_EQ(cv::norm(i.t.m_window, window, cv::NORM_INF), 0.0);
    // Extraction at the init box gives the first template again.
    EXPECT_EQ(cv::norm(i.t.get_Img_Features(i.frame, false, 1.0f, true), i.t.m_templateT0, cv::NORM_INF), 0.0);
}

TEST(ContentAwareCore, FactorsThatAreNotPositiveAndFiniteGiveNoFeatures) {
    Initialised i(cv::Rect(300, 200, 40, 60));
    i.t.m_patchSize = {3, 3, 3};
    for (float factor : {0.0f, -1.0f, NAN, INFINITY, 1e30f}) {
        EXPECT_TRUE(i.t.get_Img_Features(i.frame, false, factor, true).empty()) << factor;
        EXPECT_TRUE(i.t.get_Img_Features(i.frame, true, factor, true).empty()) << factor;
        EXPECT_EQ(i.t.m_patchSize.rows, 3) << factor;
    }
}

// No search side can be scaled from a box under one pixel (before init, after a loss, or set
// by a client): no features, and the template geometry stays as it was.
TEST(ContentAwareCore, NewTemplateAroundABoxUnderAPixelGivesNoFeatures) {
    const cv::Rect2f rois[] = {{0, 0, 0, 0}, {10, 10, 0.5f, 0.9f}, {10, 10, -40, -60}, {10, 10, NAN, NAN}};
    for (const cv::Rect2f& roi : rois) {
        ContentAwareProbe fresh;
        fresh.m_roi = roi;
        EXPECT_TRUE(fresh.get_Img_Features(clutteredFrame({640, 480}, 11), true, 1.0f, true).empty()) << roi;
        EXPECT_EQ(fresh.m_templateSize, cv::Size()) << roi;

        Initialised i(cv::Rect(300, 200, 40, 60));
        i.t.m_roi = roi;
        EXPECT_TRUE(i.t.get_Img_Features(i.frame, true, 1.0f, true).empty()) << roi;
        EXPECT_EQ(i.t.m_templateSize, cv::Size(104, 104)) << roi;
        EXPECT_EQ(i.t.getScale(), 1.5f) << roi;
    }
}

TEST(ContentAwareCore, TemplateDetectedAgainstItselfPeaksAtTheCentre) {
    Initialised i(cv::Rect(300, 200, 40, 60));
    float peak = 0.0f;
    const cv::Point2f offset = i.t.detect(i.t.m_template, i.t.m_template, i.t.m_alphaSpectrum, peak);
    EXPECT_NEAR(offset.x, 0.0f, 0.05f);
    EXPECT_NEAR(offset.y, 0.0f, 0.05f);
    EXPECT_GT(peak, 0.9f);
}

// A target shifted by two cells in the frame shows up two cells off the centre.
TEST(ContentAwareCore, ShiftedFeaturesPeakWhereTheyMoved) {
    Initialised i(cv::Rect(300, 200, 40, 60));
    QuietStdout quiet;
    i.t.m_roi.x -= 2 * 4 * 1.5f;  // the patch centre two cells to the left: the target is right of it
    const cv::Mat x = i.t.get_Img_Features(i.frame, false, 1.0f, true);
    float peak = 0.0f;
    const cv::Point2f offset = i.t.detect(i.t.m_template, x, i.t.m_alphaSpectrum, peak);
    EXPECT_NEAR(offset.x, 2.0f, 0.3f);
    EXPECT_NEAR(offset.y, 0.0f, 0.3f);
}

TEST(ContentAwareCore, SubPixelPeakIsTheParabolaVertex) {
    ContentAwareProbe t;
    const struct {
        float left, centre, right, offset;
    } cases[] = {{1, 2, 1, 0}, {0.5f, 1, 1, 0.5f}, {1, 1, 1, 0}, {1, 1, 0.5f, -0.5f}, {0, 4, 2, 1.0f / 6.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(t.subPixelPeak(c.left, c.centre, c.right), c.offset);
}

TEST(ContentAwareCore, BlendTowardTheFirstFrameModel) {
    Initialised i(cv::Rect(300, 200, 40, 60));
    i.t.m_template = i.t.m_template * 2.0;
    i.t.m_alphaSpectrum = i.t.m_alphaSpectrum * 3.0;
    const cv::Mat tmpl = i.t.m_template.clone(), alpha = i.t.m_alphaSpectrum.clone();
    i.t.trainByt0(0.0f);
    EXPECT_EQ(cv::norm(i.t.m_template, tmpl, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(i.t.m_alphaSpectrum, alpha, cv::NORM_INF), 0.0);
    i.t.trainByt0(1.0f);
    EXPECT_EQ(cv::norm(i.t.m_template, i.t.m_templateT0, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(i.t.m_alphaSpectrum, i.t.m_alphaSpectrumT0, cv::NORM_INF), 0.0);
}

// Training is linear in the rate; rate 1 from init solves the label exactly: the template seen
// by its own coefficients gives back the label's spectrum.
TEST(ContentAwareCore, TrainingBlendsTheCurrentModelOnlyAndUpdateTheFirstFrameModelOnly) {
    Initialised i(cv::Rect(300, 200, 40, 60));
    const cv::Mat t0 = i.t.m_templateT0.clone();
    const cv::Mat x = cv::Mat::ones(31, 576, CV_32F);
    const cv::Mat before = i.t.m_template.clone();
    i.t.train(x, 0.25f);
    EXPECT_LT(cv::norm(i.t.m_template, 0.75 * before + 0.25 * x, cv::NORM_INF), 1e-6);
    EXPECT_EQ(cv::norm(i.t.m_templateT0, t0, cv::NORM_INF), 0.0);
    i.t.update_tmpl_t0(x, 1.0f);
    EXPECT_EQ(cv::norm(i.t.m_templateT0, x, cv::NORM_INF), 0.0);
    // Features of another grid are no sample of this model.
    const cv::Mat tmpl = i.t.m_template.clone();
    i.t.train(cv::Mat::ones(31, 100, CV_32F), 1.0f);
    EXPECT_EQ(cv::norm(i.t.m_template, tmpl, cv::NORM_INF), 0.0);
}

TEST(ContentAwareCore, HannWindowOverTheWholeGrid) {
    Initialised i(cv::Rect(300, 200, 40, 60));
    const cv::Mat w = i.t.m_window.row(0).reshape(1, 24);
    EXPECT_EQ(w.at<float>(0, 5), 0.0f);
    EXPECT_EQ(w.at<float>(23, 23), 0.0f);
    const float mid = 0.5f * (1.0f - cosf(11 * static_cast<float>(2.0 * CV_PI) / 23));
    EXPECT_FLOAT_EQ(w.at<float>(11, 11), mid * mid);
}

// Rows 2 to 5 carry 0, 0.75, 0.75, 0 times the full Hann curve along the columns; the other
// rows carry that curve times fill. Ranges reaching past the grid write only the inside, and
// a one-index range is 1 there.
TEST(ContentAwareCore, RangedWindowsWriteOnlyTheirRangeInsideTheGrid) {
    ContentAwareProbe t;
    t.m_useHog = false;
    t.m_patchSize = {8, 6, 1};
    const float twoPi = static_cast<float>(2.0 * CV_PI);
    auto hann = [&](int i, int n) { return 0.5f * (1.0f - cosf(static_cast<float>(i) * twoPi / static_cast<float>(n))); };
    const int rows[] = {2, 5}, cols[] = {0, 5};
    cv::Mat out;
    t.createHanningMats(out, rows, cols, 0.3f);
    ASSERT_EQ(out.size(), cv::Size(6, 8));
    const float rowFactor[] = {0.3f, 0.3f, 0.0f, 0.75f, 0.75f, 0.0f, 0.3f, 0.3f};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(out.at<float>(r, c), rowFactor[r] * hann(c, 5), 1e-6) << r << "," << c;

    const struct {
        int first, last;
        float expected[6];
    } ranges[] = {
        {-2, 3, {hann(2, 5), hann(3, 5), hann(4, 5), hann(5, 5), 0.3f, 0.3f}},
        {4, 9, {0.3f, 0.3f, 0.3f, 0.3f, hann(0, 5), hann(1, 5)}},
        {3, 3, {0.3f, 0.3f, 0.3f, 1.0f, 0.3f, 0.3f}},
        {4, 2, {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f}},
        {-9, -7, {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f}},
        // Ranges spanning the int range: the grid lies at their middle, or at their very start.
        {INT_MIN, INT_MAX, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
        {-5, INT_MAX, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    const int oneRow[] = {0, 0};
    for (const auto& range : ranges) {
        const int colRange[] = {range.first, range.last};
        t.createHanningMats(out, oneRow, colRange, 0.3f);
        for (int c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(out.at<float>(0, c), range.expected[c]) << range.first << " col " << c;
    }

    const float hamming0 = 0.53836f - 0.46164f;
    t.createHammingMats(out, oneRow, cols, 0.3f);
    EXPECT_FLOAT_EQ(out.at<float>(0, 0), hamming0);
    t.m_useHog = true;
    t.m_patchSize = {8, 6, 3};
    t.createHammingMats(out, rows, cols, 0.3f);
    EXPECT_EQ(out.size(), cv::Size(48, 3));
}

// A new tracker has no grid yet: every window builder gives an empty window (the ranged ones
// an empty out) and leaves the tracker as it was.
TEST(ContentAwareCore, WindowBuildersOfANewTrackerGiveAnEmptyWindow) {
    static const int range[] = {0, 3};
    const struct {
        const char* call;
        cv::Mat (*build)(ContentAwareProbe&);
    } calls[] = {
        {"createHanningMats()",
         [](ContentAwareProbe& t) {
             t.createHanningMats();
             return t.m_window;
         }},
        {"ranged createHanningMats",
         [](ContentAwareProbe& t) {
             cv::Mat out = cv::Mat::ones(3, 3, CV_32F);
             t.createHanningMats(out, range, range, 0.5f);
             return out;
         }},
        {"ranged createHammingMats",
         [](ContentAwareProbe& t) {
             cv::Mat out = cv::Mat::ones(3, 3, CV_32F);
             t.createHammingMats(out, range, range, 0.5f);
             return out;
         }},
    };
    for (const auto& c : calls) {
        ContentAwareProbe t;
        cv::Mat window;
        EXPECT_NO_THROW(window = c.build(t)) << c.call;
        EXPECT_TRUE(window.empty()) << c.call;
        EXPECT_TRUE(t.m_window.empty()) << c.call;
        EXPECT_EQ(t.m_patchSize.rows, 0) << c.call;
        EXPECT_EQ(t.m_patchSize.cols, 0) << c.call;
        EXPECT_EQ(t.m_patchSize.channels, 0) << c.call;
        EXPECT_EQ(t.m_templateSize, cv::Size()) << c.call;
        EXPECT_TRUE(t.m_template.empty() && t.m_labelSpectrum.empty() && t.m_alphaSpectrum.empty()) << c.call;
        EXPECT_FALSE(t.getCorrelationStatus()) << c.call;
    }
}

// The correlations transform each channel once in a shared buffer; the result must be, bit for
// bit, the channel sum of FFTTools::fftd products in channel order.
TEST(ContentAwareCore, CorrelationsEqualTheChannelSumOfTransformedRows) {
    ContentAwareProbe t;
    t.m_patchSize = {6, 8, 5};
    cv::Mat x1(5, 48, CV_32F), x2(5, 48, CV_32F);
    cv::RNG rng(3);
    rng.fill(x1, cv::RNG::UNIFORM, -1.0, 1.0);
    rng.fill(x2, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat expected, product;
    for (int c = 0; c < 5; ++c) {
        cv::mulSpectrums(FFTTools::fftd(x1.row(c).reshape(1, 6)), FFTTools::fftd(x2.row(c).reshape(1, 6)), product, 0,
                         true);
        if (c == 0) {
            expected = product.clone();
        } else {
            expected += product;
        }
    }
    EXPECT_EQ(cv::norm(t.CrossCorrelation(x1, x2), expected, cv::NORM_INF), 0.0);

    t.m_patchSize = {6, 8, 1};
    const cv::Mat raw = x1.reshape(1, 30).rowRange(0, 6).colRange(0, 8).clone();
    cv::mulSpectrums(FFTTools::fftd(raw), FFTTools::fftd(raw), expected, 0, true);
    EXPECT_EQ(cv::norm(t.AutoCorrelation(raw), expected, cv::NORM_INF), 0.0);
}

}  // namespace
