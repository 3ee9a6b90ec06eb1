// The facade: factory and method selection, the guard of the per-frame routines, the combined
// methods around a loss, fusion, drawing and the YUV converters.

#include "ZorviVisualTracker.h"

#include "support/real_sequences.h"
#include "support/sequence_generator.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// Reaches the facade's state where a test must set it up precisely.
struct ZorviVisTrackerTestAccess {
    // Held by reference: what a test writes through the accessors lands in the facade itself, and
    // the facade must outlive this object.
    CZorviVisTracker& tracker;
    cv::Rect& kcfRect() { return tracker.m_kcfRect; }
    cv::Rect& dtRect() { return tracker.m_dtRect; }
    cv::Rect& ftRect() { return tracker.m_ftRect; }
    cv::Rect& asmsRect() { return tracker.m_asmsRect; }
    float& relScale() { return tracker.m_relScale; }
    float& rotation() { return tracker.m_rotation; }
    float& initWidth() { return tracker.m_initWidth; }
    float& initHeight() { return tracker.m_initHeight; }
    CFeatureTracker& keypointTracker() { return tracker.m_featureTracker; }
    CScaledDtTracker& detectTracker() { return tracker.m_detectTracker; }
    CQuorTracker_CFCT& corrTracker() { return tracker.m_corrTracker; }
    float kcfInitScale() const { return tracker.m_kcfInitScale; }
};

namespace {

using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;

GeneratedSequence textureSequence(int frameCount = 30) {
    SequenceSpec spec;
    spec.frameCount = frameCount;
    // Reads the frame count set just above, so a shorter sequence also gets a path of its own
    // length.
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, cv::Size2f(64, 64));
    return zorvi_test::generateSequence(spec);
}

double overlapWith(const cv::Rect& box, const cv::Rect2f& truth) { return zorvi_test::overlap(cv::Rect2f(box), truth); }

// Keeps the half pixel of odd sizes: a box at x 10 with width 5 has its centre at 12.5, where
// integer division would give 12.
cv::Point2f centreOf(const cv::Rect& box) { return {box.x + 0.5f * box.width, box.y + 0.5f * box.height}; }

// A facade made by the factory and released at the end of the test.
struct FacadeHandle {
    IZorviVisTracker* tracker;
    explicit FacadeHandle(TrackMethod method) : tracker(fnCreateZorviVisTracker(method)) {}
    // Runs also when a failed ASSERT leaves the test early.
    ~FacadeHandle() { fnReleaseZorviVisTracker(&tracker); }
    IZorviVisTracker* operator->() const { return tracker; }
};

// Runs frames [from, to) through processRGBFrame and returns the mean overlap with the truth.
double trackFrames(IZorviVisTracker& tracker, GeneratedSequence& seq, int from, int to) {
    // The range must hold at least one frame, since the sum is divided by its length.
    double sum = 0.0;
    for (int f = from; f < to; ++f) {
        // A new empty box for each frame: the facade gets no hint from the caller and has to go on
        // from its own state.
        cv::Rect box;
        tracker.processRGBFrame(seq.frames[f], box);
        sum += overlapWith(box, seq.truth[f]);
    }
    return sum / (to - from);
}

// ---------------------------------------------------------------- factory and selection

TEST(ZorviFactory, GivesAsmsForAsmsAndKcfForAnyOtherValue) {
    // The values are plain ints so that 0, which names no method, can be requested too. The
    // combined method 7 also starts as KCF and needs SetTrackMethod afterwards.
    const struct {
        int requested;
        TrackMethod expected;
    } cases[] = {{4, ASMS}, {1, KCF}, {2, KCF}, {7, KCF}, {0, KCF}};
    for (const auto& c : cases) {
        FacadeHandle facade(static_cast<TrackMethod>(c.requested));
        EXPECT_EQ(facade->GetTrackMethod(), c.expected) << "requested " << c.requested;
    }
}

TEST(ZorviFactory, ReleaseNullsThePointerAndAcceptsNull) {
    // The release takes the address of the variable, which is how it can set the caller's pointer
    // to null.
    IZorviVisTracker* tracker = fnCreateZorviVisTracker(KCF);
    fnReleaseZorviVisTracker(&tracker);
    EXPECT_EQ(tracker, nullptr);
    fnReleaseZorviVisTracker(&tracker);  // a second release of the same variable does nothing
    fnReleaseZorviVisTracker(nullptr);
    EXPECT_EQ(tracker, nullptr);
}

TEST(ZorviFactory, TrackMethodIsAnInt) {
    // Checked while compiling, so the body has nothing to do at run time. Other tests cast ints
    // such as 9 to TrackMethod and read them back.
    static_assert(std::is_same_v<std::underlying_type_t<TrackMethod>, int>);
    static_assert(!std::is_copy_constructible_v<CZorviVisTracker> && !std::is_move_constructible_v<CZorviVisTracker>);
    static_assert(!std::is_copy_assignable_v<CZorviVisTracker> && !std::is_move_assignable_v<CZorviVisTracker>);
}

// ---------------------------------------------------------------- the routine guard

void expectLoss(IZorviVisTracker& tracker, cv::Mat& frame, const char* what) {
    // Starts from a box that is not zero, so the comparison below proves that the call wrote the
    // zero box and did not merely leave the argument alone.
    cv::Rect box(1, 2, 3, 4);
    EXPECT_EQ(tracker.processRGBFrame(frame, box), 0.0f) << what;
    EXPECT_EQ(box, cv::Rect()) << what;
}

TEST(ZorviRoutineGuard, ReportsALossBeforeInit) {
    // Frame 1 is good in itself, so the missing init is the one reason for the loss.
    GeneratedSequence seq = textureSequence(2);
    FacadeHandle facade(KCF);
    expectLoss(*facade.tracker, seq.frames[1], "before init");
}

// The routines are selected process-wide; a facade runs whichever is selected as long as its
// own init built that routine's trackers.
TEST(ZorviRoutineGuard, ASwitchedRoutineRunsWhereInitBuiltItsTrackers) {
    // As initMethod it leaves the KCF routine chosen by the constructor in place, so init builds
    // KCF. As runMethod it leaves the routine of initMethod running, which is why the row with
    // DT_FT still tracks.
    const int outside = 9;  // stored, but frames keep running the previous routine
    const struct {
        int initMethod;
        int runMethod;
        // True where the trackers of runMethod are among those built for initMethod. KCF_DT builds
        // two, so KCF and DT can each run alone, but FT cannot, and neither can DT_FT, which lacks
        // its keypoint half.
        bool tracks;
    } cases[] = {
        {KCF, KCF, true},       {KCF, KCF_DT, false},  {KCF, FT, false},       {KCF, ASMS, false},
        {KCF_DT, KCF, true},    {KCF_DT, DT, true},    {KCF_DT, FT, false},    {KCF_DT, DT_FT, false},
        {KCF_FT, KCF, true},    {KCF_FT, FT, true},    {KCF_FT, KCF_DT, false}, {DT_FT, DT, true},
        {DT_FT, FT, true},      {DT_FT, KCF, false},   {ASMS, ASMS, true},     {ASMS, KCF, false},
        {outside, KCF, true},   {KCF, outside, true},  {DT_FT, outside, true},
    };
    GeneratedSequence seq = textureSequence();
    for (const auto& c : cases) {
        const std::string what = "init with " + std::to_string(c.initMethod) + ", run " + std::to_string(c.runMethod);
        FacadeHandle facade(KCF);
        facade->SetTrackMethod(static_cast<TrackMethod>(c.initMethod));
        cv::Rect box = seq.truthRect(0);
        facade->init(seq.frames[0], box);
        // Changes the routine without a second init, so the frames below have to manage with the
        // trackers that already exist.
        facade->SetTrackMethod(static_cast<TrackMethod>(c.runMethod));
        // The getter reports the value last stored, even for 9 or for a routine that this facade
        // cannot run.
        EXPECT_EQ(facade->GetTrackMethod(), c.runMethod) << what;
        if (c.tracks)
            EXPECT_GT(trackFrames(*facade.tracker, seq, 1, 6), 0.7) << what;
        else
            expectLoss(*facade.tracker, seq.frames[1], what.c_str());
    }
}

TEST(ZorviRoutineGuard, ASecondFacadeDoesNotSilenceTheFirst) {
    GeneratedSequence seq = textureSequence();
    FacadeHandle first(KCF);
    // Overrides the KCF of the constructor before init, so that the first facade owns both a
    // correlation tracker and a detector.
    first->SetTrackMethod(KCF_DT);
    cv::Rect box = seq.truthRect(0);
    first->init(seq.frames[0], box);
    {
        // Its constructor selects KCF process-wide, which the first facade's init built.
        FacadeHandle second(KCF);
        cv::Rect out;
        EXPECT_GT(first->processRGBFrame(seq.frames[1], out), 0.5f);
        EXPECT_GT(overlapWith(out, seq.truth[1]), 0.6);
    }
    {
        // ASMS needs the mean-shift tracker, which the first facade never built.
        FacadeHandle second(ASMS);
        expectLoss(*first.tracker, seq.frames[2], "another facade selected ASMS");
    }
    // Selecting the method again is enough to resume, with no new init: the frame refused under
    // ASMS must not have harmed the models. Tracking continues at frame 3.
    first->SetTrackMethod(KCF_DT);
    EXPECT_GT(trackFrames(*first.tracker, seq, 3, 6), 0.6) << "the models were left intact";
}

// A frame the trackers cannot use: not 8-bit, or a channel count they do not take.
cv::Mat unusableLike(const cv::Mat& frame, int type) {
    // Depth first, channels second. convertTo does not rescale the values, so a pixel of 200 stays
    // 200 and the picture remains intact: what makes the frame unusable is its type.
    cv::Mat converted;
    frame.convertTo(converted, CV_MAKETYPE(CV_MAT_DEPTH(type), frame.channels()));
    if (CV_MAT_CN(type) == frame.channels()) return converted;
    std::vector<cv::Mat> planes;
    cv::split(converted, planes);
    // Drops planes from the end, so a BGR frame asked for one channel keeps its blue plane and one
    // asked for two keeps blue and green. If more were asked for, the first plane would be
    // repeated.
    planes.resize(CV_MAT_CN(type), planes[0]);
    cv::merge(planes, converted);
    return converted;
}

TEST(ZorviRoutineGuard, BadInputGivesALossForEveryMethod) {
    GeneratedSequence seq = textureSequence(4);
    const cv::Rect good = seq.truthRect(0);
    cv::Mat empty;
    // A cv::Mat with three dimensions is not empty, yet it reports -1 for rows and cols, so a test
    // for emptiness alone would let it through.
    const int cubeSizes[] = {240, 320, 3};
    const cv::Mat cube(3, cubeSizes, CV_8UC3, cv::Scalar::all(100));
    const struct {
        const char* name;
        cv::Mat frame;
        cv::Rect box;
    } badInits[] = {
        {"empty frame", empty, good},
        {"three-dimensional frame", cube, good},
        {"16-bit frame", unusableLike(seq.frames[0], CV_16UC3), good},
        {"float frame", unusableLike(seq.frames[0], CV_32FC3), good},
        {"two-channel frame", unusableLike(seq.frames[0], CV_8UC2), good},
        {"zero-width box", seq.frames[0], cv::Rect(good.x, good.y, 0, good.height)},
        {"negative box", seq.frames[0], cv::Rect(good.x, good.y, -20, -20)},
        {"box outside the frame", seq.frames[0], cv::Rect(400, 300, 40, 40)},
    };
    const struct {
        const char* name;
        cv::Mat frame;
    } badFrames[] = {
        {"empty frame", empty},
        {"three-dimensional frame", cube},
        {"16-bit frame", unusableLike(seq.frames[1], CV_16UC3)},
        {"16-bit gray frame", unusableLike(seq.frames[1], CV_16UC1)},
        {"float frame", unusableLike(seq.frames[1], CV_32FC3)},
        {"float gray frame", unusableLike(seq.frames[1], CV_32FC1)},
        {"two-channel frame", unusableLike(seq.frames[1], CV_8UC2)},
    };
    // Relies on the methods having consecutive values from KCF (1) to DT_FT (7).
    for (int method = KCF; method <= DT_FT; ++method) {
        FacadeHandle facade(KCF);
        facade->SetTrackMethod(static_cast<TrackMethod>(method));
        for (const auto& bad : badInits) {
            // Local copies keep the calls away from the shared table. The copied cv::Mat still
            // refers to the same pixels.
            cv::Mat frame = bad.frame;
            cv::Rect box = bad.box;
            EXPECT_NO_THROW(facade->init(frame, box)) << bad.name << ", method " << method;
            const std::string what = std::string("init with ") + bad.name + ", method " + std::to_string(method);
            // The frame is good, so a loss here shows that the refused init left nothing to track
            // with. One facade goes through all the bad inputs in turn.
            expectLoss(*facade.tracker, seq.frames[1], what.c_str());
        }
        cv::Rect box = good;
        // From here on the trackers exist, so the losses below come from the frames and not from a
        // missing init.
        facade->init(seq.frames[0], box);
        for (const auto& bad : badFrames) {
            cv::Mat frame = bad.frame;
            const std::string what = std::string(bad.name) + " after a good init, method " + std::to_string(method);
            EXPECT_NO_THROW(expectLoss(*facade.tracker, frame, what.c_str())) << what;
            cv::Rect out(1, 2, 3, 4);
            // The outer macro catches a throw and the inner one checks the confidence, so the two
            // kinds of failure are told apart. The box was refilled first to show that this entry
            // point clears it as well.
            EXPECT_NO_THROW(EXPECT_EQ(facade->processGrayFrame(frame, out), 0.0f)) << what;
            EXPECT_EQ(out, cv::Rect()) << what;
        }
    }
}

TEST(ZorviRoutineGuard, GrayColourAndBgraFramesAreAcceptedByEitherEntryPoint) {
    GeneratedSequence seq = textureSequence();
    cv::Mat gray, bgra;
    cv::cvtColor(seq.frames[1], gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(seq.frames[2], bgra, cv::COLOR_BGR2BGRA);
    for (int method = KCF; method <= DT_FT; ++method) {
        FacadeHandle facade(KCF);
        facade->SetTrackMethod(static_cast<TrackMethod>(method));
        // Init gets four channels, then the frames come with one, three and four, so each method
        // has to cope with a change of format between calls.
        cv::Mat first;
        cv::cvtColor(seq.frames[0], first, cv::COLOR_BGR2BGRA);
        cv::Rect box = seq.truthRect(0);
        facade->init(first, box);
        EXPECT_NO_THROW(facade->processRGBFrame(gray, box)) << "method " << method;
        EXPECT_NO_THROW(facade->processGrayFrame(seq.frames[2], box)) << "method " << method;
        // Cleared so that the overlap below is earned by the last call and not left over from the
        // two before it. That call sees frame 2 a second time, in BGRA.
        box = cv::Rect();
        EXPECT_NO_THROW(facade->processRGBFrame(bgra, box)) << "method " << method;
        EXPECT_GT(overlapWith(box, seq.truth[2]), 0.5) << "method " << method;
    }
}

TEST(ZorviRotatedBox, OnlyTheKeypointMethodTracksARotatedBox) {
    SequenceSpec spec;
    spec.frameCount = 20;
    spec.path = zorvi_test::rotationPath(spec.frameSize, spec.frameCount, cv::Size2f(64, 64), 30.0f);
    GeneratedSequence seq = zorvi_test::generateSequence(spec);

    for (int method = KCF; method <= DT_FT; ++method) {
        // FT is the exception under test and has its own run below.
        if (method == FT) continue;
        FacadeHandle facade(KCF);
        facade->SetTrackMethod(static_cast<TrackMethod>(method));
        cv::Rect first = seq.truthRect(0);
        facade->init(seq.frames[0], first);
        // Arbitrary values that must survive the call. Unlike the overload for upright boxes,
        // which writes a zero box on a loss, this one has to leave its argument untouched when the
        // method has no rotated box.
        cv::RotatedRect box(cv::Point2f(1, 2), cv::Size2f(3, 4), 5);
        EXPECT_EQ(facade->processRGBFrame(seq.frames[1], box), 0.0f) << "method " << method;
        EXPECT_EQ(box.center, cv::Point2f(1, 2));
        EXPECT_EQ(box.size, cv::Size2f(3, 4));
        EXPECT_EQ(box.angle, 5.0f);
    }

    FacadeHandle facade(KCF);
    facade->SetTrackMethod(FT);
    cv::Rect first = seq.truthRect(0);
    facade->init(seq.frames[0], first);
    // Declared outside the loop because the angle of the last frame is checked after it. The signs
    // are opposite: a true angle of 30 asks for about -30.
    cv::RotatedRect box;
    for (int f = 1; f < spec.frameCount; ++f) {
        EXPECT_GT(facade->processRGBFrame(seq.frames[f], box), 0.0f) << "frame " << f;
        EXPECT_LT(cv::norm(box.center - seq.rotated[f].center), 2.0) << "frame " << f;
    }
    // The sequence turns counter-clockwise on screen; a rotated box's angle counts clockwise.
    EXPECT_NEAR(box.angle, -seq.rotated.back().angle, 3.0);
}

// ---------------------------------------------------------------- thresholds and boxes

TEST(ZorviTrackParam, ForwardsTheThresholdsToTheCorrelationTracker) {
    GeneratedSequence seq = textureSequence();
    FacadeHandle facade(KCF);
    cv::Rect box = seq.truthRect(0);
    facade->init(seq.frames[0], box);

    stCFTrackParam defaults{};
    facade->GetTrackParam(&defaults);
    // The loss threshold in force when nobody has set one. The tests that force a loss put this
    // saved set of values back.
    EXPECT_FLOAT_EQ(defaults.lostThreshold, 0.05f);

    stCFTrackParam unreachable = defaults;
    // No correlation peak comes near this value, so each frame counts as lost while it is set. It
    // forces a loss without touching the image.
    unreachable.lostThreshold = 1e9f;
    facade->SetTrackParam(&unreachable);
    stCFTrackParam readBack{};
    facade->GetTrackParam(&readBack);
    // Compares the whole structure, so a member that was not forwarded would show even though this
    // test does not name it.
    EXPECT_EQ(std::memcmp(&readBack, &unreachable, sizeof readBack), 0);
    expectLoss(*facade.tracker, seq.frames[1], "no peak passes the loss threshold");

    facade->SetTrackParam(&defaults);
    // Frame 1 was lost, so the search in frame 2 starts from the first box and has to bridge two
    // frames of motion.
    EXPECT_GT(trackFrames(*facade.tracker, seq, 2, 8), 0.6) << "searches again from its last good box";
}

// Frames with one textured target: at `first` in the first frame, at `moved` (another size)
// in the second.
std::vector<cv::Mat> targetMovedAndResized(const cv::Rect& first, const cv::Rect& moved) {
    // A fixed seed gives the same pixels in each run.
    cv::RNG rng(3);
    cv::Mat background(240, 320, CV_8UC1);
    // The upper bound is exclusive: background values run from 60 to 119, while the texture below
    // uses the full range from 0 to 255 and stands out against them.
    rng.fill(background, cv::RNG::UNIFORM, 60, 120);
    cv::Mat texture(64, 64, CV_8UC1);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
    // Each texel becomes a block of 4 x 4, so both targets are later shrunk from one large picture
    // and show the same pattern at different sizes.
    cv::resize(texture, texture, cv::Size(256, 256), 0, 0, cv::INTER_NEAREST);
    std::vector<cv::Mat> frames;
    for (const cv::Rect& at : {first, moved}) {
        cv::Mat frame = background.clone();
        // frame(at) is a header on the pixels of frame. Its size and type already match the
        // result, so resize writes in place and allocates nothing. The box must lie inside the 320
        // x 240 frame.
        cv::resize(texture, frame(at), at.size(), 0, 0, cv::INTER_AREA);
        cv::Mat colour;
        cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
        frames.push_back(colour);
    }
    return frames;
}

TEST(ZorviSetTrackRect, HandsTheDetectorTheWholeBox) {
    // Position, size and shape all change: the width doubles from 40 to 80 while the height grows
    // by 1.4 to 56. A detector given just the new corner or a single scale would miss one of the
    // two sides.
    const cv::Rect first(40, 40, 40, 40), moved(180, 120, 80, 56);
    std::vector<cv::Mat> frames = targetMovedAndResized(first, moved);
    FacadeHandle facade(KCF);
    facade->SetTrackMethod(DT);
    cv::Rect box = first;
    facade->init(frames[0], box);
    cv::Rect newBox = moved;
    facade->SetTrackRect(newBox);
    facade->processRGBFrame(frames[1], box);
    // Five percent allows 4 pixels of width and 2.8 of height, far less than the distance to the
    // old 40 x 40 box.
    EXPECT_NEAR(box.width, moved.width, 0.05 * moved.width);
    EXPECT_NEAR(box.height, moved.height, 0.05 * moved.height);
    EXPECT_GT(zorvi_test::overlap(box, moved), 0.7);
}

// ---------------------------------------------------------------- combined methods around a loss

// A facade on the textured sequence, started on its first frame with one combined method.
class ZorviCombinedMethods : public testing::Test {
protected:
    // The method is set before init, which builds the trackers for the method in force.
    void start(TrackMethod method) {
        facade.SetTrackMethod(method);
        box = seq.truthRect(0);
        facade.init(seq.frames[0], box);
    }

    GeneratedSequence seq = textureSequence();
    // Made directly and not by the factory, because the access object needs the concrete class. It
    // has to stand before access, which binds to it. GoogleTest builds a new fixture for each
    // test, so the process-wide selection starts at KCF again.
    CZorviVisTracker facade{KCF};
    ZorviVisTrackerTestAccess access{facade};
    cv::Rect box;
};

// Makes the correlation tracker lose the target in one frame, then lets it search again.
struct ForcedLoss {
    IZorviVisTracker& tracker;
    stCFTrackParam defaults{};
    // Saves the parameters on construction, so the object has to be made while the values to
    // return to are still set.
    explicit ForcedLoss(IZorviVisTracker& t) : tracker(t) { tracker.GetTrackParam(&defaults); }
    // The threshold stays raised until restore() is called, so any further frame is lost as well.
    // The tests use this for a second failing search.
    void loseNextFrame() {
        stCFTrackParam unreachable = defaults;
        unreachable.lostThreshold = 1e9f;
        tracker.SetTrackParam(&unreachable);
    }
    void restore() { tracker.SetTrackParam(&defaults); }
};

TEST_F(ZorviCombinedMethods, KcfDtKeepsTheDetectorAndSearchesAgainAfterALoss) {
    start(KCF_DT);
    EXPECT_GT(trackFrames(facade, seq, 1, 6), 0.6);
    // Taken after frame 5, the last frame that is tracked before the loss.
    const cv::Rect detectorBox = access.dtRect();

    ForcedLoss loss(facade);
    loss.loseNextFrame();
    box = cv::Rect(1, 2, 3, 4);
    EXPECT_EQ(facade.processRGBFrame(seq.frames[6], box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
    EXPECT_EQ(access.dtRect(), detectorBox) << "the detector is not retrained around the zero box";
    box = cv::Rect(1, 2, 3, 4);
    EXPECT_EQ(facade.processRGBFrame(seq.frames[7], box), 0.0f);
    EXPECT_EQ(box, cv::Rect()) << "a search that fails again writes the zero box too";

    loss.restore();
    box = cv::Rect(1, 2, 3, 4);
    // The target was last found in frame 5, so the search has three frames of motion to make up.
    EXPECT_GT(facade.processRGBFrame(seq.frames[8], box), 0.0f);
    EXPECT_GT(overlapWith(box, seq.truth[8]), 0.5) << "the correlation tracker searched again";
}

TEST_F(ZorviCombinedMethods, KcfFtReportsThePeakOfTheFrameThatFindsTheTargetAgain) {
    start(KCF_FT);
    EXPECT_GT(trackFrames(facade, seq, 1, 6), 0.6);

    ForcedLoss loss(facade);
    loss.loseNextFrame();
    // trackFrames writes to boxes of its own, so box still holds the first box from start(), and
    // the zero box checked next must come from this call.
    EXPECT_EQ(facade.processRGBFrame(seq.frames[6], box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
    EXPECT_TRUE(access.keypointTracker().getFeatureStatus()) << "the keypoints are not reseeded at the zero box";
    EXPECT_GT(access.ftRect().area(), 0);
    box = cv::Rect(1, 2, 3, 4);
    EXPECT_EQ(facade.processRGBFrame(seq.frames[7], box), 0.0f);
    EXPECT_EQ(box, cv::Rect()) << "a search that fails again writes the zero box too";

    loss.restore();
    box = cv::Rect(1, 2, 3, 4);
    // The frame that finds the target again has to report its own peak at once, not the zero of
    // the frames before it.
    EXPECT_GT(facade.processRGBFrame(seq.frames[8], box), 0.0f);
    EXPECT_GT(overlapWith(box, seq.truth[8]), 0.5);
}

TEST_F(ZorviCombinedMethods, DtFtWithBothTrackersLostReportsZeroThenStartsAfresh) {
    start(DT_FT);
    EXPECT_GT(trackFrames(facade, seq, 1, 6), 0.5);

    // A featureless frame: no keypoint, and nothing for the detector to accept.
    cv::Mat blank(seq.frames[0].size(), CV_8UC3, cv::Scalar::all(128));
    // Not zero, so the loop runs at least once.
    float confidence = 1.0f;
    // Gives the two trackers up to ten blank frames to let go and stops at the first that reports
    // zero confidence together with the zero box. The checks after the loop fail if that never
    // happens.
    for (int i = 0; i < 10 && (confidence != 0.0f || box != cv::Rect()); ++i)
        confidence = facade.processRGBFrame(blank, box);
    EXPECT_EQ(confidence, 0.0f);
    EXPECT_EQ(box, cv::Rect());

    // Back on a textured frame the fused box starts from what a tracker finds there, not from
    // the zero box of the loss, which would pull its centre toward the frame's origin.
    facade.processRGBFrame(seq.frames[6], box);
    // A lost tracker has a box without area and is ruled out first. Either of the two may be the
    // one that recovers, so it is enough that the fused centre lies within 1.5 pixels of one of
    // them.
    const auto centredOn = [&](const cv::Rect& found) {
        return found.area() > 0 && cv::norm(centreOf(box) - centreOf(found)) < 1.5;
    };
    EXPECT_TRUE(centredOn(access.dtRect()) || centredOn(access.ftRect()))
        << "box " << box << ", detector " << access.dtRect() << ", keypoints " << access.ftRect();
}

// ---------------------------------------------------------------- relative scale

GeneratedSequence growingTarget() {
    SequenceSpec spec;
    spec.frameCount = 30;
    // The target grows to 1.3 times its first size, from 64 to about 83 pixels.
    spec.path = zorvi_test::scalingPath(spec.frameSize, spec.frameCount, cv::Size2f(64, 64), 1.3f);
    return zorvi_test::generateSequence(spec);
}

TEST(ZorviRelativeScale, CorrelationMethodsReportTheSizeRelativeToTheFirstBox) {
    GeneratedSequence seq = growingTarget();
    for (const TrackMethod method : {KCF, KCF_DT, KCF_FT}) {
        CZorviVisTracker facade(KCF);
        ZorviVisTrackerTestAccess access{facade};
        facade.SetTrackMethod(method);
        cv::Rect box = seq.truthRect(0);
        facade.init(seq.frames[0], box);
        // The correlation tracker's own scale starts at its patch's size over the template's.
        ASSERT_GT(std::fabs(access.kcfInitScale() - 1.0f), 0.2f) << "method " << method;
        EXPECT_GT(trackFrames(facade, seq, 1, 30), 0.6) << "method " << method;
        // The expected ratio is about 1.3. The scale of the correlation tracker has to be divided
        // by its starting value to get there: with a start of 1.25, the raw value would be about
        // 1.63 and fall outside the tolerance.
        EXPECT_NEAR(access.relScale(), seq.truth[29].width / seq.truth[0].width, 0.1) << "method " << method;
    }
}

TEST(ZorviRelativeScale, KcfFtAveragesTheKeypointAndCorrelationScales) {
    GeneratedSequence seq = growingTarget();
    CZorviVisTracker facade(KCF);
    ZorviVisTrackerTestAccess access{facade};
    facade.SetTrackMethod(KCF_FT);
    cv::Rect box = seq.truthRect(0);
    facade.init(seq.frames[0], box);
    int framesWhereTheyDiffer = 0;
    for (int f = 1; f < 30; ++f) {
        facade.processRGBFrame(seq.frames[f], box);
        // The average needs both estimates, so the comparison below has meaning only while the
        // keypoints hold.
        ASSERT_TRUE(access.keypointTracker().getFeatureStatus()) << "frame " << f;
        const float keypointScale = access.keypointTracker().getScale();
        const float correlationScale = access.corrTracker().getScale() / access.kcfInitScale();
        // For example, a keypoint scale of 1.10 and a correlation scale of 2.16 / 1.8 = 1.20 must
        // give 1.15.
        EXPECT_FLOAT_EQ(access.relScale(), 0.5f * (keypointScale + correlationScale)) << "frame " << f;
        // Where the two agree, either one alone would equal the average, so frames with a real
        // difference are counted.
        if (std::fabs(keypointScale - correlationScale) > 0.01f) ++framesWhereTheyDiffer;
    }
    EXPECT_GT(framesWhereTheyDiffer, 0) << "the two estimates never differed: the average was not tested";
}

TEST_F(ZorviCombinedMethods, DtFtWithOnlyTheDetectorHoldingKeepsTheFirstSize) {
    start(DT_FT);
    EXPECT_GT(trackFrames(facade, seq, 1, 6), 0.5);

    // The keypoint tracker alone loses the target (on a featureless frame); the detector
    // still finds it in the next frame, so the fused box takes the first box's size.
    cv::Mat blank(seq.frames[0].size(), CV_8UC1, cv::Scalar(128));
    // A copy, so that the direct call below writes its result here and not into the box kept by
    // the facade.
    cv::Rect keypointBox = access.ftRect();
    // Goes past the facade, so the detector never sees the blank frame and keeps its state.
    access.keypointTracker().processFrame(blank, keypointBox);
    ASSERT_FALSE(access.keypointTracker().getFeatureStatus());
    facade.processRGBFrame(seq.frames[6], box);
    // Together with the lost keypoints asserted above, this confirms that the frame ran the
    // intended branch. Otherwise the size check would prove nothing.
    ASSERT_TRUE(access.detectTracker().getDetectStatus());
    EXPECT_EQ(box.size(), seq.truthRect(0).size());
    EXPECT_GT(overlapWith(box, seq.truth[6]), 0.5);
}

// ---------------------------------------------------------------- fusion

TEST(ZorviFusion, BlendsCentresByTheUpdateRateAndSizesFromTheFirstBox) {
    // The centres are 5 and 105 on both axes, so rate 0.75 gives 0.25 · 5 + 0.75 · 105 = 80. The
    // size is 1.5 times the first box, 30 x 15. The expected corners fit centre minus half the
    // size plus 0.5, cut toward zero: 80 - 7.5 + 0.5 = 73, and 5 - 15 + 0.5 = -9.5 becomes -9.
    const struct {
        float rate;
        cv::Rect expected;
    } cases[] = {
        {0.75f, {65, 73, 30, 15}},
        {0.0f, {-9, -2, 30, 15}},  // the centre of out; conversions truncate toward zero
        {1.0f, {90, 98, 30, 15}},  // the centre of other
    };
    CZorviVisTracker facade(KCF);
    ZorviVisTrackerTestAccess access{facade};
    // Stands in for init, which this test does not call. Fusion scales these sizes and ignores the
    // 10 x 10 of its inputs.
    access.initWidth() = 20.0f;
    access.initHeight() = 10.0f;
    for (const auto& c : cases) {
        facade.SetUpdateRate(c.rate);
        // Made anew for each rate because fusion reads the old centre from out and then overwrites
        // it.
        cv::Rect out(0, 0, 10, 10), other(100, 100, 10, 10);
        facade.fusion(out, other, 1.5f);
        EXPECT_EQ(out, c.expected) << "rate " << c.rate;
    }

    facade.SetUpdateRate(0.5f);
    cv::Rect out(0, 0, 10, 10), first(100, 0, 10, 10), second(0, 100, 10, 10);
    // The two boxes are first weighted into a centre of (55, 55), which is then blended with the
    // (5, 5) of out at rate 0.5 into (30, 30). A size of 20 x 10 around that starts at (20, 25).
    facade.fusion(out, first, second, 0.5f, 0.5f, 1.0f);  // centre (0.5·5 + 0.5·55, likewise)
    EXPECT_EQ(out, cv::Rect(20, 25, 20, 10));
}

TEST(ZorviFusion, ComputeWeightFavoursTheBoxNearerTheReference) {
    CZorviVisTracker facade(KCF);
    // All boxes have the same size and each is shifted along one axis, so the distances are
    // plainly 1 and 2, and their sum is 3.
    cv::Rect reference(0, 0, 10, 10), near(1, 0, 10, 10), far(0, 2, 10, 10);
    float distance = 0, nearWeight = 0, farWeight = 0;
    facade.computeWeight(distance, nearWeight, farWeight, reference, near, far);
    EXPECT_FLOAT_EQ(distance, 3.0f);
    // A weight is exp(-distance) divided by the sum of both, here 0.368 / (0.368 + 0.135), about
    // 0.73. The farther box gets the remaining 0.27.
    EXPECT_NEAR(nearWeight, std::exp(-1.0) / (std::exp(-1.0) + std::exp(-2.0)), 1e-6);
    EXPECT_NEAR(nearWeight + farWeight, 1.0, 1e-6);
}

// ---------------------------------------------------------------- drawing

const cv::Vec3b kCyan(255, 255, 0), kYellow(0, 255, 255), kMagenta(255, 0, 255), kBlue(255, 0, 0);

struct DrawingFixture : ::testing::Test {
    CZorviVisTracker facade{KCF};
    ZorviVisTrackerTestAccess access{facade};
    cv::Mat image = cv::Mat::zeros(200, 300, CV_8UC3);
    const cv::RotatedRect rotated{cv::Point2f(150, 150), cv::Size2f(60, 30), 0};

    void SetUp() override {
        // The state is set by hand, so drawing is tested without tracking a frame. The boxes stand
        // 50 pixels apart and their left edges at x 10, 60, 110 and 160 can be probed one by one.
        access.kcfRect() = {10, 10, 30, 30};
        access.dtRect() = {60, 10, 30, 30};
        access.ftRect() = {110, 10, 30, 30};
        access.asmsRect() = {160, 10, 30, 30};
        access.keypointTracker().getRotateRect() = rotated;
    }
    void setKeypoints(int count) {
        std::vector<cv::Point2f>& points = access.keypointTracker().getActivePts();
        points.clear();
        // Points lie at x 20, 50, 80 and so on, below the upright boxes, which end near y 40, and
        // above the rotated one. The fraction in 80.4 has to vanish when the circle is drawn at y
        // 80.
        for (int i = 0; i < count; ++i) points.emplace_back(20.0f + 30.0f * i, 80.4f);
    }
    // Takes x before y, whereas cv::Mat::at wants the row first.
    cv::Vec3b at(int x, int y) const { return image.at<cv::Vec3b>(y, x); }
    // The pixel right of a keypoint circle's centre lies on its rim.
    cv::Vec3b onFirstCircle() const { return at(22, 80); }
    // The rotated box is 30 high around y 150 and has angle 0, so its top edge lies at 150 - 15 =
    // 135.
    cv::Vec3b onRotatedBoxTopEdge() const { return at(150, 135); }
};

TEST_F(DrawingFixture, DisplayDrawsTheBoxesOfTheRunningMethod) {
    // Five are enough for the rotated box to be drawn, so its absence in a row is due to the
    // method.
    setKeypoints(5);
    const cv::Vec3b none(0, 0, 0);
    // FT shows its rotated box in place of the upright one, KCF_FT the upright one alone. Method 9
    // draws nothing, although frames would still run the previous routine.
    const struct {
        int method;
        cv::Vec3b kcf, dt, ft, asms, circle, rotatedEdge;
    } cases[] = {
        {KCF, kCyan, none, none, none, none, none},
        {DT, none, kYellow, none, none, none, none},
        {FT, none, none, none, none, kMagenta, kMagenta},
        {ASMS, none, none, none, kBlue, none, none},
        {KCF_DT, kCyan, kYellow, none, none, none, none},
        {KCF_FT, kCyan, none, kMagenta, none, kMagenta, none},
        {DT_FT, none, kYellow, none, none, kMagenta, kMagenta},
        {9, none, none, none, none, none, none},
    };
    for (const auto& c : cases) {
        // Wipes the drawing of the previous method, whose colours would otherwise remain.
        image.setTo(0);
        facade.SetTrackMethod(static_cast<TrackMethod>(c.method));
        facade.display(image);
        SCOPED_TRACE("method " + std::to_string(c.method));
        EXPECT_EQ(at(10, 20), c.kcf);
        EXPECT_EQ(at(60, 20), c.dt);
        EXPECT_EQ(at(110, 20), c.ft);
        EXPECT_EQ(at(160, 20), c.asms);
        EXPECT_EQ(onFirstCircle(), c.circle);
        EXPECT_EQ(onRotatedBoxTopEdge(), c.rotatedEdge);
    }
}

TEST_F(DrawingFixture, RotatedBoxNeedsMoreThanFourKeypoints) {
    facade.SetTrackMethod(FT);
    // The two counts on either side of the limit: circles appear for both, the rotated box for
    // five alone.
    for (int count : {4, 5}) {
        image.setTo(0);
        setKeypoints(count);
        facade.display(image);
        for (int i = 0; i < count; ++i) EXPECT_EQ(at(22 + 30 * i, 80), kMagenta) << count << " keypoints, circle " << i;
        EXPECT_EQ(onRotatedBoxTopEdge(), count == 5 ? kMagenta : cv::Vec3b(0, 0, 0)) << count << " keypoints";
    }

    facade.SetTrackMethod(DT_FT);
    setKeypoints(0);
    image.setTo(0);
    facade.display(image);
    EXPECT_EQ(at(60, 20), kYellow) << "the detector box is drawn without keypoints";
}

TEST_F(DrawingFixture, DrawScaleWritesTheRunningMethodsTexts) {
    struct Line {
        const char* text;
        int y;
        cv::Scalar colour;
    };
    const cv::Scalar yellow(0, 255, 255), magenta(255, 0, 255);
    const struct {
        int method;
        // The number of keypoints is printed as the inlier count, and the rotation is held in
        // radians but printed in degrees: 0.5 gives 28.647890. The nearest float to a right angle
        // is slightly too large, which explains 90.000003.
        float relScale;
        int keypoints;
        float rotation;
        std::vector<Line> lines;
    } cases[] = {
        {KCF_FT,
         1.25f,
         12,
         0.5f,
         {{"#(Scale, Inlier) : (1.250000, 12)", 60, magenta}, {"#(Rotate) : (28.647890)", 100, magenta}}},
        {FT,
         1.0f,
         3,
         static_cast<float>(CV_PI / 2),
         {{"#(Scale, Inlier) : (1.000000, 3)", 60, magenta}, {"#(Rotate) : (90.000003)", 100, magenta}}},
        {KCF, 1.5f, 0, 0.0f, {{"#(Scale) : (1.500000)", 60, yellow}}},
        {KCF_DT, 0.75f, 0, 0.0f, {{"#(Scale) : (0.750000)", 60, yellow}}},
        {DT, 1.5f, 0, 0.0f, {}},
        {ASMS, 1.5f, 0, 0.0f, {}},
        {9, 1.5f, 0, 0.0f, {}},
    };
    for (const auto& c : cases) {
        facade.SetTrackMethod(static_cast<TrackMethod>(c.method));
        access.relScale() = c.relScale;
        access.rotation() = c.rotation;
        // Twelve points reach x 350, beyond the image, which does no harm here because drawScale
        // writes their number and not their circles.
        setKeypoints(c.keypoints);
        image.setTo(0);
        facade.drawScale(image);

        cv::Mat expected = cv::Mat::zeros(image.size(), image.type());
        for (const Line& line : c.lines)
            cv::putText(expected, line.text, cv::Point(0, line.y), cv::FONT_HERSHEY_DUPLEX, 1.0, line.colour, 1,
                        cv::LINE_8);
        // The largest difference of any channel must be zero, so text, position, font, colour and
        // line type all have to match. For methods without lines this demands an untouched black
        // image.
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0) << "method " << c.method;
    }
}

// ---------------------------------------------------------------- YUV conversion

// Fills the process-wide table so that every entry holds its own Y, U and V, and clears it
// again afterwards: a converted pixel then tells which samples it was built from.
struct YuvFixture : ::testing::Test {
    static void fillIdentity() {
        for (int y = 0; y < 256; ++y)
            for (int u = 0; u < 256; ++u)
                for (int v = 0; v < 256; ++v) {
                    // The index packs the three samples into 24 bits with Y on top: Y 10, U 20, V
                    // 21 is entry 660501. The converter must use the same packing for these tests
                    // to pass.
                    unsigned char* entry = g_YUV2RGB_LUT[y * 65536 + u * 256 + v];
                    entry[0] = static_cast<unsigned char>(y);
                    entry[1] = static_cast<unsigned char>(u);
                    entry[2] = static_cast<unsigned char>(v);
                }
    }
    // The table outlives the fixture, and the test of the unfilled table needs it to be zero
    // whatever ran before.
    void TearDown() override { std::memset(g_YUV2RGB_LUT, 0, sizeof g_YUV2RGB_LUT); }
    CZorviVisTracker facade{KCF};
};

// Distinct bytes everywhere, so that a pixel built from the wrong sample shows.
cv::Mat distinctBytes(int rows, int cols, int type) {
    cv::Mat m(rows, cols, type);
    // Flat indexing works because a newly allocated matrix has no gaps between rows. The values
    // run 7, 18, 29 and, 11 being odd, do not repeat within 256 bytes, more than these tests use.
    for (size_t i = 0; i < m.total() * m.elemSize(); ++i) m.data[i] = static_cast<uchar>(7 + 11 * i);
    return m;
}

// The V sample of pixel x in a row of interleaved chroma: the last pixel of an odd-width row has
// none of its own and takes the one of the pair before it, or 128 when there is none.
int vSample(const uchar* row, int rowBytes, int x, int pairBytes, int vOffset) {
    // In YUY2 a row of three pixels has 6 bytes. Pixel 2 belongs to pair 1, whose V would be byte
    // 4 + 3 = 7, so byte 3 is taken instead. A row of one pixel has no earlier pair and gets 128,
    // the neutral chroma value.
    const int pair = x / 2;
    const int at = pair * pairBytes + vOffset;
    if (at < rowBytes) return row[at];
    return pair > 0 ? row[at - pairBytes] : 128;
}

TEST_F(YuvFixture, Yuy2PairsShareTheirChroma) {
    // The 4 x 2 frame of bytes (16, 128, 235, 128) in every group.
    cv::Mat source(2, 4, CV_8UC2);
    for (int r = 0; r < 2; ++r)
        for (int j = 0; j < 2; ++j) {
            uchar* group = source.ptr<uchar>(r) + 4 * j;
            group[0] = 16, group[1] = 128, group[2] = 235, group[3] = 128;
        }
    const cv::Vec3b dark(1, 2, 3), light(4, 5, 6);
    // Just the two entries that this frame needs are filled. A lookup with any other combination
    // would find zeros and show as black.
    std::memcpy(g_YUV2RGB_LUT[16 * 65536 + 128 * 256 + 128], &dark, 3);
    std::memcpy(g_YUV2RGB_LUT[235 * 65536 + 128 * 256 + 128], &light, 3);
    // The same bytes wrapped as one 16-bit sample per pixel, as raw camera buffers often are.
    const cv::Mat wrapped16(2, 4, CV_16UC1, source.data);
    // Both headers refer to the same bytes, so equal results show that the converter goes by the
    // bytes of a row and not by the channel count.
    for (const cv::Mat& frame : {source, wrapped16}) {
        cv::Mat destination;
        facade.ftYUV2RGB_YUY2(destination, frame);
        ASSERT_EQ(destination.type(), CV_8UC3);
        ASSERT_EQ(destination.size(), cv::Size(4, 2));
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(destination.at<cv::Vec3b>(r, x), x % 2 == 0 ? dark : light);
    }
}

TEST_F(YuvFixture, EveryPixelOfAnyWidthIsConverted) {
    fillIdentity();
    // Odd widths end in half a pair, and width 1 has no complete pair at all. The longer ones
    // reach past the first few pixels of a row.
    for (int width : {1, 2, 3, 5, 6, 8, 10, 13}) {
        SCOPED_TRACE("width " + std::to_string(width));
        // YUY2: Y0 U Y1 V per pair of pixels.
        const cv::Mat yuy2 = distinctBytes(3, width, CV_8UC2);
        cv::Mat destination = cv::Mat::zeros(2, 2, CV_8UC1);  // wrong size and type: reallocated
        facade.ftYUV2RGB_YUY2(destination, yuy2);
        ASSERT_EQ(destination.type(), CV_8UC3);
        ASSERT_EQ(destination.size(), cv::Size(width, 3));
        for (int r = 0; r < 3; ++r) {
            const uchar* row = yuy2.ptr<uchar>(r);
            for (int x = 0; x < width; ++x) {
                // Pixel 3, for example, takes Y from byte 6, U from byte 5 and V from byte 7, the
                // last two shared with pixel 2.
                const cv::Vec3b expected(row[2 * x], row[4 * (x / 2) + 1], vSample(row, 2 * width, x, 4, 3));
                EXPECT_EQ(destination.at<cv::Vec3b>(r, x), expected) << "YUY2 row " << r << " pixel " << x;
            }
        }

        // NV12: three luma rows, then two chroma rows of U V pairs.
        const cv::Mat nv12 = distinctBytes(5, width, CV_8UC1);
        // The destination still holds the YUY2 result in the right size and type, so old pixels
        // would show if the converter skipped any.
        facade.ftYUV2RGB_NV12(destination, nv12);
        ASSERT_EQ(destination.size(), cv::Size(width, 3));
        for (int r = 0; r < 3; ++r) {
            // Two luma rows share one chroma row: rows 0 and 1 use row 3, and row 2 uses row 4
            // alone. Three luma rows therefore need two of chroma, five in all.
            const uchar* chroma = nv12.ptr<uchar>(3 + r / 2);
            for (int x = 0; x < width; ++x) {
                const cv::Vec3b expected(nv12.at<uchar>(r, x), chroma[2 * (x / 2)], vSample(chroma, width, x, 2, 1));
                EXPECT_EQ(destination.at<cv::Vec3b>(r, x), expected) << "NV12 row " << r << " pixel " << x;
            }
        }
    }
}

TEST_F(YuvFixture, TheLastPixelOfAnOddRowBorrowsTheVBeforeIt) {
    fillIdentity();
    const uchar bytes[] = {10, 20, 11, 21, 12, 22};  // Y0 U0 Y1 V0 Y2 U1
    // The constructor takes a pointer to writable data, hence the cast. The matrix wraps the array
    // without copying it and serves as a source here.
    const cv::Mat yuy2(1, 3, CV_8UC2, const_cast<uchar*>(bytes));
    cv::Mat destination;
    facade.ftYUV2RGB_YUY2(destination, yuy2);
    EXPECT_EQ(destination.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 21));
    EXPECT_EQ(destination.at<cv::Vec3b>(0, 1), cv::Vec3b(11, 20, 21));
    // The V of the second pair would be the eighth byte, but the row ends after six. The pixel
    // keeps its own U of 22 and borrows V 21 from the first pair.
    EXPECT_EQ(destination.at<cv::Vec3b>(0, 2), cv::Vec3b(12, 22, 21));
}

TEST_F(YuvFixture, AnUnfilledTableGivesBlackFrames) {
    // Starts white in the right size, so the black result has to come from writing each pixel.
    cv::Mat destination(4, 6, CV_8UC3, cv::Scalar::all(255));
    facade.ftYUV2RGB_YUY2(destination, distinctBytes(4, 6, CV_8UC2));
    // countNonZero accepts one channel, so the image is viewed as single bytes first.
    EXPECT_EQ(cv::countNonZero(destination.reshape(1)), 0);
    destination.setTo(255);
    // Six rows hold four of luma and two of chroma, which gives the same 4 x 6 frame as above.
    facade.ftYUV2RGB_NV12(destination, distinctBytes(6, 6, CV_8UC1));
    EXPECT_EQ(cv::countNonZero(destination.reshape(1)), 0);
}

TEST_F(YuvFixture, ASourceThatCannotHoldAFrameIsRefused) {
    cv::Mat destination;
    EXPECT_THROW(facade.ftYUV2RGB_YUY2(destination, cv::Mat(4, 6, CV_8UC1)), cv::Exception)
        << "one byte per pixel is too small for YUY2";
    // With one chroma row for each started pair of luma rows, two luma rows make three in all and
    // three make five, so no frame has four.
    EXPECT_THROW(facade.ftYUV2RGB_NV12(destination, cv::Mat(4, 6, CV_8UC1)), cv::Exception)
        << "four rows hold no luma plane with its chroma plane";
    // Six rows would fit a frame of four, so here the refusal is due to the two bytes per pixel.
    EXPECT_THROW(facade.ftYUV2RGB_NV12(destination, cv::Mat(6, 6, CV_8UC2)), cv::Exception);
}

}  // namespace
