/*
 * Tests CFeatureTracker from its parts up to whole sequences. The part tests call findConsensus,
 * estimate and UpdateTrackedPts directly on a model set by hand through ProbeTracker. The step
 * tests script detection and description through ScriptedFeatures on a flat frame, and the last
 * group follows a textured target through generated sequences. The order of calls matters: init or
 * update captures a model, processFrame carries it from frame to frame, and globalmatch looks for
 * it again after a loss, with getFeatureStatus telling which of the two comes next. A step that
 * loses the target writes an empty box and sets the scale to 0.
 */
#include "auxiliary/FeatureTracker.h"

#include "auxiliary/fastcluster.h"
#include "support/real_sequences.h"
#include "support/sequence_generator.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace {

using zorvi_test::GeneratedSequence;
using zorvi_test::SequenceSpec;

// Fed in as a scale, a rotation and a keypoint position, to reach the clustering with distances
// that cannot be ordered.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Opens the model and the handles to the tests.
class ProbeTracker : public CFeatureTracker {
public:
    ProbeTracker() : CFeatureTracker(FT_Type(2)) {}
    using CFeatureTracker::m_activeClasses;
    using CFeatureTracker::m_descriptorExtractor;
    using CFeatureTracker::m_descriptorMatcher;
    using CFeatureTracker::m_detector;
    using CFeatureTracker::m_historyDescriptors;
    using CFeatureTracker::m_historyPoints;
    using CFeatureTracker::m_modelAngles;
    using CFeatureTracker::m_modelClasses;
    using CFeatureTracker::m_modelDescriptors;
    using CFeatureTracker::m_modelDistances;
    using CFeatureTracker::m_modelKeypoints;
    using CFeatureTracker::m_modelPoints;
    using CFeatureTracker::m_springs;
};

// A detector and extractor under the test's control: detect returns `keypoints`; compute
// gives each keypoint a descriptor fixed by its class_id (equal ids, equal rows), and with
// dropOdd it drops every keypoint at an odd position, as extractors drop those near a border.
class ScriptedFeatures : public cv::Feature2D {
public:
    using cv::Feature2D::compute;
    using cv::Feature2D::detect;

    // Image and mask are ignored, so a test may place keypoints outside the model box and they
    // still reach the tracker. The list is copied out, so whatever the tracker does to it leaves
    // the script unchanged.
    void detect(cv::InputArray, std::vector<cv::KeyPoint>& out, cv::InputArray) override { out = keypoints; }

    void compute(cv::InputArray, std::vector<cv::KeyPoint>& inOut, cv::OutputArray descriptors) override {
        std::vector<cv::KeyPoint> kept;
        for (size_t i = 0; i < inOut.size(); ++i) {
            // Position in the list decides, not class_id: of twelve keypoints those at 0, 2, ...,
            // 10 stay.
            if (!dropOdd || i % 2 == 0) kept.push_back(inOut[i]);
        }
        inOut = kept;
        cv::Mat rows(static_cast<int>(kept.size()), 32, CV_8U);
        for (int r = 0; r < rows.rows; ++r) {
            // Seeding by class_id makes the row repeatable, so a keypoint seen again has a
            // descriptor at Hamming distance 0 from its model row. The + 1 keeps id 0 away from
            // seed 0, which cv::RNG replaces by a default state.
            cv::RNG rng(static_cast<uint64_t>(kept[r].class_id) + 1);
            rng.fill(rows.row(r), cv::RNG::UNIFORM, 0, 256);
        }
        rows.copyTo(descriptors);
    }

    std::vector<cv::KeyPoint> keypoints;
    bool dropOdd = false;
};

// The id travels in class_id, which ties the keypoint to its scripted descriptor; size, angle,
// response and octave are the same for all, so they cannot tell two keypoints apart.
cv::KeyPoint keypointAt(cv::Point2f p, int id) { return cv::KeyPoint(p, 7.0f, -1.0f, 0.0f, 0, id); }

// Twelve springs, all multiples of 10, so scaled positions stay exact in float.
std::vector<cv::Point2f> twelveSprings() {
    // The offsets are symmetric about the origin: their mean is zero, so twelve placed keypoints
    // average to the centre they were placed around.
    return {{-30, -20}, {-10, -20}, {10, -20}, {30, -20}, {-30, 0}, {-10, 0},
            {10, 0},    {30, 0},    {-30, 20}, {-10, 20}, {10, 20}, {30, 20}};
}

// Keypoints at centre + scale * spring, their class_id the spring's index.
std::vector<cv::KeyPoint> placed(const std::vector<cv::Point2f>& springs, cv::Point2f centre, float scale) {
    std::vector<cv::KeyPoint> keypoints;
    // The springs are scaled but not turned, so a correct match of these keypoints has a rotation
    // of zero.
    for (size_t i = 0; i < springs.size(); ++i) keypoints.push_back(keypointAt(centre + scale * springs[i], int(i)));
    return keypoints;
}

// A tracker whose detector and extractor are scripted. On the flat frames it is given here
// optical flow finds nothing, so every step goes through re-detection and matching.
class ScriptedTrackerTest : public ::testing::Test {
protected:
    ScriptedTrackerTest() : flat(240, 320, CV_8UC1, cv::Scalar(128)) {
        // One object plays both roles: setting its keypoints scripts the next detection, and the
        // descriptors follow from their ids. Default member initialisers have run by now, so
        // features already exists although it is declared after tracker.
        tracker.m_detector = features;
        tracker.m_descriptorExtractor = features;
    }

    // Captures a fresh model, also on a tracker that has just lost its target, which is how tests
    // start over. Twelve keypoints stay under the capture limit of 32 and above the eight matches
    // that globalmatch has to exceed. The assertion, when it fails, leaves only this helper, not
    // the calling test.
    void captureTwelve() {
        features->keypoints = placed(twelveSprings(), centre, 1.0f);
        cv::Rect box = modelBox;
        tracker.init(flat, box);
        ASSERT_EQ(tracker.m_modelPoints.size(), 12u);
    }

    ProbeTracker tracker;
    cv::Ptr<ScriptedFeatures> features = cv::makePtr<ScriptedFeatures>();
    cv::Mat flat;
    const cv::Point2f centre{160, 120};
    // Spans x 120 to 200 and y 90 to 150, so the twelve keypoints, at x 130 to 190 and y 100 to
    // 140, lie inside.
    const cv::Rect modelBox{120, 90, 80, 60};  // centred on `centre`
};

// ---- Vote clustering --------------------------------------------------------------------

struct ConsensusCase {
    const char* name;
    std::vector<cv::Point2f> votes;
    // Indices into votes. The test gives vote i the class i, so these are also the classes
    // expected back.
    std::vector<int> inliers;
    // The mean of the inlier votes alone: for the chain at x = 0, 15, 30, 45 it is 22.5, and the
    // vote at 200 has no part in it.
    cv::Point2f centre;
};

// Two rows of nine votes 10 apart, 500 apart from each other: the steps of equal length
// must keep their order for the first row to win.
ConsensusCase twoLongRows() {
    // The first row has x = 0, 10, ..., 80, whose mean is 40. Both rows hold nine votes, so size
    // alone cannot decide between them.
    ConsensusCase c{"two rows of nine: the earlier merge wins", {}, {}, {40, 0}};
    for (float y : {0.0f, 500.0f}) {
        for (int k = 0; k < 9; ++k) c.votes.push_back({10.0f * k, y});
    }
    for (int k = 0; k < 9; ++k) c.inliers.push_back(k);
    return c;
}

// Votes link when their L1 distance is below 20, and links chain: in the last case the votes at 0
// and 45 share a cluster because each gap between neighbours is 15. When nothing links, the answer
// is vote 0 alone, wherever it lies.
TEST(FindConsensus, KeepsTheLargestSingleLinkageClusterOfVotes) {
    const std::vector<ConsensusCase> cases = {
        twoLongRows(),
        {"one point", {{7, 9}}, {0}, {7, 9}},
        {"L1 19.9 apart merge", {{0, 0}, {10, 9.9f}}, {0, 1}, {5, 4.95f}},
        {"L1 20 apart do not", {{0, 0}, {10, 10}}, {0}, {0, 0}},
        {"all 20 or more apart: point 0", {{50, 50}, {0, 0}, {0, 20}, {20, 0}}, {0}, {50, 50}},
        {"12 and 12 is 24 in L1", {{0, 0}, {12, 12}}, {0}, {0, 0}},
        {"two triangles: the earlier merge wins",
         {{0, 0}, {10, 0}, {0, 10}, {100, 100}, {110, 100}, {100, 110}},
         {0, 1, 2},
         {10.0f / 3, 10.0f / 3}},
        {"a later, larger cluster beats point 0", {{300, 300}, {0, 0}, {5, 0}, {0, 5}}, {1, 2, 3}, {5.0f / 3, 5.0f / 3}},
        {"a chain links through", {{0, 0}, {15, 0}, {30, 0}, {45, 0}, {200, 0}}, {0, 1, 2, 3}, {22.5f, 0}},
    };
    for (const ConsensusCase& c : cases) {
        ProbeTracker tracker;
        tracker.m_springs.assign(c.votes.size(), cv::Point2f(0, 0));  // votes are the points themselves
        std::vector<int> classes(c.votes.size());
        for (size_t i = 0; i < classes.size(); ++i) classes[i] = int(i);

        cv::Point2f centre;
        std::vector<cv::Point2f> points;
        std::vector<int> inlierClasses;
        tracker.findConsensus(c.votes, classes, 1.0f, 0.0f, centre, points, inlierClasses);

        EXPECT_EQ(inlierClasses, c.inliers) << c.name;
        // Fatal, because the loop below indexes c.inliers by the positions in points.
        ASSERT_EQ(points.size(), c.inliers.size()) << c.name;
        for (size_t k = 0; k < points.size(); ++k) EXPECT_EQ(points[k], c.votes[c.inliers[k]]) << c.name;
        EXPECT_NEAR(centre.x, c.centre.x, 1e-4) << c.name;
        EXPECT_NEAR(centre.y, c.centre.y, 1e-4) << c.name;
    }
}

TEST(FindConsensus, VotesUndoTheScaledAndRotatedSprings) {
    ProbeTracker tracker;
    tracker.m_springs = {{10, 0}, {0, 10}, {-10, -5}};
    const float scale = 2.0f, rotation = static_cast<float>(CV_PI / 2);
    const cv::Point2f target(100, 50);
    // A quarter turn takes (x, y) to (-y, x).
    const std::vector<cv::Point2f> points = {target + 2.0f * cv::Point2f(0, 10), target + 2.0f * cv::Point2f(-10, 0),
                                             target + 2.0f * cv::Point2f(5, -10), cv::Point2f(400, 400)};
    // Spring 0 turned and doubled is (0, 20), so the first point, (100, 70), votes for (100, 50),
    // and the last one votes for (400, 380). Both have class 0: a class may occur twice, and the
    // vote decides which point stays.
    const std::vector<int> classes = {0, 1, 2, 0};  // the last one votes far away

    cv::Point2f centre;
    std::vector<cv::Point2f> inliers;
    std::vector<int> inlierClasses;
    tracker.findConsensus(points, classes, scale, rotation, centre, inliers, inlierClasses);

    EXPECT_EQ(inlierClasses, (std::vector<int>{0, 1, 2}));
    // A tolerance is needed because the float nearest to a quarter turn has a cosine that is not
    // exactly zero.
    EXPECT_NEAR(centre.x, target.x, 1e-3);
    EXPECT_NEAR(centre.y, target.y, 1e-3);
}

TEST(FindConsensus, NaNScaleOrRotationThrowsBeforeWritingAnything) {
    ProbeTracker tracker;
    tracker.m_springs = {{1, 1}, {-1, -1}};
    // Two points are the fewest that have a distance between their votes, and it is that distance
    // which turns out NaN.
    const std::vector<cv::Point2f> points = {{10, 10}, {12, 12}};
    const std::vector<std::pair<float, float>> nanArguments = {{kNaN, 0.0f}, {1.0f, kNaN}};
    for (const auto& [scale, rotation] : nanArguments) {
        // A recognisable start value, so that a centre written before the exception would show.
        cv::Point2f centre(-1, -1);
        std::vector<cv::Point2f> inliers;
        std::vector<int> classes;
        EXPECT_THROW(tracker.findConsensus(points, {0, 1}, scale, rotation, centre, inliers, classes), nan_error);
        EXPECT_EQ(centre, cv::Point2f(-1, -1));
        EXPECT_TRUE(inliers.empty());
    }
}

// The centre is the sign of this outcome. The lists keep what they held before, so a caller that
// reuses them must look at the centre, or at its number of points, before reading them as inliers.
TEST(FindConsensus, NoPointsGiveANaNCentreAndLeaveTheListsAlone) {
    ProbeTracker tracker;
    cv::Point2f centre;
    std::vector<cv::Point2f> inliers = {{1, 2}};
    std::vector<int> classes = {4};
    tracker.findConsensus({}, {}, 1.0f, 0.0f, centre, inliers, classes);
    EXPECT_TRUE(std::isnan(centre.x) && std::isnan(centre.y));
    EXPECT_EQ(inliers.size(), 1u);
    EXPECT_EQ(classes, std::vector<int>{4});
}

// ---- Scale and rotation estimates ---------------------------------------------------------

TEST(Estimate, MedianRatioOfPairDistancesOverDifferentClassesOnly) {
    ProbeTracker tracker;
    // Set by hand instead of captured, so the ratios can be chosen freely. No real points have
    // these lengths: 0-1 and 0-2 add up to 30, while 1-2 is 110.
    tracker.m_modelDistances = (cv::Mat_<float>(3, 3) << 0, 10, 20, 10, 0, 110, 20, 110, 0);
    tracker.m_modelAngles = cv::Mat::zeros(3, 3, CV_32F);

    // Starting at -1 shows that the neutral answer, scale 1 and rotation 0, is really written and
    // not just left in place.
    float scale = -1, rotation = -1;
    tracker.estimate({{0, 0}, {50, 50}, {-3, 4}}, {1, 1, 1}, scale, rotation);
    EXPECT_EQ(scale, 1.0f) << "one class gives no ratio";
    EXPECT_EQ(rotation, 0.0f);

    tracker.estimate({{0, 0}, {12, 3}}, {0, 1}, scale);  // L1 15 against 10
    EXPECT_FLOAT_EQ(scale, 1.5f);

    // Ratios 1.5 twice (classes 0-1), 2.0 twice (0-2), 0.5 twice (1-2): the median is the
    // fourth of the six sorted ratios.
    tracker.estimate({{0, 0}, {15, 0}, {0, 40}}, {0, 1, 2}, scale);
    // The measured L1 lengths 15, 40 and 55 stand against 10, 20 and 110. Each pair counts in both
    // orders, which gives 0.5, 0.5, 1.5, 1.5, 2, 2 when sorted, and index 6 / 2 = 3 holds 1.5.
    EXPECT_FLOAT_EQ(scale, 1.5f);
}

TEST(Estimate, DirectionChangesWrapIntoHalfATurn) {
    ProbeTracker tracker;
    const float deg = static_cast<float>(CV_PI / 180);
    tracker.m_modelDistances = (cv::Mat_<float>(2, 2) << 0, 10, 10, 0);
    // Entry (0, 1) is the direction from point 1 to point 0, and (1, 0) the opposite one. The
    // second order needs no wrapping: it measures -10 against 10, which is -20 as well, so both
    // orders agree on the median.
    tracker.m_modelAngles = (cv::Mat_<float>(2, 2) << 0, -170 * deg, 10 * deg, 0);
    // Point 0 lies at 170 degrees from point 1: the raw change of 340 degrees is -20.
    const cv::Point2f p1(50, 50);
    const cv::Point2f p0 = p1 + 10.0f * cv::Point2f(std::cos(170 * deg), std::sin(170 * deg));

    float scale = 0, rotation = 0;
    tracker.estimate({p0, p1}, {0, 1}, scale, rotation);
    EXPECT_NEAR(rotation, -20 * deg, 1e-5);
    // Lengths are L1, so a pure turn changes them: the points are still 10 apart in a straight
    // line, but at 170 degrees the L1 length is about 11.6 and the expected scale about 1.16, not
    // 1.
    EXPECT_NEAR(scale, std::fabs(p0.x - p1.x) / 10 + std::fabs(p0.y - p1.y) / 10, 1e-5);
}

TEST_F(ScriptedTrackerTest, ModelKeypointsAtOneSpotGiveNoInfiniteScale) {
    // Keypoints 0 and 1 of the model coincide: their pair has no length to compare with.
    features->keypoints = {keypointAt({150, 110}, 0), keypointAt({150, 110}, 1), keypointAt({170, 130}, 2)};
    cv::Rect box = modelBox;
    tracker.init(flat, box);
    // Confirms that the capture kept both coinciding keypoints; otherwise the estimate below would
    // not meet a zero length.
    ASSERT_EQ(tracker.m_modelDistances.at<float>(0, 1), 0.0f);

    float scale = 0, rotation = 0;
    // The two points are now 5 apart, and 5 / 0 would be infinite. With that pair left out there
    // is no ratio at all, so the answer is the neutral scale 1 and rotation 0.
    tracker.estimate({{150, 110}, {155, 110}}, {0, 1}, scale, rotation);
    EXPECT_EQ(scale, 1.0f);
    EXPECT_EQ(rotation, 0.0f);
}

// ---- Model capture ------------------------------------------------------------------------

GeneratedSequence texturedSequence(cv::Size frame, int frames, std::vector<zorvi_test::Keyframe> path) {
    SequenceSpec spec;
    spec.frameSize = frame;
    spec.frameCount = frames;
    spec.path = std::move(path);
    spec.gray = true;
    return zorvi_test::generateSequence(spec);
}

// A single frame with an 80x80 target. Tests that need a second frame pass this one again or make
// a blank one of the same size.
GeneratedSequence stillTarget() {
    const cv::Size frame(320, 240);
    return texturedSequence(frame, 1, zorvi_test::translationPath(frame, 1, cv::Size2f(80, 80)));
}

TEST(ModelCapture, TheRealDetectorFindsAnAlignedModelInsideTheBox) {
    const GeneratedSequence seq = stillTarget();
    cv::Mat frame = seq.frames[0];
    cv::Rect box = seq.truthRect(0);
    ProbeTracker tracker;
    tracker.init(frame, box);

    const size_t n = tracker.m_modelPoints.size();
    // Nine is the fewest that lets globalmatch succeed, as GlobalMatchNeedsMoreThanEightMatches
    // shows.
    ASSERT_GT(n, 8u) << "too few keypoints to hold the target";
    EXPECT_LE(n, 32u);
    EXPECT_EQ(tracker.m_modelDescriptors.rows, static_cast<int>(n));
    EXPECT_EQ(tracker.m_modelDistances.size(), cv::Size(int(n), int(n)));
    // Computed in float, so a box with an odd width has its centre on a half pixel, and the
    // springs below are measured from there.
    const cv::Point2f boxCentre(box.x + 0.5f * box.width, box.y + 0.5f * box.height);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(cv::Rect2f(box).contains(tracker.m_modelPoints[i])) << "keypoint " << i << " outside the box";
        // Classes are row numbers of the model, so a class can index the springs and the distance
        // matrix directly.
        EXPECT_EQ(tracker.m_modelClasses[i], static_cast<int>(i));
        EXPECT_EQ(tracker.m_springs[i], tracker.m_modelPoints[i] - boxCentre);
    }
    EXPECT_EQ(tracker.getActivePts(), tracker.m_modelPoints);
    EXPECT_TRUE(tracker.getFeatureStatus());
    EXPECT_EQ(tracker.getScale(), 1.0f);
    EXPECT_EQ(tracker.getRotateRect().center, boxCentre);
}

TEST(ModelCapture, EveryHistoryEntryKeepsItsOwnDescriptors) {
    const GeneratedSequence seq = stillTarget();
    cv::Mat frame = seq.frames[0];
    const cv::Rect target = seq.truthRect(0);
    ProbeTracker tracker;
    cv::Rect box = target;
    tracker.init(frame, box);
    // A plain cv::Mat copy would share the pixels with the tracker, and an overwritten model would
    // then change both sides of the comparison together.
    const cv::Mat first = tracker.m_modelDescriptors.clone();

    cv::Rect shifted = target + cv::Point(6, 4);  // the same size of model, other keypoints
    tracker.update(frame, shifted);
    ASSERT_EQ(tracker.m_historyDescriptors.size(), 2u);
    // cv::norm needs equal sizes here. Equal sizes also make the check meaningful, since OpenCV
    // reuses a matrix buffer of the same size and type instead of allocating a new one.
    ASSERT_EQ(tracker.m_historyDescriptors[1].size(), first.size()) << "needs two models of one size";
    EXPECT_EQ(cv::norm(tracker.m_historyDescriptors[0], first, cv::NORM_L1), 0.0) << "first model overwritten";
    EXPECT_NE(cv::norm(tracker.m_historyDescriptors[1], first, cv::NORM_L1), 0.0);

    // A capture that finds nothing brings the first model back, placed at the new box.
    cv::Mat blank(frame.size(), CV_8UC1, cv::Scalar(90));
    // Its centre is 20 + 80 / 2 = 60 on both axes, the newCentre used below.
    cv::Rect elsewhere(20, 20, 80, 80);
    tracker.update(blank, elsewhere);
    EXPECT_EQ(tracker.m_historyDescriptors.size(), 2u);
    // The failed capture adds no history entry, and what comes back is entry 0 and not the latest
    // one, entry 1.
    EXPECT_EQ(cv::norm(tracker.m_modelDescriptors, first, cv::NORM_L1), 0.0);
    const cv::Point2f newCentre(60, 60);
    EXPECT_EQ(tracker.getRotateRect().center, newCentre);
    ASSERT_EQ(tracker.m_modelPoints.size(), tracker.m_historyPoints[0].size());
    for (size_t i = 0; i < tracker.m_modelPoints.size(); ++i) {
        // The restored points are not at the place of the first capture: they are rebuilt from the
        // new centre and the springs of the restored model.
        EXPECT_EQ(tracker.m_modelPoints[i], newCentre + tracker.m_springs[i]);
    }
    EXPECT_EQ(tracker.getActivePts(), tracker.m_modelPoints);
}

TEST_F(ScriptedTrackerTest, CaptureKeepsThe32NearestKeypointsInSlotOrder) {
    // 32 keypoints at distances 100 .. 131 from the centre, then 8 nearer ones: each nearer
    // one takes the slot of the farthest left, so slots 31, 30, ..., 24 get keypoints 32 .. 39.
    std::vector<cv::KeyPoint> detected;
    for (int i = 0; i < 32; ++i) detected.push_back(keypointAt(centre + cv::Point2f(100.0f + i, 0), i));
    // Distances 1 to 8, all nearer than the first 32, and each farther than the one before it.
    for (int i = 32; i < 40; ++i) detected.push_back(keypointAt(centre + cv::Point2f(0, float(i - 31)), i));
    features->keypoints = detected;
    cv::Rect box = modelBox;
    tracker.init(flat, box);

    std::vector<int> ids;
    // class_id is the keypoint's place in the detected list, so the ids show both which keypoints
    // survived and in which slot.
    for (const cv::KeyPoint& k : tracker.m_modelKeypoints) ids.push_back(k.class_id);
    std::vector<int> expected;
    for (int i = 0; i < 24; ++i) expected.push_back(i);
    // Keypoint 32 takes slot 31 at distance 131, keypoint 33 takes slot 30 at 130, and so on until
    // 39 takes slot 24, so read upwards the last eight slots hold 39 down to 32.
    for (int i = 39; i >= 32; --i) expected.push_back(i);
    EXPECT_EQ(ids, expected);

    // Ties: slots 5 and 20 share the largest distance, 90. A nearer keypoint takes slot 5 (the
    // first of the two); then one just as far as slot 20 replaces nothing.
    std::vector<cv::KeyPoint> tied;
    for (int i = 0; i < 32; ++i) {
        // The other slots lie between 40 and 71, so the two at 90 are the farthest by a clear
        // margin.
        const float distance = (i == 5 || i == 20) ? 90.0f : 40.0f + i;
        tied.push_back(keypointAt(centre + cv::Point2f(distance, 0), i));
    }
    tied.push_back(keypointAt(centre + cv::Point2f(0, 10), 32));
    // Once slot 5 is replaced, slot 20 is the farthest, at 90. This keypoint is also at 90, and a
    // replacement has to be strictly nearer.
    tied.push_back(keypointAt(centre + cv::Point2f(0, 90), 33));
    features->keypoints = tied;
    tracker.init(flat, box);
    ids.clear();
    for (const cv::KeyPoint& k : tracker.m_modelKeypoints) ids.push_back(k.class_id);
    expected.clear();
    for (int i = 0; i < 32; ++i) expected.push_back(i == 5 ? 32 : i);
    EXPECT_EQ(ids, expected);

    features->keypoints = detected;
    // Below the limit of 32 nothing has to be replaced, so the detected order is kept as it is.
    features->keypoints.resize(20);
    tracker.init(flat, box);
    ASSERT_EQ(tracker.m_modelKeypoints.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(tracker.m_modelKeypoints[i].class_id, i) << "detection order";
}

TEST_F(ScriptedTrackerTest, ModelIsBuiltFromTheKeypointsTheExtractorKept) {
    features->keypoints = placed(twelveSprings(), centre, 1.0f);
    // The extractor shortens the keypoint list it is given. Points, springs and distances must be
    // built from the shortened list, or row r of the descriptors would belong to another keypoint.
    features->dropOdd = true;
    cv::Rect box = modelBox;
    tracker.init(flat, box);

    ASSERT_EQ(tracker.m_modelPoints.size(), 6u);
    EXPECT_EQ(tracker.m_modelDescriptors.rows, 6);
    EXPECT_EQ(tracker.m_modelDistances.size(), cv::Size(6, 6));
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(tracker.m_modelPoints[i], centre + twelveSprings()[2 * i]);
        EXPECT_EQ(tracker.m_springs[i], twelveSprings()[2 * i]);
        // Classes are numbered anew from 0 to 5; they do not carry over the ids 0, 2, ..., 10 of
        // the surviving keypoints.
        EXPECT_EQ(tracker.m_modelClasses[i], static_cast<int>(i));
    }
}

// ---- Per-frame step and re-detection ------------------------------------------------------

TEST(FeatureTracker, WithoutAModelIsLostAndCannotRelocate) {
    CFeatureTracker tracker(FT_Type(2));
    EXPECT_FALSE(tracker.getFeatureStatus());
    // A tracker that has not run yet reports scale 1 although it is lost, and a failed step
    // reports 0, so the scale alone does not tell whether a target is held.
    EXPECT_EQ(tracker.getScale(), 1.0f);
    EXPECT_EQ(tracker.getRotate(), 0.0f);
    EXPECT_EQ(tracker.getRotateRect().size, cv::Size2f(0, 0));
    EXPECT_TRUE(tracker.getActivePts().empty());

    // The sequence is a temporary, but the cv::Mat header shares ownership of the pixels and keeps
    // them alive.
    cv::Mat frame = stillTarget().frames[0];
    cv::Rect box(1, 2, 3, 4);
    tracker.globalmatch(frame, box);
    EXPECT_EQ(box, cv::Rect(1, 2, 3, 4)) << "no model: the box is not written";

    // Without a model the two calls differ: globalmatch above leaves the box alone, while
    // processFrame reports a loss and empties it.
    EXPECT_EQ(tracker.processFrame(frame, box), 0.0f);
    EXPECT_EQ(box, cv::Rect());
    EXPECT_EQ(tracker.getScale(), 0.0f);
    EXPECT_FALSE(tracker.getFeatureStatus());
}

TEST(FeatureTracker, ResetClampsTheBoxAndMovesTheModelThere) {
    const GeneratedSequence seq = stillTarget();
    cv::Mat frame = seq.frames[0];
    ProbeTracker tracker;
    cv::Rect target = seq.truthRect(0);
    tracker.init(frame, target);
    const cv::Point2f modelCentre(target.x + 0.5f * target.width, target.y + 0.5f * target.height);

    struct Case {
        cv::Rect given, clamped;
    };
    // The far limit leaves one pixel free: in the 640x480 frame, x goes up to 640 - 100 - 1 = 539
    // and y up to 480 - 50 - 1 = 429.
    const std::vector<Case> cases = {
        {{-5, 10, 100, 50}, {0, 10, 100, 50}},
        {{540, 10, 100, 50}, {539, 10, 100, 50}},
        {{600, 10, 100, 50}, {539, 10, 100, 50}},
        {{20, -8, 100, 50}, {20, 0, 100, 50}},
        {{20, 450, 100, 50}, {20, 429, 100, 50}},
        {{200, 200, 100, 50}, {200, 200, 100, 50}},
    };
    // A black frame offers no keypoints, so the held status after reset comes from moving the
    // existing model, not from a new capture.
    cv::Mat wide(480, 640, CV_8UC1, cv::Scalar(0));
    for (const Case& c : cases) {
        cv::Rect box = c.given;
        tracker.reset(wide, box);
        EXPECT_EQ(box, c.clamped) << c.given;
        EXPECT_TRUE(tracker.getFeatureStatus());
        // The model points stay where they were captured; the active points are the same points
        // moved by the distance between the two box centres.
        const cv::Point2f shift = cv::Point2f(box.x + 0.5f * box.width, box.y + 0.5f * box.height) - modelCentre;
        ASSERT_EQ(tracker.getActivePts().size(), tracker.m_modelPoints.size());
        for (size_t i = 0; i < tracker.m_modelPoints.size(); ++i) {
            EXPECT_EQ(tracker.getActivePts()[i], tracker.m_modelPoints[i] + shift);
        }
    }
}

// One step at a given scale; rotated picks the cv::RotatedRect overload. The two overloads accept
// different ranges: 2.5 is a loss in the plain one, while 3.0 is held in the rotated one. At the
// low end the plain one loses 0.25, the rotated one loses 0.2, and both hold 0.3.
struct ScaleWindowCase {
    bool rotated;
    float scale;
    bool held;
};

TEST_F(ScriptedTrackerTest, ScaleOutsideTheWindowIsALoss) {
    const std::vector<ScaleWindowCase> cases = {
        {false, 2.5f, false}, {false, 2.4f, true}, {false, 0.25f, false}, {false, 0.3f, true},
        {true, 3.0f, true},   {true, 0.2f, false}, {true, 0.3f, true},
    };
    for (const ScaleWindowCase& c : cases) {
        // Captured again for each case, because a loss in the previous case leaves the tracker
        // without a held target.
        captureTwelve();
        const cv::Point2f moved = centre + cv::Point2f(10, -5);
        features->keypoints = placed(twelveSprings(), moved, c.scale);

        // Values that no result can have, so an output that was not written would fail the checks
        // below.
        cv::Rect box(-1, -1, -1, -1);
        cv::RotatedRect rotatedBox(cv::Point2f(-1, -1), cv::Size2f(-1, -1), -1);
        const float count = c.rotated ? tracker.processFrame(flat, rotatedBox) : tracker.processFrame(flat, box);
        const std::string label = std::string(c.rotated ? "rotated " : "") + std::to_string(c.scale);

        EXPECT_EQ(tracker.getFeatureStatus(), c.held) << label;
        if (c.held) {
            EXPECT_EQ(count, 12.0f) << label;
            EXPECT_NEAR(tracker.getScale(), c.scale, 1e-5) << label;
            EXPECT_NEAR(tracker.getRotateRect().center.x, moved.x, 1e-3) << label;
            EXPECT_NEAR(tracker.getRotateRect().center.y, moved.y, 1e-3) << label;
            // The box grows with the scale from the captured width of 80: at 2.4 it is 192.
            EXPECT_NEAR(tracker.getRotateRect().size.width, 80 * c.scale, 1e-3) << label;
        } else {
            EXPECT_EQ(count, 0.0f) << label;
            EXPECT_EQ(tracker.getScale(), 0.0f) << label;
            EXPECT_EQ(tracker.getRotateRect().size, cv::Size2f(0, 0)) << label;
        }
        if (c.rotated) {
            EXPECT_EQ(rotatedBox.center, tracker.getRotateRect().center) << label;
            EXPECT_EQ(rotatedBox.size, tracker.getRotateRect().size) << label;
            EXPECT_NEAR(rotatedBox.angle, 0.0f, 1e-4) << label;
        } else {
            // The plain overload returns the upright rectangle around the rotated box, or an empty
            // one after a loss.
            EXPECT_EQ(box, c.held ? tracker.getRotateRect().boundingRect() : cv::Rect()) << label;
        }
    }
}

// Without points the consensus centre is NaN, and a box built around it would have no meaning.
// Both overloads must report a loss instead and write zeros.
TEST_F(ScriptedTrackerTest, NoPointsLeftIsALossNotAHeldNaNBox) {
    captureTwelve();
    features->keypoints.clear();  // nothing tracked, nothing re-detected
    cv::Rect box;
    EXPECT_EQ(tracker.processFrame(flat, box), 0.0f);
    EXPECT_FALSE(tracker.getFeatureStatus());
    EXPECT_EQ(box, cv::Rect());
    EXPECT_EQ(tracker.getScale(), 0.0f);

    captureTwelve();
    features->keypoints.clear();
    cv::RotatedRect rotatedBox(cv::Point2f(5, 5), cv::Size2f(5, 5), 5);
    EXPECT_EQ(tracker.processFrame(flat, rotatedBox), 0.0f);
    EXPECT_FALSE(tracker.getFeatureStatus());
    EXPECT_EQ(rotatedBox.center, cv::Point2f(0, 0));
    EXPECT_EQ(rotatedBox.size, cv::Size2f(0, 0));
    EXPECT_EQ(rotatedBox.angle, 0.0f);
}

TEST_F(ScriptedTrackerTest, GlobalMatchNeedsMoreThanEightMatches) {
    captureTwelve();
    features->keypoints.clear();
    cv::Rect box;
    tracker.processFrame(flat, box);  // nothing found: lost
    ASSERT_FALSE(tracker.getFeatureStatus());

    const cv::Point2f moved = centre + cv::Point2f(30, 20);
    std::vector<cv::KeyPoint> all = placed(twelveSprings(), moved, 1.0f);
    // Eight of the twelve model keypoints, each with a perfect descriptor: the match fails on
    // their number alone.
    features->keypoints.assign(all.begin(), all.begin() + 8);
    box = cv::Rect(1, 1, 1, 1);
    tracker.globalmatch(flat, box);
    EXPECT_EQ(box, cv::Rect());
    EXPECT_FALSE(tracker.getFeatureStatus());
    EXPECT_EQ(tracker.getScale(), 0.0f);
    // A failed match also clears the active points, so the next call does not start from old
    // positions.
    EXPECT_TRUE(tracker.getActivePts().empty());

    features->keypoints.assign(all.begin(), all.begin() + 9);
    tracker.globalmatch(flat, box);
    EXPECT_TRUE(tracker.getFeatureStatus());
    EXPECT_EQ(tracker.getActivePts().size(), 9u);
    EXPECT_FLOAT_EQ(tracker.getScale(), 1.0f);
    // The nine keypoints average to about (-3.3, -6.7) from the centre, so their mean would be
    // wrong. Each one votes for the centre through its own spring, and these votes coincide
    // exactly.
    EXPECT_EQ(tracker.getRotateRect().center, moved);
    EXPECT_EQ(box, cv::RotatedRect(moved, cv::Size2f(80, 60), 0).boundingRect());
}

TEST_F(ScriptedTrackerTest, AClusteringThatFailsIsAFailedMatchNotAnException) {
    // The eleven good matches would be enough for globalmatch by themselves, yet one NaN vote
    // makes findConsensus throw nan_error for the whole set. The tracker has to catch that and
    // treat the step as a loss, in globalmatch and in processFrame alike.
    captureTwelve();
    // Eleven good matches and one keypoint at a NaN position: its vote cannot be clustered.
    std::vector<cv::KeyPoint> detected = placed(twelveSprings(), centre + cv::Point2f(30, 20), 1.0f);
    detected[10].pt = cv::Point2f(kNaN, kNaN);

    features->keypoints.clear();
    cv::Rect box(1, 1, 1, 1);
    tracker.processFrame(flat, box);  // nothing found: lost
    features->keypoints = detected;
    ASSERT_NO_THROW(tracker.globalmatch(flat, box));
    EXPECT_EQ(box, cv::Rect());
    EXPECT_FALSE(tracker.getFeatureStatus());

    cv::RotatedRect rotatedBox(cv::Point2f(5, 5), cv::Size2f(5, 5), 5);
    ASSERT_NO_THROW(tracker.globalmatch(flat, rotatedBox));
    EXPECT_EQ(rotatedBox.size, cv::Size2f(0, 0));

    captureTwelve();
    features->keypoints = detected;
    ASSERT_NO_THROW(tracker.processFrame(flat, box));
    EXPECT_FALSE(tracker.getFeatureStatus());
    EXPECT_EQ(box, cv::Rect());
}

// The ratio test compares the nearest model row with the second nearest. A model of one row has no
// second, so even these queries, identical to that row, are not accepted.
TEST_F(ScriptedTrackerTest, AModelOfOneDescriptorMatchesNothing) {
    features->keypoints = {keypointAt(centre, 0)};
    cv::Rect box = modelBox;
    tracker.init(flat, box);
    ASSERT_EQ(tracker.m_modelDescriptors.rows, 1);

    std::vector<cv::KeyPoint> query(3, keypointAt(centre, 0));
    cv::Mat descriptors;
    features->compute(flat, query, descriptors);
    std::vector<cv::Point2f> points;
    std::vector<int> classes;
    tracker.UpdateTrackedPts(query, descriptors, points, classes);
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(classes.empty());
}

// A 32-byte descriptor with the given bits set.
cv::Mat descriptorWithBits(int from, int count) {
    cv::Mat row = cv::Mat::zeros(1, 32, CV_8U);
    // Bits fill each byte from its lowest: from 128 with a count of 20 sets bytes 16 and 17 and
    // the lower half of byte 18. from + count must not exceed 256, the width of the row.
    for (int bit = from; bit < from + count; ++bit) row.at<uchar>(bit / 8) |= static_cast<uchar>(1 << (bit % 8));
    return row;
}

TEST(FeatureTracker, RatioTestKeepsAMatchUpToExactlyTheRatioOfTheDistances) {
    // Hamming distances are whole numbers, so the nearest can be exactly 0.85 of the second.
    const struct {
        int nearest, second;
        bool kept;
    } cases[] = {{16, 20, true}, {17, 20, true}, {18, 20, false}, {34, 40, true}, {35, 40, false}};
    // The limit itself still passes: 17 / 20 and 34 / 40 are both 0.85 and kept, while 18 / 20 =
    // 0.9 and 35 / 40 = 0.875 are dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nearest << " against " << c.second);
        ProbeTracker tracker;
        tracker.m_descriptorMatcher = cv::BFMatcher::create(cv::NORM_HAMMING);
        // The query differs from model row 0 in `nearest` bits and from row 1 in `second` bits.
        const cv::Mat query = descriptorWithBits(0, c.nearest);
        cv::Mat model;
        // Row 0 is all zeros, so its distance is the number of bits in the query. Row 1 repeats
        // the query and adds bits from 128 on; nearest is at most 35, so the two groups do not
        // overlap and the distance is exactly second.
        cv::vconcat(cv::Mat::zeros(1, 32, CV_8U), query | descriptorWithBits(128, c.second), model);
        tracker.m_modelDescriptors = model;
        tracker.m_modelPoints = {{0, 0}, {10, 0}};
        // Deliberately not the row numbers 0 and 1, so the test sees whether the returned class is
        // looked up here.
        tracker.m_modelClasses = {4, 9};

        const std::vector<cv::KeyPoint> keypoints{keypointAt({50, 60}, 0)};
        std::vector<cv::Point2f> points;
        std::vector<int> classes;
        tracker.UpdateTrackedPts(keypoints, query, points, classes);
        // The position returned is that of the query keypoint in the current frame, not that of
        // the matched model point.
        const std::vector<cv::Point2f> keptPoint{{50, 60}};
        EXPECT_EQ(points, c.kept ? keptPoint : std::vector<cv::Point2f>());
        EXPECT_EQ(classes, c.kept ? std::vector<int>(1, 4) : std::vector<int>());
    }
}

TEST(FeatureTracker, EveryOperationIsSafeWithEmptyHandles) {
    const GeneratedSequence seq = stillTarget();
    cv::Mat frame = seq.frames[0];
    cv::Rect box = seq.truthRect(0);
    ProbeTracker tracker;
    tracker.init(frame, box);
    ASSERT_FALSE(tracker.m_modelPoints.empty());

    tracker.m_detector.reset();
    tracker.m_descriptorExtractor.reset();
    tracker.m_descriptorMatcher.reset();
    cv::Mat blank(frame.size(), CV_8UC1, cv::Scalar(60));
    cv::Rect out;
    EXPECT_EQ(tracker.processFrame(blank, out), 0.0f);
    EXPECT_EQ(out, cv::Rect());
    out = cv::Rect(1, 1, 1, 1);
    // This is the frame the model was captured from, so the failure comes from the empty handles
    // and not from the picture.
    tracker.globalmatch(frame, out);
    EXPECT_EQ(out, cv::Rect());
    EXPECT_FALSE(tracker.getFeatureStatus());

    // Here init leaves no model at all, whereas update after an empty capture falls back on the
    // first one.
    tracker.init(frame, box);  // captures nothing now
    EXPECT_TRUE(tracker.m_modelPoints.empty());
    EXPECT_EQ(tracker.processFrame(frame, out), 0.0f);
}

// Frames and boxes a caller might hand over by mistake: each gets a defined answer, and a
// held target always comes with a finite, non-empty box.
TEST(FeatureTracker, BadFramesAndBoxesGetADefinedAnswer) {
    const GeneratedSequence seq = stillTarget();
    cv::Mat colour;
    cv::cvtColor(seq.frames[0], colour, cv::COLOR_GRAY2BGR);
    cv::Mat half;
    cv::resize(seq.frames[0], half, cv::Size(), 0.5, 0.5);
    struct FrameCase {
        const char* name;
        cv::Mat frame;
        // True demands a loss. False accepts either outcome, as long as status, box and scale
        // agree with each other.
        bool lost;
    };
    const std::vector<FrameCase> frames = {
        {"empty", cv::Mat(), true},
        {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(7)), true},
        {"thin strip", cv::Mat(1, 300, CV_8UC1, cv::Scalar(7)), true},
        {"flat", cv::Mat(240, 320, CV_8UC1, cv::Scalar(7)), true},
        {"colour copy of the frame", colour, false},
        {"other size", half, false},
    };
    for (const FrameCase& c : frames) {
        for (bool rotated : {false, true}) {
            CFeatureTracker tracker(FT_Type(2));
            cv::Mat first = seq.frames[0];
            cv::Rect box = seq.truthRect(0);
            tracker.init(first, box);
            cv::Mat frame = c.frame;
            cv::RotatedRect rotatedBox;
            ASSERT_NO_THROW(rotated ? tracker.processFrame(frame, rotatedBox) : tracker.processFrame(frame, box)) << c.name;
            if (rotated) box = rotatedBox.boundingRect();
            if (c.lost) {
                EXPECT_FALSE(tracker.getFeatureStatus()) << c.name;
            }
            if (tracker.getFeatureStatus()) {
                EXPECT_GT(box.area(), 0) << c.name;
                EXPECT_TRUE(std::isfinite(tracker.getScale())) << c.name;
            } else {
                EXPECT_EQ(tracker.getScale(), 0.0f) << c.name;
            }
            // Called whether or not the step above held the target, so relocation meets the same
            // frames from both states.
            ASSERT_NO_THROW(tracker.globalmatch(frame, box)) << c.name;
        }
    }

    // One box wholly outside the frame, one without area, one with negative sizes, and one
    // reaching past the right and bottom edges of the 320x240 frame.
    const std::vector<cv::Rect> boxes = {{-300, -300, 50, 50}, {100, 100, 0, 0}, {150, 120, -40, -40}, {300, 200, 80, 80}};
    for (const cv::Rect& given : boxes) {
        CFeatureTracker tracker(FT_Type(2));
        cv::Mat first = seq.frames[0];
        cv::Rect box = given;
        ASSERT_NO_THROW(tracker.init(first, box)) << given;
        cv::Mat next = seq.frames[0];
        ASSERT_NO_THROW(tracker.processFrame(next, box)) << given;
        // Covers the first three boxes; for the first, -300 + 50 is still left of the frame. The
        // last one is partly inside, so it may or may not yield a model, and only the empty box
        // after a loss is checked.
        const bool nothingToCapture = given.width <= 0 || given.x + given.width <= 0;
        if (nothingToCapture) {
            EXPECT_FALSE(tracker.getFeatureStatus()) << given;
        }
        if (!tracker.getFeatureStatus()) {
            EXPECT_EQ(box, cv::Rect()) << given;
        }
    }
}

// ---- End to end ---------------------------------------------------------------------------

struct TrackedRun {
    double meanOverlap = 0;
    // Scale after the last frame, relative to the first; 0 if that frame was a loss.
    float lastScale = 0;
    float lastRotation = 0;
};

// Runs the tracker as the facade does: processFrame while held, globalmatch while lost.
TrackedRun follow(const GeneratedSequence& seq, bool rotated) {
    CFeatureTracker tracker(FT_Type(2));
    cv::Mat first = seq.frames[0];
    cv::Rect box = seq.truthRect(0);
    tracker.init(first, box);
    std::vector<cv::Rect2f> boxes, truth;
    // Frame 0 was used by init, so scoring starts at frame 1, and boxes and truth stay in step.
    for (size_t f = 1; f < seq.frames.size(); ++f) {
        cv::Mat frame = seq.frames[f];
        if (rotated) {
            cv::RotatedRect rotatedBox;
            // The status left by the previous frame picks the call, so a relocated target goes
            // back to frame-by-frame tracking on the next frame.
            if (tracker.getFeatureStatus()) {
                tracker.processFrame(frame, rotatedBox);
            } else {
                tracker.globalmatch(frame, rotatedBox);
            }
            // Compare the unrotated box with the truth, which is the unrotated target.
            box = cv::RotatedRect(rotatedBox.center, rotatedBox.size, 0).boundingRect();
            // boundingRect of a rotated box of size zero still covers a pixel, so a loss has to be
            // made empty by hand.
            if (rotatedBox.size.area() <= 0) box = cv::Rect();
        } else if (tracker.getFeatureStatus()) {
            tracker.processFrame(frame, box);
        } else {
            tracker.globalmatch(frame, box);
        }
        boxes.push_back(box);
        truth.push_back(seq.truth[f]);
    }
    return {zorvi_test::meanOverlap(boxes, truth), tracker.getScale(), tracker.getRotate()};
}

const cv::Size kFrame(320, 240);
const int kFrames = 60;
const cv::Size2f kTarget(80, 80);

TEST(FeatureTrackerEndToEnd, FollowsATranslatingTarget) {
    const TrackedRun run = follow(texturedSequence(kFrame, kFrames, zorvi_test::translationPath(kFrame, kFrames, kTarget)), false);
    EXPECT_GT(run.meanOverlap, 0.85);  // measured 0.95
    EXPECT_NEAR(run.lastScale, 1.0f, 0.05f);
}

TEST(FeatureTrackerEndToEnd, ScaleEstimateFollowsTheTargetsSize) {
    // The 80-pixel target grows to 128 here and shrinks to 48 below. Both factors, 1.6 and 0.6,
    // lie well inside the range of scales that processFrame holds.
    const TrackedRun growing = follow(texturedSequence(kFrame, kFrames, zorvi_test::scalingPath(kFrame, kFrames, kTarget, 1.6f)), false);
    EXPECT_GT(growing.meanOverlap, 0.85);  // measured 0.96
    EXPECT_GT(growing.lastScale, 1.4f);    // measured 1.54

    const TrackedRun shrinking = follow(texturedSequence(kFrame, kFrames, zorvi_test::scalingPath(kFrame, kFrames, kTarget, 0.6f)), false);
    EXPECT_GT(shrinking.meanOverlap, 0.75);  // measured 0.84
    EXPECT_LT(shrinking.lastScale, 0.8f);    // measured 0.69
}

TEST(FeatureTrackerEndToEnd, RotationEstimateFollowsAnInPlaneTurn) {
    // The sequence turns the target 40 degrees counter-clockwise on screen, which with y
    // pointing down is a negative turn in image coordinates.
    const TrackedRun run = follow(texturedSequence(kFrame, kFrames, zorvi_test::rotationPath(kFrame, kFrames, kTarget, 40.0f)), true);
    EXPECT_GT(run.meanOverlap, 0.65);  // measured 0.77
    // 40 degrees is about 0.698 radians, and the tolerance of 0.1 is a little under 6 degrees.
    EXPECT_NEAR(run.lastRotation, -40.0f * CV_PI / 180, 0.1);  // measured -0.70
}

TEST(FeatureTrackerEndToEnd, RelocatesTheTargetAfterItWasHidden) {
    SequenceSpec spec;
    spec.frameSize = kFrame;
    spec.frameCount = kFrames;
    spec.path = zorvi_test::translationPath(kFrame, kFrames, kTarget);
    spec.gray = true;
    spec.hiddenFrom = 20;
    spec.hiddenTo = 30;
    const GeneratedSequence seq = zorvi_test::generateSequence(spec);
    // The loop is written out here because follow does not report the status of each frame.
    CFeatureTracker tracker(FT_Type(2));
    cv::Mat first = seq.frames[0];
    cv::Rect box = seq.truthRect(0);
    tracker.init(first, box);

    std::vector<cv::Rect2f> afterwards, truth;
    bool lostWhileHidden = false;
    for (size_t f = 1; f < seq.frames.size(); ++f) {
        cv::Mat frame = seq.frames[f];
        if (tracker.getFeatureStatus()) {
            tracker.processFrame(frame, box);
        } else {
            tracker.globalmatch(frame, box);
        }
        // One hidden frame that ends in a loss is enough; the tracker need not notice on the
        // first.
        if (!seq.visible[f]) lostWhileHidden |= !tracker.getFeatureStatus();
        // Scoring starts two frames after hiddenTo, which leaves globalmatch a little time to find
        // the target again.
        if (f >= 32) {
            afterwards.push_back(box);
            truth.push_back(seq.truth[f]);
        }
    }
    EXPECT_TRUE(lostWhileHidden);
    EXPECT_GT(zorvi_test::meanOverlap(afterwards, truth), 0.75);  // measured 0.88
}

}  // namespace
