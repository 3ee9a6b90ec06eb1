/*
 * Tests the test helpers themselves: the generated sequences, the overlap measures and the loading
 * of a recorded sequence. The generator is checked for repeatable output within one build, for
 * identical pixels across builds through stored hashes, and for truth boxes that match both the
 * path and the drawn pixels.
 */
#include "support/real_sequences.h"
#include "support/sequence_generator.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zorvi_test {
namespace {

TEST(SequenceGenerator, SameSpecGivesTheSameFrames) {
    SequenceSpec spec;
    spec.frameCount = 5;
    spec.path = translationPath(spec.frameSize, spec.frameCount, {40, 30});
    const GeneratedSequence a = generateSequence(spec);
    const GeneratedSequence b = generateSequence(spec);
    // A fatal check, so a wrong frame count ends the test before the loop indexes the frames.
    ASSERT_EQ(a.frames.size(), 5u);
    for (size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_EQ(cv::norm(a.frames[i], b.frames[i], cv::NORM_INF), 0.0) << "frame " << i;
    }
}

// FNV-1a over every byte of every frame.
uint64_t framesHash(const GeneratedSequence& seq) {
    uint64_t hash = 14695981039346656037ull;
    for (const cv::Mat& frame : seq.frames) {
        // A matrix with gaps between its rows is cloned into a packed one, so that the linear walk
        // below reads pixel bytes only.
        const cv::Mat bytes = frame.isContinuous() ? frame : frame.clone();
        // The product wraps modulo 2^64, as unsigned arithmetic defines and FNV-1a expects.
        for (size_t i = 0; i < bytes.total() * bytes.elemSize(); ++i) hash = (hash ^ bytes.data[i]) * 1099511628211ull;
    }
    return hash;
}

// The trackers' overlap bounds were measured on these frames: every compiler must draw the same
// ones (the values are those of the first g++ build).
TEST(SequenceGenerator, EveryCompilerDrawsTheSameFrames) {
    struct Case {
        TargetLook look;
        bool gray;
        uint64_t hash;
    };
    // Between them the cases cover both looks and the gray conversion. A change to the draws,
    // their order, the blending or the noise alters these hashes.
    const Case cases[] = {{TargetLook::Textured, false, 0x664a5b440694c659ull},
                          {TargetLook::Textured, true, 0x8043bd5fcbb3e68full},
                          {TargetLook::Coloured, false, 0x2c8179f25f1d5ff8ull}};
    for (const Case& c : cases) {
        SequenceSpec spec = specWith(translationPath({320, 240}, 3, {40, 30}), c.gray);
        // specWith sets 60 frames; the path was built for 3, with its keyframes at frames 0, 1 and
        // 2.
        spec.frameCount = 3;
        spec.look = c.look;
        EXPECT_EQ(framesHash(generateSequence(spec)), c.hash)
            << "look " << static_cast<int>(c.look) << (c.gray ? ", gray" : ", colour");
    }
}

TEST(SequenceGenerator, TruthFollowsThePathAndTheTargetIsDrawnThere) {
    SequenceSpec spec;
    spec.frameCount = 11;
    // Without noise, the shown and the hidden form of a frame differ by the target alone.
    spec.noiseSigma = 0;
    spec.path = {{0, {100, 100}, {40, 20}}, {10, {200, 150}, {80, 40}}};
    spec.hiddenFrom = 10;
    spec.hiddenTo = 11;
    const GeneratedSequence seq = generateSequence(spec);

    EXPECT_EQ(seq.truth[0], cv::Rect2f(80, 90, 40, 20));
    // Frame 5 is halfway: centre (150, 125) and size 60x30, so the box starts at (120, 110).
    EXPECT_EQ(seq.truth[5], cv::Rect2f(150 - 30, 125 - 15, 60, 30));
    EXPECT_EQ(seq.truthRect(5), cv::Rect(120, 110, 60, 30));
    EXPECT_FALSE(seq.visible[10]);

    // The hidden frame shows the bare background where the target was drawn before.
    const cv::Rect region(165, 135, 50, 30);
    // The same seed draws the same background and texture, now with nothing hidden. The region
    // lies within the target's box in frame 10, x 160 to 240 and y 130 to 170. The cropped matrix
    // shares ownership of its pixels, so they outlive the temporary sequence.
    const cv::Mat withTarget = generateSequence([&] { SequenceSpec s = spec; s.hiddenFrom = s.hiddenTo = -1; return s; }())
                                   .frames[10](region);
    EXPECT_GT(cv::norm(withTarget, seq.frames[10](region), cv::NORM_L1), 0.0);
}

TEST(SequenceGenerator, GrayFramesHaveOneChannel) {
    SequenceSpec spec;
    spec.frameCount = 2;
    spec.gray = true;
    spec.path = rotationPath(spec.frameSize, 2, {50, 50}, 30);
    const GeneratedSequence seq = generateSequence(spec);
    EXPECT_EQ(seq.frames[1].type(), CV_8UC1);
    EXPECT_FLOAT_EQ(seq.rotated[1].angle, 30.0f);
}

TEST(Overlap, IntersectionOverUnion) {
    EXPECT_DOUBLE_EQ(overlap({0, 0, 10, 10}, {0, 0, 10, 10}), 1.0);
    // The boxes share 5 x 10 = 50, and their union is 100 + 100 - 50 = 150.
    EXPECT_DOUBLE_EQ(overlap({0, 0, 10, 10}, {5, 0, 10, 10}), 50.0 / 150.0);
    EXPECT_DOUBLE_EQ(overlap({0, 0, 10, 10}, {20, 20, 5, 5}), 0.0);
    // Two empty boxes have no union to divide by; the result must be 0, not NaN.
    EXPECT_DOUBLE_EQ(overlap({0, 0, 0, 0}, {0, 0, 0, 0}), 0.0);
    // The pairs score 1 and 0; the empty box still counts in the mean.
    EXPECT_DOUBLE_EQ(meanOverlap({{0, 0, 10, 10}, {0, 0, 0, 0}}, {{0, 0, 10, 10}, {0, 0, 5, 5}}), 0.5);
}

TEST(RealSequences, CrossingLoadsFramesAndTruth) {
    ZORVI_REQUIRE_SEQUENCE(seq, "Crossing");
    EXPECT_EQ(seq.size(), 120u);
    EXPECT_EQ(seq.truthRect(0), cv::Rect(205, 151, 17, 50));
    EXPECT_EQ(seq.frame(0).size(), cv::Size(360, 240));
}

}  // namespace
}  // namespace zorvi_test
