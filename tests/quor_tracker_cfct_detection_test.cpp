// Colour-cell model, detection, sub-cell refinement and the scale decision of CQuorTracker_CFCT.
#include "quor_tracker_cfct_probe.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Drives the tracker's stages one at a time, mostly on small hand-made matrices whose results can
// be worked out on paper. The colour model splits cells into foreground and background, averages
// each side and turns a cell into a likelihood; detection turns a response into a displacement in
// cells; the scale decision then picks a step and places the box. Later tests run these stages
// together on synthetic frames, where init must come first because it supplies the model, the
// windows and the starting scale. Tests write tracker members directly, so each sets up the fields
// its stage reads.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CFCTColourModel, CellsSplitByTheirWindowValue) {
    CFCTProbe tracker;
    // Two windows are made because the mask is taken from the one at index 1, which the crafted
    // windows further down replace.
    tracker.m_windows = tracker.createHanningMats({{26, 26, 31}, {26, 26, 31}});
    tracker.InitFgBgMask({26, 26, 31}, true);
    const float* window = tracker.m_windows[1].ptr<float>(0);
    std::vector<int> fg, bg;
    // The window holds 26 x 26 = 676 values in one run. Cells from 0.4 to 0.9, and those up to
    // 0.05, go into neither list, so the two classes do not cover the grid.
    for (int k = 0; k < 676; ++k) {
        if (window[k] > 0.9f)
            fg.push_back(k);
        else if (window[k] > 0.05f && window[k] < 0.4f)
            bg.push_back(k);
    }
    EXPECT_EQ(tracker.m_fgCells, fg);
    EXPECT_EQ(tracker.m_bgCells, bg);
    EXPECT_FALSE(fg.empty());
    EXPECT_FALSE(bg.empty());

    // Values exactly at a bound fall outside both classes.
    cv::Mat crafted(1, 4, CV_32F);
    crafted.at<float>(0, 0) = 0.9f;
    crafted.at<float>(0, 1) = 0.4f;
    crafted.at<float>(0, 2) = 0.05f;
    crafted.at<float>(0, 3) = 0.91f;
    tracker.m_windows[1] = crafted;
    tracker.InitFgBgMask({1, 4, 1}, true);
    EXPECT_EQ(tracker.m_fgCells, std::vector<int>({3}));
    EXPECT_TRUE(tracker.m_bgCells.empty());

    // A non-square patch forces the inner cells of its middle row into the foreground when
    // the grid has at most four columns, else only the centre cell.
    tracker.m_windows[1] = cv::Mat::zeros(1, 15, CV_32F);
    // The window is all zero, so only a forced cell can appear. With 5 rows of 3 columns the
    // middle row is 2 and its only inner column is 1, which gives 2 * 3 + 1 = 7.
    tracker.InitFgBgMask({5, 3, 1}, false);
    EXPECT_EQ(tracker.m_fgCells, std::vector<int>({7}));
    tracker.m_windows[1] = cv::Mat::zeros(1, 35, CV_32F);
    // Seven columns are more than four, so only the centre is forced: row 2, column 3, index 2 * 7
    // + 3 = 17.
    tracker.InitFgBgMask({5, 7, 1}, false);
    EXPECT_EQ(tracker.m_fgCells, std::vector<int>({17}));
}

TEST(CFCTColourModel, ModelsAreRunningMeansAndAnEmptySideKeepsItsModel) {
    CFCTProbe tracker;
    tracker.m_fgCells = {0, 2};
    tracker.m_bgCells = {1};
    // Rows are channels and columns are cells. Foreground cells 0 and 2 average to ((1 + 3) / 2,
    // (0 + 2) / 2) = (2, 1), while the single background cell gives (5, 4). The norms are the
    // lengths of these two vectors.
    cv::Mat features = (cv::Mat_<float>(2, 3) << 1, 5, 3, 0, 4, 2);
    tracker.UpdateFgBgHistModel(features, true, 0.7f, 0.9f);  // rates ignored on the first frame
    EXPECT_EQ(tracker.m_fgHist.at<float>(0, 0), 2.0f);
    EXPECT_EQ(tracker.m_fgHist.at<float>(1, 0), 1.0f);
    EXPECT_EQ(tracker.m_bgHist.at<float>(0, 0), 5.0f);
    EXPECT_EQ(tracker.m_bgHist.at<float>(1, 0), 4.0f);
    EXPECT_FLOAT_EQ(tracker.m_fgHistNorm, std::sqrt(5.0f));
    EXPECT_FLOAT_EQ(tracker.m_bgHistNorm, std::sqrt(41.0f));

    features = (cv::Mat_<float>(2, 3) << 3, 1, 5, 2, 0, 2);  // fg mean (4, 2), bg mean (1, 0)
    // Each rate is the weight of the new mean, foreground first. Foreground: 0.5 * 2 + 0.5 * 4 = 3
    // and 0.5 * 1 + 0.5 * 2 = 1.5. Background: 0.75 * 5 + 0.25 * 1 = 4 and 0.75 * 4 + 0.25 * 0 =
    // 3.
    tracker.UpdateFgBgHistModel(features, false, 0.5f, 0.25f);
    EXPECT_FLOAT_EQ(tracker.m_fgHist.at<float>(0, 0), 3.0f);
    EXPECT_FLOAT_EQ(tracker.m_fgHist.at<float>(1, 0), 1.5f);
    EXPECT_FLOAT_EQ(tracker.m_bgHist.at<float>(0, 0), 4.0f);
    EXPECT_FLOAT_EQ(tracker.m_bgHist.at<float>(1, 0), 3.0f);

    // A mean over no cells would be 0 / 0, and blending it in would spoil the model for good, so
    // an empty side has to skip its update.
    tracker.m_bgCells.clear();
    tracker.UpdateFgBgHistModel(features, false, 0.5f, 0.25f);
    EXPECT_FLOAT_EQ(tracker.m_bgHist.at<float>(0, 0), 4.0f);
    EXPECT_FLOAT_EQ(tracker.m_bgHist.at<float>(1, 0), 3.0f);
    EXPECT_FALSE(std::isnan(tracker.m_bgHistNorm));

    tracker.UpdateFgBgHistModel(features, true, 0.0f, 0.0f);  // first frame: no cells, no model
    // On a first frame the old background model must not survive: it becomes zero, with a zero
    // norm that the likelihood has to cope with.
    EXPECT_EQ(cv::norm(tracker.m_bgHist, cv::NORM_INF), 0.0);
    EXPECT_EQ(tracker.m_bgHistNorm, 0.0f);
}

TEST(CFCTColourModel, LikelihoodComparesEachCellWithBothModels) {
    CFCTProbe tracker;
    tracker.m_patchSizes = {{1, 4, 2}, {1, 4, 2}};
    tracker.m_fgHist = (cv::Mat_<float>(2, 1) << 1, 0);
    tracker.m_bgHist = (cv::Mat_<float>(2, 1) << 0, 2);
    tracker.m_fgHistNorm = 1.0f;
    tracker.m_bgHistNorm = 2.0f;
    // Cells: foreground-like, background-like, equally like both, empty.
    const cv::Mat features = (cv::Mat_<float>(2, 4) << 3, 0, 1, 0, 0, 5, 1, 0);
    cv::Mat likelihood;
    // The likelihood is fg / (fg + bg), each term being the dot product of the cell with a model
    // divided by that model's norm. The third cell (1, 1) gives 1 / 1 and 2 / 2, hence 0.5. The
    // cell's own length cancels out, so (3, 0) scores a full 1.
    tracker.getColourCellMap_NCC(features, likelihood);
    ASSERT_EQ(likelihood.size(), cv::Size(4, 1));
    EXPECT_FLOAT_EQ(likelihood.at<float>(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(likelihood.at<float>(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(likelihood.at<float>(0, 2), 0.5f);
    EXPECT_EQ(likelihood.at<float>(0, 3), 0.0f);  // 0 / 0

    // Without normalisation the background model's larger values win the equal cell.
    tracker.getColourCellMap(features, likelihood);
    // The raw dot products of the cell (1, 1) are 1 and 2, which gives 1 / (1 + 2).
    EXPECT_FLOAT_EQ(likelihood.at<float>(0, 2), 1.0f / 3.0f);
    EXPECT_EQ(likelihood.at<float>(0, 3), 0.0f);

    // Dividing by this norm would give infinities or NaN, so the whole map must come out as zero
    // instead.
    tracker.m_bgHistNorm = 0.0f;  // a zero model: no likelihood anywhere
    tracker.getColourCellMap_NCC(features, likelihood);
    EXPECT_EQ(cv::norm(likelihood, cv::NORM_INF), 0.0);
}

TEST(CFCTDetection, SubPixelPeakValues) {
    CFCTProbe tracker;
    const float e = std::exp(1.0f);
    struct Case {
        float left, centre, right, offset;
    };
    // The parabola offset is 0.5 * (right - left) / (2 * centre - left - right). The logarithmic
    // fit puts the logarithms in its place: -1, 0 and -2 give 0.5 * (-1) / 3 = -1/6. A logarithm
    // needs positive samples, hence the fallback. Flat samples make the divisor zero and must
    // yield 0.
    const Case cases[] = {
        {0.5f, 1.0f, 0.5f, 0.0f},
        {0.0f, 1.0f, 0.5f, 0.5f * 0.5f / 1.5f},    // a zero sample: plain parabola
        {1 / e, 1.0f, 1 / (e * e), -1.0f / 6.0f},  // all positive: logarithmic fit
        {-0.5f, 1.0f, 0.5f, 0.25f},                // a negative sample: plain parabola
        {1.0f, 1.0f, 1.0f, 0.0f},                  // flat: no offset
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(tracker.subPixelPeak(c.left, c.centre, c.right), c.offset, 1e-6)
            << c.left << ", " << c.centre << ", " << c.right;
    }

    // The last argument is both input and output. The fitted height is 2 + 0.25 * (1 - 0) * 1/6 =
    // 49/24, which is above the 2 passed in, so offset and height are both taken.
    float peak = 2.0f;
    EXPECT_NEAR(tracker.subPixelPeak(0.0f, 2.0f, 1.0f, peak), 1.0f / 6.0f, 1e-6);
    EXPECT_NEAR(peak, 49.0f / 24.0f, 1e-6);
    // The fitted height of about 2.04 is below the 3 passed in, so the fit is dropped: the offset
    // is 0 and the value stays.
    peak = 3.0f;
    EXPECT_EQ(tracker.subPixelPeak(0.0f, 2.0f, 1.0f, peak), 0.0f);
    EXPECT_EQ(peak, 3.0f);

    const float symmetric[9] = {0.2f, 0.5f, 0.2f, 0.5f, 1.0f, 0.5f, 0.2f, 0.5f, 0.2f};
    EXPECT_EQ(tracker.subPixelPeak2D(symmetric), cv::Point_<float>(0.0f, 0.0f));
}

TEST(CFCTDetection, PeakDisplacementIsMeasuredFromTheGridCentre) {
    CFCTProbe tracker;
    struct Case {
        cv::Point at;
        cv::Point2f expected;
    };
    // Symmetric neighbours on both axes, so that any refinement is zero; at an edge none is tried.
    const Case cases[] = {{{13, 13}, {0, 0}}, {{14, 13}, {1, 0}}, {{0, 20}, {-13, 7}}, {{25, 0}, {12, -13}}};
    for (const Case& c : cases) {
        cv::Mat response = cv::Mat::zeros(26, 26, CV_32F);
        response.at<float>(c.at) = 1.0f;
        for (const cv::Point d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
            const cv::Point n = c.at + d;
            // Maxima on the border have neighbours outside the matrix, and at() must not be used
            // there.
            if (n.x >= 0 && n.x < 26 && n.y >= 0 && n.y < 26) response.at<float>(n) = 0.5f;
        }
        float peak = 0.0f;
        EXPECT_EQ(tracker.peakDisplacement(response, peak), c.expected) << c.at;
        EXPECT_EQ(peak, 1.0f);
    }
    // An asymmetric neighbourhood moves the peak toward the larger neighbour; an edge maximum
    // stays on its cell even with unequal neighbours on the other axis only.
    cv::Mat response = cv::Mat::zeros(26, 26, CV_32F);
    response.at<float>(13, 13) = 1.0f;
    response.at<float>(13, 14) = 0.8f;
    response.at<float>(13, 12) = 0.2f;
    float peak = 0.0f;
    const cv::Point2f d = tracker.peakDisplacement(response, peak);
    // The row samples are all positive, so the logarithmic fit applies and gives about 0.38. Both
    // column neighbours are zero and equal, so y stays exactly 0.
    EXPECT_NEAR(d.x, tracker.subPixelPeak(0.2f, 1.0f, 0.8f), 1e-6);
    EXPECT_GT(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
}

TEST(CFCTDetection, DetectionFindsTheShiftOfTheTrainingPatch) {
    stEnCF_Cfg cfg;
    // The patch is 40 * 2.55 = 102 pixels wide, the same as the template.
    cfg.templateSize = 102;  // a 40-pixel box gives a 102-pixel patch: scale 1, one cell = 4 pixels
    CFCTProbe tracker(&cfg);
    const cv::Mat frame = randomMat(240, 320, CV_8UC3, 61, 0, 256);
    cv::Mat smooth;
    cv::GaussianBlur(frame, smooth, cv::Size(0, 0), 2.0);
    tracker.init(smooth, cv::Rect(140, 100, 40, 40));
    ASSERT_FLOAT_EQ(tracker.m_scale, 1.0f);

    struct Case {
        int dx, dy;
    };
    // Shifts are multiples of the 4-pixel cell, so the expected displacements are whole cells: 8
    // pixels are 2 cells and -12 are -3.
    for (const Case c : {Case{0, 0}, Case{8, 0}, Case{0, -12}, Case{-4, 8}}) {
        cv::Mat moved;
        // Without the inverse flag warpAffine reads this as source to destination, so the content
        // itself moves by (dx, dy). Nearest-neighbour sampling keeps the pixel values unchanged
        // for whole-pixel shifts.
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, c.dx, 0, 1, c.dy);
        cv::warpAffine(smooth, moved, shift, smooth.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
        std::vector<cv::Mat> features = tracker.get_Img_Features(moved, 1.0f, false);
        // The features come back without a window, so each member is multiplied by its own before
        // detection.
        for (size_t i = 0; i < features.size(); ++i) features[i] = features[i].mul(tracker.m_windows[i]);
        float peak = 0.0f;
        const cv::Point_<float> d = tracker.detectCellStaple(tracker.m_modelX, features, tracker.m_modelAlphaf, peak);
        SCOPED_TRACE(testing::Message() << "shift " << c.dx << ", " << c.dy);
        EXPECT_NEAR(d.x, c.dx / 4.0f, 0.35f);
        EXPECT_NEAR(d.y, c.dy / 4.0f, 0.35f);
        // The bound equals the default updateThreshold.
        EXPECT_GT(peak, 0.4555f);

        // The scale detection without the colour merge agrees on the position.
        const cv::Point2f s = tracker.ScaleDetect(tracker.m_modelX, features, tracker.m_modelAlphaf, peak);
        EXPECT_NEAR(s.x, c.dx / 4.0f, 0.35f);
        EXPECT_NEAR(s.y, c.dy / 4.0f, 0.35f);
    }
}

TEST(CFCTDetection, WithoutTheCnMemberTheResponseIsTheHogResponse) {
    stEnCF_Cfg cfg;
    cfg.useCN = false;
    CFCTProbe tracker(&cfg);
    const cv::Mat frame = randomMat(240, 320, CV_8UC3, 62, 0, 256);
    tracker.init(frame, cv::Rect(140, 100, 40, 40));
    ASSERT_EQ(tracker.m_modelX.size(), 1u);
    float merged = 0.0f, plain = 0.0f;
    // The model serves as its own sample. With no CN member there is no colour map to merge, so
    // both detections must return the same peak and position.
    const cv::Point_<float> d =
        tracker.detectCellStaple(tracker.m_modelX, tracker.m_modelX, tracker.m_modelAlphaf, merged);
    const cv::Point2f s = tracker.ScaleDetect(tracker.m_modelX, tracker.m_modelX, tracker.m_modelAlphaf, plain);
    EXPECT_NEAR(merged, plain, 1e-6);
    EXPECT_NEAR(d.x, s.x, 1e-4);
    EXPECT_NEAR(d.y, s.y, 1e-4);
}

// One decision: three detection peaks, the current scale relative to the initial one, and the
// expected step of -1, 0 or 1.
struct ScaleStepCase {
    float peak, shrinkPeak, growPeak, ratio;
    int step;
    const char* why;
};

TEST(CFCTScale, OnlyTheHigherSideIsTriedWithStrictTests) {
    CFCTProbe tracker;
    const float pen = tracker.m_stCfg.scalePenalty;
    tracker.m_stCfg.minScaleRatio = 0.5f;
    tracker.m_stCfg.maxScaleRatio = 2.0f;
    // With an initial scale of 1, m_scale is the ratio that is held against the two bounds.
    tracker.m_initScale = 1.0f;
    // The higher side peak is chosen first, then multiplied by the penalty and compared with the
    // peak. For example 0.6 * 0.98502 = 0.591 beats 0.5, while 0.505 * 0.98502 = 0.497 does not.
    // Comparisons with NaN are false: a NaN on either side leads to the growth branch, where a NaN
    // growth peak or a NaN peak then fails the test too.
    const ScaleStepCase cases[] = {
        {0.5f, 0.6f, 0.55f, 1.0f, -1, "shrink beats the damped test"},
        {0.5f, 0.55f, 0.6f, 1.0f, 1, "grow beats the damped test"},
        {0.5f, 0.6f, 0.6f, 1.0f, 1, "equal side peaks try growth"},
        {0.5f, 0.505f, 0.5f, 1.0f, 0, "a side peak within the penalty is not taken"},
        {pen, 1.0f, 0.5f, 1.0f, 0, "a damped peak equal to the peak is not taken"},
        {0.5f, 0.49f, 0.9f, 1.0f, 1, "shrink loses to grow"},
        {0.5f, 0.9f, 0.8f, 0.5f, 0, "a ratio at the lower bound blocks shrinking, and growth is not tried"},
        {0.5f, 0.8f, 0.9f, 2.0f, 0, "a ratio at the upper bound blocks growing"},
        {0.5f, 0.9f, 0.8f, 0.5001f, -1, "a ratio just above the lower bound still shrinks"},
        {0.5f, kNaN, 0.9f, 1.0f, 1, "a shrink peak that is not a number leaves growth"},
        {0.5f, 0.9f, kNaN, 1.0f, 0, "a grow peak that is not a number keeps the scale"},
        {kNaN, 0.9f, 0.8f, 1.0f, 0, "a peak that is not a number keeps the scale"},
    };
    for (const ScaleStepCase& c : cases) {
        tracker.m_scale = c.ratio;
        EXPECT_EQ(tracker.chooseScaleStep(c.peak, c.shrinkPeak, c.growPeak), c.step) << c.why;
    }
}

TEST(CFCTScale, TheBoxIsPlacedWithTheTruncatedSize) {
    CFCTProbe tracker;
    tracker.m_scale = 2.0f;
    tracker.m_targetCentre = cv::Point_<float>(200.0f, 150.0f);
    cv::Rect_<float> result(150.0f, 100.0f, 101.0f, 60.0f);
    // The step changes the scale and the box's width and height; finishScaleSearch must follow,
    // since it derives the target size and corner from them.
    tracker.applyScaleStep(-1, 1.025f, result);
    EXPECT_FLOAT_EQ(tracker.m_scale, 2.0f / 1.025f);
    result = tracker.finishScaleSearch(result, cv::Point2f(0, 0), false);
    EXPECT_FLOAT_EQ(result.width, 101.0f / 1.025f);  // keeps its fraction
    // The sizes 101 / 1.025 = 98.54 and 60 / 1.025 = 58.54 are cut to 98 and 58. The corner uses
    // half of these whole sizes, 49 and 29, while the result keeps its fraction so that repeated
    // steps do not pile up rounding loss.
    EXPECT_EQ(tracker.m_targetSize, cv::Size(98, 58));
    EXPECT_FLOAT_EQ(result.x, 200.0f - 49.0f);
    EXPECT_FLOAT_EQ(result.y, 150.0f - 29.0f);

    // Without a scale change the centre still moves by the displacement in pixels.
    tracker.m_scale = 1.5f;
    result = tracker.finishScaleSearch(result, cv::Point2f(2.0f, -1.0f), false);
    // Displacement is in cells, so it is multiplied by the cell size of 4 and by the scale: 200 +
    // 2 * 4 * 1.5 = 212, and 150 - 6 = 144.
    EXPECT_FLOAT_EQ(tracker.m_targetCentre.x, 200.0f + 2.0f * 4 * 1.5f);
    EXPECT_FLOAT_EQ(tracker.m_targetCentre.y, 150.0f - 1.0f * 4 * 1.5f);
    EXPECT_FLOAT_EQ(result.x, tracker.m_targetCentre.x - 49.0f);
}

// Blurred clutter with a target of bold colour rings around (160, 120), and the same frame
// zoomed about that centre.
cv::Mat ringScene() {
    cv::Mat scene;
    cv::GaussianBlur(randomMat(240, 320, CV_8UC3, 3, 0, 256), scene, cv::Size(0, 0), 3.0);
    const cv::Vec3b colours[] = {{30, 40, 230}, {240, 230, 40}, {20, 200, 30}};
    for (int y = 96; y < 144; ++y) {
        for (int x = 136; x < 184; ++x) {
            const double r = std::hypot(x - 160.0, y - 120.0);
            // Rings are 4 pixels wide and the three colours repeat, giving six rings inside radius
            // 24. They are drawn after the blur, so their edges stay sharp.
            if (r < 24) scene.at<cv::Vec3b>(y, x) = colours[static_cast<int>(r / 4) % 3];
        }
    }
    return scene;
}

cv::Mat zoomed(const cv::Mat& scene, double zoom) {
    cv::Mat out;
    // The fixed point (160, 120) is also the centre of the 40-pixel box at (140, 100), so a zoom
    // changes the target's size but not its place.
    cv::warpAffine(scene, out, cv::getRotationMatrix2D(cv::Point2f(160, 120), 0, zoom), scene.size(), cv::INTER_LINEAR,
                   cv::BORDER_REFLECT);
    return out;
}

// The searches that processFrame does not run, on a target that grew or shrank by 8 % or grew
// by 12 %: the ones on the HOG and colour-cell samples follow it by one step (the far step for
// the 12 % growth where the search has one); the ones through the whole detection move by at
// most one step of their own, and keep their rules on the peak, the centre and the size.
TEST(CFCTScale, SearchesThatProcessFrameDoesNotRunKeepTheirRules) {
    const cv::Mat scene = ringScene();
    const cv::Rect box(140, 100, 40, 40);
    // The far step is the normal one plus half its increment: 1.025 + 0.0125 = 1.0375.
    const float s = 1.025f, far = 1.025f + 0.0125f;
    // The order matters: values below Default have an exact expected ratio and serve as indices
    // into the expected array.
    enum Search { HogCN, MultiHogCN, Hog, Default, Finetune, Multi };
    struct Case {
        double zoom;
        float hogCN, multiHogCN, hog;  // expected scale ratios
    };
    // Both zooms exceed a single step, so a search ends at its step and not at the true size. Only
    // MultiHogCN is expected to use the far step, and only for 1.12.
    const Case cases[] = {{1.08, s, s, s}, {1 / 1.08, 1 / s, 1 / s, 1 / s}, {1.12, s, far, s}};
    for (const Case& c : cases) {
        const cv::Mat frame = zoomed(scene, c.zoom);
        for (Search search : {HogCN, MultiHogCN, Hog, Default, Finetune, Multi}) {
            SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " search " << search);
            // A search changes the scale and may move the centre, so each one starts from a
            // freshly initialised tracker.
            CFCTProbe tracker;
            tracker.init(scene, box);
            std::vector<cv::Mat> features = tracker.get_Img_Features(frame, 1.0f, false);
            for (size_t i = 0; i < features.size(); ++i) features[i] = features[i].mul(tracker.m_windows[i]);
            float detected = 0.0f;
            const cv::Point2f pos = tracker.detectCellStaple(tracker.m_modelX, features, tracker.m_modelAlphaf, detected);
            const cv::Point2f centre = tracker.m_targetCentre;
            const cv::Size size = tracker.m_targetSize;
            // Half of the 40-pixel box, taken before the search runs, as the placement check at
            // the end needs the position on entry.
            const cv::Point2f entryCentre(tracker.m_roi.x + 20.0f, tracker.m_roi.y + 20.0f);

            // Passed by the last three searches as input and output: it enters as the detected
            // peak and may change only together with the scale.
            float peak = detected;
            cv::Rect_<float> result;
            switch (search) {
                case HogCN: result = tracker.ComputeScale_HogCN(frame, pos, tracker.m_ltModelX); break;
                case MultiHogCN: result = tracker.ComputeScale_MultiScales_HogCN(frame, pos, tracker.m_ltModelX); break;
                case Hog: result = tracker.ComputeScale_Hog(frame, pos, tracker.m_ltModelX); break;
                case Default: result = tracker.ComputeScale_Default(frame, pos, tracker.m_ltModelX, peak); break;
                case Finetune: result = tracker.ComputeScale_Finetune(frame, pos, tracker.m_ltModelX, peak); break;
                case Multi: result = tracker.ComputeScale_MultiScales(frame, pos, tracker.m_ltModelX, peak); break;
            }
            const float ratio = tracker.m_scale / tracker.m_initScale;
            EXPECT_FLOAT_EQ(result.width, 40.0f * ratio);
            if (search < Default) {
                const float expected[] = {c.hogCN, c.multiHogCN, c.hog};
                EXPECT_FLOAT_EQ(ratio, expected[search]);
                continue;
            }

            const bool stepTaken = ratio != 1.0f;
            EXPECT_EQ(peak != detected, stepTaken);  // a taken side reports its own peak
            const std::vector<float> steps = search == Multi ? std::vector<float>{s, 1 / s, far, 1 / far}
                                                             : std::vector<float>{s, 1 / s};
            if (stepTaken) {
                // The ratio comes from float divisions, so it is matched within a tolerance and
                // not by equality.
                EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](float f) { return std::abs(ratio - f) < 1e-6f; }));
            }
            // Uses the scale after the search, so a step taken also changes how many pixels a cell
            // of displacement stands for.
            const float cellPixels = 4.0f * tracker.m_scale;
            if (search == Default) {
                // This search stores its outcome in the tracker: a shrink gives 40 / 1.025 =
                // 39.02, stored as 39, and the corner lies half of 39, or 19.5, from the centre.
                EXPECT_EQ(tracker.m_targetSize, cv::Size(static_cast<int>(result.width), static_cast<int>(result.height)));
                EXPECT_NEAR(tracker.m_targetCentre.x, centre.x + pos.x * cellPixels, 1e-3);
                EXPECT_NEAR(result.x, tracker.m_targetCentre.x - tracker.m_targetSize.width / 2.0f, 1e-3);
            } else {
                // Centre and size stay; the box is placed around the entry centre.
                EXPECT_EQ(tracker.m_targetCentre, centre);
                EXPECT_EQ(tracker.m_targetSize, size);
                if (!stepTaken) {
                    // With the scale unchanged, the box centre is the entry centre plus the
                    // displacement in pixels; the corner is half the unrounded width to its left.
                    EXPECT_NEAR(result.x, pos.x * cellPixels + entryCentre.x - 0.5f * result.width, 1e-3);
                }
            }
        }
    }
}

}  // namespace
