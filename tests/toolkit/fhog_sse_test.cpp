/*
 * Tests the planar SSE routines from the bottom up: aligned blocks, column gradients, the arc
 * cosine table, magnitude and orientation, quantizing, cell histograms, block norms, feature
 * channels and the final crop. Data is column-major with one plane after another, so (x, y) of
 * plane c lies at (c * w + x) * h + y, for pixels and cells alike. Helpers build images from rules
 * and wrap the calls, while expected values come from closed forms or from plain loops written
 * here. Shifting a buffer by one float off its 16-byte boundary selects the one-row paths.
 */
#include "toolkit/fhog_sse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;
// Slightly below kPi: the largest value the arc cosine table may hold.
constexpr float kClampedPi = 3.1415918f;

using PixelRule = std::function<float(int x, int y)>;

// One planar column-major plane: the value at (x, y) lies at x * h + y.
std::vector<float> plane(int h, int w, const PixelRule& rule) {
    // The cast comes before the product so that the size is computed in std::size_t.
    std::vector<float> p(static_cast<std::size_t>(h) * w);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) p[x * h + y] = rule(x, y);
    return p;
}

// Builds one plane per rule and appends them in order, which is the channel layout that gradMag
// and grad2 read.
std::vector<float> planes(int h, int w, const std::vector<PixelRule>& rules) {
    std::vector<float> all;
    for (const auto& rule : rules) {
        const auto p = plane(h, w, rule);
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A float buffer whose alignment the test chooses. The block starts on a 16-byte boundary; with
// offset 1, data starts 4 bytes later and is no longer aligned. block must stay declared before
// data, because members are initialized in that order and data is computed from block.
struct AlignedFloats {
    explicit AlignedFloats(std::size_t n, std::size_t offset = 0)
        : block(static_cast<float*>(alMalloc((n + offset) * sizeof(float), 16))),
          data(block + offset) {}
    // Frees the start of the allocation, not data, which may be shifted.
    ~AlignedFloats() { alFree(block); }
    float* block;
    float* data;
};

struct Gradients {
    std::vector<float> magnitude, orientation;
};

// Takes the image by value because gradMag is given a writable pointer. Each output has one value
// per pixel, so the d channels of the image are divided out of its size.
Gradients gradientsOf(std::vector<float> image, int h, int w, int d, bool fullCircle) {
    Gradients g{std::vector<float>(image.size() / d), std::vector<float>(image.size() / d)};
    gradMag(image.data(), g.magnitude.data(), g.orientation.data(), h, w, d, fullCircle);
    return g;
}

// Distance between two angles that repeat after period. For 0.1 and 3.1 with period pi the plain
// difference is 3.0, but going the other way round gives about 0.14, which is returned.
float circularDistance(float a, float b, float period) {
    const float d = std::fmod(std::fabs(a - b), period);
    return std::min(d, period - d);
}

// A fixed seed makes the values repeat from run to run.
std::vector<float> randomValues(std::size_t n, float low, float high, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// ---- Aligned blocks ----

TEST(FhogSseAlignedBlocks, AreAlignedWritableAndReleased) {
    for (int alignment : {16, 32, 64}) {
        for (unsigned long size : {1ul, 7ul, 1000ul}) {
            auto* p = static_cast<unsigned char*>(alMalloc(size, alignment));
            ASSERT_NE(p, nullptr);
            // The address is converted to an integer to test that the alignment divides it.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
            std::fill(p, p + size, 0xAB);  // the sanitizer build catches a short block
            alFree(p);
        }
    }
    // Freeing a null pointer must be accepted, as with std::free.
    alFree(nullptr);
}

TEST(FhogSseAlignedBlocks, RequestThatCannotBeSatisfiedReturnsNull) {
    // Adding room for the alignment to sizes this close to the limit could wrap round to a small
    // number. The answer must then be null, not a block that is too short.
    EXPECT_EQ(alMalloc(ULONG_MAX, 16), nullptr);
    EXPECT_EQ(alMalloc(ULONG_MAX - 20, 16), nullptr);
}

// ---- grad1 / grad2 ----

// I = x^2 + 10 y^2: halved central differences are 2x and 20y, the one-sided ends 1, 2w-3
// and 10, 10(2h-3).
float quadraticGx(int x, int w) { return x == 0 ? 1.0f : x == w - 1 ? 2.0f * w - 3.0f : 2.0f * x; }
// With h = 4 the last row gives 10 * (9 - 4) = 50, which is 10 * (2 * 4 - 3); row 2 gives 10 * (9
// - 1) / 2 = 40.
float quadraticGy(int y, int h) {
    return y == 0 ? 10.0f : y == h - 1 ? 10.0f * (2 * h - 3) : 20.0f * y;
}

TEST(FhogSseGrad1, CentralInsideOneSidedAtTheEdgesOnEveryPath) {
    const int w = 5;
    // The heights include multiples of four and others with leftover rows; 2 has no interior row
    // at all.
    for (int h : {2, 3, 4, 7, 8, 13, 16}) {
        // Offset 0 lets the four-row paths run; offset 1 forces the one-row paths.
        for (std::size_t offset : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "h=" << h << " offset=" << offset);
            const auto values = plane(h, w, [](int x, int y) { return float(x * x + 10 * y * y); });
            AlignedFloats image(values.size(), offset), gx(h, offset), gy(h, offset);
            std::copy(values.begin(), values.end(), image.data);
            for (int x = 0; x < w; ++x) {
                // grad1 handles one column: it gets a pointer to the start of column x, whose
                // neighbours lie h floats away on either side. x and w tell it whether those
                // neighbours exist.
                grad1(image.data + x * h, gx.data, gy.data, h, w, x);
                for (int y = 0; y < h; ++y) {
                    // The values are small whole numbers that a float holds exactly, so both paths
                    // must match without a tolerance.
                    ASSERT_EQ(gx.data[y], quadraticGx(x, w)) << "x=" << x << " y=" << y;
                    ASSERT_EQ(gy.data[y], quadraticGy(y, h)) << "x=" << x << " y=" << y;
                }
            }
        }
    }
}

TEST(FhogSseGrad2, FillsEveryColumnOfEveryChannel) {
    const int h = 6, w = 4;
    // The second channel is the first one negated, so a gradient written to the wrong channel
    // shows up by its sign.
    auto image = planes(h, w, {[](int x, int y) { return float(x * x + 10 * y * y); },
                               [](int x, int y) { return -float(x * x + 10 * y * y); }});
    std::vector<float> gx(image.size()), gy(image.size());
    grad2(image.data(), gx.data(), gy.data(), h, w, 2);
    for (int c = 0; c < 2; ++c) {
        const float sign = c == 0 ? 1.0f : -1.0f;
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                ASSERT_EQ(gx[c * w * h + x * h + y], sign * quadraticGx(x, w));
                ASSERT_EQ(gy[c * w * h + x * h + y], sign * quadraticGy(y, h));
            }
    }
}

TEST(FhogSseGrad1, ImagesBelowTwoByTwoHaveZeroGradientAcrossTheMissingNeighbour) {
    // Exact-size heap buffers: any read past them is caught by the sanitizer build.
    struct Case { int h, w; };
    for (const Case c : {Case{1, 1}, Case{1, 4}, Case{4, 1}}) {
        SCOPED_TRACE(testing::Message() << c.h << "x" << c.w);
        // The slope is 3 across and 5 down, whether the difference is central or one-sided. An
        // axis that is only one pixel long must give 0 instead.
        std::vector<float> image = plane(c.h, c.w, [](int x, int y) { return float(3 * x + 5 * y); });
        // The -1 shows up any entry that grad1 leaves unwritten.
        std::vector<float> gx(c.h, -1.0f), gy(c.h, -1.0f);
        for (int x = 0; x < c.w; ++x) {
            grad1(image.data() + x * c.h, gx.data(), gy.data(), c.h, c.w, x);
            for (int y = 0; y < c.h; ++y) {
                EXPECT_EQ(gx[y], c.w == 1 ? 0.0f : 3.0f);
                EXPECT_EQ(gy[y], c.h == 1 ? 0.0f : 5.0f);
            }
        }
        const Gradients g = gradientsOf(image, c.h, c.w, 1, true);
        const float expected = std::hypot(c.w == 1 ? 0.0f : 3.0f, c.h == 1 ? 0.0f : 5.0f);
        // The added 1e-9 matters for the single pixel: its expected magnitude is 0, while gradMag
        // reports a tiny positive one for a flat image.
        for (float m : g.magnitude) EXPECT_NEAR(m, expected, 1e-3f * expected + 1e-9f);
    }
}

// ---- acosTable ----

TEST(FhogSseAcosTable, ClampsAtPiAndGuardsBothEnds) {
    // The pointer refers to the middle of the table, so negative indices are valid. The index is
    // the cosine times 10000: acos(-0.5) is at -5000 and acos(0.5) at 5000.
    const float* t = acosTable();
    // Entries beyond -10000 and 10000 are guards that repeat the end value, so an index that
    // rounding pushes slightly too far still gives a usable angle.
    EXPECT_EQ(t[-10010], kClampedPi);
    EXPECT_EQ(t[-10001], kClampedPi);
    EXPECT_EQ(t[-10000], kClampedPi);
    EXPECT_FLOAT_EQ(t[-5000], std::acos(-0.5f));
    EXPECT_EQ(t[0], std::acos(0.0f));
    EXPECT_FLOAT_EQ(t[5000], std::acos(0.5f));
    EXPECT_EQ(t[9999], std::acos(0.9999f));
    EXPECT_EQ(t[10000], 0.0f);
    EXPECT_EQ(t[10005], 0.0f);
    EXPECT_EQ(t[10009], 0.0f);
    for (int k = -10010; k < 10010; ++k) ASSERT_LE(t[k], kClampedPi) << k;
}

TEST(FhogSseAcosTable, EveryThreadGetsTheSameTable) {
    std::vector<const float*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector is not resized meanwhile, so the slots
    // need no lock. They are read only after the joins.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = acosTable(); });
    for (auto& t : threads) t.join();
    for (const float* p : seen) EXPECT_EQ(p, acosTable());
}

// ---- gradMag ----

TEST(FhogSseGradMag, ConstantImageGivesTinyMagnitudeAndOrientationHalfPi) {
    for (bool full : {false, true}) {
        const Gradients g = gradientsOf(plane(9, 6, [](int, int) { return 42.0f; }), 9, 6, 1, full);
        for (std::size_t i = 0; i < g.magnitude.size(); ++i) {
            EXPECT_GT(g.magnitude[i], 0.0f);
            // A flat image gives about 1e-10 and not 0, so a later division by this magnitude
            // stays finite.
            EXPECT_NEAR(g.magnitude[i], 1e-10f, 1e-12f);
            // A zero gradient uses table index 0, which is pi / 2. Nothing is added on the full
            // circle, because the vertical part is not negative.
            EXPECT_EQ(g.orientation[i], std::acos(0.0f));
        }
    }
}

TEST(FhogSseGradMag, LinearImagesGiveTheirSlopeAndDirectionEverywhere) {
    // I = a x + b y: the gradient (a, b) in every pixel, edges included.
    struct Case { float a, b; };
    const Case cases[] = {{1, 0}, {0, 1}, {0, -1}, {-1, 0}, {1, 1}, {1, -1}, {-2, 1}, {3, -4}, {0.5f, 7}};
    for (const Case c : cases) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(testing::Message() << "a=" << c.a << " b=" << c.b << " full=" << full);
            const int h = 7, w = 6;  // h not a multiple of 4: padding rows take part
            const Gradients g = gradientsOf(
                plane(h, w, [&](int x, int y) { return c.a * x + c.b * y; }), h, w, 1, full);
            const float expectedM = std::hypot(c.a, c.b);
            // atan2 may be negative while the stored orientation is not. For (0, -1) it gives -pi
            // / 2, which equals pi / 2 on the half circle and 3 pi / 2 on the full one;
            // circularDistance treats these as the same angle.
            const float direction = std::atan2(c.b, c.a);
            const float period = full ? 2 * kPi : kPi;
            // The arc cosine is steep next to +-1: there a few table steps are 0.03 radians.
            const float tolerance = c.b == 0 ? 0.03f : 2e-3f;
            for (std::size_t i = 0; i < g.magnitude.size(); ++i) {
                ASSERT_NEAR(g.magnitude[i], expectedM, 1e-3f * expectedM);
                ASSERT_GE(g.orientation[i], 0.0f);
                // Without the full circle, opposite directions share one angle from 0 to pi.
                ASSERT_LE(g.orientation[i], period);
                ASSERT_LT(circularDistance(g.orientation[i], direction, period), tolerance);
            }
        }
    }
}

TEST(FhogSseGradMag, RampsLandOnTheirExactTableEntries) {
    const int h = 8, w = 8;
    // Horizontal ramp: index within a few steps of 10000, so 0 or a small table entry.
    const Gradients right = gradientsOf(plane(h, w, [](int x, int) { return float(x); }), h, w, 1, true);
    for (float o : right.orientation) EXPECT_LT(o, 0.03f);
    // Vertical ramp I = -y: Gx = 0 gives index 0 (pi/2), plus pi on the full circle.
    const auto down = plane(h, w, [](int, int y) { return -float(y); });
    for (float o : gradientsOf(down, h, w, 1, false).orientation) EXPECT_EQ(o, std::acos(0.0f));
    // The image falls along y, so its vertical gradient is negative and pi is added: pi / 2 + pi,
    // which is 3 pi / 2.
    for (float o : gradientsOf(down, h, w, 1, true).orientation) EXPECT_EQ(o, std::acos(0.0f) + kPi);
}

TEST(FhogSseGradMag, StrongestChannelWinsAndTiesGoToTheLowerChannel) {
    const int h = 8, w = 5;
    // A channel without contrast. Placed first, it also shows that plane 0 does not win merely by
    // position.
    const PixelRule flat = [](int, int) { return 3.0f; };
    const PixelRule alongX = [](int x, int) { return float(2 * x); };   // direction 0
    const PixelRule alongY = [](int, int y) { return float(2 * y); };   // direction pi/2
    const PixelRule steepY = [](int, int y) { return float(5 * y); };
    struct Case { std::vector<PixelRule> rules; float magnitude, orientation; };
    const Case cases[] = {
        {{flat, alongY, flat}, 2.0f, kPi / 2},
        {{alongX, alongY, flat}, 2.0f, 0.0f},   // tie: plane 0
        {{alongY, alongX, alongX}, 2.0f, kPi / 2},  // tie: plane 0
        {{flat, alongX, alongY}, 2.0f, 0.0f},   // tie: plane 1
        {{alongX, alongY, steepY}, 5.0f, kPi / 2},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        const Gradients g = gradientsOf(planes(h, w, cases[k].rules), h, w, 3, false);
        for (std::size_t i = 0; i < g.magnitude.size(); ++i) {
            ASSERT_NEAR(g.magnitude[i], cases[k].magnitude, 1e-2f);
            // The wide tolerance is for the cases with direction 0, where neighbouring table
            // entries are far apart.
            ASSERT_NEAR(g.orientation[i], cases[k].orientation, 0.03f);
        }
    }
}

// The pixels whose central or one-sided difference along one axis reads position `at`.
bool stencilReads(int position, int at, int size) {
    if (position == 0) return at == 0 || at == 1;
    if (position == size - 1) return at == size - 2 || at == size - 1;
    // A central difference skips its own position. One bad pixel at (3, 2) therefore spoils (2,
    // 2), (4, 2), (3, 1) and (3, 3) but not itself.
    return at == position - 1 || at == position + 1;
}

TEST(FhogSseGradMag, NonFiniteGradientsGiveMagnitudeAndOrientationZero) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float value; int x, y; };
    // 1e30 is finite, but its squared difference overflows.
    const Case cases[] = {{std::nanf(""), 3, 2}, {inf, 3, 2}, {-inf, 3, 2}, {1e30f, 3, 2},
                          {std::nanf(""), 0, 0}, {-inf, 5, 6}};
    const int h = 7, w = 6;
    const PixelRule ramp = [](int x, int y) { return 3.0f * x - 2.0f * y; };
    for (const Case c : cases) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.value << " at (" << c.x << ", " << c.y << ") full=" << full);
            // The same ramp without the bad value, which gives the expected result for the pixels
            // that do not read it.
            const Gradients clean = gradientsOf(plane(h, w, ramp), h, w, 1, full);
            std::vector<float> image = plane(h, w, ramp);
            image[c.x * h + c.y] = c.value;
            std::vector<float> magnitudeOnly(h * w);
            // The run without orientation must zero the same pixels as the full run, so its
            // magnitudes are compared too.
            gradMag(image.data(), magnitudeOnly.data(), nullptr, h, w, 1, full);
            const Gradients g = gradientsOf(image, h, w, 1, full);
            for (int x = 0; x < w; ++x) {
                for (int y = 0; y < h; ++y) {
                    const int i = x * h + y;
                    // A pixel reads along its own row and its own column only. A bad corner at (0,
                    // 0) reaches (0, 0) itself through the one-sided differences, and also (1, 0)
                    // and (0, 1).
                    const bool readsIt = (y == c.y && stencilReads(x, c.x, w)) || (x == c.x && stencilReads(y, c.y, h));
                    ASSERT_EQ(g.magnitude[i], readsIt ? 0.0f : clean.magnitude[i]) << "x=" << x << " y=" << y;
                    ASSERT_EQ(g.orientation[i], readsIt ? 0.0f : clean.orientation[i]) << "x=" << x << " y=" << y;
                    ASSERT_EQ(magnitudeOnly[i], g.magnitude[i]) << "x=" << x << " y=" << y;
                }
            }
        }
    }
}

TEST(FhogSseGradMag, OrientationIsOptional) {
    const int h = 5, w = 5;
    auto image = plane(h, w, [](int x, int y) { return float(x * y); });
    std::vector<float> withO(h * w), withoutO(h * w), o(h * w);
    gradMag(image.data(), withO.data(), o.data(), h, w, 1, false);
    // A null orientation pointer asks for the magnitude alone, which must come out the same bit
    // for bit.
    gradMag(image.data(), withoutO.data(), nullptr, h, w, 1, false);
    EXPECT_EQ(withO, withoutO);
}

TEST(FhogSseGradMagNorm, DividesByTheSumOnBothPaths) {
    const int h = 5, w = 2;  // 10 pixels: eight on the four-wide path, two by true division
    const auto m = randomValues(h * w, 0.0f, 50.0f, 1);
    const auto s = randomValues(h * w, 0.0f, 10.0f, 2);
    for (std::size_t offset : {0u, 1u}) {
        AlignedFloats mm(h * w, offset), ss(h * w, offset);
        std::copy(m.begin(), m.end(), mm.data);
        std::copy(s.begin(), s.end(), ss.data);
        // The quotient overwrites the magnitudes, so the expected values below are computed from
        // the untouched vectors m and s.
        gradMagNorm(mm.data, ss.data, h, w, 0.5f);
        for (int i = 0; i < h * w; ++i) {
            const float expected = m[i] / (s[i] + 0.5f);
            // The one-row path divides exactly. It handles everything in the shifted buffers, but
            // only the last two values in the aligned ones; the other eight are allowed a relative
            // error of 0.001.
            if (offset == 1 || i >= 8) {
                EXPECT_EQ(mm.data[i], expected) << i;
            } else {
                EXPECT_NEAR(mm.data[i], expected, 1e-3f * expected) << i;
            }
        }
    }
}

// ---- gradQuantize ----

float degrees(float d) { return d * kPi / 180.0f; }

TEST(FhogSseGradQuantize, NearestBinWrapsTheLastHalfBinToZero) {
    // 18 bins over the full circle; six rows so the four-wide and one-row paths both run.
    const int nb = 3;
    // Bins are 20 degrees wide and the nearest one is taken: 355 / 20 = 17.75 rounds to 18 and
    // wraps to 0, 10 / 20 = 0.5 rounds up to 1, 9.999 stays in 0, and 30 / 20 = 1.5 goes to 2.
    std::vector<float> o = {degrees(355), degrees(10), degrees(9.999f), degrees(30),
                            degrees(355), degrees(10)};
    std::vector<float> m = {4, 8, 12, 16, 20, 24};
    std::vector<int> o0(6, -1), o1(6, -1);
    std::vector<float> m0(6), m1(6, -1);
    gradQuantize(o.data(), m.data(), o0.data(), o1.data(), m0.data(), m1.data(), nb, 6, 0.25f, 18,
                 true, false);
    // The result is the bin times nb, the offset of that bin's plane in a histogram of nb cells
    // per orientation.
    EXPECT_EQ(o0, (std::vector<int>{0, 1 * nb, 0, 2 * nb, 0, 1 * nb}));
    // Without interpolation the second bin is written as 0 with weight 0, so it adds nothing.
    EXPECT_EQ(o1, std::vector<int>(6, 0));
    // Each magnitude is multiplied by the factor 0.25 passed in the call: 4 becomes 1 and 24
    // becomes 6.
    EXPECT_EQ(m0, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m1, std::vector<float>(6, 0.0f));
}

TEST(FhogSseGradQuantize, InterpolationSplitsBetweenNeighboursAndTheLastBinSharesWithBinZero) {
    struct Case { bool full; int orientations; float binPosition; int first, second; };
    const Case cases[] = {
        {true, 18, 2.5f, 2, 3}, {true, 18, 17.25f, 17, 0}, {false, 9, 8.75f, 8, 0}, {false, 9, 0.0f, 0, 1}};
    // Five values make one group of four and one leftover, so both paths run.
    const int nb = 4, count = 5;
    for (const Case c : cases) {
        SCOPED_TRACE(c.binPosition);
        const float binWidth = (c.full ? 6.2831855f : 3.1415927f) / c.orientations;
        std::vector<float> o(count, c.binPosition * binWidth), m(count, 2.0f);
        std::vector<int> o0(count), o1(count);
        std::vector<float> m0(count), m1(count);
        gradQuantize(o.data(), m.data(), o0.data(), o1.data(), m0.data(), m1.data(), nb, count,
                     0.5f, c.orientations, c.full, true);
        // The part beyond the lower bin goes to the next one. At position 17.25 the weight 2 * 0.5
        // = 1 splits into 0.75 for bin 17 and 0.25 for bin 0.
        const float fraction = c.binPosition - std::floor(c.binPosition);
        for (int y = 0; y < count; ++y) {
            EXPECT_EQ(o0[y], c.first * nb);
            EXPECT_EQ(o1[y], c.second * nb);
            EXPECT_NEAR(m1[y], fraction, 1e-4f);
            EXPECT_NEAR(m0[y] + m1[y], 1.0f, 1e-6f);
        }
    }
}

// ---- gradHist ----

struct Histogram {
    // Cell rows, cell columns and orientation planes. at() takes the plane first, then the column,
    // then the row.
    int hb, wb, orientations;
    std::vector<float> values;
    float at(int o, int x, int y) const { return values[(o * wb + x) * hb + y]; }
};

Histogram histogramOf(const std::vector<float>& m, const std::vector<float>& o, int h, int w, int s,
                      int orientations, int softBin, bool full) {
    // Integer division drops the cells that are not complete: 10 rows and 9 columns with cell size
    // 4 give a grid of 2 x 2.
    Histogram hist{h / s, w / s, orientations, {}};
    hist.values.assign(static_cast<std::size_t>(orientations) * hist.hb * hist.wb, 0.0f);
    std::vector<float> mm = m, oo = o;
    gradHist(mm.data(), oo.data(), hist.values.data(), h, w, s, orientations, softBin, full);
    return hist;
}

TEST(FhogSseGradHist, HardBinningSumsTheOwnCellAndIgnoresTheRemainder) {
    // 10 x 9 pixels, cell 4: a 2 x 2 grid; rows 8-9 and column 8 lie outside it.
    const int h = 10, w = 9, s = 4;
    // The 1000s outside the grid would stand out at once if they leaked into a cell.
    const auto m = plane(h, w, [](int x, int y) { return x >= 8 || y >= 8 ? 1000.0f : float(1 + x / 4 + 2 * (y / 4)); });
    const auto o = plane(h, w, [](int x, int) { return x < 4 ? degrees(40) : degrees(100); });
    // A softBin of -2 gives each pixel to one bin of its own cell.
    const Histogram hist = histogramOf(m, o, h, w, s, 9, -2, false);
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            for (int bin = 0; bin < 9; ++bin) {
                const int expectedBin = x == 0 ? 2 : 5;
                // Sixteen equal pixels, each weighted by 1 / 16, give back their own magnitude: 1
                // + x + 2y. The angles 40 and 100 degrees are bins 2 and 5 at 20 degrees a bin.
                EXPECT_FLOAT_EQ(hist.at(bin, x, y), bin == expectedBin ? float(1 + x + 2 * y) : 0.0f);
            }
}

TEST(FhogSseGradHist, OrientationInterpolationStaysInTheOwnCell) {
    const int h = 8, w = 8, s = 4;
    const auto m = plane(h, w, [](int, int) { return 1.0f; });
    // 2.5 bins in the first cell column, 8.5 (last bin and bin 0) in the second.
    const auto o = plane(h, w, [](int x, int) { return (x < 4 ? 2.5f : 8.5f) * kPi / 9; });
    // A softBin of 0 splits between orientations but not between cells, so the two columns of
    // cells do not mix.
    const Histogram hist = histogramOf(m, o, h, w, s, 9, 0, false);
    for (int y = 0; y < 2; ++y) {
        EXPECT_NEAR(hist.at(2, 0, y), 0.5f, 1e-5f);
        EXPECT_NEAR(hist.at(3, 0, y), 0.5f, 1e-5f);
        EXPECT_NEAR(hist.at(8, 1, y), 0.5f, 1e-5f);
        EXPECT_NEAR(hist.at(0, 1, y), 0.5f, 1e-5f);
    }
}

TEST(FhogSseGradHist, SpatialInterpolationWithEdgeScalingGivesUniformCellsForUniformInput) {
    // Each interior cell collects exactly s^2 pixel weights; an edge cell 7/8 of that across
    // each edge, which the 8/7 scaling makes up for, so every cell holds 1.
    for (int hb : {1, 2, 5}) {
        const int s = 4, wb = 4, h = hb * s, w = wb * s;
        const auto m = plane(h, w, [](int, int) { return 1.0f; });
        const auto o = plane(h, w, [](int, int) { return degrees(40); });
        // Along one axis the four pixels of a cell keep 0.625, 0.875, 0.875 and 0.625 of their
        // weight, which is 3/4 of the full amount, and each neighbouring cell adds 1/8. An edge
        // cell lacks one neighbour and a single cell lacks both.
        const Histogram hist = histogramOf(m, o, h, w, s, 9, -1, false);
        for (int x = 0; x < wb; ++x)
            for (int y = 0; y < hb; ++y) {
                // A one-cell-high grid loses weight on both sides and is scaled twice.
                const float expected = hb == 1 ? 0.75f * (8.0f / 7.0f) * (8.0f / 7.0f) : 1.0f;
                EXPECT_NEAR(hist.at(2, x, y), expected, 1e-5f) << "hb=" << hb << " x=" << x << " y=" << y;
                EXPECT_EQ(hist.at(1, x, y), 0.0f);
            }
    }
}

TEST(FhogSseGradHist, OnePixelSpreadsBilinearlyAndEdgeCellsAreScaled) {
    // Pixel (5, 5) of a 4 x 4 grid of 4-pixel cells sits at 0.875 cell units: 1/8 of its weight
    // on each axis goes to cell 0, 7/8 to cell 1.
    const int s = 4, h = 16, w = 16;
    // The magnitude 16 cancels the weight of 1 / 16 per pixel, so the shares below add up to 1
    // before the edges are scaled.
    const auto m = plane(h, w, [](int x, int y) { return x == 5 && y == 5 ? 16.0f : 0.0f; });
    const auto o = plane(h, w, [](int, int) { return 0.0f; });
    const Histogram hist = histogramOf(m, o, h, w, s, 18, -1, true);
    const float edge = 8.0f / 7.0f;
    EXPECT_NEAR(hist.at(0, 1, 1), 0.875f * 0.875f, 1e-6f);
    EXPECT_NEAR(hist.at(0, 0, 1), 0.125f * 0.875f * edge, 1e-6f);
    EXPECT_NEAR(hist.at(0, 1, 0), 0.875f * 0.125f * edge, 1e-6f);
    // The corner cell lies on two edges and is scaled once for each.
    EXPECT_NEAR(hist.at(0, 0, 0), 0.125f * 0.125f * edge * edge, 1e-6f);
    float total = 0;
    for (float v : hist.values) total += v;
    // Adding up all the bins shows that no weight reached an orientation or cell not checked
    // above.
    EXPECT_NEAR(total, 0.765625f + 2 * 0.109375f * edge + 0.015625f * edge * edge, 1e-5f);
}

TEST(FhogSseGradHist, EmptyGridLeavesTheBufferAlone) {
    for (int softBin : {-2, -1, 0, 1}) {
        auto m = plane(3, 9, [](int, int) { return 1.0f; });
        auto o = plane(3, 9, [](int, int) { return 0.0f; });
        // A single float is enough, because a grid of 0 x 2 cells has nothing to write. Any write
        // would change the 5 or run past the end.
        std::vector<float> sentinel(1, 5.0f);
        gradHist(m.data(), o.data(), sentinel.data(), 3, 9, 4, 9, softBin, false);  // 0 x 2 cells
        EXPECT_EQ(sentinel[0], 5.0f) << softBin;
    }
}

// ---- hogNormMatrix and hogChannels ----

TEST(FhogSseHogNormMatrix, ZeroHistogramsGiveInverseRootOfEpsilonEverywhere) {
    const int hb = 3, wb = 4;
    std::vector<float> hist(9 * hb * wb, 0.0f);
    // The matrix has one more row and column than the cell grid, and the caller releases it with
    // std::free.
    float* n = hogNormMatrix(hist.data(), 9, hb, wb, 4);
    // With no energy only the epsilon remains: 2.5e-5 / 4^4 is about 9.77e-8, and one over its
    // root is 3200.
    for (int i = 0; i < (hb + 1) * (wb + 1); ++i) EXPECT_NEAR(n[i], 3200.0f, 0.01f) << i;
    std::free(n);
}

TEST(FhogSseHogNormMatrix, BlockNormsInsideAndNearestBlockOnTheRing) {
    // One orientation, 3 x 3 cells with values v(x, y) = 1 + x + 3y (column-major).
    const int hb = 3, wb = 3;
    std::vector<float> hist(hb * wb);
    for (int x = 0; x < wb; ++x)
        for (int y = 0; y < hb; ++y) hist[x * hb + y] = float(1 + x + 3 * y);
    const auto energy = [&](int x, int y) { return hist[x * hb + y] * hist[x * hb + y]; };
    // The epsilon shrinks with the fourth power of the cell size, which is 2 here, hence the 16.
    const float eps = 2.5e-5f / 16;
    const auto block = [&](int x, int y) {  // inverse norm of cells x..x+1, y..y+1
        // For the block at (0, 0) the cells hold 1, 4, 2 and 5, so the sum is 1 + 16 + 4 + 25 = 46
        // and the inverse norm about 0.147.
        return 1.0f / std::sqrt(energy(x, y) + energy(x, y + 1) + energy(x + 1, y) + energy(x + 1, y + 1) + eps);
    };
    float* n = hogNormMatrix(hist.data(), 1, hb, wb, 2);
    const auto entry = [&](int X, int Y) { return n[X * (hb + 1) + Y]; };
    for (int X = 0; X <= wb; ++X)
        for (int Y = 0; Y <= hb; ++Y) {
            // Three cells per axis make two whole blocks, and the outer entries copy the nearest
            // one: X = 0 and 1 use block 0, X = 2 and 3 use block 1.
            const int bx = std::clamp(X, 1, wb - 1) - 1, by = std::clamp(Y, 1, hb - 1) - 1;
            EXPECT_FLOAT_EQ(entry(X, Y), block(bx, by)) << X << "," << Y;
        }
    std::free(n);
}

TEST(FhogSseHogNormMatrix, GridsBelowTwoCellsHaveNoNorms) {
    struct Case { int hb, wb; };
    for (const Case c : {Case{1, 5}, Case{5, 1}, Case{1, 1}, Case{0, 3}}) {
        // At least one float, so that data() points to a real element even for the grid without
        // rows.
        std::vector<float> hist(std::max(1, 2 * c.hb * c.wb), 7.0f);
        float* n = hogNormMatrix(hist.data(), 2, c.hb, c.wb, 4);
        // No 2 x 2 block fits, so the norms are 0. The matrix still has (hb + 1) * (wb + 1)
        // entries, which is 4 for the 0 x 3 grid.
        for (int i = 0; i < (c.hb + 1) * (c.wb + 1); ++i) EXPECT_EQ(n[i], 0.0f);
        std::free(n);
    }
}

// Supplies hogChannels with small known histogram values and block norms, so that each output can
// be traced to the one product it comes from.
class FhogSseHogChannels : public testing::Test {
protected:
    // 2 x 2 cells, 2 orientations; norm entry (X, Y) = 1 + 10X + Y tells the blocks apart.
    static constexpr int hb = 2, wb = 2, nb = 4, n = 2;
    FhogSseHogChannels() : norms((hb + 1) * (wb + 1)) {
        for (int X = 0; X <= wb; ++X)
            for (int Y = 0; Y <= hb; ++Y) norms[X * (hb + 1) + Y] = float(1 + 10 * X + Y);
    }
    // Distinct values from 0.001 to 0.008, one for each orientation and cell.
    static float r(int o, int x, int y) { return 0.001f * float(1 + o + 2 * x + 4 * y); }
    std::vector<float> values() const {
        std::vector<float> v(n * nb);
        for (int o = 0; o < n; ++o)
            for (int x = 0; x < wb; ++x)
                for (int y = 0; y < hb; ++y) v[o * nb + x * hb + y] = r(o, x, y);
        return v;
    }
    // A cell belongs to four blocks, whose norms are the entries at its corners. c = 0 is (x + 1,
    // y + 1), 1 is (x + 1, y), 2 is (x, y + 1) and 3 is (x, y).
    float norm(int c, int x, int y) const {
        const int X = c < 2 ? x + 1 : x, Y = c % 2 == 0 ? y + 1 : y;
        return norms[X * (hb + 1) + Y];
    }
    std::vector<float> norms;
};

TEST_F(FhogSseHogChannels, TypeZeroWritesOnePlanePerBlockNormAndOrientation) {
    std::vector<float> out(4 * n * nb, -1.0f);
    const auto v = values();
    // The largest product is 0.008 * 23 = 0.184, so a clip value of 1 changes nothing here.
    hogChannels(out.data(), v.data(), norms.data(), hb, wb, n, 1.0f, 0);
    for (int c = 0; c < 4; ++c)
        for (int o = 0; o < n; ++o)
            for (int x = 0; x < wb; ++x)
                for (int y = 0; y < hb; ++y)
                    EXPECT_FLOAT_EQ(out[(c * n + o) * nb + x * hb + y], r(o, x, y) * norm(c, x, y))
                        << c << o << x << y;
}

TEST_F(FhogSseHogChannels, AddingTypesClipEachProductBeforeWeighting) {
    const float clip = 0.05f;  // clips the larger products only
    const auto v = values();
    const auto clipped = [&](int c, int o, int x, int y) { return std::min(r(o, x, y) * norm(c, x, y), clip); };
    // Starting from 1 and not 0 shows that these types add to the buffer instead of overwriting
    // it.
    std::vector<float> sums(n * nb, 1.0f), texture(4 * nb, 1.0f);
    hogChannels(sums.data(), v.data(), norms.data(), hb, wb, n, clip, 1);
    hogChannels(texture.data(), v.data(), norms.data(), hb, wb, n, clip, 2);
    for (int x = 0; x < wb; ++x)
        for (int y = 0; y < hb; ++y) {
            for (int o = 0; o < n; ++o) {
                float expected = 1.0f;
                // Type 1 keeps the orientations apart and sums over the four norms, each product
                // clipped first and then halved.
                for (int c = 0; c < 4; ++c) expected += 0.5f * clipped(c, o, x, y);
                EXPECT_FLOAT_EQ(sums[o * nb + x * hb + y], expected);
            }
            for (int c = 0; c < 4; ++c) {
                float expected = 1.0f;
                // Type 2 does the reverse: it keeps the four norms apart and sums over the
                // orientations, with weight 0.2357.
                for (int o = 0; o < n; ++o) expected += 0.2357f * clipped(c, o, x, y);
                EXPECT_FLOAT_EQ(texture[c * nb + x * hb + y], expected);
            }
        }
    std::vector<float> untouched(4 * nb, 1.0f);
    // An unknown type must leave the output as it was.
    hogChannels(untouched.data(), v.data(), norms.data(), hb, wb, n, clip, 3);
    EXPECT_EQ(untouched, std::vector<float>(4 * nb, 1.0f));
}

// ---- hog, fhog, crop_H ----

TEST(FhogSseHog, UniformFieldGivesHalfUnderEveryNormClippedWhereAsked) {
    // Every cell holds 1 in one bin, so every block norm is about 1/2.
    const int s = 4, hb = 3, wb = 4, h = hb * s, w = wb * s, n = 9;
    auto m = plane(h, w, [](int, int) { return 1.0f; });
    auto o = plane(h, w, [](int, int) { return degrees(60); });  // bin 3
    for (float clip : {0.2f, 1.0f}) {
        std::vector<float> out(4 * n * hb * wb, -1.0f);
        hog(m.data(), o.data(), out.data(), h, w, s, n, -1, false, clip);
        for (int c = 0; c < 4; ++c)
            for (int bin = 0; bin < n; ++bin)
                for (int i = 0; i < hb * wb; ++i) {
                    // The output has 4 * 9 planes, with the nine orientations of one norm
                    // following each other.
                    const float v = out[(c * n + bin) * hb * wb + i];
                    // A block of four ones has the norm 2, so 1 / 2 = 0.5 remains and is cut to
                    // 0.2 under the smaller clip.
                    EXPECT_NEAR(v, bin == 3 ? std::min(0.5f, clip) : 0.0f, 1e-4f);
                }
    }
}

// Owns the array that fhog returns, which is released with delete[], together with the grid size.
// The sizes start at -1 to reveal a call that does not set them.
struct FhogBlock {
    int hb = -1, wb = -1, depth = -1;
    std::unique_ptr<float[]> values;
    float at(int k, int x, int y) const { return values[(static_cast<std::size_t>(k) * wb + x) * hb + y]; }
};

// Takes the inputs by value because fhog is given writable pointers; the caller's vectors stay as
// they were.
FhogBlock planarFhog(std::vector<float> m, std::vector<float> o, int h, int w, int s, float clip, bool crop) {
    FhogBlock b;
    b.values.reset(fhog(m.data(), o.data(), h, w, 3, &b.hb, &b.wb, &b.depth, s, 9, clip, crop));
    return b;
}

// Shares one set of full-circle gradients among the tests, so that they differ only in how they
// call fhog.
class FhogSsePlanar : public testing::Test {
protected:
    // Gradients of a random image, 37 x 41 pixels: 9 x 10 cells of 4 with a remainder.
    static constexpr int h = 37, w = 41, s = 4;
    FhogSsePlanar() : m(h * w), o(h * w) {
        auto image = randomValues(3 * h * w, 0.0f, 255.0f, 7);
        gradMag(image.data(), m.data(), o.data(), h, w, 3, true);
    }
    std::vector<float> m, o;
};

TEST_F(FhogSsePlanar, SizesWithAndWithoutCrop) {
    const FhogBlock full = planarFhog(m, o, h, w, s, 0.2f, false);
    EXPECT_EQ(full.hb, 9);
    EXPECT_EQ(full.wb, 10);
    EXPECT_EQ(full.depth, 32);
    const FhogBlock cropped = planarFhog(m, o, h, w, s, 0.2f, true);
    EXPECT_EQ(cropped.hb, 7);  // 37 mod 4 = 1 < 2: the last row goes too
    EXPECT_EQ(cropped.wb, 8);
    EXPECT_EQ(cropped.depth, 32);
    // Cropping must only remove cells, not compute them anew: cell (x, y) of the cropped block
    // equals (x + 1, y + 1) of the full one, in all 32 planes.
    for (int k = 0; k < 32; ++k)
        for (int x = 0; x < cropped.wb; ++x)
            for (int y = 0; y < cropped.hb; ++y) ASSERT_EQ(cropped.at(k, x, y), full.at(k, x + 1, y + 1));
}

TEST_F(FhogSsePlanar, ChannelsStayWithinTheirClippedBoundsAndTheLastPlaneIsZero) {
    const float clip = 0.2f;
    const FhogBlock b = planarFhog(m, o, h, w, s, clip, false);
    float largestContrast = 0;
    for (int k = 0; k < 32; ++k)
        for (int x = 0; x < b.wb; ++x)
            for (int y = 0; y < b.hb; ++y) {
                const float v = b.at(k, x, y);
                ASSERT_GE(v, 0.0f);
                // A contrast channel adds four clipped products at half weight, at most 4 * 0.5 *
                // 0.2 = 0.4. A texture channel adds 18 at 0.2357, at most about 0.85.
                if (k < 27) ASSERT_LE(v, 2 * clip + 1e-6f);
                else if (k < 31) ASSERT_LE(v, 18 * 0.2357f * clip + 1e-6f);
                else ASSERT_EQ(v, 0.0f);
                if (k < 27) largestContrast = std::max(largestContrast, v);
            }
    // Without this, a block of zeros would satisfy the bounds above.
    EXPECT_GT(largestContrast, 0.0f);
}

TEST_F(FhogSsePlanar, PixelsBeyondTheGridDoNotCount) {
    auto m2 = m, o2 = o;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if (x >= 40 || y >= 36) {
                // The 9 x 10 grid covers rows 0 to 35 and columns 0 to 39, so only the leftover
                // row and column are changed.
                m2[x * h + y] = 500.0f;
                o2[x * h + y] = 1.0f;
            }
    const FhogBlock a = planarFhog(m, o, h, w, s, 0.2f, false);
    const FhogBlock b = planarFhog(m2, o2, h, w, s, 0.2f, false);
    // All 9 * 10 * 32 values must be equal, not merely close.
    EXPECT_TRUE(std::equal(a.values.get(), a.values.get() + 9 * 10 * 32, b.values.get()));
}

TEST(FhogSseFhog, ZeroMagnitudeGivesZeroChannels) {
    const int h = 16, w = 12;
    const FhogBlock b = planarFhog(std::vector<float>(h * w, 0.0f), std::vector<float>(h * w, 1.0f),
                                   h, w, 4, 0.2f, false);
    ASSERT_EQ(b.hb * b.wb, 12);
    // Empty histograms meet large inverse norms here, but the norms are finite, so the products
    // are exactly 0.
    for (int i = 0; i < 12 * 32; ++i) EXPECT_EQ(b.values[i], 0.0f);
}

TEST(FhogSseFhog, GridsBelowTwoCellsGiveAnEmptyBlock) {
    struct Case { int h, w; bool crop; };
    // The last case has 2 x 2 cells, enough without the crop, but removing the first and last on
    // each axis leaves nothing.
    for (const Case c : {Case{7, 40, false}, Case{40, 7, true}, Case{3, 3, true}, Case{8, 8, true}}) {
        SCOPED_TRACE(testing::Message() << c.h << "x" << c.w << " crop=" << c.crop);
        const FhogBlock b = planarFhog(std::vector<float>(c.h * c.w, 1.0f),
                                       std::vector<float>(c.h * c.w, 1.0f), c.h, c.w, 4, 0.2f, c.crop);
        EXPECT_EQ(b.hb, 0);
        EXPECT_EQ(b.wb, 0);
        // The caller still receives an array to delete, even when the grid is empty.
        EXPECT_NE(b.values, nullptr);
    }
}

TEST(FhogSseCropH, DropsTheFirstCellsAlwaysAndTheLastOnRequest) {
    // 4 x 5 cells, 2 planes, each value encoding (k, x, y).
    const int hb = 4, wb = 5, depth = 2;
    struct Case { int dropRow, dropColumn, hb, wb; };
    for (const Case c : {Case{0, 0, 3, 4}, Case{1, 0, 2, 4}, Case{0, 1, 3, 3}, Case{1, 1, 2, 3}}) {
        // Allocated with new[] and handed over to crop_H; only the returned pointer is owned from
        // then on.
        float* block = new float[hb * wb * depth];
        for (int k = 0; k < depth; ++k)
            for (int x = 0; x < wb; ++x)
                for (int y = 0; y < hb; ++y) block[(k * wb + x) * hb + y] = float(100 * k + 10 * x + y);
        int newHb = hb, newWb = wb;
        // crop_H reads the old grid size through the two pointers and replaces it with the new
        // one. The first row and column go in each case, the last ones only when their flag is 1.
        std::unique_ptr<float[]> cropped(crop_H(block, &newHb, &newWb, depth, c.dropRow, c.dropColumn));
        ASSERT_EQ(newHb, c.hb);
        ASSERT_EQ(newWb, c.wb);
        for (int k = 0; k < depth; ++k)
            for (int x = 0; x < newWb; ++x)
                for (int y = 0; y < newHb; ++y)
                    EXPECT_EQ(cropped[(k * newWb + x) * newHb + y], float(100 * k + 10 * (x + 1) + y + 1));
    }
}

TEST(FhogSseCropH, GridWithNothingLeftBecomesEmpty) {
    struct Case { int hb, wb, dropRow, dropColumn; };
    // The first case still has four columns left but no rows, and the last would come to 1 - 2 =
    // -1 columns. Both sizes must become 0 in each of these, not just the exhausted one, and no
    // size may turn negative.
    for (const Case c : {Case{1, 5, 0, 0}, Case{2, 5, 1, 0}, Case{0, 0, 1, 1}, Case{4, 1, 0, 1}}) {
        int hb = c.hb, wb = c.wb;
        std::unique_ptr<float[]> cropped(crop_H(new float[std::max(1, 3 * hb * wb)], &hb, &wb, 3, c.dropRow, c.dropColumn));
        EXPECT_EQ(hb, 0);
        EXPECT_EQ(wb, 0);
    }
}

}  // namespace
