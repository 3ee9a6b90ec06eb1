/*
 * Checks the embedded colour table, which holds ten floats for each of 32768 quantized colours.
 * One test compares five known colours with their expected rows, the other scans the whole table
 * for values or lengths out of range.
 */
#include "toolkit/cn_data.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Keeps the top five bits of each component, with blue highest and red lowest. 255 >> 3 is 31, so
// pure red gives 31, pure green 31 << 5 = 992 and pure blue 31 << 10 = 31744.
int index555(int r, int g, int b) {
    return (b >> 3) << 10 | (g >> 3) << 5 | (r >> 3);
}

TEST(ColourNames, EmbeddedTableHasThePublishedRows) {
    struct Row {
        const char* name;
        int r, g, b;
        int index;
        float values[10];
    };
    const Row rows[] = {
        {"black", 0, 0, 0, 0,
         {0.459748f, 0.014802f, 0.044289f, -0.028193f, 0.001151f, -0.005015f, 0.345216f, 0.018362f, 0.239939f, 0.168897f}},
        {"red", 255, 0, 0, 31,
         {0.000000f, 0.000001f, -0.289554f, -0.000097f, 0.417420f, 0.240967f, -0.000001f, 0.204683f, -0.144828f, -0.215037f}},
        {"green", 0, 255, 0, 992, {0, 0, 0.707107f, 0, 0, 0, 0, 0.5f, -0.353553f, 0.184637f}},
        {"blue", 0, 0, 255, 31744, {-0.697733f, 0, 0, -0.009374f, 0, 0, 0.493371f, -0.006629f, 0.344179f, 0.184637f}},
        {"white", 255, 255, 255, 32767,
         {0.008778f, -0.015645f, 0.004769f, 0.011785f, -0.541989f, 0.315051f, 0.000205f, -0.020282f, 0.000212f, -0.346748f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int i = index555(row.r, row.g, row.b);
        ASSERT_EQ(i, row.index);
        for (int f = 0; f < 10; ++f) EXPECT_NEAR(CNFeat::p_id2feat[i][f], row.values[f], 1e-5) << "value " << f;
    }
}

// Every row is a projection of eleven probabilities: its length is at most sqrt(10 / 11) and its
// values lie within the table's range; a misread row (a lost sign, a shifted value) breaks this.
TEST(ColourNames, EveryRowIsAProjectedProbabilityVector) {
    // The small allowance covers the rounding of the stored decimals.
    const double maxLength = std::sqrt(10.0 / 11.0) + 1e-4;
    for (int i = 0; i < 32768; ++i) {
        double squares = 0;
        for (float v : CNFeat::p_id2feat[i]) {
            ASSERT_GE(v, -0.8143f) << "row " << i;
            ASSERT_LE(v, 0.7072f) << "row " << i;
            squares += double(v) * v;
        }
        ASSERT_LE(std::sqrt(squares), maxLength) << "row " << i;
        // A row of zeros would pass the bounds above, so it is ruled out separately.
        ASSERT_GT(squares, 0.0) << "row " << i;
    }
}

}  // namespace
