/*
 * Follows a target as a set of labelled keypoints and turns their layout into a centre, a scale
 * and, on request, a rotation. A capture through init or update must come first, since tracking
 * and re-detection read the model's springs and pair matrices through the class labels.
 * processFrame goes from optical flow to motion estimate to vote clustering, and searches the
 * whole frame only when flow keeps too few points; globalmatch starts from that search directly.
 * The active points and m_prevFrame belong together: code that places or accepts points also
 * stores the frame they lie in.
 */
#include "auxiliary/FeatureTracker.h"

#include "auxiliary/common.h"
#include "auxiliary/fastcluster.h"
#include "auxiliary/haar_detector_common.h"
#include "toolkit/recttools.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr size_t kMaxModelKeypoints = 32;
// A target held by this many active points or fewer is lost; fewer tracked points than this
// send the tracker to whole-frame re-detection; re-detection needs more matches than this.
constexpr size_t kMinPoints = 8;
// These limits are exclusive and relative to the captured model, not to the previous frame: a
// model box 100 pixels wide is followed while its estimated width stays between 25 and 250. They
// apply to tracking without rotation; with rotation only kMinRotatedScale is tested, and there is
// no upper limit.
constexpr float kMinScale = 0.25f;
constexpr float kMaxScale = 2.5f;
constexpr float kMinRotatedScale = 0.2f;
// No keypoint patch fits in a smaller frame (ORB's is 31 pixels wide, and ORB fails outright
// on frames one pixel thin), so such frames are not searched.
constexpr int kMinDetectionSide = 32;

// Pyramidal Lucas-Kanade. A point tracked forwards and then back again must land within
// kMaxForwardBackwardError pixels of where it started: points that slid along an edge or
// onto the background fail the return trip.
const cv::Size kFlowWindow(15, 15);
// OpenCV counts pyramid levels from 0, so 3 means the full-size image plus three halvings, the
// coarsest at one eighth of the size.
constexpr int kFlowLevels = 3;
constexpr float kMaxForwardBackwardError = 2.0f;

bool isFinite(const cv::Point2f& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Detection in model capture looks only inside the box (clipped to the frame).
cv::Mat boxMask(const cv::Size& frameSize, const cv::Rect& box) {
    // The mask starts all zero, so a box without area or wholly outside the frame leaves nowhere
    // to detect, and update then takes its path for a capture without keypoints.
    cv::Mat mask = cv::Mat::zeros(frameSize, CV_8UC1);
    if (box.width > 0 && box.height > 0) {
        const cv::Rect inside = box & cv::Rect(cv::Point(0, 0), frameSize);
        if (!inside.empty()) mask(inside).setTo(255);
    }
    return mask;
}

// The kMaxModelKeypoints keypoints nearest the centre, in the order of a slot list: the first
// ones fill the slots, and every later keypoint strictly nearer than the farthest slot's
// replaces it. Fewer keypoints: all of them in detection order.
std::vector<cv::KeyPoint> nearestKeypoints(const std::vector<cv::KeyPoint>& keypoints, const cv::Point2f& centre) {
    if (keypoints.size() <= kMaxModelKeypoints) return keypoints;

    const auto distanceTo = [&centre](const cv::KeyPoint& k) {
        const double dx = static_cast<double>(k.pt.x) - centre.x;
        const double dy = static_cast<double>(k.pt.y) - centre.y;
        return static_cast<float>(std::sqrt(dx * dx + dy * dy));
    };
    std::vector<cv::KeyPoint> slots(keypoints.begin(), keypoints.begin() + kMaxModelKeypoints);
    std::vector<float> distances(kMaxModelKeypoints);
    std::transform(slots.begin(), slots.end(), distances.begin(), distanceTo);
    const auto farthestSlot = [&distances]() {
        return static_cast<size_t>(std::max_element(distances.begin(), distances.end()) - distances.begin());
    };

    // The farthest slot is looked up again only after a replacement, the one event that can change
    // it. If that slot lies at distance 20, a keypoint at 12 takes its place and one at exactly 20
    // is passed over.
    size_t farthest = farthestSlot();
    for (size_t k = kMaxModelKeypoints; k < keypoints.size(); ++k) {
        const float d = distanceTo(keypoints[k]);
        if (d < distances[farthest]) {
            slots[farthest] = keypoints[k];
            distances[farthest] = d;
            farthest = farthestSlot();
        }
    }
    return slots;
}

// Turns back a direction difference that went more than half a turn round.
float wrapAngle(float angle) {
    // The caller passes the difference of two atan2 results, which is at most one full turn either
    // way, so a single correction is enough. Directions 3.0 and -3.0 differ by 6.0, which becomes
    // 6.0 - 6.283 = -0.283.
    const double a = angle;
    if (std::fabs(a) <= CV_PI) return angle;
    return static_cast<float>(a >= 0 ? a - 2 * CV_PI : a + 2 * CV_PI);
}

}  // namespace

// Detector and extractor share one ORB object. ORB descriptors are bit strings, hence the Hamming
// norm; another extractor placed in the protected handle needs a matcher with a norm that suits
// its descriptors.
CFeatureTracker::CFeatureTracker(FT_Type type)
    : m_detector(cv::ORB::create()),
      m_descriptorExtractor(m_detector),
      m_descriptorMatcher(cv::BFMatcher::create(cv::NORM_HAMMING)),
      m_modelSize(0.0f, 0.0f),
      m_rotatedRect(cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f),
      m_matchRatio(0.85f),
      m_clusterCutoff(20.0f),
      m_scale(1.0f),
      m_rotation(0.0f),
      m_centre(0.0f, 0.0f),
      m_modelCentre(0.0f, 0.0f),
      m_type(type),
      m_featureStatus(false) {}

CFeatureTracker::~CFeatureTracker() = default;

void CFeatureTracker::init(cv::Mat& frame, cv::Rect& box) {
    // The history lists share one index, so they are cleared together. This must precede update,
    // which would otherwise bring back a model of the earlier target when the new box yields no
    // keypoints.
    m_historyDescriptors.clear();
    m_historySizes.clear();
    m_historyKeypoints.clear();
    m_historyPoints.clear();
    m_historyClasses.clear();
    m_historySprings.clear();
    m_historyDistances.clear();
    m_historyAngles.clear();

    update(frame, box);

    m_scale = 1.0f;
    m_rotation = 0.0f;
    m_featureStatus = true;
}

void CFeatureTracker::update(cv::Mat& frame, cv::Rect& box) {
    m_activePoints.clear();
    m_activeClasses.clear();

    m_modelSize = cv::Size2f(static_cast<float>(box.width), static_cast<float>(box.height));
    m_modelCentre = cv::Point2f(box.x + 0.5f * box.width, box.y + 0.5f * box.height);
    m_rotatedRect = cv::RotatedRect(m_modelCentre, m_modelSize, 0.0f);

    std::vector<cv::KeyPoint> detected = detect(frame, boxMask(frame.size(), box));
    m_modelKeypoints = nearestKeypoints(detected, m_modelCentre);
    // Everything below is built from the keypoints the extractor kept, so that descriptor
    // rows, points, classes, springs and the pair matrices stay aligned.
    m_modelDescriptors = describe(frame, m_modelKeypoints);

    cv::KeyPoint::convert(m_modelKeypoints, m_modelPoints);
    m_modelClasses.resize(m_modelPoints.size());
    // Class i is also row i of the descriptors, springs and pair matrices, which is why a label
    // can be used directly as an index later.
    for (size_t i = 0; i < m_modelClasses.size(); ++i) m_modelClasses[i] = static_cast<int>(i);
    m_springs.resize(m_modelPoints.size());
    for (size_t i = 0; i < m_springs.size(); ++i) m_springs[i] = m_modelPoints[i] - m_modelCentre;
    buildPairMatrices();

    if (!m_modelPoints.empty()) {
        appendModelToHistory();
    } else if (!m_historyDescriptors.empty()) {
        restoreFirstModel();
    }
    m_activeClasses = m_modelClasses;
    m_activePoints = m_modelPoints;
    // The active points lie in this frame now, so the next step tracks them from here.
    frame.copyTo(m_prevFrame);
}

// All springs are measured from the same centre, so their differences equal the differences of the
// keypoints. Springs (10, 0) and (-20, 40) give a distance of 30 + 40 = 70 in both cells of the
// pair, but the two directions are half a turn apart, so a lookup in m_modelAngles must keep the
// order of its classes.
void CFeatureTracker::buildPairMatrices() {
    const int n = static_cast<int>(m_springs.size());
    // Fresh buffers: earlier history entries keep theirs.
    m_modelDistances = cv::Mat(n, n, CV_32F);
    m_modelAngles = cv::Mat(n, n, CV_32F);
    for (int I = 0; I < n; ++I) {
        float* distanceRow = m_modelDistances.ptr<float>(I);
        float* angleRow = m_modelAngles.ptr<float>(I);
        for (int i = 0; i < n; ++i) {
            const cv::Point2f delta = m_springs[I] - m_springs[i];
            distanceRow[i] = std::fabs(delta.x) + std::fabs(delta.y);
            angleRow[i] = std::atan2(delta.y, delta.x);
        }
    }
}

// Called only for a model with keypoints, so the front entry can always be restored. Copying a
// cv::Mat shares its data: the live model and the newest entry use the same buffers until the next
// capture assigns new ones, and writing into them in place would change the history.
void CFeatureTracker::appendModelToHistory() {
    m_historyDescriptors.push_back(m_modelDescriptors);
    m_historySizes.push_back(m_modelSize);
    m_historyKeypoints.push_back(m_modelKeypoints);
    m_historyPoints.push_back(m_modelPoints);
    m_historyClasses.push_back(m_modelClasses);
    m_historySprings.push_back(m_springs);
    m_historyDistances.push_back(m_modelDistances);
    m_historyAngles.push_back(m_modelAngles);
}

// The first model comes back placed at the new box: its keypoints sit at the new centre plus
// their springs, so that points, springs and centre agree for tracking and for reset.
void CFeatureTracker::restoreFirstModel() {
    m_modelDescriptors = m_historyDescriptors.front().clone();
    m_modelDistances = m_historyDistances.front().clone();
    m_modelAngles = m_historyAngles.front().clone();
    m_modelSize = m_historySizes.front();
    m_modelKeypoints = m_historyKeypoints.front();
    m_modelClasses = m_historyClasses.front();
    m_springs = m_historySprings.front();
    // The stored positions belong to an older frame and are not reused. A spring of (-5, 8) at a
    // new centre of (200, 100) puts the point at (195, 108).
    m_modelPoints.resize(m_springs.size());
    for (size_t i = 0; i < m_springs.size(); ++i) {
        m_modelPoints[i] = m_modelCentre + m_springs[i];
        m_modelKeypoints[i].pt = m_modelPoints[i];
    }
}

// Shifts the points of the model rather than the current active ones, so repeated resets do not
// add up and points dropped during tracking come back.
void CFeatureTracker::reset(cv::Mat& frame, cv::Rect& box) {
    m_activeClasses = m_modelClasses;
    m_activePoints = m_modelPoints;

    HaarDetector::clampIntoFrame(frame, box);
    // Computed after the clamp, so it follows the box's final place. A model centre of (100, 80)
    // and a box centre of (130, 90) move each point by (30, 10).
    const cv::Point2f shift(box.x + 0.5f * box.width - m_modelCentre.x, box.y + 0.5f * box.height - m_modelCentre.y);
    for (cv::Point2f& p : m_activePoints) p += shift;
    m_featureStatus = true;
    // The points were placed in this frame, so the next step tracks them from here.
    frame.copyTo(m_prevFrame);
}

float CFeatureTracker::processFrame(cv::Mat& frame, cv::Rect& box) {
    box = trackFrame(frame, false) ? m_rotatedRect.boundingRect() : cv::Rect();
    return static_cast<float>(m_activePoints.size());
}

float CFeatureTracker::processFrame(cv::Mat& frame, cv::RotatedRect& box) {
    trackFrame(frame, true);
    box = m_rotatedRect;  // all zero after a loss
    return static_cast<float>(m_activePoints.size());
}

// Holding the target takes enough active points at the start, an accepted scale and a consensus.
// The first test looks at the result of the previous step, so a consensus that leaves 8 points or
// fewer still reports its box, and the loss comes with the next call.
bool CFeatureTracker::trackFrame(cv::Mat& frame, bool withRotation) {
    bool held = false;
    if (m_activePoints.size() > kMinPoints) {
        std::vector<cv::Point2f> points;
        std::vector<int> classes;
        trackActivePoints(frame, points, classes);
        // With 7 survivors the search runs, with 8 it does not. Matches are appended to the
        // survivors, so a class may occur more than once; the pair estimate skips pairs of equal
        // class, while the clustering counts each entry as a vote of its own.
        if (points.size() < kMinPoints) {
            std::vector<cv::KeyPoint> keypoints = detect(frame, cv::noArray());
            const cv::Mat descriptors = describe(frame, keypoints);
            UpdateTrackedPts(keypoints, descriptors, points, classes);
        }

        estimateMotion(points, classes, withRotation);
        const bool scaleAccepted =
            withRotation ? m_scale > kMinRotatedScale : (kMinScale < m_scale && m_scale < kMaxScale);
        held = scaleAccepted && holdConsensus(points, classes, withRotation ? m_rotation : 0.0f);
    }
    if (!held) {
        m_activePoints.clear();
        m_activeClasses.clear();
        m_featureStatus = false;
        declareLost();
    }
    // Stored last, because the flow step above still needs the earlier frame.
    frame.copyTo(m_prevFrame);
    return held;
}

void CFeatureTracker::trackActivePoints(const cv::Mat& frame, std::vector<cv::Point2f>& points,
                                        std::vector<int>& classes) const {
    points.clear();
    classes.clear();
    // Flow needs two images of equal size. Returning no points sends trackFrame to the whole-frame
    // search, so a change of frame size does not by itself lose the target.
    if (frame.empty() || m_prevFrame.size() != frame.size()) return;

    const cv::Mat previous = RectTools::grayOf(m_prevFrame);
    const cv::Mat current = RectTools::grayOf(frame);
    std::vector<cv::Mat> previousPyramid, currentPyramid;
    cv::buildOpticalFlowPyramid(previous, previousPyramid, kFlowWindow, kFlowLevels);
    cv::buildOpticalFlowPyramid(current, currentPyramid, kFlowWindow, kFlowLevels);

    std::vector<cv::Point2f> forward, backward;
    std::vector<uchar> forwardFound, backwardFound;
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(previousPyramid, currentPyramid, m_activePoints, forward, forwardFound, errors,
                             kFlowWindow, kFlowLevels);
    cv::calcOpticalFlowPyrLK(currentPyramid, previousPyramid, forward, backward, backwardFound, errors,
                             kFlowWindow, kFlowLevels);

    const cv::Rect2f inside(0.0f, 0.0f, static_cast<float>(frame.cols), static_cast<float>(frame.rows));
    for (size_t i = 0; i < m_activePoints.size(); ++i) {
        // A point that starts at (50, 50) and returns to (51, 51) is off by 1.41 and stays; one
        // that returns to (52, 50) is off by exactly 2 and is dropped. Point and class are copied
        // together to keep the two lists aligned.
        const bool kept = forwardFound[i] && backwardFound[i] && isFinite(forward[i]) && inside.contains(forward[i]) &&
                          cv::norm(backward[i] - m_activePoints[i]) < kMaxForwardBackwardError;
        if (kept) {
            points.push_back(forward[i]);
            classes.push_back(m_activeClasses[i]);
        }
    }
}

std::vector<cv::KeyPoint> CFeatureTracker::detect(const cv::Mat& frame, cv::InputArray mask) const {
    std::vector<cv::KeyPoint> keypoints;
    if (m_detector && std::min(frame.rows, frame.cols) >= kMinDetectionSide) m_detector->detect(frame, keypoints, mask);
    return keypoints;
}

// The extractor may remove keypoints it cannot describe, such as those too near the frame edge,
// and it edits the list in place. Callers must therefore go on with the list as it stands after
// this call.
cv::Mat CFeatureTracker::describe(const cv::Mat& frame, std::vector<cv::KeyPoint>& keypoints) const {
    cv::Mat descriptors;  // always a fresh buffer, never one a history entry still holds
    if (m_descriptorExtractor && !frame.empty() && !keypoints.empty()) {
        m_descriptorExtractor->compute(frame, keypoints, descriptors);
    }
    if (descriptors.rows != static_cast<int>(keypoints.size())) {
        // No extractor, or one whose rows cannot be paired with the keypoints it returned.
        keypoints.clear();
        descriptors.release();
    }
    return descriptors;
}

// Replaces the active points, status and rectangle only once a usable result exists. m_centre is
// the exception: findConsensus writes it directly, and without points it becomes NaN even though
// the call fails.
bool CFeatureTracker::holdConsensus(const std::vector<cv::Point2f>& points, const std::vector<int>& classes,
                                    float rotation) {
    std::vector<cv::Point2f> inlierPoints;
    std::vector<int> inlierClasses;
    try {
        findConsensus(points, classes, m_scale, rotation, m_centre, inlierPoints, inlierClasses);
    } catch (const nan_error&) {
        return false;  // the votes could not be clustered: no consensus, no match
    }
    if (inlierPoints.empty() || !isFinite(m_centre) || !std::isfinite(m_scale)) return false;

    m_activePoints = std::move(inlierPoints);
    m_activeClasses = std::move(inlierClasses);
    m_featureStatus = true;
    // cv::RotatedRect takes degrees, so 0.5 radians becomes about 28.6. The size is the model's
    // times the scale, not the last rectangle's, so rounding does not build up from frame to
    // frame.
    const float angleDeg = static_cast<float>(rotation / CV_PI * 180.0);
    m_rotatedRect = cv::RotatedRect(m_centre, m_modelSize * m_scale, angleDeg);
    return true;
}

// Leaves the active lists and the status to the callers, because trackFrame clears the status and
// relocate must not.
void CFeatureTracker::declareLost() {
    m_rotatedRect = cv::RotatedRect(cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f);
    m_scale = 0.0f;
}

void CFeatureTracker::globalmatch(cv::Mat& frame, cv::Rect& box) {
    if (m_modelPoints.empty()) return;
    box = relocate(frame, false) ? m_rotatedRect.boundingRect() : cv::Rect();
}

void CFeatureTracker::globalmatch(cv::Mat& frame, cv::RotatedRect& box) {
    if (m_modelPoints.empty()) return;
    relocate(frame, true);
    box = m_rotatedRect;
}

// Drops the current active points whatever the outcome, so a call on a held target replaces them
// with what the search finds. The scale limits of trackFrame are not applied here. After a failure
// m_prevFrame stays as it was, but with no active points trackFrame does not run flow from it.
bool CFeatureTracker::relocate(cv::Mat& frame, bool withRotation) {
    std::vector<cv::KeyPoint> keypoints = detect(frame, cv::noArray());
    const cv::Mat descriptors = describe(frame, keypoints);
    std::vector<cv::Point2f> points;
    std::vector<int> classes;
    UpdateTrackedPts(keypoints, descriptors, points, classes);

    bool found = false;
    m_activePoints.clear();
    m_activeClasses.clear();
    if (points.size() > kMinPoints) {
        estimateMotion(points, classes, withRotation);
        found = holdConsensus(points, classes, withRotation ? m_rotation : 0.0f);
    }
    if (found) {
        frame.copyTo(m_prevFrame);
    } else {
        declareLost();
    }
    return found;
}

bool CFeatureTracker::getFeatureStatus() const { return m_featureStatus; }

float CFeatureTracker::getScale() const { return m_scale; }

float CFeatureTracker::getRotate() const { return m_rotation; }

cv::RotatedRect& CFeatureTracker::getRotateRect() { return m_rotatedRect; }

std::vector<cv::Point2f>& CFeatureTracker::getActivePts() { return m_activePoints; }

void CFeatureTracker::UpdateTrackedPts(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors,
                                       std::vector<cv::Point2f>& points, std::vector<int>& classes) {
    if (m_modelPoints.empty() || !m_descriptorMatcher || descriptors.empty() || m_modelDescriptors.empty()) return;

    std::vector<std::vector<cv::DMatch>> matches;
    // The frame's descriptors are the queries and the model is the train set, so trainIdx is a
    // model row, and several keypoints may claim the same class.
    m_descriptorMatcher->knnMatch(descriptors, m_modelDescriptors, matches, 2, cv::noArray(), false);
    const size_t queries = std::min(matches.size(), keypoints.size());
    for (size_t i = 0; i < queries; ++i) {
        // A single candidate (a model of one descriptor) cannot pass a ratio test.
        if (matches[i].size() < 2) continue;
        const cv::DMatch& nearest = matches[i][0];
        const cv::DMatch& second = matches[i][1];
        // With a ratio of 0.85 and the second nearest at 50 the limit is 42.5: a nearest distance
        // of 40 is kept, while 45 is too ambiguous and is dropped.
        if (nearest.distance > m_matchRatio * second.distance) continue;
        points.push_back(keypoints[i].pt);
        classes.push_back(m_modelClasses[nearest.trainIdx]);
    }
}

void CFeatureTracker::estimate(const std::vector<cv::Point2f>& points, const std::vector<int>& classes, float& scale) {
    estimatePairs(points, classes, scale, nullptr);
}

void CFeatureTracker::estimate(const std::vector<cv::Point2f>& points, const std::vector<int>& classes, float& scale,
                               float& rotation) {
    estimatePairs(points, classes, scale, &rotation);
}

// Without rotation m_rotation keeps its old value, so callers hand 0 to the consensus instead of
// reading the member.
void CFeatureTracker::estimateMotion(const std::vector<cv::Point2f>& points, const std::vector<int>& classes,
                                     bool withRotation) {
    if (withRotation) {
        estimate(points, classes, m_scale, m_rotation);
    } else {
        estimate(points, classes, m_scale);
    }
}

// Medians keep a few mislabelled points from pulling the result away. Each pair is visited in both
// orders, so one usable pair already gives two ratios; a model distance of 40 and a current one of
// 50 give 1.25 twice. Time and memory grow with the square of the number of points.
void CFeatureTracker::estimatePairs(const std::vector<cv::Point2f>& points, const std::vector<int>& classes,
                                    float& scale, float* rotation) const {
    scale = 1.0f;
    if (rotation) *rotation = 0.0f;

    const size_t n = points.size();
    std::vector<float> ratios, angles;
    for (size_t a = 0; a < n; ++a) {
        for (size_t b = 0; b < n; ++b) {
            if (classes[a] == classes[b]) continue;
            const float modelDistance = m_modelDistances.at<float>(classes[a], classes[b]);
            // Two model keypoints at one spot give no ratio (and no reliable direction).
            if (modelDistance == 0.0f) continue;
            const float dx = points[a].x - points[b].x;
            const float dy = points[a].y - points[b].y;
            ratios.push_back((std::fabs(dy) + std::fabs(dx)) / modelDistance);
            if (rotation) {
                // Both directions run from b to a, as in the matrix cell, so only the turn since
                // the capture remains.
                angles.push_back(wrapAngle(std::atan2(dy, dx) - m_modelAngles.at<float>(classes[a], classes[b])));
            }
        }
    }
    if (ratios.size() >= 2) scale = cmt::median(ratios);
    if (rotation && angles.size() >= 2) *rotation = cmt::median(angles);
}

void CFeatureTracker::findConsensus(const std::vector<cv::Point2f>& points, const std::vector<int>& classes,
                                    float scale, float rotation, cv::Point2f& centre,
                                    std::vector<cv::Point2f>& inlierPoints, std::vector<int>& inlierClasses) {
    const int N = static_cast<int>(points.size());
    if (N == 0) {
        centre.x = centre.y = std::numeric_limits<float>::quiet_NaN();
        return;
    }

    // Votes as two contiguous coordinate arrays, so that the distance loop vectorises.
    std::vector<float> voteX(N), voteY(N);
    for (int i = 0; i < N; ++i) {
        // A point at (130, 90) with spring (20, -10), scale 1.5 and no rotation votes for (130 -
        // 30, 90 + 15) = (100, 105).
        const cv::Point2f vote = points[i] - scale * cmt::rotate(m_springs[classes[i]], rotation);
        voteX[i] = vote.x;
        voteY[i] = vote.y;
    }

    // Holds the upper triangle row by row, the layout the clustering reads: 4 votes give 6 entries
    // in the order 01, 02, 03, 12, 13, 23.
    std::vector<float> distances(static_cast<size_t>(N) * static_cast<size_t>(N - 1) / 2);
    size_t k = 0;
    for (int i = 0; i < N; ++i) {
        const float xi = voteX[i], yi = voteY[i];
        for (int j = i + 1; j < N; ++j) distances[k++] = std::fabs(voteX[j] - xi) + std::fabs(voteY[j] - yi);
    }

    cluster_result result(N - 1);
    MST_linkage_core(N, distances.data(), result);
    std::stable_sort(result.steps.begin(), result.steps.begin() + result.stepCount);

    // Union-find over the points (ids 0 .. N-1) and the clusters the merges create (N ..);
    // a parent of 0 means a root, since no merge ever creates id 0.
    std::vector<int> parent(2 * static_cast<size_t>(N) - 1, 0);
    // N points and at most N - 1 merges need 2N - 1 ids. Ids that no merge uses keep size 1, yet
    // they cannot win below, since point 0 comes first among equals.
    std::vector<int> size(2 * static_cast<size_t>(N) - 1, 1);
    const auto root = [&parent](int id) {
        int r = id;
        while (parent[r] != 0) r = parent[r];
        while (parent[id] != 0) {
            const int up = parent[id];
            parent[id] = r;
            id = up;
        }
        return r;
    };
    int nextId = N;
    for (int s = 0; s < result.stepCount; ++s) {
        const node& step = result.steps[s];
        const int a = root(step.indexA);
        const int b = root(step.indexB);
        // A link of 19.5 joins two clusters under the cutoff of 20, and one of exactly 20 does
        // not. Single linkage chains: votes at x = 0, 15 and 30 on one row form one cluster
        // although the outer two are 30 apart.
        if (step.linkDistance < m_clusterCutoff) {
            parent[a] = parent[b] = nextId;
            size[nextId] = size[a] + size[b];
            ++nextId;
        }
    }

    // A merged cluster is larger than either of its parts, so the maximum is a root and has at
    // least one member. Among equal sizes the lowest id wins; without a single merge that is point
    // 0 alone.
    const int winner = static_cast<int>(std::max_element(size.begin(), size.end()) - size.begin());
    inlierPoints.reserve(inlierPoints.size() + size[winner]);
    inlierClasses.reserve(inlierClasses.size() + size[winner]);
    cv::Point2f sum(0.0f, 0.0f);
    int members = 0;
    for (int i = 0; i < N; ++i) {
        if (root(i) != winner) continue;
        inlierPoints.push_back(points[i]);
        inlierClasses.push_back(classes[i]);
        sum += cv::Point2f(voteX[i], voteY[i]);
        ++members;
    }
    centre = sum / static_cast<float>(members);
}
