/*
 * Holds the colour tables and fills the three large ones by running over all 65536 cells of the
 * 5-6-5 colour cube. Each cell index is turned back into the cell's low corner, and that one
 * corner feeds three independent rules: nearest chromaticity, hue and saturation, and a coarse RGB
 * grid. The small float tables serve as inputs to the first two rules, so changing a value there
 * also changes the ids derived from it.
 */
#include "toolkit/labdata.h"

#include <algorithm>
#include <cmath>

float g_HueTable[16] = {5.625f,  16.875f, 28.125f,  39.375f,  50.625f,  61.875f,  73.125f,  84.375f,
                        95.625f, 106.875f, 118.125f, 129.375f, 140.625f, 151.875f, 163.125f, 174.375f};

// Row k: B = 63.75 + 128 * (k / 8), G = 31.875 + 64 * (k % 4), R = 63.75 + 128 * ((k / 4) % 2).
float g_data[16][3] = {
    {63.75f, 31.875f, 63.75f},   {63.75f, 95.875f, 63.75f},   {63.75f, 159.875f, 63.75f},   {63.75f, 223.875f, 63.75f},
    {63.75f, 31.875f, 191.75f},  {63.75f, 95.875f, 191.75f},  {63.75f, 159.875f, 191.75f},  {63.75f, 223.875f, 191.75f},
    {191.75f, 31.875f, 63.75f},  {191.75f, 95.875f, 63.75f},  {191.75f, 159.875f, 63.75f},  {191.75f, 223.875f, 63.75f},
    {191.75f, 31.875f, 191.75f}, {191.75f, 95.875f, 191.75f}, {191.75f, 159.875f, 191.75f}, {191.75f, 223.875f, 191.75f},
};

// Row k: B = 42.5 + 85 * ((k / 4) % 3), G = 31.875 + 64 * (k % 4), R = 42.5 + 85 * (k / 12).
float g_data2[36][3] = {
    {42.5f, 31.875f, 42.5f},   {42.5f, 95.875f, 42.5f},   {42.5f, 159.875f, 42.5f},   {42.5f, 223.875f, 42.5f},
    {127.5f, 31.875f, 42.5f},  {127.5f, 95.875f, 42.5f},  {127.5f, 159.875f, 42.5f},  {127.5f, 223.875f, 42.5f},
    {212.5f, 31.875f, 42.5f},  {212.5f, 95.875f, 42.5f},  {212.5f, 159.875f, 42.5f},  {212.5f, 223.875f, 42.5f},
    {42.5f, 31.875f, 127.5f},  {42.5f, 95.875f, 127.5f},  {42.5f, 159.875f, 127.5f},  {42.5f, 223.875f, 127.5f},
    {127.5f, 31.875f, 127.5f}, {127.5f, 95.875f, 127.5f}, {127.5f, 159.875f, 127.5f}, {127.5f, 223.875f, 127.5f},
    {212.5f, 31.875f, 127.5f}, {212.5f, 95.875f, 127.5f}, {212.5f, 159.875f, 127.5f}, {212.5f, 223.875f, 127.5f},
    {42.5f, 31.875f, 212.5f},  {42.5f, 95.875f, 212.5f},  {42.5f, 159.875f, 212.5f},  {42.5f, 223.875f, 212.5f},
    {127.5f, 31.875f, 212.5f}, {127.5f, 95.875f, 212.5f}, {127.5f, 159.875f, 212.5f}, {127.5f, 223.875f, 212.5f},
    {212.5f, 31.875f, 212.5f}, {212.5f, 95.875f, 212.5f}, {212.5f, 159.875f, 212.5f}, {212.5f, 223.875f, 212.5f},
};

// Zero until s_cellTables is constructed, so a dynamic initialiser in another source file cannot
// rely on their contents.
unsigned char g_rgb2id[65536];
unsigned char g_rgb2hid[131072];
unsigned char g_rgb2id2[65536];

namespace {

constexpr int kCells = 65536;
constexpr int kColourIds = 16;
constexpr int kHueBins = 16;

struct LowCorner {
    int r, g, b;
};

// Undoes the index packing, with the dropped low bits as zero: R, G, B = 200, 100, 50 has index
// 13113, which gives back 200, 100, 48.
LowCorner lowCorner(int index) {
    return {8 * (index & 31), 4 * ((index >> 5) & 63), 8 * (index >> 11)};
}

struct Chromaticity {
    double r, g, b;
};

// Only the ratio of the channels counts; black counts as neutral.
Chromaticity chromaticity(double r, double g, double b) {
    const double sum = r + g + b;
    // Without this, black would give 0 / 0, and the NaN distances would fail every comparison in
    // nearestColourId and leave id 0; as neutral it gets id 15.
    if (sum == 0.0) return {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
    return {r / sum, g / sum, b / sum};
}

using NominalChromaticities = Chromaticity[kColourIds];

// Computed once for all cells; g_data rows are in B, G, R order, hence the reversed subscripts.
void nominalChromaticities(NominalChromaticities& nominal) {
    for (int k = 0; k < kColourIds; ++k) nominal[k] = chromaticity(g_data[k][2], g_data[k][1], g_data[k][0]);
}

unsigned char nearestColourId(const LowCorner& c, const NominalChromaticities& nominal) {
    const Chromaticity pixel = chromaticity(c.r, c.g, c.b);
    int best = 0;
    double bestDistance = HUGE_VAL;
    for (int k = 0; k < kColourIds; ++k) {
        const double dr = pixel.r - nominal[k].r;
        const double dg = pixel.g - nominal[k].g;
        const double db = pixel.b - nominal[k].b;
        const double distance = dr * dr + dg * dg + db * db;
        // Strictly less, so the lower id wins a tie.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    return static_cast<unsigned char>(best);
}

struct Hsv8 {
    int hue;         // 0..179
    int saturation;  // 0..255
};

// OpenCV's 8-bit BGR-to-HSV conversion, which works in 12-bit fixed point; a floating-point
// formula would differ in a few hundred cells.
Hsv8 hsv8(const LowCorner& c) {
    constexpr int kShift = 12;
    constexpr int kHalf = 1 << (kShift - 1);
    const int v = std::max({c.r, c.g, c.b});
    const int d = v - std::min({c.r, c.g, c.b});
    Hsv8 hsv{0, 0};
    // Black keeps saturation 0, and the guard avoids dividing by zero.
    if (v != 0) {
        // For corner 200, 100, 48: v = 200 and d = 152, the scale rounds to 5222 and the
        // saturation comes to 194.
        const int saturationScale = static_cast<int>(std::lround((255 << kShift) / static_cast<double>(v)));
        hsv.saturation = (d * saturationScale + kHalf) >> kShift;
    }
    if (d != 0) {
        // The offsets 2d and 4d place the green and blue sectors at 60 and 120; when maxima tie,
        // red is tested first, then green. The same corner gives 52 * 808, hue 10.
        const int numerator = v == c.r ? c.g - c.b : v == c.g ? c.b - c.r + 2 * d : c.r - c.g + 4 * d;
        const int hueScale = static_cast<int>(std::lround((180 << kShift) / (6.0 * d)));
        // The shift floors (arithmetic shift), so a slightly negative hue wraps to 179.
        hsv.hue = (numerator * hueScale + kHalf) >> kShift;
        if (hsv.hue < 0) hsv.hue += 180;
    }
    return hsv;
}

// Plain distance suffices without wrapping, because bins 0 and 15 meet exactly where the hue scale
// wraps. Hue 45 lies midway between bins 3 and 4 and goes to 3.
unsigned char nearestHueBin(int hue) {
    int best = 0;
    for (int k = 1; k < kHueBins; ++k) {
        if (std::fabs(hue - g_HueTable[k]) < std::fabs(hue - g_HueTable[best])) best = k;
    }
    return static_cast<unsigned char>(best);
}

int third(int level) {
    return level < 85 ? 0 : level < 170 ? 1 : 2;
}

// Dividing green by 4 recovers its six-bit level, whose top two bits are the quarter. Corner 200,
// 100, 48 gives 24 + 0 + 1 = 25; the largest id is 35, the last row of g_data2.
unsigned char gridId(const LowCorner& c) {
    return static_cast<unsigned char>(12 * third(c.r) + 4 * third(c.b) + ((c.g / 4) >> 4));
}

// The three cell tables are computed from their rules while the library loads; the small tables
// they read are constant data, set before any dynamic initialisation.
struct CellTablesBuilder {
    CellTablesBuilder() {
        NominalChromaticities nominal;
        nominalChromaticities(nominal);
        for (int i = 0; i < kCells; ++i) {
            const LowCorner corner = lowCorner(i);
            const Hsv8 hsv = hsv8(corner);
            g_rgb2id[i] = nearestColourId(corner, nominal);
            g_rgb2hid[2 * i] = nearestHueBin(hsv.hue);
            g_rgb2hid[2 * i + 1] = static_cast<unsigned char>(hsv.saturation);
            g_rgb2id2[i] = gridId(corner);
        }
    }
};

// Exists only for its constructor's effect: without this object the cell tables would stay zero.
const CellTablesBuilder s_cellTables;

}  // namespace
