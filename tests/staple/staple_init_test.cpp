// init and the areas of CStapleTracker: the areas of a box, the lines init prints, the scale
// model, and the lifecycle before and after init.
#include "staple_probe.h"

#include "support/test_matrices.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A box of the given size centred in the frame.
cv::Rect centredBox(cv::Size frame, cv::Size box) {
    return cv::Rect((frame.width - box.width) / 2, (frame.height - box.height) / 2, box.width, box.height);
}

// std::getline drops each newline and yields nothing after the last one, so the number of strings
// equals the number of printed lines and can be compared with an expected count.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// init with its printed lines captured.
std::vector<std::string> initCapturing(CStapleTracker& tracker, const cv::Mat& frame, const cv::Rect& box) {
    // GoogleTest allows one open stdout capture at a time, so this one is closed again before
    // returning, and callers must not call the helper while a capture of their own is open.
    testing::internal::CaptureStdout();
    tracker.init(frame, box);
    return linesOf(testing::internal::GetCapturedStdout());
}

const cv::Size kVga(640, 480);

// Each box gets a new tracker, so the expected sizes depend on the box and the frame alone and not
// on an earlier init.
TEST(StapleAreas, FollowFromTheBoxAndTheFrame) {
    struct Case {
        cv::Size box;
        cv::Size bg, fg, normBg, grid, normTarget;
        int delta;
    };
    // The numbers fit a background of the box plus half its mean side. For 50 x 80 the mean is 65,
    // so 82.5 x 112.5 rounds to 83 x 113, and parity with the box makes it 82 x 112. Scaling by
    // sqrt(22500 / 9184) = 1.565 gives 128 x 175, and whole cells of 4 px give the 32 x 43 grid.
    // The margin 128 - 52 = 76 is halved to 38, and 2 x 38 + 1 = 77 is delta, which is therefore
    // odd.
    const Case cases[] = {
        {{100, 100}, {150, 150}, {90, 90}, {150, 150}, {37, 37}, {75, 75}, 75},
        {{50, 80}, {82, 112}, {44, 74}, {128, 175}, {32, 43}, {52, 99}, 77},
        {{200, 20}, {254, 74}, {190, 10}, {278, 81}, {69, 20}, {188, 9}, 73},
        // About 7:1: the short side of the normalised target would be 0 px.
        {{10, 70}, {30, 90}, {6, 66}, {87, 260}, {21, 65}, {1, 173}, 87},
        // Larger than the frame: the background is the frame less one, then made even with the box.
        {{600, 400}, {638, 478}, {550, 350}, {173, 130}, {43, 32}, {97, 54}, 77},
    };
    const cv::Mat frame = texturedFrame(kVga, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "box " << c.box);
        StapleProbe tracker;
        initCapturing(tracker, frame, centredBox(kVga, c.box));
        ASSERT_TRUE(tracker.getCorrelationStatus());
        EXPECT_EQ(tracker.m_bg_area, c.bg);
        EXPECT_EQ(tracker.m_fg_area, c.fg);
        EXPECT_EQ(tracker.m_norm_bg_area, c.normBg);
        EXPECT_EQ(tracker.m_cf_response_size, c.grid);
        EXPECT_EQ(tracker.m_norm_target_sz, c.normTarget);
        EXPECT_EQ(tracker.m_norm_delta_area, cv::Size(c.delta, c.delta));
        // One less than delta is added because the target size already counts one position: for
        // the 100 x 100 box, 75 + 75 - 1 = 149.
        EXPECT_EQ(tracker.m_norm_pwp_search_area, c.normTarget + cv::Size(c.delta - 1, c.delta - 1));
        // 22500 is 150 x 150, the area the background is scaled to. The factor comes from the
        // background after clamping and parity, so a 150 x 150 background gives exactly 1.
        EXPECT_FLOAT_EQ(tracker.m_area_resize_factor,
                        static_cast<float>(std::sqrt(22500.0 / (c.bg.width * c.bg.height))));
    }
}

TEST(StapleAreas, InitPrintsTheAreasAndTheScaleModel) {
    StapleProbe tracker;
    const std::vector<std::string> lines = initCapturing(tracker, texturedFrame(kVga, 2), centredBox(kVga, {100, 100}));
    // Seven lines describe the areas and five the scale model. The count is asserted fatally
    // because the checks below index up to lines[11].
    ASSERT_EQ(lines.size(), 12u);
    const char* const areas[] = {
        "m_bg_area.width = 150, m_bg_area.height = 150",
        "m_fg_area.width = 90, m_fg_area.height = 90",
        "m_bg_area.width = 150, m_bg_area.height = 150",
        "m_fg_area.width = 90, m_fg_area.height = 90",
        "m_area_resize_factor = 1, m_norm_bg_area.width = 150, m_norm_bg_area.height = 150",
        "m_norm_target_sz.width = 75, m_norm_target_sz.height = 75",
        "m_norm_pwp_search_area.width = 149, m_norm_pwp_search_area.height = 149",
    };
    for (int i = 0; i < 7; ++i) EXPECT_EQ(lines[i], areas[i]);
    // The label spectrum and the multipliers in OpenCV's matrix format (eight significant digits):
    // 33 complex values, then 33 multipliers from 1.02^16 down to 1.02^-16.
    EXPECT_EQ(lines[7].front(), '[');
    // 33 complex values are printed as 66 numbers, which need 65 separators.
    EXPECT_EQ(std::count(lines[7].begin(), lines[7].end(), ','), 65);
    // The first multiplier shows the step is held as a float: 1.02f to the 16th is 1.3727853,
    // while decimal 1.02 would give 1.3727857.
    EXPECT_EQ(lines[8].rfind("[1.3727853, 1.345868, ", 0), 0u) << lines[8];
    EXPECT_NE(lines[8].find(", 1, "), std::string::npos);
    // The expected tail, from its comma to the closing bracket, is 13 characters long.
    EXPECT_EQ(lines[8].substr(lines[8].size() - 13), ", 0.72844601]");
    // The sample factor sqrt(512 / 5625), where 5625 is the 75 x 75 normalised target. 75 x
    // 0.301699 = 22.6 is cut to the 22 of the next line.
    EXPECT_EQ(lines[9], "0.301699");
    EXPECT_EQ(lines[10], "[22 x 22]");
    EXPECT_EQ(lines[11], "0.0338355 4.77984");

    // Before the clamp and parity, and after them.
    const std::vector<std::string> tall = initCapturing(tracker, texturedFrame(kVga, 2), centredBox(kVga, {50, 80}));
    // Only the first four lines are read here. They print the sizes twice because 83 x 113 becomes
    // 82 x 112, whereas the 44 x 74 foreground already matches the box's parity.
    ASSERT_GE(tall.size(), 4u);
    EXPECT_EQ(tall[0], "m_bg_area.width = 83, m_bg_area.height = 113");
    EXPECT_EQ(tall[1], "m_fg_area.width = 44, m_fg_area.height = 74");
    EXPECT_EQ(tall[2], "m_bg_area.width = 82, m_bg_area.height = 112");
    EXPECT_EQ(tall[3], "m_fg_area.width = 44, m_fg_area.height = 74");
}

// Groups thousands and writes a decimal comma: a client locale that would show in the lines.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The byte is the group size, here one digit, so a number written through this locale would
    // show separators even when short: 150 would become 1.5.0.
    std::string do_grouping() const override { return "\1"; }
};

TEST(StapleAreas, TheLinesIgnoreAndKeepTheClientsStreamSettings) {
    const cv::Mat frame = texturedFrame(kVga, 3);
    const cv::Rect box = centredBox(kVga, {100, 100});
    StapleProbe plain;
    // The reference is taken before the stream is changed, so it holds the lines as written under
    // the default settings.
    const std::vector<std::string> expected = initCapturing(plain, frame, box);

    // The locale takes ownership of the facet and deletes it with its last copy, so there is no
    // delete here.
    const std::locale clientLocale(std::cout.getloc(), new CommaNumbers);
    const std::locale saved = std::cout.imbue(clientLocale);
    const std::ios::fmtflags savedFlags = std::cout.flags();
    std::cout << std::hex << std::showpos << std::scientific << std::setprecision(2);
    // A formatted insertion normally resets the width to 0. Finding 30 again after init therefore
    // shows that the pending width was neither used up nor lost.
    std::cout.width(30);
    std::cout.fill('*');
    const std::ios::fmtflags clientFlags = std::cout.flags();

    StapleProbe tracker;
    const std::vector<std::string> lines = initCapturing(tracker, frame, box);
    // The comparison is stored rather than asserted at once, because cout must be read before it
    // is restored and should be back to normal before any expectation runs.
    const bool flagsKept = std::cout.flags() == clientFlags && std::cout.precision() == 2 && std::cout.width() == 30 &&
                           std::cout.fill() == '*' && std::cout.getloc() == clientLocale;
    std::cout.imbue(saved);
    std::cout.flags(savedFlags);
    // Precision, width and fill are not part of the format flags, so each is put back separately,
    // to the values a new stream starts with.
    std::cout.precision(6);
    std::cout.width(0);
    std::cout.fill(' ');
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(flagsKept);
}

// Compares a new tracker with one that has already followed other boxes. Any state that init fails
// to reset, such as a foreground size or a sample factor, would change the printed lines or the
// members compared below.
TEST(StapleAreas, AnInitMeasuresTheBoxAsANewTrackerDoes) {
    const cv::Mat frame = texturedFrame(kVga, 4);
    // The history: a small box (leaving a foreground wider than the next box's a x 0.2) and a
    // square box (leaving a lowered sample factor), each tracked for a few frames.
    auto withHistory = [&](StapleProbe& tracker) {
        for (const cv::Size& earlier : {cv::Size(100, 100), cv::Size(200, 200)}) {
            initCapturing(tracker, frame, centredBox(kVga, earlier));
            cv::Rect box;
            testing::internal::CaptureStdout();
            // Processing frames after each init lets tracking alter the state too, so the history
            // is more than two calls of init.
            for (int i = 0; i < 3; ++i) tracker.processFrame(frame, box);
            testing::internal::GetCapturedStdout();
        }
    };
    for (const cv::Size& size : {cv::Size(100, 100), cv::Size(60, 40), cv::Size(10, 70)}) {
        SCOPED_TRACE(testing::Message() << "box " << size);
        StapleProbe fresh, used;
        const std::vector<std::string> expected = initCapturing(fresh, frame, centredBox(kVga, size));
        withHistory(used);
        EXPECT_EQ(initCapturing(used, frame, centredBox(kVga, size)), expected);
        EXPECT_EQ(used.m_bg_area, fresh.m_bg_area);
        EXPECT_EQ(used.m_fg_area, fresh.m_fg_area);
        // Compared exactly, not within a tolerance: the same arithmetic on the same box must give
        // the same float, and the printed line, with six digits, could hide a small difference.
        EXPECT_EQ(used.m_scale_model_factor, fresh.m_scale_model_factor);
        EXPECT_EQ(used.m_scale_model_sz, fresh.m_scale_model_sz);
    }
}

TEST(StapleScaleModel, LabelWindowMultipliersAndBounds) {
    StapleProbe tracker;
    initCapturing(tracker, texturedFrame(kVga, 5), centredBox(kVga, {100, 100}));
    cv::Mat label;
    // Without DFT_REAL_OUTPUT the inverse stays complex, and DFT_SCALE divides by the 33 entries
    // so that the label returns at its original height.
    cv::dft(tracker.m_scale_label_spectrum, label, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE);
    cv::Point peak;
    double top = 0.0;
    // minMaxLoc reports a position only for single-channel data, so the 33 complex entries are
    // viewed as 66 interleaved floats, where entry k has its real part at 2k.
    cv::minMaxLoc(tracker.m_scale_label_spectrum.empty() ? label : label.reshape(1, 1).colRange(0, 66), nullptr, &top,
                  nullptr, &peak);
    EXPECT_EQ(peak.x, 32);  // the real part of entry 16
    EXPECT_NEAR(top, 1.0, 1e-6);
    EXPECT_EQ(tracker.m_scale_window.at<float>(0), 0.0f);
    EXPECT_EQ(tracker.m_scale_window.at<float>(32), 0.0f);
    EXPECT_EQ(tracker.m_scale_window.at<float>(16), 1.0f);
    // Multipliers fall as the index rises: entry 0 enlarges most, entry 16 leaves the size alone
    // and entry 32 shrinks most. The float step is widened to double before pow to match the
    // rounding.
    EXPECT_FLOAT_EQ(tracker.m_scale_factors.at<float>(0), static_cast<float>(std::pow(static_cast<double>(1.02f), 16)));
    EXPECT_EQ(tracker.m_scale_factors.at<float>(16), 1.0f);
    EXPECT_FLOAT_EQ(tracker.m_scale_factors.at<float>(32),
                    static_cast<float>(std::pow(static_cast<double>(1.02f), -16)));
    EXPECT_FLOAT_EQ(tracker.m_scale_model_factor, std::sqrt(512.0f / 5625.0f));
    EXPECT_EQ(tracker.m_scale_model_sz, cv::Size(22, 22));
    EXPECT_FLOAT_EQ(tracker.m_min_scale_factor, static_cast<float>(std::pow(static_cast<double>(1.02f), -171)));
    // 79 is the largest whole power that keeps the 100 px box within the 480 px frame height:
    // 1.02^79 is about 4.78 and 1.02^80 about 4.88, against a limit of 4.8.
    EXPECT_FLOAT_EQ(tracker.m_max_scale_factor, std::pow(1.02f, 79.0f));
    EXPECT_EQ(tracker.getScale(), 1.0f);
}

TEST(StapleScaleModel, SamplesKeepTwoCellsASide) {
    struct Case {
        cv::Size box;
        // A side of 0 means that its exact length is not compared, only the minimum of 8.
        cv::Size sample;
    };
    const Case cases[] = {
        {{100, 100}, {22, 22}},
        {{200, 20}, {0, 8}},  // 4 px high without the floor: no HOG cell
        {{20, 200}, {8, 0}},
        {{10, 70}, {8, 0}},
    };
    const cv::Mat frame = texturedFrame(kVga, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "box " << c.box);
        StapleProbe tracker;
        initCapturing(tracker, frame, centredBox(kVga, c.box));
        if (c.sample.width > 0) {
            EXPECT_EQ(tracker.m_scale_model_sz.width, c.sample.width);
        }
        if (c.sample.height > 0) {
            EXPECT_EQ(tracker.m_scale_model_sz.height, c.sample.height);
        }
        // 8 px is two cells of 4. For the 200 x 20 box the normalised target is 188 x 9, the
        // factor sqrt(512 / 1692) = 0.55 leaves 4.95 px of height, cut to 4, and the minimum
        // raises it to 8.
        EXPECT_GE(tracker.m_scale_model_sz.width, 8);
        EXPECT_GE(tracker.m_scale_model_sz.height, 8);
        cv::Mat samples;
        tracker.getScaleSubwindow(frame, tracker.m_pos, samples);
        // One column for each of the 33 scale multipliers. The norm check then makes sure the
        // columns hold features and not just zeros.
        EXPECT_EQ(samples.cols, 33);
        EXPECT_GT(cv::norm(samples), 0.0);
    }
}

// A copy or a move would give the process-wide HOG tables back twice.
static_assert(!std::is_copy_constructible_v<CStapleTracker> && !std::is_copy_assignable_v<CStapleTracker> &&
              !std::is_move_constructible_v<CStapleTracker> && !std::is_move_assignable_v<CStapleTracker>);

TEST(StapleLifecycle, BeforeAndAfterInit) {
    StapleProbe tracker;
    EXPECT_FALSE(tracker.getCorrelationStatus());
    EXPECT_EQ(tracker.getScale(), 1.0f);
    EXPECT_EQ(tracker.getPeakVal(), 0.0f);

    stCFTrackParam record;
    // Filling every byte with a pattern makes a write by either call show up in the byte
    // comparison, whatever fields the record has.
    std::memset(&record, 0x5a, sizeof record);
    stCFTrackParam copy = record;
    tracker.SetTrackParam(&record);
    tracker.GetTrackParam(&record);
    EXPECT_EQ(std::memcmp(&record, &copy, sizeof record), 0);

    const cv::Mat frame = texturedFrame(kVga, 7);
    // Starts non-empty so that the empty rectangle below proves that processFrame wrote the box.
    cv::Rect box(1, 2, 3, 4);
    EXPECT_EQ(tracker.processFrame(frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
    tracker.update(frame, box);
    cv::Mat patch(150, 150, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_NO_THROW(tracker.staple_train(frame, false));
    EXPECT_NO_THROW(tracker.updateHistModel(false, patch, 0.04f));
    EXPECT_FALSE(tracker.getCorrelationStatus());
    EXPECT_TRUE(tracker.m_cf_num.empty());
    EXPECT_TRUE(tracker.m_fg_hist.empty());

    initCapturing(tracker, frame, centredBox(kVga, {64, 48}));
    EXPECT_TRUE(tracker.getCorrelationStatus());
    EXPECT_EQ(tracker.getPeakVal(), 0.0f);
    EXPECT_EQ(tracker.getScale(), 1.0f);
    EXPECT_EQ(tracker.m_cf_num.size(), 31u);
    EXPECT_EQ(tracker.m_box, cv::Rect2f(centredBox(kVga, {64, 48})));
    // A patch that is not a translation patch leaves the histograms as they are.
    const cv::Mat hist = tracker.m_fg_hist.clone();
    // This box has a 92 x 76 background, normalised to 165 x 136, so the 150 x 150 patch has the
    // wrong size. The gray patch below has the right size but one channel. The rate of 0.5 would
    // make a wrongly accepted patch plain to see.
    tracker.updateHistModel(false, patch, 0.5f);
    cv::Mat gray(tracker.m_norm_bg_area, CV_8UC1, cv::Scalar(7));
    tracker.updateHistModel(false, gray, 0.5f);
    EXPECT_EQ(cv::norm(tracker.m_fg_hist, hist, cv::NORM_INF), 0.0);
    testing::internal::CaptureStdout();
    const float peak = tracker.processFrame(frame, box);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(peak, tracker.getPeakVal());
    // The frame is the one init learned from, so the target has not moved and the response should
    // be strong.
    EXPECT_GT(peak, 0.5f);
    EXPECT_TRUE(tracker.getCorrelationStatus());

    // A refused init drops the model.
    tracker.init(frame, cv::Rect(0, 0, 0, 10));
    EXPECT_FALSE(tracker.getCorrelationStatus());
    EXPECT_TRUE(tracker.m_cf_num.empty());
    EXPECT_EQ(tracker.processFrame(frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
    // The areas of the last model are still set, but there are no histograms to blend into.
    cv::Mat translationPatch(tracker.m_norm_bg_area, CV_8UC3, cv::Scalar(7, 8, 9));
    // The patch has the size and type of a translation patch, so only the missing histograms can
    // make the call do nothing.
    EXPECT_NO_THROW(tracker.updateHistModel(false, translationPatch, 0.5f));
    EXPECT_TRUE(tracker.m_fg_hist.empty());
}

}  // namespace
