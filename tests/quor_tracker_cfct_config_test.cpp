// Configuration, construction and the class-wide tables of CQuorTracker_CFCT.
#include "quor_tracker_cfct_probe.h"

#include "toolkit/fhog_rev.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// Builds trackers from configuration records and checks what they derive from them: the parameter
// set picked by two flags, and the parallel lists of feature functions and learning rates. The
// lookup tables belong to the class and live as long as the instance count is above zero, so the
// release test can start only when no tracker from another test is still alive. The threshold test
// goes through a separate parameter struct and inspects the stored record between the write and
// the read back. Tracker state is read directly through the probe class.
TEST(CFCTConfig, DefaultsAreTheTunedValues) {
    const stEnCF_Cfg cfg;
    EXPECT_FALSE(cfg.grayInput);
    EXPECT_TRUE(cfg.squarePatch);
    EXPECT_TRUE(cfg.useHog);
    EXPECT_TRUE(cfg.useCN);
    EXPECT_FALSE(cfg.useDeep);
    EXPECT_FLOAT_EQ(cfg.lostThreshold, 0.05f);
    EXPECT_FLOAT_EQ(cfg.updateThreshold, 0.4555f);
    EXPECT_FLOAT_EQ(cfg.refUpdateThreshold, 0.455505f);
    EXPECT_FLOAT_EQ(cfg.fgBgHistThreshold, 0.415f);
    EXPECT_FLOAT_EQ(cfg.fgBgHistRate, 0.06498f);
    EXPECT_FLOAT_EQ(cfg.mergeFactor, 0.55f);
    EXPECT_EQ(cfg.templateSize, 108);
    EXPECT_EQ(cfg.maxPatchWidth, 208);
    EXPECT_EQ(cfg.cellSize, 4);
    EXPECT_EQ(cfg.updateInterval, 5);
    EXPECT_FLOAT_EQ(cfg.cnWeightSquare, 0.59999f);
    EXPECT_FLOAT_EQ(cfg.scalePenalty, 0.98502f);
    EXPECT_FLOAT_EQ(cfg.scaleStep, 1.025f);
    EXPECT_EQ(cfg.numScales, 33);
}

// One flag combination and the three values it must select; the four cases below cover both flags
// completely.
struct ParameterSetCase {
    bool grayInput;
    bool squarePatch;
    float padding;
    float sigmaFactor;
    float cnWeight;
};

TEST(CFCTConfig, FlagsChooseTheParameterSet) {
    const ParameterSetCase cases[] = {
        {false, true, 2.55f, 0.12f, 0.59999f},
        {true, true, 3.5f, 0.125f, 0.3f},  // gray wins over square
        {true, false, 3.5f, 0.125f, 0.3f},
        {false, false, 3.056f, 0.12f, 0.3f},
    };
    for (const ParameterSetCase& c : cases) {
        stEnCF_Cfg cfg;
        cfg.grayInput = c.grayInput;
        cfg.squarePatch = c.squarePatch;
        const CFCTProbe tracker(&cfg);
        SCOPED_TRACE(testing::Message() << "gray " << c.grayInput << " square " << c.squarePatch);
        EXPECT_FLOAT_EQ(tracker.m_padding, c.padding);
        EXPECT_FLOAT_EQ(tracker.m_outputSigmaFactor, c.sigmaFactor);
        EXPECT_FLOAT_EQ(tracker.m_cnWeight, c.cnWeight);
    }

    // Without a record the defaults apply, which are not gray and square, so this must agree with
    // the first row above.
    const CFCTProbe defaults;  // null record: the square colour set
    EXPECT_FLOAT_EQ(defaults.m_padding, 2.55f);
    EXPECT_FLOAT_EQ(defaults.m_cnWeight, 0.59999f);
}

// An index is the member's position in both lists, or -1 when the member is off. CN therefore sits
// at 1 behind HOG but moves to 0 when HOG is off, so code must go through m_nCNIndex and not
// assume a fixed slot.
TEST(CFCTConfig, MembersAreRegisteredHogFirst) {
    struct Case {
        bool useHog, useCN;
        int hogIndex, cnIndex;
        size_t members;
    };
    const Case cases[] = {
        {true, true, 0, 1, 2}, {false, true, -1, 0, 1}, {true, false, 0, -1, 1}, {false, false, -1, -1, 0}};
    for (const Case& c : cases) {
        stEnCF_Cfg cfg;
        cfg.useHog = c.useHog;
        cfg.useCN = c.useCN;
        cfg.useDeep = true;  // never registers a member
        // Two different rates show that each rate lands in the same slot as its own feature
        // function.
        cfg.hogLearningRate = 0.25f;
        cfg.cnLearningRate = 0.5f;
        const CFCTProbe tracker(&cfg);
        SCOPED_TRACE(testing::Message() << "hog " << c.useHog << " cn " << c.useCN);
        EXPECT_EQ(tracker.m_nHogIndex, c.hogIndex);
        EXPECT_EQ(tracker.m_nCNIndex, c.cnIndex);
        EXPECT_EQ(tracker.m_nDeepIndex, -1);
        // These two stop the test on a wrong size, because the lines below index both lists
        // directly.
        ASSERT_EQ(tracker.m_featureFuncs.size(), c.members);
        ASSERT_EQ(tracker.m_learningRates.size(), c.members);
        if (c.useHog) {
            EXPECT_TRUE(tracker.m_featureFuncs[0] == &CQuorTracker_CFCT::get_CHoG_FeatureMap);
            EXPECT_FLOAT_EQ(tracker.m_learningRates[0], 0.25f);
        }
        if (c.useCN) {
            EXPECT_TRUE(tracker.m_featureFuncs[c.cnIndex] == &CQuorTracker_CFCT::get_CNCH_FeatureMap);
            EXPECT_FLOAT_EQ(tracker.m_learningRates[c.cnIndex], 0.5f);
        }
    }
}

TEST(CFCTConfig, IntensityQuantiserHasFiveBinsOf51) {
    const CFCTProbe tracker;
    EXPECT_TRUE(CFCTProbe::m_bCH_Table_Inited);
    // Both ends of each bin are checked. Plain division by 51 gives 5 for the value 255, so the
    // table has to hold that one value in bin 4.
    const int expected[][2] = {{0, 0},   {50, 0},  {51, 1},  {101, 1}, {102, 2},
                               {152, 2}, {153, 3}, {203, 3}, {204, 4}, {255, 4}};
    for (const auto& e : expected) EXPECT_EQ(CFCTProbe::m_CH_Table[e[0]], e[1]) << "value " << e[0];
}

TEST(CFCTConfig, LastInstanceGivesBackTheSharedTables) {
    // A leftover instance would keep the count above zero, and the release below would then not
    // free the tables.
    ASSERT_EQ(CFCTProbe::s_nCounts, 0);
    {
        CFCTProbe first;
        ASSERT_NE(g_nearest, nullptr);
        {
            CFCTProbe second;
            EXPECT_EQ(CFCTProbe::s_nCounts, 2);
        }
        EXPECT_EQ(CFCTProbe::s_nCounts, 1);
        EXPECT_NE(g_nearest, nullptr);  // the first instance still computes HOG maps
        EXPECT_TRUE(CFCTProbe::m_bCH_Table_Inited);

        first.OnRelease();
        first.OnRelease();  // a second release of the same instance gives nothing back
        EXPECT_EQ(CFCTProbe::s_nCounts, 0);
        EXPECT_EQ(g_nearest, nullptr);
        EXPECT_FALSE(CFCTProbe::m_bCH_Table_Inited);
        EXPECT_TRUE(first.m_featureFuncs.empty());
    }
    // The destructor of the already released instance has run by now and must not lower the count
    // to -1.
    EXPECT_EQ(CFCTProbe::s_nCounts, 0);
}

TEST(CFCTConfig, NeitherCopyableNorMovable) {
    // Instances are counted for the shared tables, so a member-wise copy would be released without
    // ever having been counted.
    EXPECT_FALSE(std::is_copy_constructible<CQuorTracker_CFCT>::value);
    EXPECT_FALSE(std::is_copy_assignable<CQuorTracker_CFCT>::value);
    EXPECT_FALSE(std::is_move_constructible<CQuorTracker_CFCT>::value);
    EXPECT_FALSE(std::is_move_assignable<CQuorTracker_CFCT>::value);
}

TEST(CFCTConfig, TrackParamCopiesTheSixThresholdsInAndOut) {
    CFCTProbe tracker;
    // The value -1 differs from all six expected thresholds, so a field that GetTrackParam leaves
    // unwritten shows up.
    stCFTrackParam read{-1, -1, -1, -1, -1, -1};
    tracker.GetTrackParam(&read);
    EXPECT_FLOAT_EQ(read.lostThreshold, 0.05f);
    EXPECT_FLOAT_EQ(read.refPeakThreshold, 0.1f);
    EXPECT_FLOAT_EQ(read.updateThreshold, 0.4555f);
    EXPECT_FLOAT_EQ(read.refUpdateThreshold, 0.455505f);
    EXPECT_FLOAT_EQ(read.redetectThreshold, 0.1f);
    EXPECT_FLOAT_EQ(read.driftThreshold, 1.0f);

    const stCFTrackParam set{0.2f, 0.3f, 0.6f, 0.7f, 0.25f, 1.5f};
    tracker.SetTrackParam(&set);
    EXPECT_FLOAT_EQ(tracker.m_stCfg.lostThreshold, 0.2f);
    EXPECT_FLOAT_EQ(tracker.m_stCfg.updateThreshold, 0.6f);
    EXPECT_FLOAT_EQ(tracker.m_stCfg.refUpdateThreshold, 0.7f);
    EXPECT_FLOAT_EQ(tracker.m_stCfg.fgBgHistThreshold, 0.415f);  // not one of the six
    // The threshold itself still counts as lost: with 0.2 stored, a peak of 0.2 is lost and 0.21
    // is not.
    EXPECT_TRUE(tracker.isLost(0.2f));
    EXPECT_FALSE(tracker.isLost(0.21f));

    stCFTrackParam back{};
    tracker.GetTrackParam(&back);
    EXPECT_FLOAT_EQ(back.refPeakThreshold, 0.3f);
    EXPECT_FLOAT_EQ(back.redetectThreshold, 0.25f);
    EXPECT_FLOAT_EQ(back.driftThreshold, 1.5f);

    // A null pointer is ignored in both directions, and the stored thresholds stay as they were.
    tracker.SetTrackParam(nullptr);
    tracker.GetTrackParam(nullptr);
    EXPECT_FLOAT_EQ(tracker.m_stCfg.lostThreshold, 0.2f);
}

}  // namespace
