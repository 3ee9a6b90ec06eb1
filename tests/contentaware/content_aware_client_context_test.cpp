// Context-aware training: the target cut alone, the background patches beside it, training
// with them, and the sample sums.

#include "content_aware_client_probe.h"
#include "support/sequence_generator.h"
#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>

#include <climits>
#include <limits>
#include <vector>

namespace {

using content_aware_client::noise;
using content_aware_client::sameBits;

// A textured 640 x 480 colour frame and a tracker initialised on the box.
struct Initialised {
    explicit Initialised(const cv::Rect& box, const cv::Size& size = {640, 480})
        : frame(noise(size.height, size.width, CV_8UC3, 11)) {
        QuietStdout quiet;
        tracker.init(frame, box);
    }
    cv::Mat frame;
    ContentAwareClientProbe tracker;
};

// What the tracker's pipeline makes of the frame inside window: the cut, border pixels
// repeated, resized to the template, the default map, the window.
cv::Mat windowedFeaturesAt(ContentAwareClientProbe& tracker, const cv::Mat& frame, const cv::Rect& window) {
    cv::Mat cut = RectTools::subwindow(frame, window, cv::BORDER_REPLICATE);
    if (cut.size() != tracker.m_templateSize) cv::resize(cut, cut, tracker.m_templateSize, 0, 0, cv::INTER_LINEAR);
    return tracker.m_window.mul(tracker.get_Hybrid_HoG_CN_CH_FeatureMap(cut));
}

struct BackgroundCase {
    const char* name;
    cv::Rect initBox;
    cv::Rect box;                   // given to get_BG_Features
    std::vector<cv::Rect> windows;  // the patches, in the order collected
};

class ContentAwareBackgroundPatches : public testing::TestWithParam<BackgroundCase> {};

TEST_P(ContentAwareBackgroundPatches, AreCutBesideTheBoxInOrder) {
    const BackgroundCase& c = GetParam();
    Initialised setup(c.initBox);
    ContentAwareClientProbe& tracker = setup.tracker;
    cv::Rect box = c.box;
    tracker.get_BG_Features(setup.frame, box);
    EXPECT_EQ(box, c.box);
    ASSERT_EQ(tracker.m_bgFeatures.size(), c.windows.size());
    for (size_t i = 0; i < c.windows.size(); ++i) {
        EXPECT_TRUE(sameBits(tracker.m_bgFeatures[i], windowedFeaturesAt(tracker, setup.frame, c.windows[i])))
            << "patch " << i << " at " << c.windows[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ContentAwareBackgroundPatches,
    testing::Values(
        // Centre (120, 130), 40 and 60 pixels away: edge to edge with the tracked box.
        BackgroundCase{"AllFour",
                       {100, 100, 40, 60},
                       {100, 100, 40, 60},
                       {{140, 100, 40, 60}, {60, 100, 40, 60}, {100, 40, 40, 60}, {100, 160, 40, 60}}},
        // A box wider than the tracked one: dx = (50 + 40) / 2.
        BackgroundCase{"WiderThanTracked",
                       {100, 100, 40, 60},
                       {100, 100, 50, 60},
                       {{145, 100, 50, 60}, {55, 100, 50, 60}, {100, 40, 50, 60}, {100, 160, 50, 60}}},
        // Left and upper centres at or below 0: right first, then down.
        BackgroundCase{"TopLeftCorner", {0, 0, 40, 60}, {0, 0, 40, 60}, {{40, 0, 40, 60}, {0, 60, 40, 60}}},
        // The right centre falls exactly on the frame's width.
        BackgroundCase{"RightCentreOnTheEdge",
                       {580, 200, 40, 60},
                       {580, 200, 40, 60},
                       {{540, 200, 40, 60}, {580, 140, 40, 60}, {580, 260, 40, 60}}},
        // The right centre lies inside while its patch reaches past the edge: border repeated.
        BackgroundCase{"RightPatchPastTheEdge",
                       {570, 200, 40, 60},
                       {570, 200, 40, 60},
                       {{610, 200, 40, 60}, {530, 200, 40, 60}, {570, 140, 40, 60}, {570, 260, 40, 60}}},
        // A box without area collects nothing.
        BackgroundCase{"NoArea", {100, 100, 40, 60}, {100, 100, 0, 60}, {}},
        BackgroundCase{"NegativeSize", {100, 100, 40, 60}, {100, 100, 40, -6}, {}}),
    [](const testing::TestParamInfo<BackgroundCase>& info) { return info.param.name; });

// Boxes far larger than any search window, or far outside the frame, collect nothing; they
// are never cut (a patch of INT_MAX x 20 pixels would not fit in memory).
TEST(ContentAwareBackgroundPatches, BoxesBeyondAnySearchWindowCollectNothing) {
    Initialised setup({100, 100, 40, 60});
    const cv::Rect boxes[] = {{-1073741800, 200, INT_MAX, 20}, {200, -1073741800, 20, INT_MAX},
                              {-1800, 200, 4097, 30},           {INT_MAX, INT_MAX, 40, 60},
                              {INT_MIN, INT_MIN, 40, 60},       {INT_MAX - 10, 100, 40, 60}};
    for (cv::Rect box : boxes) {
        setup.tracker.get_BG_Features(setup.frame, box);
        EXPECT_TRUE(setup.tracker.m_bgFeatures.empty()) << box;
    }
}

TEST(ContentAwareBackgroundPatches, EachCallStartsAFreshList) {
    Initialised setup({100, 100, 40, 60});
    cv::Rect box(100, 100, 40, 60);
    setup.tracker.get_BG_Features(setup.frame, box);
    setup.tracker.get_BG_Features(setup.frame, box);
    EXPECT_EQ(setup.tracker.m_bgFeatures.size(), 4u);
    cv::Rect none(100, 100, 0, 0);
    setup.tracker.get_BG_Features(setup.frame, none);
    EXPECT_TRUE(setup.tracker.m_bgFeatures.empty());
}

// A gray frame given to a tracker initialised on colour is read as colour.
TEST(ContentAwareBackgroundPatches, FramesTakeTheInitFramesChannels) {
    Initialised setup({100, 100, 40, 60});
    cv::Mat gray;
    cv::cvtColor(setup.frame, gray, cv::COLOR_BGR2GRAY);
    cv::Mat grayAsColour;
    cv::cvtColor(gray, grayAsColour, cv::COLOR_GRAY2BGR);
    cv::Rect box(100, 100, 40, 60);
    setup.tracker.get_BG_Features(grayAsColour, box);
    const std::vector<cv::Mat> expected = setup.tracker.m_bgFeatures;
    setup.tracker.get_BG_Features(gray, box);
    ASSERT_EQ(setup.tracker.m_bgFeatures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(sameBits(setup.tracker.m_bgFeatures[i], expected[i]));
}

// The 40 x 60 box at scale 1.5: a 156-pixel canvas, black but for the box at column 58 and
// row 48, resized to the 104-pixel template.
cv::Mat targetAlone(const cv::Mat& frame, const cv::Rect& box, int canvasSide, const cv::Rect& cutPart,
                    const cv::Point& corner, const cv::Size& templateSize) {
    cv::Mat canvas = cv::Mat::zeros(canvasSide, canvasSide, frame.type());
    frame(box)(cutPart).copyTo(canvas(cv::Rect(corner, cutPart.size())));
    cv::resize(canvas, canvas, templateSize, 0, 0, cv::INTER_LINEAR);
    return canvas;
}

TEST(ContentAwareTargetFeatures, AreTheBoxPastedAloneOnABlackCanvas) {
    const cv::Rect box(300, 200, 40, 60);
    Initialised setup(box);
    ContentAwareClientProbe& tracker = setup.tracker;
    ASSERT_EQ(tracker.m_templateSize, cv::Size(104, 104));
    ASSERT_EQ(tracker.m_scale, 1.5f);
    const struct {
        const char* what;
        float factor;
        int canvas;
        cv::Rect cutPart;  // of the box
        cv::Point corner;  // in the canvas
    } cases[] = {
        {"whole box, canvas of the search window", 1.0f, 156, {0, 0, 40, 60}, {58, 48}},
        // (int)(104 * 0.3) = 31: the box's centred 31 x 31 part fills the canvas.
        {"box larger than the canvas", 0.2f, 31, {5, 15, 31, 31}, {0, 0}},
    };
    for (const auto& c : cases) {
        const cv::Mat canvas = targetAlone(setup.frame, box, c.canvas, c.cutPart, c.corner, tracker.m_templateSize);
        const cv::Mat expected = tracker.m_window.mul(tracker.get_Hybrid_HoG_CN_CH_FeatureMap(canvas));
        const cv::Mat features = tracker.get_Target_Features(setup.frame, c.factor);
        EXPECT_EQ(features.size(), tracker.m_window.size()) << c.what;
        EXPECT_TRUE(sameBits(features, expected)) << c.what;
    }
}

// However large the tracked box, only the part that fits in the canvas is cut.
TEST(ContentAwareTargetFeatures, AHugeBoxIsCutOnlyWhereItFits) {
    Initialised setup({300, 200, 40, 60});
    ContentAwareClientProbe& tracker = setup.tracker;
    tracker.m_roi = cv::Rect_<float>(-1e9f, 200.0f, 2e9f, 20.0f);
    const cv::Mat features = tracker.get_Target_Features(setup.frame, 1.0f);
    EXPECT_EQ(features.size(), tracker.m_window.size());
}

TEST(ContentAwareTargetFeatures, FactorsThatAreNotPositiveAndFiniteGiveNothing) {
    Initialised setup({300, 200, 40, 60});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float factor : {0.0f, -1.0f, nan, inf, -inf, 1e-6f}) {
        EXPECT_TRUE(setup.tracker.get_Target_Features(setup.frame, factor).empty()) << factor;
    }
    EXPECT_TRUE(setup.tracker.get_Target_Features(cv::Mat(), 1.0f).empty());
}

// The same tracker twice: one trained the plain way, one with the background.
struct Twins {
    Twins() : frame(noise(480, 640, CV_8UC3, 5)) {
        QuietStdout quiet;
        plain.init(frame, box);
        context.init(frame, box);
        x = plain.get_Img_Features(noise(480, 640, CV_8UC3, 6), false, 1.0f, false);
    }
    cv::Mat frame;
    cv::Rect box{250, 180, 48, 48};
    ContentAwareClientProbe plain, context;
    cv::Mat x;
};

TEST(ContentAwareContextTraining, WithoutBackgroundIsTrainToTheBit) {
    Twins t;
    QuietStdout quiet;
    t.plain.train(t.x, 0.3f);
    t.context.contentaware_train(t.x, 0.3f);
    EXPECT_TRUE(sameBits(t.plain.m_template, t.context.m_template));
    EXPECT_TRUE(sameBits(t.plain.m_alphaSpectrum, t.context.m_alphaSpectrum));

    // A training with background patches consumes them; the next one is plain again.
    cv::Rect box = t.box;
    t.context.get_BG_Features(t.frame, box);
    ASSERT_EQ(t.context.m_bgFeatures.size(), 4u);
    t.context.contentaware_train(t.x, 0.3f);
    EXPECT_TRUE(t.context.m_bgFeatures.empty());
    EXPECT_FALSE(sameBits(t.plain.m_alphaSpectrum, t.context.m_alphaSpectrum));
    const cv::Mat before = t.context.m_alphaSpectrum.clone();
    t.context.contentaware_train(t.x, 0.3f);
    t.plain.m_template = t.context.m_template.clone();
    t.plain.m_alphaSpectrum = before;
    t.plain.train(t.x, 0.3f);
    EXPECT_TRUE(sameBits(t.plain.m_alphaSpectrum, t.context.m_alphaSpectrum));
}

// The point of the context: relative to its answer on the target, the filter answers less on
// the surroundings than a plainly trained one. A cluttered scene, as the sequences have them
// (the patches of pixel noise have no structure for the context to learn).
TEST(ContentAwareContextTraining, LowersTheAnswerOnTheSurroundings) {
    zorvi_test::SequenceSpec spec;
    spec.frameCount = 1;
    spec.path = zorvi_test::translationPath(spec.frameSize, 1, {48, 48});
    const zorvi_test::GeneratedSequence scene = zorvi_test::generateSequence(spec);
    cv::Rect box = scene.truthRect(0);
    QuietStdout quiet;
    ContentAwareClientProbe plain, context;
    plain.init(scene.frames[0], box);
    context.init(scene.frames[0], box);
    const cv::Mat x = context.get_Img_Features(scene.frames[0], false, 1.0f, false);
    context.get_BG_Features(scene.frames[0], box);
    const std::vector<cv::Mat> background = context.m_bgFeatures;
    ASSERT_EQ(background.size(), 4u);
    plain.train(x, 1.0f);
    context.contentaware_train(x, 1.0f);

    auto surroundingsOverTarget = [&](ContentAwareClientProbe& tracker) {
        float target = 0.0f;
        tracker.detect(tracker.m_template, x, tracker.m_alphaSpectrum, target);
        float strongest = 0.0f;
        for (const cv::Mat& patch : background) {
            float peak = 0.0f;
            tracker.detect(tracker.m_template, patch, tracker.m_alphaSpectrum, peak);
            strongest = std::max(strongest, peak);
        }
        return strongest / target;
    };
    const float plainRatio = surroundingsOverTarget(plain);
    const float contextRatio = surroundingsOverTarget(context);
    std::fprintf(stderr, "surroundings over target: plain %.3f, with context %.3f\n", plainRatio, contextRatio);
    EXPECT_LT(contextRatio, 0.7f * plainRatio);  // measured: about half
}

TEST(ContentAwareContextTraining, BackgroundFromAnotherGridIsOpenCVsSizeError) {
    Twins t;
    t.context.m_bgFeatures = {t.x, cv::Mat::ones(5, 7, CV_32F)};
    const cv::Mat tmpl = t.context.m_template.clone();
    const cv::Mat alpha = t.context.m_alphaSpectrum.clone();
    EXPECT_THROW(t.context.contentaware_train(t.x, 0.5f), cv::Exception);
    EXPECT_TRUE(sameBits(t.context.m_template, tmpl));
    EXPECT_TRUE(sameBits(t.context.m_alphaSpectrum, alpha));
}

TEST(ContentAwareSampleSums, AreSizedZeroedAddedAndReset) {
    Twins t;
    ContentAwareClientProbe& tracker = t.context;
    EXPECT_THROW(tracker.multisample_training(t.x), cv::Exception);  // not sized yet
    EXPECT_FALSE(tracker.m_hasSamples);

    tracker.multisample_init();
    ASSERT_EQ(tracker.m_sampleSum.size(), tracker.m_template.size());
    ASSERT_EQ(tracker.m_kernelSum.size(), tracker.m_labelSpectrum.size());
    EXPECT_EQ(tracker.m_kernelSum.type(), CV_32FC2);
    EXPECT_EQ(tracker.m_sampleSumT0.size(), tracker.m_template.size());
    EXPECT_NE(tracker.m_sampleSumT0.data, tracker.m_sampleSum.data);
    EXPECT_EQ(cv::countNonZero(tracker.m_sampleSum), 0);

    tracker.multisample_training(t.x);
    tracker.multisample_training(t.x);
    EXPECT_TRUE(tracker.m_hasSamples);
    EXPECT_FALSE(tracker.m_hasSamplesT0);
    EXPECT_EQ(tracker.m_sampleCount, 0);
    EXPECT_TRUE(sameBits(tracker.m_sampleSum, t.x + t.x));
    const cv::Mat kernel = tracker.AutoCorrelation(t.x);
    EXPECT_TRUE(sameBits(tracker.m_kernelSum, kernel + kernel));
    EXPECT_EQ(cv::countNonZero(tracker.m_sampleSumT0), 0);

    tracker.multisample_training_t0(t.x);
    EXPECT_TRUE(tracker.m_hasSamplesT0);
    EXPECT_TRUE(sameBits(tracker.m_kernelSumT0, kernel));
    tracker.multisample_updating(0.5f, 0.5f);  // does nothing
    EXPECT_TRUE(sameBits(tracker.m_kernelSumT0, kernel));

    tracker.multisample_reset();
    EXPECT_EQ(tracker.m_sampleSum.size(), tracker.m_template.size());
    EXPECT_EQ(tracker.m_kernelSumT0.size(), tracker.m_labelSpectrum.size());
    for (const cv::Mat* sum : {&tracker.m_sampleSum, &tracker.m_kernelSum, &tracker.m_sampleSumT0, &tracker.m_kernelSumT0}) {
        EXPECT_EQ(cv::norm(*sum, cv::NORM_INF), 0.0);
    }
    EXPECT_FALSE(tracker.m_hasSamples);
    EXPECT_FALSE(tracker.m_hasSamplesT0);
    EXPECT_EQ(tracker.m_sampleCount, 0);
    EXPECT_EQ(tracker.m_sampleCountT0, 0);
}

}  // namespace
