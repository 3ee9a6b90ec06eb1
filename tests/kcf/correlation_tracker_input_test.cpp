// CCorrelationTracker on bad input: frames it cannot read, boxes it refuses, changing frames,
// calls out of order, and the lifecycle of its hold on the HOG tables.
#include "correlation_tracker_probe.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"
#include "toolkit/fhog_rev.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs a step with the diagnostic lines captured and checks that its answer is defined: a
// finite peak, and a box that is all zero (a loss) or meets the frame, however small.
float definedStep(CCorrelationTracker& tracker, const cv::Mat& frame, cv::Rect& box) {
    // processFrame prints its diagnostic lines to stdout, so the capture keeps them out of the
    // test log. Each capture has to be closed before the next one opens, so this helper can't be
    // called while a test holds its own.
    testing::internal::CaptureStdout();
    const float peak = tracker.processFrame(frame, box);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::isfinite(peak));
    // Only a box that differs from the all-zero one has to meet the frame. The test is on the
    // intersection, so a box hanging over the edge passes as long as one pixel lies inside.
    if (box != cv::Rect()) {
        EXPECT_GT((box & cv::Rect(0, 0, frame.cols, frame.rows)).area(), 0) << box;
    }
    return peak;
}

// Shared by the tests below and never written to. A Mat copy shares its pixels, so a test that
// wants a changed frame converts or clones into its own buffer.
const cv::Mat kColour = texturedFrame({320, 240}, 1);

// Each case gets a fresh tracker and one init. A refusal must leave a tracker that reports a loss
// on every call, while an accepted odd box or frame must survive several steps with finite models.
TEST(CorrelationBadInput, InitAcceptsOrRefuses) {
    struct Case {
        const char* what;
        cv::Mat frame;
        cv::Rect box;
        bool builds;
    };
    // The refused cases fail either on the frame (empty, or not 8-bit with 1, 3 or 4 channels) or
    // on the box. The accepted ones include boxes that reach past the frame: {-20, 100, 41, 40} on
    // the one-column frame covers x from -20 to 20 and so still meets column 0.
    const Case cases[] = {
        {"empty frame", cv::Mat(), {10, 10, 40, 40}, false},
        {"2-channel frame", cv::Mat(240, 320, CV_8UC2, cv::Scalar::all(7)), {10, 10, 40, 40}, false},
        {"16-bit frame", cv::Mat(240, 320, CV_16UC3, cv::Scalar::all(900)), {10, 10, 40, 40}, false},
        {"float frame", cv::Mat(240, 320, CV_32FC1, cv::Scalar::all(0.5)), {10, 10, 40, 40}, false},
        {"zero width", kColour, {10, 10, 0, 40}, false},
        {"negative height", kColour, {10, 10, 40, -4}, false},
        {"outside the frame", kColour, {400, 10, 40, 40}, false},
        {"far beyond the pixel geometry", kColour, {-2000000000, 10, 2000000040, 40}, false},
        {"grid without cells", kColour, {100, 20, 8, 200}, false},
        {"1 x 1 frame", cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 200, 30)), {0, 0, 1, 1}, true},
        {"one-column frame", kColour(cv::Rect(150, 0, 1, 240)).clone(), {-20, 100, 41, 40}, true},
        {"one-row frame", kColour(cv::Rect(0, 120, 320, 1)).clone(), {140, -20, 40, 41}, true},
        {"larger than the frame", kColour, {-100, -80, 520, 400}, true},
        {"partly outside", kColour, {-20, -15, 50, 40}, true},
        {"gray", [] { cv::Mat g; cv::cvtColor(kColour, g, cv::COLOR_BGR2GRAY); return g; }(), {140, 100, 40, 40}, true},
        {"BGRA", [] { cv::Mat g; cv::cvtColor(kColour, g, cv::COLOR_BGR2BGRA); return g; }(), {140, 100, 40, 40}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CorrelationProbe tracker;
        cv::Rect box = c.box;
        tracker.init(c.frame, box);
        // init takes the box by non-const reference, so this pins down that it leaves the caller's
        // box alone whether it builds or refuses.
        EXPECT_EQ(box, c.box);
        EXPECT_EQ(tracker.getCorrelationStatus(), c.builds);
        EXPECT_EQ(tracker.getPeakVal(), 0.0f);
        // Starts with values that are neither zero nor a plausible answer, so the zero box
        // expected below must have been written by processFrame.
        cv::Rect out(1, 2, 3, 4);
        if (!c.builds) {
            EXPECT_TRUE(tracker.m_templateT0.empty());
            EXPECT_EQ(tracker.processFrame(kColour, out), 0.0f);
            EXPECT_EQ(out, cv::Rect());
            // A good box on a good frame does not revive a refused tracker through update; only
            // init builds a model.
            cv::Rect good(140, 100, 40, 40);
            tracker.update(kColour, good);
            EXPECT_FALSE(tracker.getCorrelationStatus());
            continue;
        }
        for (int i = 0; i < 3; ++i) definedStep(tracker, c.frame.empty() ? kColour : c.frame, out);
        // checkRange fails on NaN and infinity, which would otherwise spread from one training
        // step into each later response.
        EXPECT_TRUE(cv::checkRange(tracker.m_template));
        EXPECT_TRUE(cv::checkRange(tracker.m_alphaSpectrum));
    }
}

TEST(CorrelationBadInput, UnreadableFramesChangeNothing) {
    CorrelationProbe tracker;
    cv::Rect box(140, 100, 40, 40);
    tracker.init(kColour, box);
    // One good step first, so the state compared below is that of a tracker already running, not
    // just of a fresh init.
    definedStep(tracker, kColour, box);
    // Cloned because a plain copy would share the tracker's buffer and follow any change, making
    // the comparisons below pass whatever happened.
    const cv::Mat tmpl = tracker.m_template.clone();
    const cv::Mat firstFrame = tracker.m_templateT0.clone();
    const cv::Rect_<float> roi = tracker.m_roi;
    const cv::Mat unreadable[] = {cv::Mat(), cv::Mat(240, 320, CV_8UC2, cv::Scalar::all(9)),
                                  cv::Mat(240, 320, CV_16UC1, cv::Scalar::all(9)),
                                  cv::Mat(240, 320, CV_32FC3, cv::Scalar::all(0.5))};
    for (const cv::Mat& frame : unreadable) {
        cv::Rect out(1, 2, 3, 4);
        EXPECT_EQ(tracker.processFrame(frame, out), 0.0f);
        EXPECT_EQ(out, cv::Rect());
        // Differs from the held box in x and y, so an update that went through despite the frame
        // would show in m_roi.
        cv::Rect placed(150, 90, 40, 40);
        tracker.update(frame, placed);
        EXPECT_TRUE(tracker.getCorrelationStatus());
        EXPECT_EQ(tracker.m_roi, roi);
        EXPECT_TRUE(sameMats({tracker.m_template}, {tmpl}));
        EXPECT_TRUE(sameMats({tracker.m_templateT0}, {firstFrame}));
    }
    // Equal members are not enough: the tracker must also still find the target where it was,
    // within one pixel.
    EXPECT_GT(definedStep(tracker, kColour, box), 0.3f);
    EXPECT_NEAR(box.x, 140, 1);
}

// The model is built on a BGR frame, then fed a cycle of gray, BGRA and BGR frames, which must not
// cost it the target.
TEST(CorrelationBadInput, FramesOfChangingKindAndSize) {
    zorvi_test::SequenceSpec spec;
    spec.frameCount = 30;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, {48, 40});
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    CorrelationProbe tracker;
    cv::Rect box = seq.truthRect(0);
    tracker.init(seq.frames[0], box);
    double overlapSum = 0.0;
    for (int i = 1; i < spec.frameCount; ++i) {
        // Shares pixels with the sequence at first. cvtColor then allocates a new buffer because
        // the channel count differs, so the sequence stays intact. Frames with i % 3 == 0 remain
        // BGR.
        cv::Mat frame = seq.frames[i];
        if (i % 3 == 1) cv::cvtColor(seq.frames[i], frame, cv::COLOR_BGR2GRAY);
        if (i % 3 == 2) cv::cvtColor(seq.frames[i], frame, cv::COLOR_BGR2BGRA);
        definedStep(tracker, frame, box);
        overlapSum += zorvi_test::overlap(cv::Rect2f(box), seq.truth[i]);
    }
    EXPECT_GT(overlapSum / (spec.frameCount - 1), 0.85);

    // Smaller, tiny and larger frames than the one the model was built on.
    for (const cv::Size size : {cv::Size(160, 120), cv::Size(2, 3), cv::Size(640, 480), cv::Size(1, 1)}) {
        cv::Mat frame;
        cv::resize(kColour, frame, size);
        definedStep(tracker, frame, box);
    }
}

TEST(CorrelationBadInput, CallsOutOfOrder) {
    CorrelationProbe tracker;
    cv::Rect box(140, 100, 40, 40);
    tracker.update(kColour, box);  // before init
    EXPECT_FALSE(tracker.getCorrelationStatus());
    cv::Rect out(1, 2, 3, 4);
    EXPECT_EQ(tracker.processFrame(kColour, out), 0.0f);
    EXPECT_EQ(out, cv::Rect());

    tracker.init(kColour, box);
    EXPECT_GT(definedStep(tracker, kColour, out), 0.3f);
    cv::Rect refused(140, 100, 0, 40);
    tracker.init(kColour, refused);  // drops the model it had
    EXPECT_FALSE(tracker.getCorrelationStatus());
    EXPECT_EQ(tracker.processFrame(kColour, out), 0.0f);
    EXPECT_EQ(out, cv::Rect());

    cv::Rect wide(100, 100, 120, 60);  // another size: another grid
    tracker.init(kColour, wide);
    // 24 by 12 cells keep the 2:1 shape of the 120 x 60 box. A grid left over from the earlier
    // square box would not.
    EXPECT_EQ(tracker.m_patchSize.cols, 24);
    EXPECT_EQ(tracker.m_patchSize.rows, 12);
    EXPECT_GT(definedStep(tracker, kColour, out), 0.3f);
    EXPECT_NEAR(out.x, 100, 1);
    EXPECT_EQ(out.size(), wide.size());

    tracker.OnRelease();  // tracking stays defined without the hold
    definedStep(tracker, kColour, out);
}

// Records its destruction.
class DestructionProbe : public CCorrelationTracker {
public:
    // Keeps a reference, so the flag must outlive the probe, as it is written in the destructor.
    explicit DestructionProbe(bool& destroyed) : m_destroyed(destroyed) {}
    ~DestructionProbe() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

TEST(CorrelationLifecycle, TheHoldOnTheHogTablesGoesBackOnce) {
    // The tables are global to the process, so this test needs every earlier tracker to have given
    // back its hold.
    ASSERT_EQ(g_nearest, nullptr);
    auto keeper = std::make_unique<CCorrelationTracker>();
    {
        // Two calls and then the destructor give this tracker three chances to let go. If more
        // than one counted, the keeper's hold would be used up and the tables would vanish under
        // it.
        CCorrelationTracker released;
        released.OnRelease();
        released.OnRelease();
        EXPECT_NE(g_nearest, nullptr);  // the keeper still holds them
    }
    EXPECT_NE(g_nearest, nullptr);

    bool destroyed = false;
    // Deleting through the base pointer reaches the derived destructor only if KCFTracker's is
    // virtual; the flag proves that it ran.
    KCFTracker* base = new DestructionProbe(destroyed);
    delete base;
    EXPECT_TRUE(destroyed);
    EXPECT_NE(g_nearest, nullptr);

    keeper->OnRelease();
    EXPECT_EQ(g_nearest, nullptr);
    // The destructor runs after an explicit release and must find nothing left to give back.
    keeper.reset();
    EXPECT_EQ(g_nearest, nullptr);
}

}  // namespace
