/*
 * Verifies lookup tables that map a 16-bit colour cell to a colour id, a hue bin with saturation,
 * and the nearest of 36 grid colours. Most checks run over all 65536 cells and recompute the entry
 * from the cell's low corner or from a symmetry between cells. Entry counts and a list of named
 * colours pin down concrete values as well.
 */
#include "toolkit/labdata.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>

namespace {

constexpr int kCells = 65536;

// Red sits in the low five bits, green in the middle six and blue in the top five. Thus (8, 4, 8)
// gives 1 << 11 | 1 << 5 | 1 = 2081, and so does (15, 7, 15), because the shifts drop the low
// bits.
int index565(int r, int g, int b) {
    return (b >> 3) << 11 | (g >> 2) << 5 | (r >> 3);
}

// The low corners of all cells as one row of BGR pixels, in index order.
cv::Mat lowCorners() {
    cv::Mat corners(1, kCells, CV_8UC3);
    for (int i = 0; i < kCells; ++i) {
        corners.at<cv::Vec3b>(0, i) = cv::Vec3b(8 * (i >> 11), 4 * ((i >> 5) & 63), 8 * (i & 31));
    }
    return corners;
}

// The stride is 2 for g_rgb2hid, where hue bin and saturation alternate. Entries of N or more are
// skipped to stay inside the array; they still show up, since the expected counts add up to 65536.
template <size_t N>
std::array<int, N> countEntries(const unsigned char* table, int stride) {
    std::array<int, N> counts{};
    for (int i = 0; i < kCells; ++i) {
        const int entry = table[i * stride];
        if (entry < static_cast<int>(N)) ++counts[entry];
    }
    return counts;
}

TEST(ColourTables, CellsPerColourIdHueBinAndGridId) {
    // Id 13 has no cells: rows 0 and 13 of g_data are both in the ratio 2:1:2, and cells of that
    // chromaticity carry id 0.
    EXPECT_EQ((countEntries<16>(g_rgb2id, 1)),
              (std::array<int, 16>{5078, 3142, 2266, 4869, 4309, 4259, 4258, 5151, 4309, 4259, 4258, 5151,
                                   4963, 0, 4973, 4291}));
    EXPECT_EQ((countEntries<16>(g_rgb2hid, 2)),
              (std::array<int, 16>{4461, 3926, 4121, 4462, 4053, 4098, 4155, 4518, 3916, 3941, 4054, 4282,
                                   3848, 3914, 3963, 3824}));
    std::array<int, 36> grid{};
    // The counts are products of levels per channel. Red and blue split their 32 levels into 11,
    // 11 and 10 around three grid values, green its 64 into four times 16. So 11 * 11 * 16 = 1936,
    // 11 * 10 * 16 = 1760 and 10 * 10 * 16 = 1600.
    for (int id = 0; id < 36; ++id) grid[id] = id < 8 || (id >= 12 && id < 20) ? 1936 : id < 32 ? 1760 : 1600;
    EXPECT_EQ((countEntries<36>(g_rgb2id2, 1)), grid);
}

TEST(ColourTables, HueAndSaturationAreOpenCVsEightBitHsv) {
    cv::Mat hsv;
    cv::cvtColor(lowCorners(), hsv, cv::COLOR_BGR2HSV);
    int mismatches = 0;
    for (int i = 0; i < kCells; ++i) {
        const cv::Vec3b p = hsv.at<cv::Vec3b>(0, i);
        const int hue = p[0];
        // Bins include their upper end: hue 90 is exactly 8 bin widths and falls in bin 7, not 8.
        // Hue 0 needs its own case, as the formula would give -1.
        const int bin = hue == 0 ? 0 : static_cast<int>(std::ceil(hue / 11.25)) - 1;
        if (g_rgb2hid[2 * i] != bin || g_rgb2hid[2 * i + 1] != p[1]) {
            if (++mismatches <= 5) ADD_FAILURE() << "cell " << i << ": hue " << hue << " saturation " << int(p[1]);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ColourTables, ColourIdsDependOnlyOnChromaticityAndMirrorRedAndBlue) {
    for (int i = 0; i < kCells; ++i) {
        const int r = i & 31, g = (i >> 5) & 63, b = i >> 11;
        const int swapped = b | g << 5 | r << 11;
        const int id = g_rgb2id[i];
        // Exchanging red and blue exchanges bits 2 and 3 of the id: yellow, 7 (0111), becomes
        // cyan, 11 (1011).
        const int mirrored = (id & 3) | (id & 4) << 1 | (id & 8) >> 1;
        ASSERT_EQ(g_rgb2id[swapped], mirrored) << "cell " << i;
        // Doubling every channel keeps the chromaticity, and so the id.
        if (2 * r < 32 && 2 * g < 64 && 2 * b < 32) {
            ASSERT_EQ(g_rgb2id[(2 * b) << 11 | (2 * g) << 5 | 2 * r], id) << "cell " << i;
        }
    }
}

TEST(ColourTables, GridIdIsTheNearestGridColour) {
    for (int i = 0; i < kCells; ++i) {
        // Distances are taken from the low corner, not the cell's centre, and the columns of
        // g_data2 run blue, green, red.
        const float r = 8.0f * (i & 31), g = 4.0f * ((i >> 5) & 63), b = 8.0f * (i >> 11);
        int nearest = 0;
        float best = INFINITY;
        for (int k = 0; k < 36; ++k) {
            const float d = std::pow(b - g_data2[k][0], 2.0f) + std::pow(g - g_data2[k][1], 2.0f) +
                            std::pow(r - g_data2[k][2], 2.0f);
            if (d < best) best = d, nearest = k;
        }
        ASSERT_EQ(g_rgb2id2[i], nearest) << "cell " << i;
    }
}

TEST(ColourTables, NominalColoursAndHueCentresFollowTheirRows) {
    // Exact comparison works because these values are all representable in a float. A hue centre
    // lies half a bin, 5.625, above the bin's start.
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(g_HueTable[k], 5.625f + 11.25f * k) << k;
        EXPECT_EQ(g_data[k][0], 63.75f + 128 * (k / 8)) << k;
        EXPECT_EQ(g_data[k][1], 31.875f + 64 * (k % 4)) << k;
        EXPECT_EQ(g_data[k][2], 63.75f + 128 * ((k / 4) % 2)) << k;
    }
    for (int k = 0; k < 36; ++k) {
        EXPECT_EQ(g_data2[k][0], 42.5f + 85 * ((k / 4) % 3)) << k;
        EXPECT_EQ(g_data2[k][1], 31.875f + 64 * (k % 4)) << k;
        EXPECT_EQ(g_data2[k][2], 42.5f + 85 * (k / 12)) << k;
    }
}

TEST(ColourTables, NamedColours) {
    struct Case {
        const char* name;
        int r, g, b;
        int index, id, hueBin, saturation, gridId;  // -1: not checked
    };
    // Expected values belong to the cell's low corner, not the named colour. White is looked up as
    // (248, 252, 248), slightly green: hue 60 gives bin 5, and saturation 4 * 255 / 252 rounds to
    // 4.
    const Case cases[] = {
        {"red", 255, 0, 0, 31, 4, 0, 255, 24},
        {"green", 0, 255, 0, 2016, 3, 5, 255, 3},
        {"blue", 0, 0, 255, 63488, 8, 10, 255, 8},
        {"black", 0, 0, 0, 0, 15, 0, 0, 0},
        {"mid gray", 128, 128, 128, -1, 15, 0, 0, -1},
        {"white", 255, 255, 255, 65535, 15, 5, 4, 35},
        {"cyan, hue exactly 90", 0, 255, 255, -1, 11, 7, -1, -1},
        {"common chromaticity of ids 0 and 13", 128, 64, 128, -1, 0, -1, -1, -1},
        {"low corner of cell 2081", 8, 4, 8, 2081, 0, -1, -1, -1},
        {"high corner of cell 2081", 15, 7, 15, 2081, 0, -1, -1, -1},
        {"yellow", 255, 255, 0, -1, 7, 2, -1, -1},
        {"magenta", 255, 0, 255, -1, 12, 13, -1, -1},
        {"orange", 255, 128, 0, -1, 5, 1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int i = index565(c.r, c.g, c.b);
        if (c.index >= 0) {
            EXPECT_EQ(i, c.index);
        }
        EXPECT_EQ(g_rgb2id[i], c.id);
        if (c.hueBin >= 0) {
            EXPECT_EQ(g_rgb2hid[2 * i], c.hueBin);
        }
        if (c.saturation >= 0) {
            EXPECT_EQ(g_rgb2hid[2 * i + 1], c.saturation);
        }
        if (c.gridId >= 0) {
            EXPECT_EQ(g_rgb2id2[i], c.gridId);
        }
    }
}

}  // namespace
