// The debug windows on a real display and where no display answers. Qt aborts a process that
// cannot reach its display, and a process judges its display once: every run is a child
// process of its own, this program again with only the child case, in the environment of the
// case.

#include "contentaware/ContentAwareTracker.h"

#include "support/child_process.h"
#include "support/sequence_generator.h"
#include "support/xvfb_server.h"
#include "toolkit/display.h"

#include <gtest/gtest.h>
#include <opencv2/highgui.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

using zorvi_test::ChildRun;
using zorvi_test::EnvironmentChange;

// The child's role: "windows" where it must show its windows, "none" where it must show none.
constexpr char kRoleVariable[] = "ZORVI_DISPLAY_CHILD";
constexpr char kChildCase[] = "ContentAwareDisplayChild.TracksAndShowsWhatItsDisplayAllows";
// Lines of the child's output that carry a step's box and peak.
constexpr char kStepPrefix[] = "zorvi-step ";

constexpr int kFrames = 12;
const char* const kTrackerWindows[] = {"extracted_templ_resized", "HanningWin", "GaussianPeak", "Response map"};

bool windowShown(const char* name) { return cv::getWindowProperty(name, cv::WND_PROP_VISIBLE) == 1.0; }

// The window builders on a tracker without a grid: nothing to show, and nothing to throw.
void buildWindowsOfANewTracker() {
    CContentAwareTracker fresh;
    const int range[] = {0, 3};
    cv::Mat out;
    EXPECT_NO_THROW(fresh.createHanningMats());
    EXPECT_NO_THROW(fresh.createHanningMats(out, range, range, 0.5f));
    EXPECT_TRUE(out.empty());
    EXPECT_NO_THROW(fresh.createHammingMats(out, range, range, 0.5f));
    EXPECT_TRUE(out.empty());
}

// Every step's box and peak, the peak in hexadecimal so that the runs compare bit for bit.
void trackAndPrintSteps() {
    // The first frames of the 60-frame path, along which the tracker follows the target.
    zorvi_test::SequenceSpec spec;
    spec.frameCount = kFrames;
    spec.path = zorvi_test::translationPath(spec.frameSize, 60, {40, 48});
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    CContentAwareTracker tracker;
    tracker.init(seq.frames[0], seq.truthRect(0));
    for (int f = 1; f < spec.frameCount; ++f) {
        cv::Rect box;
        const float peak = tracker.processFrame(seq.frames[f], box);
        // On a line of its own, whatever the tracker printed before, and written out with the
        // step, in one piece that Qt's messages on standard error cannot split.
        std::printf("\n%s%d %d %d %d %a\n", kStepPrefix, box.x, box.y, box.width, box.height, static_cast<double>(peak));
        std::fflush(stdout);
    }
}

TEST(ContentAwareDisplayChild, TracksAndShowsWhatItsDisplayAllows) {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) GTEST_SKIP() << "runs only as a child of the ContentAwareDisplay tests";
    const bool windows = std::string(role) == "windows";
    EXPECT_EQ(displayAvailable(), windows);

    buildWindowsOfANewTracker();
    trackAndPrintSteps();
    if (!windows) return;
    for (const char* name : kTrackerWindows) EXPECT_TRUE(windowShown(name)) << name;
    EXPECT_FALSE(windowShown("no such window"));
    // A new tracker's window is empty and is not shown: its window stays closed.
    cv::destroyWindow("HanningWin");
    ASSERT_FALSE(windowShown("HanningWin"));
    buildWindowsOfANewTracker();
    EXPECT_FALSE(windowShown("HanningWin"));
}

struct ChildTracking {
    ChildRun run;
    std::vector<std::string> steps;
};

ChildTracking trackInAChild(const char* role, std::vector<EnvironmentChange> changes) {
    changes.push_back({kRoleVariable, std::string(role)});
    ChildTracking tracking;
    tracking.run = zorvi_test::runThisProgram(kChildCase, changes);
    std::istringstream lines(tracking.run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kStepPrefix, 0) == 0) tracking.steps.push_back(line);
    }
    return tracking;
}

// Qt's headless platform: the tracker shows nothing.
ChildTracking trackHeadless() {
    ChildTracking headless = trackInAChild("none", {{"QT_QPA_PLATFORM", std::string("offscreen")}});
    EXPECT_TRUE(headless.run.passed()) << headless.run.describe();
    EXPECT_EQ(headless.steps.size(), static_cast<size_t>(kFrames - 1)) << headless.run.describe();
    return headless;
}

// The sanitizer options of this process without the leak check at exit: once a window is open,
// Qt's own libraries (D-Bus, fontconfig) keep allocations to the end of the process. Every other
// run keeps the check.
std::string withoutLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return (options != nullptr && options[0] != '\0' ? std::string(options) + ":" : std::string()) + "detect_leaks=0";
}

TEST(ContentAwareDisplay, ShowsItsWindowsOnARealDisplayAndTracksAsWithoutOne) {
    const zorvi_test::XvfbServer server;
    if (!server.running()) GTEST_SKIP() << server.problem();
    const ChildTracking headless = trackHeadless();
    const ChildTracking shown = trackInAChild("windows", {{"DISPLAY", server.display()},
                                                          {"WAYLAND_DISPLAY", std::nullopt},
                                                          {"QT_QPA_PLATFORM", std::nullopt},
                                                          {"ASAN_OPTIONS", withoutLeakCheck()}});
    EXPECT_TRUE(shown.run.passed()) << shown.run.describe();
    EXPECT_EQ(shown.steps, headless.steps);
}

TEST(ContentAwareDisplay, TracksAndEndsNormallyWhereNoDisplayAnswers) {
    const ChildTracking headless = trackHeadless();
    const std::string noServer = zorvi_test::unusedXDisplay();
    const struct {
        const char* why;
        std::vector<EnvironmentChange> environment;
    } cases[] = {
        {"DISPLAY names no server",
         {{"DISPLAY", noServer}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}}},
        {"only WAYLAND_DISPLAY, Qt on xcb",
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::string("wayland-87")}, {"QT_QPA_PLATFORM", std::nullopt}}},
        {"Qt on wayland, no compositor",
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::string("wayland-87")}, {"QT_QPA_PLATFORM", std::string("wayland")}}},
    };
    for (const auto& c : cases) {
        const ChildTracking run = trackInAChild("none", c.environment);
        EXPECT_TRUE(run.run.passed()) << c.why << ": " << run.run.describe();
        EXPECT_EQ(run.steps, headless.steps) << c.why;
    }
}

}  // namespace
