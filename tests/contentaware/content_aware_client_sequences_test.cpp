// The client operations between tracking steps: a context-trained client loop follows the
// target, the colour-cell detection follows a move, operations that do not train leave the
// tracking as it was, and nothing happens before a model exists or without a display.

#include "content_aware_client_probe.h"
#include "support/real_sequences.h"
#include "support/scoped_environment.h"
#include "support/sequence_generator.h"

#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

using content_aware_client::noise;
using content_aware_client::sameBits;

// The client step: track, collect the surroundings of the new box, train with them.
std::vector<cv::Rect2f> contextLoop(const std::vector<cv::Mat>& frames, const cv::Rect& first) {
    // Lives until the function returns, so the callers' own printf lines run after it is gone.
    QuietStdout quiet;
    CContentAwareTracker tracker;
    tracker.init(frames[0], first);
    // Starting with the given box keeps boxes[f] in step with frame f, which the overlap with the
    // truth relies on.
    std::vector<cv::Rect2f> boxes{cv::Rect2f(first)};
    for (size_t f = 1; f < frames.size(); ++f) {
        cv::Rect box;
        tracker.processFrame(frames[f], box);
        boxes.push_back(cv::Rect2f(box));
        // The box is stored before this test, so a frame whose correlation failed still has its
        // entry; it is just not trained on.
        if (!tracker.getCorrelationStatus()) continue;
        // Has to come before the training: the samples are left in the tracker, and
        // contentaware_train gets no argument that carries them. Both calls use the box and
        // position that processFrame has just found.
        tracker.get_BG_Features(frames[f], box);
        tracker.contentaware_train(tracker.get_Img_Features(frames[f], false, 1.0f, false), 0.01f);
    }
    return boxes;
}

TEST(ContentAwareClientLoop, FollowsAGeneratedTarget) {
    zorvi_test::SequenceSpec spec;
    spec.frameCount = 60;
    spec.look = zorvi_test::TargetLook::Coloured;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, {40, 48});
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    const std::vector<cv::Rect2f> boxes = contextLoop(seq.frames, seq.truthRect(0));
    const double overlap = zorvi_test::meanOverlap(boxes, seq.truth);
    std::printf("client loop, generated: mean overlap %.3f\n", overlap);
    EXPECT_GT(overlap, 0.85);  // measured 0.92
}

TEST(ContentAwareClientLoop, StaysOnTheCrossingPedestrian) {
    // The macro also declares seq, which the lines below use.
    ZORVI_REQUIRE_SEQUENCE(seq, "Crossing");
    const std::vector<cv::Mat> frames = seq.firstFrames(120);
    const std::vector<cv::Rect2f> boxes = contextLoop(frames, seq.truthRect(0));
    const double overlap =
        zorvi_test::meanOverlap(boxes, std::vector<cv::Rect2f>(seq.truth.begin(), seq.truth.begin() + boxes.size()));
    std::printf("client loop, Crossing: mean overlap %.3f over %zu frames\n", overlap, boxes.size());
    EXPECT_GT(overlap, 0.3);  // measured 0.34; the context weight of 25 shrinks the coefficients step by step
}

// Histograms from the first frame's colour ids (the model's 24 x 24 grid), the cells of the
// next frame's patch at the old box: the merged detection finds the target's move.
TEST(ContentAwareCellDetection, FollowsTheMove) {
    zorvi_test::SequenceSpec spec;
    spec.frameCount = 2;
    spec.look = zorvi_test::TargetLook::Coloured;
    // The target moves by (12, 6) pixels and keeps its size, so the detection has a pure shift to
    // find.
    spec.path = {{0, {150, 120}, {40, 48}}, {1, {162, 126}, {40, 48}}};
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    QuietStdout quiet;
    ContentAwareClientProbe tracker;
    tracker.init(seq.frames[0], seq.truthRect(0));
    // The mask must exist before the histograms are updated, because the update picks its
    // foreground and background cells by the indices the mask leaves behind. The model's grid is
    // passed so that these indices fit the cells of the search patch.
    tracker.initializeFgBgMask(seq.truthRect(0), tracker.m_modelGrid);
    tracker.UpdateFgBgHistModel(tracker.get_CN_FeatureMap(tracker.searchPatch(seq.frames[0], 1.0f)), true, 0.0f, 0.0f);

    // No frame has been processed since init, so searchPatch still cuts around the old box, now
    // from the second frame. The target therefore appears displaced inside the patch, and that
    // displacement is what the detection should return.
    tracker.SetCellFeatures(tracker.get_CN_FeatureMap(tracker.searchPatch(seq.frames[1], 1.0f)));
    tracker.SetMergeFactor(0.3f);
    // Taken at the same old position as the cells above, so that the correlation response and the
    // colour response describe the same shift before they are merged.
    const cv::Mat x = tracker.get_Img_Features(seq.frames[1], false, 1.0f, false);
    float peak = 0.0f;
    const cv::Point2f offset = tracker.detectCellStaple(tracker.m_template, x, tracker.m_alphaSpectrum, peak);
    // The offset comes back in cells of 4 patch pixels, and m_scale turns patch pixels into frame
    // pixels. At a scale of 1 the move would be 3 cells across and 1.5 down, so the result has to
    // be finer than whole cells to be exact.
    const float pixelsPerCell = 4.0f * tracker.m_scale;
    EXPECT_NEAR(offset.x * pixelsPerCell, 12.0f, 2.0f);
    EXPECT_NEAR(offset.y * pixelsPerCell, 6.0f, 2.0f);
    EXPECT_GT(peak, 0.3f);
}

// Client operations that train nothing, called between frames, change no box and no peak.
TEST(ContentAwareClientOperations, ThatDoNotTrainLeaveTheTrackingAsItWas) {
    zorvi_test::SequenceSpec spec;
    spec.frameCount = 16;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, {40, 48});
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    // These patches have nothing to do with the sequence, so if a map's result or its recorded
    // grid leaked into the tracking, the boxes or peaks could change.
    const cv::Mat colour = noise(104, 104, CV_8UC3, 8), gray = noise(104, 104, CV_8UC1, 8);
    // The failure message prints the position in this list, counted from 0: call 2 is
    // get_RAW_PoolingMap on the colour patch. The second parameter is the frame that both trackers
    // handled last.
    const std::function<void(ContentAwareClientProbe&, const cv::Mat&)> calls[] = {
        [&](ContentAwareClientProbe& t, const cv::Mat&) { t.get_Hue_CN_FeatureMap(colour); },
        [&](ContentAwareClientProbe& t, const cv::Mat&) { t.get_Hue_CN_FeatureMap(gray); },
        [&](ContentAwareClientProbe& t, const cv::Mat&) { t.get_RAW_PoolingMap(colour); },
        [&](ContentAwareClientProbe& t, const cv::Mat&) { t.get_CN_RAW_PoolingMap(colour); },
        [&](ContentAwareClientProbe& t, const cv::Mat&) { t.get_Hue_CN_RAW_PoolingMap(gray); },
        [&](ContentAwareClientProbe& t, const cv::Mat&) { t.get_HoG_CN_RAW_PoolingMap(colour); },
        [&](ContentAwareClientProbe& t, const cv::Mat&) { t.get_HoG_CN_RAW_PoolingMap(gray); },
        [&](ContentAwareClientProbe& t, const cv::Mat&) { t.Test_HUE_Table(colour); },
        [&](ContentAwareClientProbe& t, const cv::Mat& frame) { t.get_Target_Features(frame, 1.0f); },
        [&](ContentAwareClientProbe& t, const cv::Mat& frame) {
            // A fixed box, not the tracked one. The samples gathered around it stay in the tracker
            // without a training call, and processFrame must not pick them up.
            cv::Rect box(100, 100, 40, 48);
            t.get_BG_Features(frame, box);
        },
        [&](ContentAwareClientProbe& t, const cv::Mat&) {
            // No multisample_reset follows, so whatever these calls collected is still held when
            // the next frame is processed.
            t.multisample_init();
            t.multisample_training(t.m_template);
            t.multisample_training_t0(t.m_template);
        },
        [&](ContentAwareClientProbe& t, const cv::Mat&) { t.GaussAutoCorrelation(t.m_template); },
        [&](ContentAwareClientProbe& t, const cv::Mat& frame) {
            // The whole colour detection in its required order: mask, histograms, cells, merge
            // factor, detection. It leaves the histograms, the cells and a merge factor of 0.5
            // behind, and none of them may reach the plain tracking.
            t.initializeFgBgMask_R1(cv::Rect(0, 0, 40, 48), t.m_modelGrid, 0.25f);
            t.UpdateFgBgHistModel(t.get_CN_FeatureMap(t.searchPatch(frame, 1.0f)), true, 0.0f, 0.0f);
            t.SetCellFeatures(t.get_CN_FeatureMap(t.searchPatch(frame, 1.0f)));
            t.SetMergeFactor(0.5f);
            float peak = 0.0f;
            t.detectCellStaple(t.m_template, t.m_template, t.m_alphaSpectrum, peak);
        },
    };
    QuietStdout quiet;
    for (size_t c = 0; c < std::size(calls); ++c) {
        // A fresh pair for each call keeps the leftovers of one operation out of the next one's
        // result. Both start from the same frame and box, so the extra call is the one difference
        // between them.
        ContentAwareClientProbe twin, called;
        twin.init(seq.frames[0], seq.truthRect(0));
        called.init(seq.frames[0], seq.truthRect(0));
        for (size_t f = 1; f < seq.frames.size(); ++f) {
            // Runs before the frame is processed, so anything it disturbs has a chance to show in
            // the comparison that follows. From the second round on it also meets a model that has
            // already been updated.
            calls[c](called, seq.frames[f - 1]);
            cv::Rect twinBox, calledBox;
            const float twinPeak = twin.processFrame(seq.frames[f], twinBox);
            const float calledPeak = called.processFrame(seq.frames[f], calledBox);
            // Box and peak are compared exactly, without a tolerance, since both trackers do the
            // same arithmetic on the same input. The test stops at the first difference, because
            // later frames would only inherit it.
            ASSERT_EQ(calledBox, twinBox) << "call " << c << ", frame " << f;
            ASSERT_EQ(calledPeak, twinPeak) << "call " << c << ", frame " << f;
        }
    }
}

// Before init there is no model: everything that needs one does nothing and gives nothing.
TEST(ContentAwareClientOperations, DoNothingBeforeAModelExists) {
    const cv::Mat frame = noise(240, 320, CV_8UC3, 9);
    const cv::Mat features = cv::Mat::ones(31, 576, CV_32F);
    ContentAwareClientProbe tracker;
    // Planted by hand so that the size checks below can show that neither get_BG_Features nor
    // contentaware_train clears or replaces existing samples while there is no model.
    tracker.m_bgFeatures = {features};
    cv::Rect box(100, 100, 40, 48);

    EXPECT_TRUE(tracker.get_Target_Features(frame, 1.0f).empty());
    tracker.get_BG_Features(frame, box);
    EXPECT_EQ(tracker.m_bgFeatures.size(), 1u);
    tracker.contentaware_train(features, 0.5f);
    EXPECT_EQ(tracker.m_bgFeatures.size(), 1u);
    EXPECT_TRUE(tracker.m_template.empty());
    tracker.multisample_init();
    tracker.multisample_training(features);
    tracker.multisample_training_t0(features);
    tracker.multisample_reset();
    EXPECT_TRUE(tracker.m_sampleSum.empty());
    EXPECT_FALSE(tracker.m_hasSamples);
    EXPECT_TRUE(tracker.GaussAutoCorrelation(features).empty());
    EXPECT_TRUE(tracker.GaussCrossCorrelation(features, features).empty());
    tracker.createHammingMats();
    tracker.createNuttallMats();
    tracker.createBlackmanNuttallMats();
    EXPECT_TRUE(tracker.m_window.empty());
    // A usable grid is handed over, so the missing model is the one reason left for the mask to
    // stay empty.
    tracker.initializeFgBgMask(box, {24, 24, 31});
    tracker.initializeFgBgMask_R1(box, {24, 24, 31}, 0.25f);
    EXPECT_TRUE(tracker.m_fgMask.empty());
    EXPECT_EQ(tracker.m_cellMapRows, 0);
    // Starts at -1 so that the 0 checked below proves that the detection writes the peak even when
    // it has nothing to detect.
    float peak = -1.0f;
    EXPECT_EQ(tracker.detectCellStaple(features, features, cv::Mat(), peak), cv::Point2f(0.0f, 0.0f));
    EXPECT_EQ(peak, 0.0f);

    // The maps and the histograms need no model.
    EXPECT_EQ(tracker.get_CN_RAW_PoolingMap(noise(104, 104, CV_8UC3, 1)).rows, 19);
    // Set by hand because the mask calls above did nothing. With one foreground cell the update
    // can build a histogram, which has one row for each of the 31 feature rows.
    tracker.m_fgIndices = {0};
    tracker.UpdateFgBgHistModel(features, true, 0.0f, 0.0f);
    EXPECT_EQ(tracker.m_fgHistModel.rows, 31);
}

// Frames the tracker cannot read change nothing.
TEST(ContentAwareClientOperations, UnreadableFramesChangeNothing) {
    const cv::Mat frame = noise(240, 320, CV_8UC3, 9);
    ContentAwareClientProbe tracker;
    {
        QuietStdout quiet;
        tracker.init(frame, cv::Rect(100, 100, 40, 48));
    }
    cv::Rect box(100, 100, 40, 48);
    tracker.get_BG_Features(frame, box);
    // The baseline for the loop below. If there were no samples here, it could not show that
    // unreadable frames leave the old ones in place.
    ASSERT_EQ(tracker.m_bgFeatures.size(), 4u);
    // The last two have the size of the good frame, so their depth or channel count alone must get
    // them refused.
    for (const cv::Mat& unreadable : {cv::Mat(), cv::Mat(240, 320, CV_16UC3, cv::Scalar::all(7)),
                                      cv::Mat(240, 320, CV_8UC2, cv::Scalar::all(7))}) {
        EXPECT_TRUE(tracker.get_Target_Features(unreadable, 1.0f).empty());
        tracker.get_BG_Features(unreadable, box);
        EXPECT_EQ(tracker.m_bgFeatures.size(), 4u);
    }
    // Tiny frames are read: every patch repeats their pixels.
    tracker.get_BG_Features(cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), box);
    // This is the difference from an unreadable frame: a readable one replaces the old samples, so
    // the count falls from 4 to 0 instead of staying.
    EXPECT_TRUE(tracker.m_bgFeatures.empty());  // no candidate centre lies inside one pixel
    // The features still have the full size of the window, since the patch is filled up from the
    // single pixel and not cut down to it.
    EXPECT_EQ(tracker.get_Target_Features(cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), 1.0f).size(),
              tracker.m_window.size());
}

// The windows of the client operations need a display; without one a whole client loop shows
// nothing and ends normally.
TEST(ContentAwareClientOperations, RunWithoutADisplayEnvironment) {
    // Declared ahead of the tracker and outside its block, so it is still in force when the
    // tracker is destroyed.
    const zorvi_test::NoDisplay noDisplay;
    zorvi_test::SequenceSpec spec;
    spec.frameCount = 6;
    spec.path = zorvi_test::translationPath(spec.frameSize, spec.frameCount, {40, 48});
    const zorvi_test::GeneratedSequence seq = zorvi_test::generateSequence(spec);
    {
        QuietStdout quiet;
        ContentAwareClientProbe t;
        t.init(seq.frames[0], seq.truthRect(0));
        for (int f = 1; f < spec.frameCount; ++f) {
            cv::Rect box;
            t.processFrame(seq.frames[f], box);
            // From here on the calls use the box and model that processFrame has just updated, so
            // the order within the loop matters: samples before training, masks before histograms,
            // histograms before the cell map.
            t.get_Target_Features(seq.frames[f], 1.0f);
            t.get_BG_Features(seq.frames[f], box);
            t.contentaware_train(t.get_Img_Features(seq.frames[f], false, 1.0f, false), 0.01f);
            t.initializeFgBgMask(box, t.m_modelGrid);
            t.initializeFgBgMask_R1(box, t.m_modelGrid, 0.25f);
            const cv::Mat cells = t.get_CN_FeatureMap(t.searchPatch(seq.frames[f], 1.0f));
            t.UpdateFgBgHistModel(cells, true, 0.0f, 0.0f);
            cv::Mat map, centre;
            t.getColourCellMap(cells, map);
            // Reads the map that the call above has filled, with a filter of 3 x 3 cells.
            t.getCenterCellLikelihoodByFilter(map, cv::Size(3, 3), centre);
            t.SetCellFeatures(cells);
            float peak = 0.0f;
            t.detectCellStaple(t.m_template, t.m_template, t.m_alphaSpectrum, peak);
        }
        // Besides ending without an error, the loop must leave a working correlation model after
        // five rounds of training.
        EXPECT_TRUE(t.getCorrelationStatus());
    }
}

}  // namespace
