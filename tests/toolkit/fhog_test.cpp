/*
 * Checks the three-stage feature-map pipeline (orientation histograms, block normalisation,
 * projection) against a second implementation written as plain loops over the pixels. The stages
 * run in a fixed order on one map, which goes from 27 to 108 to 31 features per cell as it passes
 * through them. The reference loops read the same global tables as the code under test, so
 * Init_fhog must have run for the cell size in use before they are called, and Release_fhog must
 * follow. Further tests cover the tables and their request count, thread counts, the serial twins,
 * degenerate grids and failure codes.
 */
#include "toolkit/fhog.h"
#include "toolkit/fhog_rev.h"
#include "toolkit/fhog_stages.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

// The allocation-failure tests ask for terabytes; under AddressSanitizer that must fail the way
// malloc does (a null pointer), not abort the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

constexpr int kCellSize = 4;

// Owns a map for the duration of a test.
struct MapHolder {
    CvLSVMFeatureMapCaskade* map = nullptr;
    MapHolder() = default;
    // Clears the source so that just one of the two holders frees the map.
    MapHolder(MapHolder&& other) noexcept : map(other.map) { other.map = nullptr; }
    MapHolder(const MapHolder&) = delete;
    MapHolder& operator=(const MapHolder&) = delete;
    // A holder that never received a map is fine here: freeFeatureMapObject reports a null map and
    // does nothing else.
    ~MapHolder() { freeFeatureMapObject(&map); }
    CvLSVMFeatureMapCaskade* operator->() const { return map; }
    float at(int x, int y, int f) const {
        // Cells lie row by row with the features of one cell side by side. In a 3-cell-wide map
        // with 27 features, cell (1, 1) is cell 4 and starts at float 108.
        return map->cellFeatures[(y * map->cellsX + x) * map->featuresPerCell + f];
    }
    std::vector<float> values() const {
        return {map->cellFeatures, map->cellFeatures + map->cellsX * map->cellsY * map->featuresPerCell};
    }
};

MapHolder makeMap(int cellsX, int cellsY, int features, float value) {
    MapHolder holder;
    // A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(allocFeatureMapObject(&holder.map, cellsX, cellsY, features), FEATURE_MAP_OK);
    std::fill(holder.map->cellFeatures, holder.map->cellFeatures + cellsX * cellsY * features, value);
    return holder;
}

cv::Mat randomPatch(cv::Size size, int type, int seed) {
    cv::Mat patch(size, type);
    cv::RNG rng(seed);
    // The upper bound is exclusive, so bytes cover 0 to 255. The fixed seed makes a failure
    // repeatable.
    rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
    return patch;
}

// The tables are process-wide: every test starts and ends without a request held.
class HogTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test computes with
    // tables held over from an earlier one.
    void SetUp() override { ASSERT_EQ(g_nearest, nullptr); }
    void TearDown() override { EXPECT_EQ(g_nearest, nullptr) << "a test left a table request held"; }

    static MapHolder chain(const cv::Mat& patch, int k) {
        // The header points at the patch's own pixels without copying them, so the patch has to
        // outlive its use.
        IplImage header = cvIplImage(patch);
        MapHolder holder;
        EXPECT_EQ(getFeatureMaps_rev(&header, k, &holder.map), FEATURE_MAP_OK);
        // This stage and the next replace the contents of the same map, so the order is fixed:
        // normalisation takes the 27-feature histograms and projection takes the 108 features that
        // normalisation leaves.
        EXPECT_EQ(normalizeAndTruncate_rev(holder.map, 0.2f), FEATURE_MAP_OK);
        EXPECT_EQ(PCAFeatureMaps_rev(holder.map), FEATURE_MAP_OK);
        return holder;
    }
    static MapHolder histograms(const cv::Mat& patch, int k, bool parallel) {
        IplImage header = cvIplImage(patch);
        MapHolder holder;
        EXPECT_EQ(parallel ? getFeatureMaps_rev(&header, k, &holder.map) : getFeatureMaps(&header, k, &holder.map),
                  FEATURE_MAP_OK);
        return holder;
    }
};

// ---- The Part's three stages written out directly on the pixels, as an independent oracle. ----

struct ReferenceMap {
    // Same layout as the real map: row by row, features of a cell together. That lets
    // expectSameMap compare the two arrays directly.
    int cellsX = 0, cellsY = 0, features = 0;
    std::vector<float> values;
};

int referenceBin(float dx, float dy) {
    // Nine dot products cover eighteen directions, because the negated product belongs to the
    // opposite direction, nine bins further on. A gradient of (-20, 0) gives -20 for direction 0,
    // so best becomes 20 and bin 9; the later products stay below 20 in size and change nothing.
    float best = dx * g_boundary_x[0] + dy * g_boundary_y[0];
    int bin = 0;
    if (-best > best) {
        best = -best;
        bin = 9;
    }
    for (int i = 1; i < 9; ++i) {
        const float d = dx * g_boundary_x[i] + dy * g_boundary_y[i];
        // Strict comparisons let the earlier direction keep a tie. A zero gradient therefore ends
        // in bin 0, which does no harm because its vote has magnitude 0.
        if (d > best) {
            best = d;
            bin = i;
        } else if (-d > best) {
            best = -d;
            bin = i + 9;
        }
    }
    return bin;
}

ReferenceMap referenceHistograms(const cv::Mat& patch, int k) {
    const int width = patch.cols, height = patch.rows, channels = patch.channels();
    // Integer division drops partial cells at the right and bottom: a 43 x 37 patch with k = 4 has
    // 10 x 9 cells.
    ReferenceMap m{width / k, height / k, 27, {}};
    m.values.assign(m.cellsX * m.cellsY * 27, 0.0f);
    auto pixel = [&](int x, int y, int c) { return static_cast<float>(patch.ptr<uchar>(y)[x * channels + c]); };
    auto vote = [&](int cx, int cy, int bin, float v) {
        float* cell = &m.values[(cy * m.cellsX + cx) * 27];
        // Each vote is counted twice: in features 0 to 8 with opposite directions folded together,
        // and in features 9 to 26 with the direction kept. Bin 13 adds to features 4 and 22.
        cell[bin % 9] += v;
        cell[9 + bin] += v;
    };
    for (int cy = 0; cy < m.cellsY; ++cy)
        for (int cx = 0; cx < m.cellsX; ++cx)
            for (int py = 0; py < k; ++py)
                for (int px = 0; px < k; ++px) {
                    const int x = cx * k + px, y = cy * k + py;
                    // The gradient is a central difference and needs a neighbour on both sides, so
                    // the outermost pixels of the image cast no vote.
                    if (x <= 0 || x >= width - 1 || y <= 0 || y >= height - 1) continue;
                    // Starting below zero makes the first channel win even where it is flat. After
                    // that a channel must be strictly stronger, so equal magnitudes keep the lower
                    // channel.
                    float dx = 0, dy = 0, r = -1;
                    for (int c = 0; c < channels; ++c) {
                        const float gx = pixel(x + 1, y, c) - pixel(x - 1, y, c);
                        const float gy = pixel(x, y + 1, c) - pixel(x, y - 1, c);
                        const float rc = std::sqrt(gx * gx + gy * gy);
                        if (rc > r) r = rc, dx = gx, dy = gy;
                    }
                    const int bin = referenceBin(dx, dy);
                    // Along each axis a pixel shares its vote between its own cell and the nearest
                    // neighbour. For k = 4 and px = 0 the neighbour is the cell to the left, with
                    // weight 0.375 against 0.625 for the own cell.
                    const int ny = cy + g_nearest[py], nx = cx + g_nearest[px];
                    const bool inY = ny >= 0 && ny < m.cellsY, inX = nx >= 0 && nx < m.cellsX;
                    // With py = px = 0 and k = 4 the four shares are 0.390625, 0.234375, 0.234375
                    // and 0.140625, which add up to 1. Shares for cells outside the grid are
                    // dropped, not handed back. Keep the order of the factors and of the votes:
                    // the results are compared exactly, and regrouping float operations can change
                    // the last bit.
                    vote(cx, cy, bin, r * g_w[2 * py] * g_w[2 * px]);
                    if (inY) vote(cx, ny, bin, r * g_w[2 * py + 1] * g_w[2 * px]);
                    if (inX) vote(nx, cy, bin, r * g_w[2 * py] * g_w[2 * px + 1]);
                    if (inX && inY) vote(nx, ny, bin, r * g_w[2 * py + 1] * g_w[2 * px + 1]);
                }
    return m;
}

ReferenceMap referenceNormalised(const ReferenceMap& in, float alpha) {
    // The outer ring of cells lacks some of its neighbours and gets no output, hence two fewer
    // cells each way. The input must be at least two cells wide and high, or a side would turn
    // negative.
    ReferenceMap m{in.cellsX - 2, in.cellsY - 2, 108, {}};
    m.values.assign(m.cellsX * m.cellsY * 108, 0.0f);
    auto energy = [&](int x, int y) {
        float sum = 0;
        // Just the nine direction-folded bins count towards the energy. The eighteen others hold
        // the same votes again and are scaled by the same norm without contributing to it.
        for (int b = 0; b < 9; ++b) sum += in.values[(y * in.cellsX + x) * 27 + b] * in.values[(y * in.cellsX + x) * 27 + b];
        return sum;
    };
    const int dxs[4] = {1, 1, -1, -1}, dys[4] = {1, -1, 1, -1};  // N1..N4
    for (int y = 1; y <= m.cellsY; ++y)
        for (int x = 1; x <= m.cellsX; ++x)
            for (int n = 0; n < 4; ++n) {
                const int ox = x + dxs[n], oy = y + dys[n];
                // The norm spans a 2 x 2 block made of the cell and its neighbours towards one
                // corner. The epsilon keeps the division finite for a block without gradients,
                // whose values then stay 0.
                const float norm = std::sqrt(energy(x, y) + energy(ox, y) + energy(x, oy) + energy(ox, oy)) + FLT_EPSILON;
                const float inverse = 1.0f / norm;
                const float* f = &in.values[(y * in.cellsX + x) * 27];
                // Input cell (1, 1) becomes output cell (0, 0), as the ring is gone.
                float* out = &m.values[((y - 1) * m.cellsX + x - 1) * 108];
                // The 108 outputs are four groups of nine folded bins, then four groups of
                // eighteen directed bins from index 36. For n = 2 these start at 18 and 72. Votes
                // are never negative, so an upper limit is enough.
                for (int b = 0; b < 9; ++b) out[9 * n + b] = std::min(f[b] * inverse, alpha);
                for (int s = 0; s < 18; ++s) out[36 + 18 * n + s] = std::min(f[9 + s] * inverse, alpha);
            }
    return m;
}

ReferenceMap referenceProjected(const ReferenceMap& in) {
    ReferenceMap m{in.cellsX, in.cellsY, 31, {}};
    for (int i = 0; i < in.cellsX * in.cellsY; ++i) {
        const float* f = &in.values[i * 108];
        // The output order differs from the input: the eighteen directed bins come first, then the
        // nine folded ones, then one sum per norm, 31 in total.
        for (int s = 0; s < 18; ++s) m.values.push_back(0.5f * (f[36 + s] + f[54 + s] + f[72 + s] + f[90 + s]));
        for (int b = 0; b < 9; ++b) m.values.push_back(0.5f * (f[b] + f[9 + b] + f[18 + b] + f[27 + b]));
        for (int n = 0; n < 4; ++n) {
            float sum = 0;
            for (int s = 0; s < 18; ++s) sum += f[36 + 18 * n + s];
            m.values.push_back(0.23570228f * sum);
        }
    }
    return m;
}

void expectSameMap(const MapHolder& actual, const ReferenceMap& expected) {
    ASSERT_EQ(actual->cellsX, expected.cellsX);
    ASSERT_EQ(actual->cellsY, expected.cellsY);
    ASSERT_EQ(actual->featuresPerCell, expected.features);
    // Exact float equality, with no tolerance. The reference loops therefore have to round exactly
    // as the real stages do.
    EXPECT_EQ(actual.values(), expected.values);
}

// ---- Tables ----

TEST_F(HogTest, TablesForCellSizesFourAndFive) {
    struct Case {
        int k;
        std::vector<int> nearest;
        std::vector<float> w;
    };
    const Case cases[] = {
        {4, {-1, -1, 1, 1}, {0.625f, 0.375f, 0.875f, 0.125f, 0.875f, 0.125f, 0.625f, 0.375f}},
        {5, {-1, -1, 1, 1, 1}, {0.625f, 0.375f, 0.875f, 0.125f, 0.9f, 0.1f, 0.7f, 0.3f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        Init_fhog(c.k);
        ASSERT_NE(g_nearest, nullptr);
        // The first table has k offsets and the second has k pairs of weights, own cell first. In
        // the k = 5 case the middle pixel has the pair 0.9 and 0.1 with offset 1, so a tenth of
        // its vote goes to the following cell.
        EXPECT_EQ(std::vector<int>(g_nearest, g_nearest + c.k), c.nearest);
        for (int i = 0; i < 2 * c.k; ++i) EXPECT_FLOAT_EQ(g_w[i], c.w[i]) << "entry " << i;
        Release_fhog();
    }
}

TEST_F(HogTest, DirectionTablesAreSinglePrecisionMultiplesOfTwentyDegrees) {
    const float x[10] = {1, 0.9396926f, 0.76604444f, 0.49999997f, 0.1736481f,
                         -0.1736483f, -0.50000006f, -0.7660446f, -0.9396927f, -1};
    const float y[10] = {0, 0.34202015f, 0.64278764f, 0.86602545f, 0.9848078f,
                         0.9848077f, 0.8660254f, 0.64278746f, 0.34202f, -8.742278e-08f};
    Init_fhog(kCellSize);
    for (int i = 0; i < 10; ++i) {
        // Compared to the last bit because bin choice depends on it: entry 4 of y is slightly
        // larger than entry 5, which is why a vertical gradient lands in bin 4 and never in 5.
        EXPECT_EQ(g_boundary_x[i], x[i]) << i;
        EXPECT_EQ(g_boundary_y[i], y[i]) << i;
    }
    Release_fhog();
    // Release_fhog frees the cell-size tables but leaves these, so reading them here is valid.
    EXPECT_EQ(g_boundary_x[1], x[1]) << "the direction tables keep their values";
}

TEST_F(HogTest, RequestsAreCountedAndTheLastReleaseFreesTheTables) {
    const cv::Mat patch = randomPatch({32, 32}, CV_8UC3, 1);
    Release_fhog();  // nothing held: does nothing
    EXPECT_EQ(g_w, nullptr);

    Init_fhog(kCellSize);
    Init_fhog(kCellSize);
    // Computed while two requests are held, to be compared with the map computed once one of them
    // is gone.
    const MapHolder before = chain(patch, kCellSize);
    Release_fhog();  // one tracker gone: the other keeps computing with the same tables
    ASSERT_NE(g_nearest, nullptr);
    const MapHolder after = chain(patch, kCellSize);
    EXPECT_EQ(before.values(), after.values());
    Release_fhog();
    EXPECT_EQ(g_nearest, nullptr);
    EXPECT_EQ(g_w, nullptr);
}

TEST_F(HogTest, AnotherCellSizeOrNoTablesGiveTheMapOfTheSizeAsked) {
    const cv::Mat patch = randomPatch({43, 37}, CV_8UC3, 2);
    // No tables held at all: the serial twin builds its own for every call.
    for (int k : {4, 5}) EXPECT_EQ(histograms(patch, k, true).values(), histograms(patch, k, false).values()) << k;

    // Tables held for 4; a second size is requested and asked for.
    Init_fhog(4);
    // This request is counted although the tables stay those for 4, so two releases are needed at
    // the end. A stage asked for size 5 must not use the held tables.
    Init_fhog(5);
    EXPECT_EQ(std::vector<int>(g_nearest, g_nearest + 4), (std::vector<int>{-1, -1, 1, 1})) << "tables keep the first size";
    const MapHolder five = histograms(patch, 5, true);
    const MapHolder fiveSerial = histograms(patch, 5, false);
    // 43 / 5 gives 8 whole cells; with the held size of 4 it would be 10.
    EXPECT_EQ(five->cellsX, 8);
    EXPECT_EQ(five.values(), fiveSerial.values());
    Release_fhog();
    Release_fhog();
}

// ---- First stage ----

struct OrientationCase {
    const char* name;
    std::function<cv::Vec3b(int x, int y)> pixel;
    int insensitiveBin;  // -1: no gradient anywhere
    int sensitiveBin;
};

TEST_F(HogTest, EveryPixelVotesForTheOrientationOfItsStrongestChannel) {
    auto gray = [](int v) { return cv::Vec3b(v, v, v); };
    // The ramps change by 10 per pixel, so central differences are 20. In the strongest-channel
    // case the first channel gives 4 across and the last gives 20 down, so bin 4 wins. In the
    // equal case both give 20, and the lower channel decides for bin 0.
    const OrientationCase cases[] = {
        {"flat", [&](int, int) { return gray(90); }, -1, -1},
        {"pointing right", [&](int x, int) { return gray(10 * x); }, 0, 0},
        {"pointing left", [&](int x, int) { return gray(200 - 10 * x); }, 0, 9},
        // 80 and 100 degrees give products that differ only in the last bit; 100 never wins.
        {"pointing down", [&](int, int y) { return gray(10 * y); }, 4, 4},
        {"pointing up", [&](int, int y) { return gray(200 - 10 * y); }, 4, 13},
        {"strongest channel wins",
         [](int x, int y) { return cv::Vec3b(2 * x, 0, 10 * y); }, 4, 4},
        {"equal magnitudes keep the lower channel",
         [](int x, int y) { return cv::Vec3b(10 * x, 10 * y, 0); }, 0, 0},
    };
    Init_fhog(kCellSize);
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Twelve pixels at cell size 4 make 3 x 3 cells. Border cells also contain pixels away
        // from the image edge, so votes are expected in all nine.
        cv::Mat patch(12, 12, CV_8UC3);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) patch.at<cv::Vec3b>(y, x) = c.pixel(x, y);
        const MapHolder map = histograms(patch, kCellSize, true);
        ASSERT_EQ(map->cellsX, 3);
        for (int cell = 0; cell < 9; ++cell) {
            for (int f = 0; f < 27; ++f) {
                const float v = map.at(cell % 3, cell / 3, f);
                // The test for a non-negative bin matters in the flat case: without it, 9 + (-1)
                // would expect votes in feature 8.
                const bool expectVotes = c.insensitiveBin >= 0 && (f == c.insensitiveBin || f == 9 + c.sensitiveBin);
                EXPECT_EQ(v > 0, expectVotes) << "cell " << cell << " feature " << f;
            }
        }
    }
    Release_fhog();
}

TEST_F(HogTest, PixelsPastTheLastWholeCellVoteNowhere) {
    Init_fhog(kCellSize);
    // Width 10, cell size 4: two cells across; columns 8 and 9 are not in the grid.
    cv::Mat outside(8, 10, CV_8U, cv::Scalar(0));
    outside.col(9).setTo(255);  // a gradient only at column 8
    const MapHolder none = histograms(outside, kCellSize, true);
    ASSERT_EQ(none->cellsX, 2);
    for (float v : none.values()) ASSERT_EQ(v, 0.0f);

    cv::Mat inside(8, 10, CV_8U, cv::Scalar(0));
    inside.col(7).setTo(255);  // gradients at columns 6 and 8; column 6 votes
    const MapHolder some = histograms(inside, kCellSize, true);
    // Column 6 sees 255 on its right and 0 on its left, so it points right: bin 0 of the second
    // cell.
    EXPECT_GT(some.at(1, 0, 0), 0.0f);
    Release_fhog();
}

TEST_F(HogTest, WholeChainMatchesTheStagesWrittenOutOnThePixels) {
    struct Case {
        cv::Size size;
        int type;
        int k;
    };
    const Case cases[] = {{{43, 37}, CV_8UC3, 4}, {{40, 40}, CV_8UC1, 4}, {{52, 31}, CV_8UC3, 5}, {{30, 26}, CV_8UC4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        // The reference histograms read the global offsets and weights, so the tables must be
        // those of this case's cell size.
        Init_fhog(c.k);
        const cv::Mat patch = randomPatch(c.size, c.type, c.k);
        IplImage header = cvIplImage(patch);
        MapHolder map;
        ASSERT_EQ(getFeatureMaps_rev(&header, c.k, &map.map), FEATURE_MAP_OK);
        const ReferenceMap hist = referenceHistograms(patch, c.k);
        // The map is checked after each stage, before the next one overwrites it, so a failure
        // names the stage that went wrong.
        expectSameMap(map, hist);
        ASSERT_EQ(normalizeAndTruncate_rev(map.map, 0.2f), FEATURE_MAP_OK);
        const ReferenceMap normalised = referenceNormalised(hist, 0.2f);
        expectSameMap(map, normalised);
        ASSERT_EQ(PCAFeatureMaps_rev(map.map), FEATURE_MAP_OK);
        expectSameMap(map, referenceProjected(normalised));
        Release_fhog();
    }
}

// Pixels of three levels only: many flat stretches (no gradient), gradients along the axes (whose
// products tie or differ in the last bit) and channels of equal magnitude, the cases where the
// comparisons must stay strict.
cv::Mat threeLevelPatch(cv::Size size, int type, int seed) {
    cv::Mat patch(size, type);
    cv::RNG rng(seed);
    rng.fill(patch, cv::RNG::UNIFORM, 0, 3);
    // Levels 0, 1 and 2 become 0, 120 and 240, which still fit in 8 bits.
    return patch * 120;
}

// The per-pixel step has an SSE2 path for processors without AVX2 and a float path for images
// that are not 8-bit: each must give the map the rules give.
TEST_F(HogTest, EveryPixelPathGivesTheSameHistograms) {
    std::vector<cv::Mat> patches;
    for (int type : {CV_8UC3, CV_8UC1, CV_8UC4}) {
        // The small size gives 1 x 2 cells and just four voting pixels per row.
        for (cv::Size size : {cv::Size(43, 37), cv::Size(6, 9)}) {
            patches.push_back(randomPatch(size, type, 7));
            patches.push_back(threeLevelPatch(size, type, 8));
        }
    }
    Init_fhog(kCellSize);
    // Built after Init_fhog, since the offset and weight pointers are null until then, and used
    // before the release frees those tables.
    const fhog_stages::TablesView tables{g_boundary_x, g_boundary_y, g_nearest, g_w};
    for (const cv::Mat& patch : patches) {
        SCOPED_TRACE(testing::Message() << patch.size() << " with " << patch.channels() << " channels");
        const ReferenceMap expected = referenceHistograms(patch, kCellSize);
        cv::Mat asFloat;
        // Byte values are exact as floats, so the same expected map holds for both images.
        patch.convertTo(asFloat, CV_32F);
        for (const cv::Mat& image : {patch, asFloat}) {
            for (fhog_stages::Lanes lanes : {fhog_stages::Lanes::Best, fhog_stages::Lanes::Sse2}) {
                IplImage header = cvIplImage(image);
                MapHolder map;
                ASSERT_EQ(fhog_stages::orientationHistograms(&header, kCellSize, tables, fhog_stages::Threads::One,
                                                             &map.map, lanes),
                          FEATURE_MAP_OK);
                expectSameMap(map, expected);
            }
        }
    }
    Release_fhog();
}

// The parallel regions fork a team only for large images: the 256 x 256 patch stays on one
// thread, the 1600 x 1400 one is large enough for both regions to split their work.
TEST_F(HogTest, ResultsDoNotDependOnTheNumberOfThreads) {
    // The OpenMP thread setting outlives this test, so it is saved here and put back before the
    // assertions that could end the test.
    const int threads = omp_get_max_threads();
    Init_fhog(kCellSize);
    for (cv::Size size : {cv::Size(256, 256), cv::Size(1600, 1400)}) {
        SCOPED_TRACE(size);
        const cv::Mat patch = randomPatch(size, CV_8UC3, 3);
        omp_set_num_threads(1);
        const MapHolder one = chain(patch, kCellSize);
        omp_set_num_threads(4);
        const MapHolder four = chain(patch, kCellSize);
        omp_set_num_threads(threads);
        ASSERT_EQ(one->cellsX * one->cellsY, four->cellsX * four->cellsY);
        // A byte comparison is stricter than comparing floats, as it also tells 0 from -0.
        EXPECT_EQ(std::memcmp(one->cellFeatures, four->cellFeatures, one.values().size() * sizeof(float)), 0);
    }
    Release_fhog();
}

TEST_F(HogTest, SerialTwinsGiveTheSameMaps) {
    const cv::Mat patch = randomPatch({64, 48}, CV_8UC3, 4);
    Init_fhog(kCellSize);
    MapHolder parallel = histograms(patch, kCellSize, true);
    MapHolder serial = histograms(patch, kCellSize, false);
    EXPECT_EQ(parallel.values(), serial.values());

    normalizeAndTruncate_rev(parallel.map, 0.2f);
    normalizeAndTruncate(serial.map, 0.2f);
    const std::vector<float> a = parallel.values(), b = serial.values();
    ASSERT_EQ(a.size(), b.size());
    // Here the twins may differ by rounding, unlike in the first stage. Values are capped at 0.2,
    // so the tolerance is in effect a flat 1e-6.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6f * std::max(1.0f, a[i])) << i;

    PCAFeatureMaps_rev(parallel.map);
    PCAFeatureMaps(serial.map);
    // After projection just the feature count is compared, not the values.
    EXPECT_EQ(parallel->featuresPerCell, 31);
    EXPECT_EQ(serial->featuresPerCell, 31);
    Release_fhog();
}

// ---- Normalisation and projection ----

TEST_F(HogTest, NormalisationDropsTheOuterRingAndNeverGoesNegative) {
    struct Case {
        int cellsX, cellsY, expectedX, expectedY;
    };
    // A side of fewer than three cells gives 0, not a negative count, while the other side still
    // shrinks by two: 2 x 7 becomes 0 x 5. Projection must then accept such empty maps.
    const Case cases[] = {{5, 4, 3, 2}, {3, 3, 1, 1}, {2, 7, 0, 5}, {1, 1, 0, 0}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cellsX << "x" << c.cellsY);
        MapHolder map = makeMap(c.cellsX, c.cellsY, 27, 1.0f);
        ASSERT_EQ(normalizeAndTruncate_rev(map.map, 0.2f), FEATURE_MAP_OK);
        EXPECT_EQ(map->cellsX, c.expectedX);
        EXPECT_EQ(map->cellsY, c.expectedY);
        EXPECT_EQ(map->featuresPerCell, 108);
        ASSERT_EQ(PCAFeatureMaps_rev(map.map), FEATURE_MAP_OK);
        EXPECT_EQ(map->cellsX, c.expectedX);
        EXPECT_EQ(map->cellsY, c.expectedY);
        EXPECT_EQ(map->featuresPerCell, 31);
    }
}

TEST_F(HogTest, ValuesAboveAlphaBecomeAlphaAndEmptyBlocksStayZero) {
    MapHolder map = makeMap(3, 3, 27, 0.0f);
    // Cell 4 is the middle of the 3 x 3 grid, the one cell that survives normalisation.
    float* centre = map->cellFeatures + 4 * 27;
    centre[0] = 1.0f;   // far above alpha once normalised
    centre[1] = 0.1f;   // stays below it
    centre[9] = 0.5f;   // contrast-sensitive bin 0
    ASSERT_EQ(normalizeAndTruncate_rev(map.map, 0.2f), FEATURE_MAP_OK);
    // The other cells are empty, so the four norms are equal: the root of 1 + 0.01, about 1.005.
    // The 0.5 in feature 9 is not part of it. The values become about 0.995, 0.0995 and 0.498, and
    // the first and last are cut to 0.2.
    const float below = 0.1f * (1.0f / (std::sqrt(1.01f) + FLT_EPSILON));
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(map.at(0, 0, 9 * n), 0.2f) << n;
        EXPECT_FLOAT_EQ(map.at(0, 0, 9 * n + 1), below) << n;
        EXPECT_EQ(map.at(0, 0, 36 + 18 * n), 0.2f) << n;
        EXPECT_EQ(map.at(0, 0, 36 + 18 * n + 1), 0.0f) << n;
    }

    MapHolder empty = makeMap(3, 3, 27, 0.0f);
    ASSERT_EQ(normalizeAndTruncate_rev(empty.map, 0.2f), FEATURE_MAP_OK);
    for (float v : empty.values()) ASSERT_EQ(v, 0.0f);
}

TEST_F(HogTest, ProjectionSumsTheFourNormsOfEachBinAndTheTextureOfEachNorm) {
    MapHolder uniform = makeMap(1, 1, 108, 0.2f);
    ASSERT_EQ(PCAFeatureMaps_rev(uniform.map), FEATURE_MAP_OK);
    // Half of four times 0.2 is 0.4. The last four features are 0.23570228 times eighteen values
    // of 0.2, about 0.8485.
    for (int f = 0; f < 27; ++f) EXPECT_FLOAT_EQ(uniform.at(0, 0, f), 0.4f) << f;
    for (int f = 27; f < 31; ++f) EXPECT_NEAR(uniform.at(0, 0, f), 0.8485f, 1e-4f) << f;

    // Distinct values show which input feature lands where.
    MapHolder indexed = makeMap(1, 1, 108, 0.0f);
    for (int i = 0; i < 108; ++i) indexed->cellFeatures[i] = static_cast<float>(i);
    ASSERT_EQ(PCAFeatureMaps_rev(indexed.map), FEATURE_MAP_OK);
    for (int s = 0; s < 18; ++s) EXPECT_EQ(indexed.at(0, 0, s), 126.0f + 2 * s) << s;
    for (int b = 0; b < 9; ++b) EXPECT_EQ(indexed.at(0, 0, 18 + b), 27.0f + 2 * b) << b;
    for (int n = 0; n < 4; ++n) EXPECT_FLOAT_EQ(indexed.at(0, 0, 27 + n), 0.23570228f * (18 * (36 + 18 * n) + 153)) << n;
}

// ---- Records and failures ----

TEST_F(HogTest, FreeingANullMapReportsItAndChangesNothing) {
    CvLSVMFeatureMapCaskade* map = nullptr;
    EXPECT_EQ(freeFeatureMapObject(&map), FEATURE_MAP_NULL);
    ASSERT_EQ(allocFeatureMapObject(&map, 2, 3, 27), FEATURE_MAP_OK);
    EXPECT_EQ(map->cellsX, 2);
    EXPECT_EQ(map->cellsY, 3);
    // The last float of the array, index 161, is read to show that a new map is zeroed up to its
    // end.
    EXPECT_EQ(map->cellFeatures[2 * 3 * 27 - 1], 0.0f);
    EXPECT_EQ(freeFeatureMapObject(&map), FEATURE_MAP_OK);
    EXPECT_EQ(map, nullptr);
    // The first call set the pointer to null, so a repeated call is reported instead of freeing
    // the memory twice.
    EXPECT_EQ(freeFeatureMapObject(&map), FEATURE_MAP_NULL);
}

TEST_F(HogTest, ImagesWithoutWholeCellsGiveEmptyMaps) {
    Init_fhog(kCellSize);
    for (cv::Size size : {cv::Size(3, 3), cv::Size(40, 2), cv::Size(1, 40)}) {
        const MapHolder map = histograms(cv::Mat(size, CV_8UC3, cv::Scalar::all(7)), kCellSize, true);
        // The axes are counted separately, so 40 x 2 pixels give 10 x 0 cells.
        EXPECT_EQ(map->cellsX, size.width / kCellSize);
        EXPECT_EQ(map->cellsY, size.height / kCellSize);
        for (float v : map.values()) EXPECT_EQ(v, 0.0f);
    }
    // A cell size of 0 must give a successful, empty map, not a division by zero.
    const MapHolder noCellSize = histograms(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(7)), 0, true);
    EXPECT_EQ(noCellSize->cellsX * noCellSize->cellsY, 0);
    Release_fhog();
}

TEST_F(HogTest, FailuresAreReportedAndLeaveTheMapAlone) {
    // A stack object serves as a recognisable pointer value. It is kept in a plain pointer because
    // a MapHolder would try to free it.
    CvLSVMFeatureMapCaskade earlier{};
    CvLSVMFeatureMapCaskade* const untouched = &earlier;
    CvLSVMFeatureMapCaskade* map = untouched;
    // This asks for 2^34 cells of 108 floats, nearly seven tebibytes.
    EXPECT_EQ(allocFeatureMapObject(&map, 1 << 17, 1 << 17, 108), FEATURE_MAP_NO_MEMORY);
    // The true count is 2^66, which in 64-bit arithmetic comes out as 0. An unchecked product
    // would therefore look like a tiny request.
    EXPECT_EQ(allocFeatureMapObject(&map, 1 << 22, 1 << 22, 1 << 22), FEATURE_MAP_NO_MEMORY);  // count wraps
    EXPECT_EQ(allocFeatureMapObject(&map, -1, 4, 27), FEATURE_MAP_BAD_LAYOUT);
    EXPECT_EQ(map, untouched);

    // An image too large for its gradient images (only its sizes are read before they fail): the
    // first stage reports it and hands out no half-made map.
    const cv::Mat pixels(8, 8, CV_8UC1, cv::Scalar(0));
    IplImage vast = cvIplImage(pixels);
    vast.width = vast.height = 1 << 20;
    // 2^20 pixels at a cell size of 2^18 are 4 cells a side, so the map itself would be small and
    // the gradient images are what cannot be allocated. The real buffer still has 8 x 8 pixels.
    EXPECT_EQ(getFeatureMaps_rev(&vast, 1 << 18, &map), FEATURE_MAP_NO_MEMORY);
    EXPECT_EQ(map, untouched);

    // Records too large to normalise or project: the new array cannot be had.
    CvLSVMFeatureMapCaskade huge{1 << 17, 1 << 17, 27, nullptr};
    EXPECT_EQ(normalizeAndTruncate_rev(&huge, 0.2f), FEATURE_MAP_NO_MEMORY);
    // Relabelled as normalised so that projection gets past its layout check and reaches the
    // allocation. This relies on the failed call above having left the record unchanged.
    huge.featuresPerCell = 108;
    EXPECT_EQ(PCAFeatureMaps_rev(&huge), FEATURE_MAP_NO_MEMORY);
    EXPECT_EQ(huge.cellFeatures, nullptr);
    EXPECT_EQ(huge.cellsX, 1 << 17);

    // Stages given the wrong map.
    MapHolder histogram = makeMap(3, 3, 27, 1.0f);
    // Projection wants 108 features per cell and normalisation 27, so running the stages out of
    // order is reported as a bad layout.
    EXPECT_EQ(PCAFeatureMaps_rev(histogram.map), FEATURE_MAP_BAD_LAYOUT);
    MapHolder tooFew = makeMap(3, 3, 9, 1.0f);
    EXPECT_EQ(normalizeAndTruncate_rev(tooFew.map, 0.2f), FEATURE_MAP_BAD_LAYOUT);
    EXPECT_EQ(normalizeAndTruncate_rev(nullptr, 0.2f), FEATURE_MAP_NULL);
    EXPECT_EQ(PCAFeatureMaps_rev(nullptr), FEATURE_MAP_NULL);
}

}  // namespace
