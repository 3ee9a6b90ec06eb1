// The correlation core: window geometry, labels, windows, the channel-summed correlations, the
// trained filter's detection, and one detection on real and generated frames.
#include "staple/enscf_probe.h"
#include "support/test_matrices.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"
#include "toolkit/ffttools.h"
#include "toolkit/sections.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

// A box and the template it must lead to. The scale is the padded window divided by the resized
// side of 108, not by the rounded-up template side of 112.
struct WindowCase {
    const char* name;
    bool square;
    cv::Rect box;
    cv::Size templ;
    float scale;
};

class EnSCFWindowGeometry : public testing::TestWithParam<WindowCase> {};

// initWindowMats is called directly after setting m_roi, without a frame, so the expected sizes
// follow from the box and the configuration alone.
TEST_P(EnSCFWindowGeometry, PaddedWindowTemplateAndScale) {
    const WindowCase c = GetParam();
    stEnSCF_Cfg cfg;
    cfg.squarePatch = c.square;
    EnSCFProbe t(&cfg);
    t.m_roi = cv::Rect_<float>(c.box);
    t.initWindowMats(c.square);
    // The rounding goes to the next multiple of 8 even when the size already is one: 108 becomes
    // 112, but 72 becomes 80 rather than staying at 72.
    EXPECT_EQ(t.m_templSize, c.templ);
    EXPECT_FLOAT_EQ(t.m_scale, c.scale);
    EXPECT_FLOAT_EQ(t.m_initScale, c.scale);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, EnSCFWindowGeometry,
    testing::Values(
        // 125 x 125 padded, resized to 108, rounded up to whole double cells.
        WindowCase{"square50", true, {10, 10, 50, 50}, {112, 112}, 125.0f / 108.0f},
        // 61 x 305 widened to 152, capped to 228 high, resized 72 x 108.
        WindowCase{"nonSquare20x100", false, {5, 5, 20, 100}, {80, 112}, 228.0f / 108.0f},
        // 305 x 61 raised to a third of the width, 101, capped to 228 wide, resized 108 x 47.
        WindowCase{"nonSquare100x20", false, {5, 5, 100, 20}, {112, 48}, 228.0f / 108.0f},
        // A box far beyond any frame: the window is capped before it becomes an int.
        WindowCase{"huge", true, {0, 0, 2000000000, 2000000000}, {112, 112}, 228.0f / 108.0f}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// The padding is positive and so differs from the zero and negative values refused elsewhere. The
// window is what fails: 30 * 0.01 = 0.3 pixels, which leaves no whole pixel on either side.
TEST(EnSCFWindowGeometry, WindowWithoutAWholePixelLeavesNoTemplateAndInitRefuses) {
    stEnSCF_Cfg cfg;
    cfg.paddingSquare = 0.01f;
    EnSCFProbe t(&cfg);
    const cv::Mat frame = randomMat(120, 160, CV_8UC3, 1, 0, 255);
    t.init(frame, cv::Rect(40, 40, 30, 30));
    EXPECT_EQ(t.m_templSize, cv::Size());
    EXPECT_FALSE(t.hasModel());
    EXPECT_FALSE(t.getCorrelationStatus());
}

// A grid side of two cells has a Hann window of zeros (every later frame would be lost at peak
// 0), so init refuses any grid under three cells a side. The rows pair the largest template
// size that still gives two cells with the smallest that gives more, on three geometries: the
// HOG member's templates are whole double cells (grids of 2 then 4 cells), a colour-only
// template only even (2 then 3 cells), and a non-square window can lack cells on its short side.
struct GridBoundaryCase {
    const char* name;
    bool useHog;
    bool square;
    int templateSize;
    cv::Rect box;
    int rows, cols;  // of the grid init records; 0 where init refuses
};

TEST(EnSCFWindowGeometry, GridUnderThreeCellsASideIsRefusedAndThreeTrack) {
    const cv::Mat frame = texturedFrame({320, 240}, 7);
    const cv::Rect squareBox(140, 100, 40, 40);
    const cv::Rect tallBox(150, 70, 20, 100);
    const GridBoundaryCase cases[] = {
        {"no inner cell (template 8)", true, true, 2, squareBox, 0, 0},
        {"HOG, template 16: 2 x 2 cells", true, true, 15, squareBox, 0, 0},
        {"HOG, template 24: 4 x 4 cells", true, true, 16, squareBox, 4, 4},
        {"colour only, template 18: 2 x 2 cells", false, true, 19, squareBox, 0, 0},
        {"colour only, template 20: 3 x 3 cells", false, true, 20, squareBox, 3, 3},
        {"non-square, template 16 x 24: 2 cells across", true, false, 23, tallBox, 0, 0},
        {"non-square, template 24 x 32: 4 cells across", true, false, 24, tallBox, 6, 4},
    };
    for (const GridBoundaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        stEnSCF_Cfg cfg;
        cfg.useHog = c.useHog;
        cfg.squarePatch = c.square;
        cfg.templateSize = c.templateSize;
        EnSCFProbe t(&cfg);
        // A model from an earlier init that a refused one must drop: on the non-square rows a
        // square box gives a square window of templateSize, 24 pixels and 4 x 4 cells.
        if (!c.square) {
            t.init(frame, squareBox);
            ASSERT_TRUE(t.hasModel());
        }
        t.init(frame, c.box);
        cv::Rect box(1, 2, 3, 4);
        const float peak = t.processFrame(frame, box);
        if (c.rows == 0) {
            EXPECT_FALSE(t.hasModel());
            EXPECT_TRUE(t.m_tmpl.empty());
            EXPECT_EQ(peak, 0.0f);
            EXPECT_EQ(box, cv::Rect(0, 0, 0, 0));
        } else {
            ASSERT_TRUE(t.hasModel());
            for (const stPatchSize& grid : t.m_patchSizes) {
                EXPECT_EQ(grid.rows, c.rows);
                EXPECT_EQ(grid.cols, c.cols);
            }
            EXPECT_GT(peak, t.m_stTrackParam.lostThreshold);
            // On the same frame the box stays within a few pixels of its place and size.
            EXPECT_GT((box & c.box).area(), 0.9 * c.box.area()) << box;
        }
        EXPECT_EQ(t.getCorrelationStatus(), c.rows != 0);
    }
}

// The sizes mix even and odd sides, because the halves are integer divisions: the 27 x 13 grid
// must peak at column 13, row 6. A different rounding would shift every detected offset by a cell.
TEST(EnSCFLabel, PeakSitsAtTheIntegerHalvesOfTheGrid) {
    for (const cv::Size size : {cv::Size(26, 26), cv::Size(19, 26), cv::Size(27, 13)}) {
        EnSCFProbe t;
        // createGaussianPeak returns a spectrum, so it is transformed back before the peak can be
        // located. It takes rows first, while cv::Size is built width first.
        const cv::Mat label = FFTTools::real(FFTTools::fftd(t.createGaussianPeak(size.height, size.width, true), true));
        cv::Point at;
        double largest = 0.0;
        cv::minMaxLoc(label, nullptr, &largest, nullptr, &at);
        EXPECT_EQ(at, cv::Point(size.width / 2, size.height / 2)) << size;
        EXPECT_NEAR(largest, 1.0, 1e-5);
    }
}

struct PeakCase {
    float left, centre, right;
    float expected;  // NaN: only finite and within half a cell
};

// The plain fit is 0.5 * (right - left) / (2 * centre - left - right): for 0, 2, 1 that is 0.5 / 3
// = 1/6. With three positive samples the same formula runs on their logarithms, so 1, 2, 1.5 gives
// about 0.207. A logarithm of zero or of a negative sample is not finite, hence the fallback. A
// flat triple makes the denominator zero and must give 0.
TEST(EnSCFSubPixelPeak, GaussianFitWherePositivePlainParabolaElseFiniteAlways) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const PeakCase cases[] = {
        {1.0f, 2.0f, 1.0f, 0.0f},
        {0.0f, 2.0f, 1.0f, 1.0f / 6.0f},             // a zero sample: plain parabola
        {0.5f, 3.0f, 0.5f, 0.0f},                    // equal neighbours
        {1.0f, 1.0f, 1.0f, 0.0f},                    // flat: no fit
        {1.0f, 2.0f, 1.5f, 0.5f * std::log(1.5f) / (2.0f * std::log(2.0f) - std::log(1.5f))},
        {-0.2f, 1.0f, 0.5f, 0.5f * 0.7f / 1.7f},     // negative neighbour: plain parabola, not NaN
        {nan, 1.0f, 0.5f, nan},
        {0.3f, nan, 0.5f, nan},
    };
    EnSCFProbe t;
    for (const PeakCase& c : cases) {
        const float offset = t.subPixelPeak(c.left, c.centre, c.right);
        ASSERT_TRUE(std::isfinite(offset)) << c.left << " " << c.centre << " " << c.right;
        // NaN as the expected value is only a marker, for inputs where no exact offset is defined.
        if (std::isnan(c.expected)) {
            EXPECT_LE(std::fabs(offset), 0.5f);
        } else {
            EXPECT_NEAR(offset, c.expected, 1e-6f) << c.left << " " << c.centre << " " << c.right;
        }
    }
}

// A tracker trained at rate 1 on random features of a 26 x 26 grid with both members.
struct TrainedTracker {
    // Declared before x because the constructor body needs the tracker's member list and windows
    // to make the features.
    EnSCFProbe t;
    std::vector<cv::Mat> x;

    explicit TrainedTracker(const stEnSCF_Cfg* cfg = nullptr, unsigned seed = 3) : t(cfg) {
        const size_t members = t.m_featureFuncs.size();
        for (size_t i = 0; i < members; ++i) t.m_patchSizes.push_back({26, 26, 31});
        t.initWindowFuns(t.m_patchSizes);
        for (size_t i = 0; i < members; ++i) {
            // Each member gets its own seed, so the two feature sets differ. The window has the
            // same 31 x 676 layout as the features, one row per channel, which lets mul apply it
            // element by element.
            x.push_back(randomMat(31, 26 * 26, CV_32F, seed + static_cast<unsigned>(i)).mul(t.m_windows[i]));
            t.m_yf.push_back(t.createGaussianPeak(26, 26, true));
            // train blends into the lists it finds, so the filter needs a matrix of the right size
            // beforehand. At rate 1 the zeros leave no trace in the result.
            t.m_alphaf.push_back(cv::Mat::zeros(26, 26, CV_32FC2));
        }
        // Assigning cv::Mat copies headers only: x and m_tmpl share their pixels until one of them
        // is reassigned.
        t.m_tmpl = x;
        t.train(t.m_tmpl, std::vector<float>(members, 1.0f));
    }
};

TEST(EnSCFCorrelation, MatchesTheSumOfOpenCVSpectraAndAutoIsCrossWithItself) {
    TrainedTracker trained;
    EnSCFProbe& t = trained.t;
    const std::vector<cv::Mat> b = {randomMat(31, 676, CV_32F, 9), randomMat(31, 676, CV_32F, 10)};
    const std::vector<cv::Mat> cross = t.CrossCorrelation(trained.x, b);
    ASSERT_EQ(cross.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        cv::Mat expected = cv::Mat::zeros(26, 26, CV_32FC2);
        // The reference is built one channel at a time: a row of 676 values becomes a 26 x 26
        // plane, is transformed and added to the sum. The last argument of mulSpectrums conjugates
        // the second factor, which fixes the argument order CrossCorrelation has to follow.
        for (int c = 0; c < 31; ++c) {
            cv::Mat term;
            cv::mulSpectrums(FFTTools::fftd(trained.x[i].row(c).reshape(1, 26).clone()),
                             FFTTools::fftd(b[i].row(c).reshape(1, 26).clone()), term, 0, true);
            expected += term;
        }
        // The bound is relative to the largest expected entry, since summing 31 spectra makes the
        // absolute rounding error grow with the values.
        EXPECT_LT(cv::norm(cross[i], expected, cv::NORM_INF), 1e-3 * cv::norm(expected, cv::NORM_INF));
    }
    EXPECT_TRUE(sameMats(t.AutoCorrelation(trained.x), t.CrossCorrelation(trained.x, trained.x)));
}

TEST(EnSCFCorrelation, TrainedFilterFindsItsTemplateAtTheCentreAndAShiftWhereItIs) {
    TrainedTracker trained;
    EnSCFProbe& t = trained.t;
    float peak = 0.0f;
    // Offsets are measured from the grid centre, so a sample equal to the template must land
    // within half a cell of (0, 0).
    const cv::Point_<float> still = t.detectCellStaple(t.m_tmpl, trained.x, t.m_alphaf, peak);
    EXPECT_LT(std::fabs(still.x), 0.5f);
    EXPECT_LT(std::fabs(still.y), 0.5f);
    EXPECT_GT(peak, 0.5f);

    // The features circularly moved by (3, -2) cells: the detection follows them.
    std::vector<cv::Mat> moved;
    for (const cv::Mat& m : trained.x) {
        cv::Mat out(m.size(), m.type());
        for (int c = 0; c < m.rows; ++c) {
            const cv::Mat plane = m.row(c).reshape(1, 26);
            cv::Mat shifted(26, 26, CV_32F);
            for (int y = 0; y < 26; ++y) {
                // Adding 24 modulo 26 moves a row up by 2 with wrap-around: row 0 goes to row 24
                // and row 5 to row 3. The shift has to be circular because a product of spectra
                // describes a circular correlation.
                for (int x = 0; x < 26; ++x) shifted.at<float>((y + 24) % 26, (x + 3) % 26) = plane.at<float>(y, x);
            }
            // This fills out only because the flattened plane has exactly the size and type of the
            // row. With a mismatch copyTo would allocate a new matrix for the temporary row header
            // and leave out unchanged.
            shifted.reshape(1, 1).copyTo(out.row(c));
        }
        moved.push_back(out);
    }
    const cv::Point_<float> found = t.detectCellStaple(t.m_tmpl, moved, t.m_alphaf, peak);
    EXPECT_NEAR(found.x, 3.0f, 0.5f);
    EXPECT_NEAR(found.y, -2.0f, 0.5f);
}

// With the colour member switched off there is no colour likelihood to merge, so detectCellStaple
// has to agree with plain detect to the last bit. The sample is unrelated to the template, so the
// agreement does not rest on a perfect match at the centre.
TEST(EnSCFCorrelation, SingleMemberMergeLeavesTheResponse) {
    stEnSCF_Cfg cfg;
    cfg.useCN = false;
    TrainedTracker trained(&cfg);
    EnSCFProbe& t = trained.t;
    const std::vector<cv::Mat> z = {randomMat(31, 676, CV_32F, 21).mul(t.m_windows[0])};
    float merged = 0.0f, plain = 0.0f;
    const cv::Point_<float> a = t.detectCellStaple(t.m_tmpl, z, t.m_alphaf, merged);
    const cv::Point_<float> b = t.detect(t.m_tmpl, z, t.m_alphaf, plain);
    EXPECT_EQ(merged, plain);
    EXPECT_EQ(a, b);
}

// Without HOG the colour member moves from index 1 to index 0. Code that took the colour grid or
// window from a fixed index 1 would read past the one-element lists here.
TEST(EnSCFCorrelation, ColourOnlyTrackerGetsWindowsForItsGrid) {
    stEnSCF_Cfg cfg;
    cfg.useHog = false;
    EnSCFProbe t(&cfg);
    t.init(randomMat(120, 160, CV_8UC3, 4, 0, 255), cv::Rect(60, 40, 30, 30));
    ASSERT_TRUE(t.hasModel());
    ASSERT_EQ(t.m_windows.size(), 1u);
    EXPECT_EQ(t.m_windows[0].cols, t.m_patchSizes[0].rows * t.m_patchSizes[0].cols);
    EXPECT_EQ(t.m_windows[0].rows, 31);
    EXPECT_TRUE(cv::checkRange(t.m_tmpl[0]));
}

TEST(EnSCFCorrelation, WithoutAModelOrWithShortListsDetectionGivesPeakZeroAtTheCentre) {
    EnSCFProbe fresh;
    float peak = 1.0f;
    const std::vector<cv::Mat> z = {randomMat(31, 676, CV_32F, 5)};
    EXPECT_EQ(fresh.detectCellStaple(fresh.m_tmpl, z, fresh.m_alphaf, peak), cv::Point_<float>(0, 0));
    EXPECT_EQ(peak, 0.0f);
    EXPECT_TRUE(fresh.AutoCorrelation(z).empty());

    TrainedTracker trained;
    // The peak is set to 1 again so that the 0 below must come from this call. The template and
    // the sample are complete here; only the filter list is empty.
    peak = 1.0f;
    EXPECT_EQ(trained.t.detectCellStaple(trained.t.m_tmpl, trained.x, {}, peak), cv::Point_<float>(0, 0));
    EXPECT_EQ(peak, 0.0f);
}

TEST(EnSCFCorrelation, SampleOfAnotherChannelCountRaisesOpenCVsError) {
    TrainedTracker trained;
    float peak = 0.0f;
    // The first member matches the template and only the second has 5 channels instead of 31, so
    // every member has to be checked, not just the first.
    const std::vector<cv::Mat> gray = {trained.x[0], randomMat(5, 676, CV_32F, 6)};
    EXPECT_THROW(trained.t.detectCellStaple(trained.t.m_tmpl, gray, trained.t.m_alphaf, peak), cv::Exception);
}

TEST(EnSCFCorrelation, MapWithoutAFiniteMaximumGivesPeakZeroAtTheCentre) {
    EnSCFProbe t;
    float peak = 1.0f;
    // Comparisons with NaN are false, so a search for the maximum finds none in this map.
    cv::Mat nan(26, 26, CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(t.peakOffset(nan, peak), cv::Point_<float>(0, 0));
    EXPECT_EQ(peak, 0.0f);
    cv::Mat inf = cv::Mat::zeros(26, 26, CV_32F);
    // One infinite cell is enough to reject the whole map: it would win the search, and no
    // sub-pixel fit can be made around it.
    inf.at<float>(3, 4) = std::numeric_limits<float>::infinity();
    EXPECT_EQ(t.peakOffset(inf, peak), cv::Point_<float>(0, 0));
    EXPECT_EQ(peak, 0.0f);
}

// ---- One detection on frames after a model built by init ----

struct ShiftCase {
    // The two lists run in parallel: index 0 is the frame and box the model is built from, index 1
    // the later frame and where the target is by then.
    const char* name;
    std::vector<cv::Mat> frames;     // the init frame and a later one
    std::vector<cv::Rect2f> truth;   // their boxes
};

// The model built at the true box, one detection at the same box on the later frame: the
// detected offset, in cells, matches the truth's move within a cell.
void expectShiftFound(const ShiftCase& c) {
    EnSCFProbe t;
    t.init(c.frames[0], cv::Rect(c.truth[0]));
    ASSERT_TRUE(t.hasModel()) << c.name;
    // The features are cut at the box init stored, not at the new truth, so the detected offset is
    // the movement itself. They get the same window as the training sample.
    const std::vector<cv::Mat> z = t.windowed(t.get_Img_Features(c.frames[1], 1.0f, false));
    float peak = 0.0f;
    const cv::Point_<float> pos = t.detectCellStaple(t.m_tmpl, z, t.m_alphaf, peak);
    // The cell size counts template pixels and the scale is window pixels per template pixel, so
    // the product is one cell in frame pixels. For a 50 x 50 box the scale is 125 / 108, making a
    // cell about 1.16 times m_cellSize wide in the frame.
    const float cellPixels = static_cast<float>(t.m_cellSize) * t.m_scale;
    // Centres are compared rather than corners, so a target that only changes size does not count
    // as having moved.
    const cv::Point2f moved = (c.truth[1].tl() + cv::Point2f(c.truth[1].width, c.truth[1].height) * 0.5f) -
                              (c.truth[0].tl() + cv::Point2f(c.truth[0].width, c.truth[0].height) * 0.5f);
    EXPECT_NEAR(pos.x, moved.x / cellPixels, 1.0f) << c.name;
    EXPECT_NEAR(pos.y, moved.y / cellPixels, 1.0f) << c.name;
    EXPECT_GT(peak, 0.1f) << c.name;
}

TEST(EnSCFDetectionOnFrames, GeneratedTranslation) {
    zorvi_test::SequenceSpec spec;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, {48, 40});
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    // The first truth box goes through truthRect, the whole-pixel rectangle also given to init, so
    // the movement is measured from the box the model was really built on.
    expectShiftFound({"translation", {seq.frames[0], seq.frames[4]}, {cv::Rect2f(seq.truthRect(0)), seq.truth[4]}});
}

TEST(EnSCFDetectionOnFrames, Crossing) {
    ZORVI_REQUIRE_SEQUENCE(seq, "Crossing");
    expectShiftFound({"Crossing", {seq.frame(0), seq.frame(10)}, {cv::Rect2f(seq.truthRect(0)), seq.truth[10]}});
}

TEST(EnSCFDetectionOnFrames, GrayDudek20) {
    ZORVI_REQUIRE_SEQUENCE(seq, "Dudek20");
    const cv::Mat first = seq.frame(0);
    // The helper neither sets grayInput nor calls the gray switch, so a default tracker must cope
    // with one-channel frames by itself. This check makes sure the sequence really exercises that.
    ASSERT_EQ(first.channels(), 1);
    expectShiftFound({"Dudek20", {first, seq.frame(16)}, {cv::Rect2f(seq.truthRect(0)), seq.truth[16]}});
}

// ---- Two sections at once: features and detection read members only ----

TEST(EnSCFSections, FeaturesAndDetectionInTwoSectionsEqualTheSequentialResults) {
    zorvi_test::SequenceSpec spec;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, {48, 40});
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    EnSCFProbe t;
    t.init(seq.frames[0], seq.truthRect(0));
    ASSERT_TRUE(t.hasModel());
    // Feature extraction with its last argument false must not write the recorded patch size. Two
    // sections share this tracker, so such a write would be a data race.
    const stPatchSize recorded = t.m_patchSize;

    // The tracker and the frame are shared by reference, while every output goes to a slot that
    // belongs to one call. That is what allows two calls to run at the same time.
    auto run = [&](float factor, float& peak, cv::Point_<float>& pos, std::vector<cv::Mat>& z) {
        z = t.windowed(t.get_Img_Features(seq.frames[3], factor, false));
        pos = t.detectCellStaple(t.m_tmpl, z, t.m_alphaf, peak);
    };
    float seqPeaks[2], parPeaks[2];
    cv::Point_<float> seqPos[2], parPos[2];
    std::vector<cv::Mat> seqZ[2], parZ[2];
    // The sequential pass runs first and serves as the reference, with one window slightly smaller
    // and one slightly larger than the stored one.
    run(1.0f / 1.025f, seqPeaks[0], seqPos[0], seqZ[0]);
    run(1.025f, seqPeaks[1], seqPos[1], seqZ[1]);

    // Two threads are requested so that the sections can overlap; with one they would run in turn
    // and sharing would go untested. The count is set to 1 afterwards for the tests that follow.
    omp_set_num_threads(2);
    SectionTools::runTwoSections([&] { run(1.0f / 1.025f, parPeaks[0], parPos[0], parZ[0]); },
                                 [&] { run(1.025f, parPeaks[1], parPos[1], parZ[1]); });
    omp_set_num_threads(1);
    for (int i = 0; i < 2; ++i) {
        // Exact equality is intended: both passes do the same arithmetic on the same input, so any
        // difference points to shared state.
        EXPECT_EQ(seqPeaks[i], parPeaks[i]);
        EXPECT_EQ(seqPos[i], parPos[i]);
        EXPECT_TRUE(sameMats(seqZ[i], parZ[i]));
    }
    EXPECT_EQ(t.m_patchSize.rows, recorded.rows);
    EXPECT_EQ(t.m_patchSize.channels, recorded.channels);
}

}  // namespace

namespace {

// Before any init every public operation answers by value: no list is indexed past its end.
TEST(EnSCFBeforeInit, PublicOperationsAnswerByValue) {
    EnSCFProbe t;
    const cv::Mat frame = randomMat(60, 80, CV_8UC3, 20, 0, 255);
    std::vector<cv::Mat> z;
    ASSERT_NO_THROW(z = t.get_Img_Features(frame, 1.0f, false));
    // Even without a box, one matrix per member comes back, so callers may index the result by
    // member.
    EXPECT_EQ(z.size(), 2u);
    float peak = 1.0f;
    EXPECT_EQ(t.detectCellStaple(t.m_tmpl, z, t.m_alphaf, peak), cv::Point_<float>(0, 0));
    EXPECT_EQ(peak, 0.0f);
    peak = 1.0f;
    EXPECT_EQ(t.detect(t.m_tmpl, z, t.m_alphaf, peak), cv::Point_<float>(0, 0));
    EXPECT_EQ(peak, 0.0f);
    EXPECT_TRUE(t.AutoCorrelation(z).empty());
    EXPECT_TRUE(t.CrossCorrelation(z, z).empty());
    // With no patch sizes there is nothing to train, and the sample must not be adopted as the
    // template.
    t.train(z, {1.0f, 1.0f});
    EXPECT_TRUE(t.m_tmpl.empty());
    t.InitFgBgMask({26, 26, 31}, true);
    EXPECT_TRUE(t.m_fgCells.empty() && t.m_bgCells.empty());
    // A computed map would have one value per cell and replace this 1 x 1 matrix. The value 3
    // surviving shows that both likelihood functions returned without touching the output.
    cv::Mat out(1, 1, CV_32F, cv::Scalar(3.0f));
    t.getColourCellMap_NCC(cv::Mat::ones(31, 676, CV_32F), out);
    t.getColourCellMap(cv::Mat::ones(31, 676, CV_32F), out);
    EXPECT_EQ(out.at<float>(0, 0), 3.0f);
    EXPECT_EQ(t.getScale(), 1.0f);
}

// A tracker without members reads the lists as images, and only the channels they have.
TEST(EnSCFCorrelation, MemberlessFallbackReadsTheChannelsAMatrixHas) {
    stEnSCF_Cfg none;
    none.useHog = none.useCN = false;
    EnSCFProbe t(&none);
    // Two channels are far fewer than the 31 of the feature layout, so a loop over a fixed channel
    // count would run past the planes this matrix has.
    const std::vector<cv::Mat> two = {randomMat(8, 8, CV_32FC2, 21)};
    const std::vector<cv::Mat> one = {randomMat(8, 8, CV_32FC1, 22)};
    std::vector<cv::Mat> k;
    ASSERT_NO_THROW(k = t.AutoCorrelation(two));
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].size(), cv::Size(8, 8));
    k = t.AutoCorrelation(one);
    cv::Mat f = FFTTools::fftd(one[0]), expected;
    // For one channel the result must be the spectrum times its own conjugate, the same definition
    // the trained members use, only without a sum over channels.
    cv::mulSpectrums(f, f, expected, 0, true);
    EXPECT_LT(cv::norm(k[0], expected, cv::NORM_INF), 1e-4);
}

}  // namespace
