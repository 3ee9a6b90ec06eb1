/*
 * Follows a coloured object by mean shift on colour histograms. init_tracker learns one histogram
 * of the box and one of the ring around it, plus a reference size and background share; track
 * moves the box through later frames and leaves those histograms unchanged. Each mean-shift run
 * calls sumWindow repeatedly, which weighs a window's pixels by how much their colour speaks for
 * the target against the ring, and turns the sums into a shift and a scale. A large scale change
 * is tested by a run back on the previous frame's planes. track therefore needs an earlier
 * init_tracker with a frame of the same size.
 */
#include "auxiliary/colotracker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// 16 bins for each of three channels make 16 * 16 * 16 = 4096 colour bins, the length of every
// per-bin table in the scratch buffers.
constexpr int kBinsPerChannel = 16;
constexpr int kValueRange = 256;
constexpr int kBinCount = kBinsPerChannel * kBinsPerChannel * kBinsPerChannel;

// Epanechnikov profile with pi taken as 3.14: value g * (1 - d) and slope g inside d <= 1.
constexpr double kKernel = 2.0 / 3.14;
// The foreground kernel's semi-axes exceed the half box by this factor plus one pixel, so that
// almost every pixel of the box gets a positive weight.
constexpr double kKernelStretch = 1.4142;

constexpr int kMaxIterations = 15;
constexpr double kBaseMargin = 5.0;
constexpr double kConvergedShift2 = 0.1;  // squared shift below which a mean shift stops

constexpr double kRatioCorrectionLimit = 0.05;
constexpr double kScaleCorrectionLimit = 0.1;
constexpr double kMinBackgroundRatio = 0.1;
constexpr double kMaxBackgroundRatio = 0.5;

// |ln s| above which a forward scale change is checked on the previous frame, and |ln(s * sb)|
// above which that check counts as a contradiction.
constexpr double kBackwardCheckLogScale = 0.05;
constexpr double kContradictionLogScale = 0.1;

// Truncation toward zero that stays defined for NaN and for values beyond the int range.
int truncatedToInt(double v) {
    // Both range comparisons are false for NaN, so without this test a NaN would reach the cast,
    // which is undefined.
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

double limitedTo(double value, double limit) {
    // A NaN fails this comparison and is returned unchanged. In the mean-shift loops that happens
    // to the ratio correction when no target colour lies in the window; the support sum is then
    // zero too, so the run leaves the iteration before the value reaches the scale.
    if (std::fabs(value) > limit) return value > 0.0 ? limit : -limit;
    return value;
}

bool isPositiveNumber(double v) {
    return std::isfinite(v) && v > 0.0;
}

}  // namespace

// The colours and weights of a box's pixels, as the histogram takes them.
struct ColorTracker::PixelLists {
    std::vector<int> c0, c1, c2;
    std::vector<double> weights;

    // The four lists must stay equally long, since entry i of each describes the same pixel.
    // Shrinking a vector keeps its capacity, so later windows of similar size need no new
    // allocation.
    void resize(size_t count) {
        c0.resize(count);
        c1.resize(count);
        c2.resize(count);
        weights.resize(count);
    }
};

// Buffers one mean-shift run reuses across its iterations.
struct ColorTracker::MeanShiftScratch {
    PixelLists pixels;
    Histogram candidate{kBinsPerChannel, kValueRange};
    // Per colour bin: the pixel weight, whether the background dominates the bin, and the
    // candidate and target bins themselves.
    std::vector<double> weight = std::vector<double>(kBinCount);
    std::vector<unsigned char> backgroundDominated = std::vector<unsigned char>(kBinCount);
    std::vector<double> candidateBin = std::vector<double>(kBinCount);
    std::vector<double> targetBin = std::vector<double>(kBinCount);
    // Per column of the window: the squared offsets from the centre, over the ellipse's
    // semi-axis and over the half width.
    std::vector<double> ellipseX, radiusX;
    // Every channel value's share of the bin index: the index is B*B*t(c0) + B*t(c1) + t(c2),
    // so the three shares add up to binIndex(c0, c1, c2).
    int indexShare[3][kValueRange];

    MeanShiftScratch() {
        for (int v = 0; v < kValueRange; ++v) {
            // With the other channels at 0 only one term of the index remains. If the three
            // channels fall into bins 12, 3 and 7, the shares are 3072, 48 and 7, and their sum
            // 3127 is the full index.
            indexShare[0][v] = candidate.binIndex(v, 0, 0);
            indexShare[1][v] = candidate.binIndex(0, v, 0);
            indexShare[2][v] = candidate.binIndex(0, 0, v);
        }
    }
};

// Totals over the pixels inside the window's ellipse. The first seven are weighted by kernel slope
// times colour weight: the weight itself, offsets from the centre, kernel height, radius in units
// of the unscaled box, and squared offsets. The last two count unweighted bin values for the
// background share. All zeros mean that nothing supports the target.
struct ColorTracker::WindowSums {
    double sg = 0.0, sx = 0.0, sy = 0.0, sk = 0.0, sr = 0.0, sxx = 0.0, syy = 0.0;
    double backgroundPart = 0.0, targetPart = 0.0;  // Sbp and Sq
};

ColorTracker::ColorTracker()
    : m_lastBox(),
      m_targetHist(kBinsPerChannel, kValueRange),
      m_backgroundHist(kBinsPerChannel, kValueRange),
      m_anchorWidth(0.0),
      m_anchorHeight(0.0),
      m_backgroundRatio(kMinBackgroundRatio),
      m_ratioCorrectionLimit(kRatioCorrectionLimit),
      m_scaleCorrectionLimit(kScaleCorrectionLimit) {}

// Planes alone are not enough: a box that clips to zero width or height leaves the planes
// allocated but an anchor side at 0 or below, and track then refuses to run.
bool ColorTracker::hasModel() const {
    return !m_planes[0].empty() && m_anchorWidth > 0.0 && m_anchorHeight > 0.0;
}

// The planes get their size in init_tracker, so a frame of another size is refused until the
// tracker is initialised again. The type test guarantees three 8-bit channels, which the pixel
// loops read as uchar.
bool ColorTracker::acceptsFrame(const cv::Mat& frame) const {
    return !frame.empty() && frame.dims == 2 && frame.type() == CV_8UC3 && !m_planes[0].empty() &&
           frame.size() == m_planes[0].size();
}

// The planes already have the frame's size and depth, so split writes into their existing buffers.
// A frame that is not accepted leaves the old planes in place.
void ColorTracker::preprocessImage(const cv::Mat& frame) {
    if (!acceptsFrame(frame)) return;
    cv::split(frame, m_planes);
}

// Collects the pixels of a box, corners included, each weighted by a kernel that falls from the
// centre outwards, and puts them into the cleared histogram. The lists are only working storage
// that a caller can reuse.
void ColorTracker::fillForegroundHistogram(const cv::Mat* planes, int x1, int y1, int x2, int y2, Histogram& out,
                                           PixelLists& lists) const {
    out.clear();
    // Both sides must be positive: with two negative sides the product alone would pass.
    if (x2 <= x1 || y2 <= y1) return;

    // Widening before the subtraction keeps extreme corner coordinates from overflowing int.
    const long long halfWidth = (static_cast<long long>(x2) - x1) / 2;
    const long long halfHeight = (static_cast<long long>(y2) - y1) / 2;
    const long long cx = x1 + halfWidth;
    const long long cy = y1 + halfHeight;
    // For a box from 10 to 20 in both directions the half size is 5, the centre 15 and the
    // semi-axis 5 * 1.4142 + 1 = 8.071. A corner then has d = 2 * (5 / 8.071)^2 = 0.768 and still
    // weighs 0.637 * 0.232 = 0.148.
    const double kx = 1.0 / (static_cast<double>(halfWidth) * kKernelStretch + 1.0);
    const double ky = 1.0 / (static_cast<double>(halfHeight) * kKernelStretch + 1.0);

    // Only pixels that exist are read; the kernel stays that of the whole box.
    const int firstRow = std::max(y1, 0), lastRow = std::min(y2, planes[0].rows - 1);
    const int firstCol = std::max(x1, 0), lastCol = std::min(x2, planes[0].cols - 1);
    // A box wholly outside the frame ends here with a cleared histogram; going on would give a
    // negative count of columns or rows.
    if (lastRow < firstRow || lastCol < firstCol) return;

    std::vector<double> columnTerm(static_cast<size_t>(lastCol - firstCol + 1));
    for (int c = firstCol; c <= lastCol; ++c) {
        const double t = kx * static_cast<double>(cx - c);
        columnTerm[static_cast<size_t>(c - firstCol)] = t * t;
    }

    const size_t count = static_cast<size_t>(lastRow - firstRow + 1) * columnTerm.size();
    lists.resize(count);
    int* c0 = lists.c0.data();
    int* c1 = lists.c1.data();
    int* c2 = lists.c2.data();
    double* weight = lists.weights.data();
    const int width = lastCol - firstCol + 1;
    for (int r = firstRow; r <= lastRow; ++r) {
        const uchar* p0 = planes[0].ptr<uchar>(r) + firstCol;
        const uchar* p1 = planes[1].ptr<uchar>(r) + firstCol;
        const uchar* p2 = planes[2].ptr<uchar>(r) + firstCol;
        const double rowT = ky * static_cast<double>(cy - r);
        const double rowTerm = rowT * rowT;
        for (int i = 0; i < width; ++i) {
            c0[i] = p0[i];
            c1[i] = p1[i];
            c2[i] = p2[i];
            const double d = columnTerm[static_cast<size_t>(i)] + rowTerm;
            // Outside the ellipse 1 - d is negative, so the weight is cut to 0 there; the pixel
            // stays in the lists, which keeps their length equal to the computed count.
            weight[i] = d <= 1.0 ? kKernel * (1.0 - d) : 0.0;
        }
        c0 += width;
        c1 += width;
        c2 += width;
        weight += width;
    }
    out.insertValues(lists.c0, lists.c1, lists.c2, lists.weights);
}

void ColorTracker::extractForegroundHistogram(int x1, int y1, int x2, int y2, Histogram& out) const {
    PixelLists lists;
    fillForegroundHistogram(m_planes, x1, y1, x2, y2, out, lists);
}

// Takes the ring between the box and a rectangle twice its size, as far as it lies in the frame. A
// box with columns 100 to 140 has half width 20, so columns 80 to 160 are scanned and those of the
// box itself are left out.
void ColorTracker::extractBackgroundHistogram(int x1, int y1, int x2, int y2, Histogram& out) const {
    out.clear();
    const long long halfHeight = (static_cast<long long>(y2) - y1) / 2;
    const long long halfWidth = (static_cast<long long>(x2) - x1) / 2;
    const long long rows = m_planes[0].rows, cols = m_planes[0].cols;
    const int firstRow = static_cast<int>(std::clamp(y1 - halfHeight, 0LL, rows));
    const int endRow = static_cast<int>(std::clamp(y2 + halfHeight + 1, 0LL, rows));
    const int firstCol = static_cast<int>(std::clamp(x1 - halfWidth, 0LL, cols));
    const int endCol = static_cast<int>(std::clamp(x2 + halfWidth + 1, 0LL, cols));

    std::vector<int> c0, c1, c2;
    for (int r = firstRow; r < endRow; ++r) {
        const uchar* p0 = m_planes[0].ptr<uchar>(r);
        const uchar* p1 = m_planes[1].ptr<uchar>(r);
        const uchar* p2 = m_planes[2].ptr<uchar>(r);
        // Both edges of the box count as inside, matching the inclusive edges of the foreground
        // histogram, so no pixel feeds both models.
        const bool rowOutside = r < y1 || r > y2;
        for (int c = firstCol; c < endCol; ++c) {
            if (!rowOutside && c >= x1 && c <= x2) continue;
            c0.push_back(p0[c]);
            c1.push_back(p1[c]);
            c2.push_back(p2[c]);
        }
    }
    // A ring without pixels (a box covering the frame) stays cleared rather than turning NaN.
    if (c0.empty()) return;
    std::vector<double> unweighted;
    out.insertValues(c0, c1, c2, unweighted);
}

// Gives the share of target-histogram mass, over the pixels of a slightly enlarged ellipse, whose
// colour is more frequent in the ring than in the target. The result is held between 0.1 and 0.5:
// 0.6 of 2.0 gives 0.3, while 0.9 of 1.2 gives 0.5. Rows and columns are read unclipped, so the
// box must already lie inside the frame.
double ColorTracker::backgroundRatio(int x1, int y1, int x2, int y2) const {
    const double w = static_cast<double>(x2) - x1;
    const double h = static_cast<double>(y2) - y1;
    const double cx = x1 + 0.5 * w, cy = y1 + 0.5 * h;
    const double rx = 0.5 * w + kBaseMargin, ry = 0.5 * h + kBaseMargin;

    double total = 0.0, backgroundDominated = 0.0;
    for (int r = y1; r <= y2; ++r) {
        const uchar* p0 = m_planes[0].ptr<uchar>(r);
        const uchar* p1 = m_planes[1].ptr<uchar>(r);
        const uchar* p2 = m_planes[2].ptr<uchar>(r);
        const double dy = (cy - r) / ry;
        for (int c = x1; c <= x2; ++c) {
            const double dx = (cx - c) / rx;
            if (dx * dx + dy * dy > 1.0) continue;
            const double q = m_targetHist.getValue(p0[c], p1[c], p2[c]);
            const double b = m_backgroundHist.getValue(p0[c], p1[c], p2[c]);
            total += q;
            // The root exceeds 1 exactly when b > q, the same rule sumWindow uses. Where q is 0
            // the quotient is infinite or NaN, but the pixel adds 0 to both sums either way.
            if (std::sqrt(b / q) > 1.0) backgroundDominated += q;
        }
    }
    const double ratio = backgroundDominated / total;
    if (!(ratio >= kMinBackgroundRatio)) return kMinBackgroundRatio;  // also no pixel (NaN)
    return std::min(ratio, kMaxBackgroundRatio);
}

// Brings the tracker back to a state in which hasModel is false, so track returns the zero-sized
// box set here until a usable frame is given to init_tracker.
void ColorTracker::resetWithoutModel() {
    for (int i = 0; i < 3; ++i) {
        m_planes[i].release();
        m_prevPlanes[i].release();
    }
    m_targetHist.clear();
    m_backgroundHist.clear();
    m_lastBox.setBBox(0.0, 0.0, 0.0, 0.0, 1.0, 1.0);
    m_anchorWidth = 0.0;
    m_anchorHeight = 0.0;
    m_backgroundRatio = kMinBackgroundRatio;
}

// The order matters: the planes must exist before preprocessImage, which compares the frame with
// their size, and both histograms must be filled before backgroundRatio reads them.
void ColorTracker::init_tracker(const cv::Mat& frame, int x1, int y1, int x2, int y2) {
    if (frame.empty() || frame.dims != 2 || frame.type() != CV_8UC3) {
        resetWithoutModel();
        return;
    }
    // Two sets of planes: every track swaps them, so the previous frame costs no copy.
    for (int i = 0; i < 3; ++i) {
        m_planes[i] = cv::Mat(frame.rows, frame.cols, CV_8UC1);
        // These pixels are uninitialised but not read: the first track swaps the sets, so the
        // initial frame becomes the previous one and this buffer is overwritten by the split.
        m_prevPlanes[i] = cv::Mat(frame.rows, frame.cols, CV_8UC1);
    }
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, frame.cols - 1);
    y2 = std::min(y2, frame.rows - 1);

    preprocessImage(frame);
    extractForegroundHistogram(x1, y1, x2, y2, m_targetHist);
    extractBackgroundHistogram(x1, y1, x2, y2, m_backgroundHist);

    // Sizes here are corner differences, not pixel counts: columns 10 to 50 give a width of 40
    // although 41 columns are read.
    const double width = static_cast<double>(x2) - x1;
    const double height = static_cast<double>(y2) - y1;
    m_lastBox.setBBox(x1, y1, width, height, 1.0, 1.0);
    m_anchorWidth = width;
    m_anchorHeight = height;
    m_backgroundRatio = backgroundRatio(x1, y1, x2, y2);
    m_ratioCorrectionLimit = kRatioCorrectionLimit;
    m_scaleCorrectionLimit = kScaleCorrectionLimit;
}

// Measures one window around the centre: builds its histogram, compares it with both models,
// derives a weight per colour bin and adds up the pixels inside the ellipse with semi-axes rx and
// ry. hw0 and hh0 are the unscaled half sizes and serve only the radius sum.
ColorTracker::WindowSums ColorTracker::sumWindow(const cv::Mat* planes, cv::Point2d centre, double rx, double ry,
                                                  double hw0, double hh0, MeanShiftScratch& scratch) const {
    const int top = std::max(0, truncatedToInt(centre.y - ry));
    const int bottom = std::min(planes[0].rows - 1, truncatedToInt(centre.y + ry));
    const int left = std::max(0, truncatedToInt(centre.x - rx));
    const int right = std::min(planes[0].cols - 1, truncatedToInt(centre.x + rx));

    Histogram& p = scratch.candidate;
    fillForegroundHistogram(planes, left, top, right, bottom, p, scratch.pixels);
    const double rhoTarget = p.computeSimilarity(&m_targetHist);
    const double rhoBackground = p.computeSimilarity(&m_backgroundHist);

    // Pixel weight per colour bin: sqrt(q/p) / rho_q - sqrt(b/p) / rho_b, at least 0. A window
    // that shares no colour with the target supports nothing; one that shares none with the
    // background (or a background without pixels) is weighed by the target alone.
    const bool targetShared = isPositiveNumber(rhoTarget);
    const bool backgroundShared = isPositiveNumber(rhoBackground);
    for (int u = 0; u < kBinCount; ++u) {
        const double pu = p.binValue(u);
        const double qu = m_targetHist.binValue(u);
        scratch.candidateBin[u] = pu;
        scratch.targetBin[u] = qu;
        // An empty candidate bin would divide by zero below, so it gets no weight and does not
        // count as background.
        if (!(pu > 0.0)) {
            scratch.weight[u] = 0.0;
            scratch.backgroundDominated[u] = 0;
            continue;
        }
        const double alpha = std::sqrt(qu / pu);
        const double beta = std::sqrt(m_backgroundHist.binValue(u) / pu);
        // With q = 0.04, p = 0.01, b = 0.0025 and similarities 0.8 and 0.5, alpha is 2 and beta
        // 0.5, so the weight is 2 / 0.8 - 0.5 / 0.5 = 1.5.
        double w = targetShared ? alpha / rhoTarget : 0.0;
        if (backgroundShared) w -= beta / rhoBackground;
        scratch.weight[u] = w < 0.0 ? 0.0 : w;
        scratch.backgroundDominated[u] = beta > alpha;
    }

    WindowSums sums;
    // A window one pixel wide or high, or clipped away entirely, returns zero sums, which the
    // callers treat as lost support.
    if (right <= left || bottom <= top) return sums;
    // The window's last row and column take no part in the sums.
    const int columns = right - left;
    scratch.ellipseX.resize(static_cast<size_t>(columns));
    scratch.radiusX.resize(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        // Two different scales: e decides membership in the current ellipse, margin included,
        // while n measures distance in original half widths, so the mean radius grows as the
        // object does.
        const double e = (centre.x - (left + i)) / rx;
        const double n = ((left + i) - centre.x) / hw0;
        scratch.ellipseX[static_cast<size_t>(i)] = e * e;
        scratch.radiusX[static_cast<size_t>(i)] = n * n;
    }

    // Plain locals and pointers: the compiler keeps them in registers across the pixel loop.
    const double* ellipseX = scratch.ellipseX.data();
    const double* radiusX = scratch.radiusX.data();
    const double* weight = scratch.weight.data();
    const unsigned char* dominated = scratch.backgroundDominated.data();
    const double* candidateBin = scratch.candidateBin.data();
    const double* targetBin = scratch.targetBin.data();
    const int* share0 = scratch.indexShare[0];
    const int* share1 = scratch.indexShare[1];
    const int* share2 = scratch.indexShare[2];
    double sg = 0.0, sx = 0.0, sy = 0.0, sk = 0.0, sr = 0.0, sxx = 0.0, syy = 0.0;
    double backgroundPart = 0.0, targetPart = 0.0;
    for (int r = top; r < bottom; ++r) {
        const double e = (centre.y - r) / ry;
        const double n = (r - centre.y) / hh0;
        const double ellipseY = e * e, radiusY = n * n;
        const double dyr = r - centre.y;
        const uchar* p0 = planes[0].ptr<uchar>(r) + left;
        const uchar* p1 = planes[1].ptr<uchar>(r) + left;
        const uchar* p2 = planes[2].ptr<uchar>(r) + left;
        for (int i = 0; i < columns; ++i) {
            const double d = ellipseX[i] + ellipseY;
            if (!(d <= 1.0)) continue;
            const int u = share0[p0[i]] + share1[p1[i]] + share2[p2[i]];
            // These two sums must come before the skip for zero weights, because
            // background-dominated pixels often have weight 0 and would otherwise be missing from
            // the background share.
            if (dominated[u]) backgroundPart += candidateBin[u];
            targetPart += targetBin[u];
            const double w = weight[u];
            if (w == 0.0) continue;  // adds nothing to any weighted sum
            const double gw = kKernel * w;
            const double dxc = (left + i) - centre.x;
            sg += gw;
            sx += gw * dxc;
            sy += gw * dyr;
            sk += gw * (1.0 - d);
            sr += gw * std::sqrt(radiusX[i] + radiusY);
            sxx += gw * (dxc * dxc);
            syy += gw * (dyr * dyr);
        }
    }
    sums.sg = sg;
    sums.sx = sx;
    sums.sy = sy;
    sums.sk = sk;
    sums.sr = sr;
    sums.sxx = sxx;
    sums.syy = syy;
    sums.backgroundPart = backgroundPart;
    sums.targetPart = targetPart;
    return sums;
}

// Repeats sumWindow, moving the centre to the weighted mean and adjusting one common scale, for at
// most 15 iterations. The planes are a parameter so that track can run it on the previous frame as
// well. An unusable box returns its own centre with scale 1 and 0 iterations.
cv::Point2d ColorTracker::isotropicMeanShift(const cv::Mat* planes, double x1, double y1, double x2, double y2,
                                             double* scale, int* iterations) const {
    const double hw0 = (x2 - x1) / 2.0;
    const double hh0 = (y2 - y1) / 2.0;
    cv::Point2d centre(x1 + hw0, y1 + hh0);
    double s = 1.0;
    int count = 0;

    // A box without a half size (or not a number) has nothing to shift or scale.
    if (isPositiveNumber(hw0) && isPositiveNumber(hh0) && std::isfinite(centre.x) && std::isfinite(centre.y)) {
        MeanShiftScratch scratch;
        double margin = kBaseMargin;
        double hw = hw0, hh = hh0;
        for (int k = 1; k <= kMaxIterations; ++k) {
            const WindowSums sums = sumWindow(planes, centre, hw + margin, hh + margin, hw0, hh0, scratch);
            // Without support this is 0 / 0. The NaN shift fails the convergence test below and so
            // reaches the support test, which stops it from entering the centre.
            const cv::Point2d shifted(centre.x + sums.sx / sums.sg, centre.y + sums.sy / sums.sg);
            // Less background in the window than at initialisation gives a positive correction and
            // lets the box grow; more shrinks it. c2 pulls the scale back towards 1: at s = 2 it
            // would be -0.69 and is limited to -0.1.
            const double c1 = limitedTo(m_backgroundRatio - sums.backgroundPart / sums.targetPart,
                                        m_ratioCorrectionLimit);
            const double c2 = limitedTo(-std::log(s), m_scaleCorrectionLimit);

            const cv::Point2d shift = shifted - centre;
            // Shifts under about 0.32 pixels end the run before the scale update, so a box that is
            // already centred in the first iteration keeps scale 1.
            if (shift.dot(shift) < kConvergedShift2) {
                count = k - 1;
                break;
            }
            if (!isPositiveNumber(sums.sg)) {
                // Lost support reports the full 15 iterations, even when the loop stops earlier.
                count = kMaxIterations;
                if (k == 1) {
                    margin *= 3.0;  // look wider once before giving up
                    continue;
                }
                break;
            }
            // At s = 1 with mean radius 0.6, mean kernel height 0.5, c1 = 0.02 and c2 = 0, the new
            // scale is 0.7 + 0.3 * (0.6 + 0.5 + 0.02) = 1.036. It stays at 1 when the two means
            // are equal and the corrections are zero.
            s = 0.7 * s + 0.3 * ((1.0 / s) * (sums.sr / sums.sg) + (1.0 - sums.sk / sums.sg) * s + c1 + c2);
            if (margin > kBaseMargin) margin /= 3.0;
            centre = shifted;
            count = k;
            // The half sizes are taken from the original box each time, so s is the total scale
            // and does not compound over iterations.
            hw = hw0 * s;
            hh = hh0 * s;
        }
    }
    if (scale) *scale = s;
    if (iterations) *iterations = count;
    return centre;
}

cv::Point ColorTracker::histMeanShiftIsotropicScale(double x1, double y1, double x2, double y2, double* scale,
                                                    int* iterations) const {
    const cv::Point2d centre = isotropicMeanShift(m_planes, x1, y1, x2, y2, scale, iterations);
    return cv::Point(truncatedToInt(centre.x), truncatedToInt(centre.y));
}

// Shifts the centre only, with the window size fixed. The corners count as inclusive pixels here:
// 10 to 19 gives a half width of 5 and centre 15, where the two scaling variants use 4.5 and 14.5.
cv::Point ColorTracker::histMeanShift(double x1, double y1, double x2, double y2) const {
    const double hw = (x2 - x1 + 1.0) / 2.0;
    const double hh = (y2 - y1 + 1.0) / 2.0;
    cv::Point2d centre(x1 + hw, y1 + hh);
    if (isPositiveNumber(hw) && isPositiveNumber(hh) && std::isfinite(centre.x) && std::isfinite(centre.y)) {
        MeanShiftScratch scratch;
        for (int k = 1; k <= kMaxIterations; ++k) {
            const WindowSums sums = sumWindow(m_planes, centre, hw + kBaseMargin, hh + kBaseMargin, hw, hh, scratch);
            // With no support these quotients are NaN, so the loop has to end before they are
            // added to the centre.
            const cv::Point2d shift(sums.sx / sums.sg, sums.sy / sums.sg);
            // Without support (or once converged) every further iteration would compute the same.
            if (shift.dot(shift) < kConvergedShift2 || !isPositiveNumber(sums.sg)) break;
            centre += shift;
        }
    }
    return cv::Point(truncatedToInt(centre.x), truncatedToInt(centre.y));
}

// Like the isotropic run, but with separate scales for width and height, estimated from the second
// moments sxx and syy. An unusable box comes back with its size unchanged.
cv::Point ColorTracker::histMeanShiftAnisotropicScale(double x1, double y1, double x2, double y2, double* width,
                                                      double* height) const {
    const double hw0 = (x2 - x1) / 2.0;
    const double hh0 = (y2 - y1) / 2.0;
    cv::Point2d centre(x1 + hw0, y1 + hh0);
    double sx = 1.0, sy = 1.0;
    if (isPositiveNumber(hw0) && isPositiveNumber(hh0) && std::isfinite(centre.x) && std::isfinite(centre.y)) {
        MeanShiftScratch scratch;
        double margin = kBaseMargin;
        double hw = hw0, hh = hh0;
        for (int k = 1; k <= kMaxIterations; ++k) {
            const WindowSums sums = sumWindow(m_planes, centre, hw + margin, hh + margin, hw0, hh0, scratch);
            // The shift is corrected by the ratio of the two scales: a mean offset of 4 with sx =
            // 1.25 and sy = 1 becomes 3.2.
            const double dx = static_cast<float>((sums.sx / sums.sg) * (sy / sx));
            const double dy = static_cast<float>((sums.sy / sums.sg) * (sx / sy));
            const double c1 = limitedTo(m_backgroundRatio - sums.backgroundPart / sums.targetPart,
                                        m_ratioCorrectionLimit);
            const double c2x = limitedTo(-std::log(sx), m_scaleCorrectionLimit);
            const double c2y = limitedTo(-std::log(sy), m_scaleCorrectionLimit);

            if (dx * dx + dy * dy < kConvergedShift2) break;
            if (!isPositiveNumber(sums.sg)) {
                if (k == 1) {
                    margin *= 3.0;
                    continue;
                }
                break;
            }
            const double spread = sums.sk / sums.sg;
            // From sx = sy = 1 with hw0 = 20, a mean squared offset of 120, spread 0.5 and no
            // corrections, the bracket is 1 - 0.25 + 0.3 = 1.05 and the new scale 1.015.
            const double newSx = 0.7 * sx + 0.3 * (sx - 0.5 * sy * spread +
                                                   sy * (sums.sxx / sums.sg) / (hw0 * hw0 * sx * sx) + c1 + c2x);
            const double newSy = 0.7 * sy + 0.3 * (sy - 0.5 * sx * spread +
                                                   sx * (sums.syy / sums.sg) / (hh0 * hh0 * sy * sy) + c1 + c2y);
            // Both new scales are computed before either is stored, since each formula reads the
            // old value of the other.
            sx = newSx;
            sy = newSy;
            if (margin > kBaseMargin) margin /= 3.0;
            centre += cv::Point2d(dx, dy);
            hw = hw0 * sx;
            hh = hh0 * sy;
        }
    }
    if (width) *width = 2.0 * hw0 * sx;
    if (height) *height = 2.0 * hh0 * sy;
    return cv::Point(truncatedToInt(centre.x), truncatedToInt(centre.y));
}

// Applies only 30 % of the measured change: width 100 with s = 1.2 becomes 106.
cv::Size2d ColorTracker::smoothedSize(double width, double height, double s) {
    return cv::Size2d(0.7 * width + 0.3 * width * s, 0.7 * height + 0.3 * height * s);
}

// Mixes the anchor size, the old size and the scaled size with weights that sum to 1. With anchor
// and width both 100 the pull is 0.1, so s = 1.2 gives 10 + 12 + 80 = 102 instead of 106. The
// height uses the pull derived from the width. track does not come here with a zero width, because
// the scale then stays 1.
cv::Size2d ColorTracker::sizePulledTowardsAnchor(double width, double height, double s) const {
    const double pull = (m_anchorWidth / static_cast<float>(width)) * 0.1;
    return cv::Size2d(m_anchorWidth * pull + 0.1 * width * s + (0.9 - pull) * width,
                      m_anchorHeight * pull + (0.9 - pull) * height + 0.1 * height * s);
}

// Searches from the box passed in, not from the stored one. Without a model or with a refused
// frame it returns the last box and changes nothing. Each call returns a new object that the
// caller must delete.
BBox* ColorTracker::track(const cv::Mat& frame, double x1, double y1, double x2, double y2) {
    if (!hasModel() || !acceptsFrame(frame)) return new BBox(m_lastBox);

    // The swap has to precede the split: it keeps the last frame's planes for the backward check
    // and hands the older buffers over to be overwritten.
    for (int i = 0; i < 3; ++i) cv::swap(m_planes[i], m_prevPlanes[i]);
    preprocessImage(frame);

    const double w = x2 - x1;
    const double h = y2 - y1;
    double s = 1.0;
    const cv::Point centre = histMeanShiftIsotropicScale(x1, y1, x2, y2, &s);
    cv::Size2d size = smoothedSize(w, h, s);

    // The limit of 0.05 corresponds to a scale above about 1.051 or below about 0.951; smaller
    // changes skip the second run.
    if (std::fabs(std::log(s)) > kBackwardCheckLogScale) {
        // Does the previous frame, seen from the new box, lead back to the old size?
        double backwardScale = 1.0;
        isotropicMeanShift(m_prevPlanes, centre.x - 0.5 * size.width, centre.y - 0.5 * size.height,
                           centre.x + 0.5 * size.width, centre.y + 0.5 * size.height, &backwardScale, nullptr);
        // A consistent backward scale cancels the forward one: 1.2 * 0.85 = 1.02 has logarithm
        // 0.02 and passes, whereas 1.2 * 1.0 gives 0.18 and the size is pulled towards the anchor.
        // The new centre is kept in both cases.
        if (std::fabs(std::log(s * backwardScale)) > kContradictionLogScale) {
            size = sizePulledTowardsAnchor(w, h, s);
        }
    }

    m_lastBox.setBBox(centre.x - 0.5 * size.width, centre.y - 0.5 * size.height, size.width, size.height, 1.0, 1.0);
    return new BBox(m_lastBox);
}
