// Construction: the configuration record, the parameter sets, the member lists and their
// switches, the thresholds, the HOG-table hold and the configurations that can never track.
#include "staple/enscf_probe.h"
#include "support/test_matrices.h"

#include "toolkit/fhog_rev.h"

#include <climits>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

// The destructor gives a hold back, so two objects standing for one hold would release it twice.
// Construction and assignment are both checked because either could duplicate it.
static_assert(!std::is_copy_constructible<CEnSCF>::value && !std::is_copy_assignable<CEnSCF>::value,
              "a copy would give the HOG tables back twice");
static_assert(!std::is_move_constructible<CEnSCF>::value && !std::is_move_assignable<CEnSCF>::value,
              "a move would give the HOG tables back twice");

// One row of flags with the parameter set it must select. Where null is true no record reaches the
// tracker, so that row's two flags have no effect.
struct ParameterSetCase {
    const char* name;
    bool null;
    bool grayInput;
    bool squarePatch;
    float padding, sigmaFactor, cnWeight;
};

class EnSCFParameterSet : public testing::TestWithParam<ParameterSetCase> {};

TEST_P(EnSCFParameterSet, SelectedByTheFlags) {
    const ParameterSetCase c = GetParam();
    stEnSCF_Cfg cfg;
    cfg.grayInput = c.grayInput;
    cfg.squarePatch = c.squarePatch;
    EnSCFProbe t(c.null ? nullptr : &cfg);
    EXPECT_FLOAT_EQ(t.m_padding, c.padding);
    EXPECT_FLOAT_EQ(t.m_outputSigmaFactor, c.sigmaFactor);
    EXPECT_FLOAT_EQ(t.m_cnWeight, c.cnWeight);
}

// Gray input decides first: both gray rows expect 3.5, 0.125 and 0.3 whatever squarePatch says.
// For colour input squarePatch switches the padding between 2.5 and 3.056 and the weight between
// 0.500034 and 0.3, while the sigma factor stays 0.12.
INSTANTIATE_TEST_SUITE_P(Flags, EnSCFParameterSet,
                         testing::Values(ParameterSetCase{"null", true, false, true, 2.5f, 0.12f, 0.500034f},
                                         ParameterSetCase{"defaults", false, false, true, 2.5f, 0.12f, 0.500034f},
                                         ParameterSetCase{"gray", false, true, true, 3.5f, 0.125f, 0.3f},
                                         ParameterSetCase{"grayNonSquare", false, true, false, 3.5f, 0.125f, 0.3f},
                                         ParameterSetCase{"nonSquare", false, false, false, 3.056f, 0.12f, 0.3f}),
                         [](const testing::TestParamInfo<ParameterSetCase>& info) {
                             // The name becomes part of the test's name, so googletest needs it
                             // unique and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(EnSCFConfig, NullRecordAndDefaultRecordBuildTheSameTracker) {
    stEnSCF_Cfg defaults;
    EnSCFProbe a(nullptr), b(&defaults);
    // A byte comparison covers all thresholds at once, but it would also compare padding bytes if
    // a field of another size were added.
    EXPECT_EQ(std::memcmp(&a.m_stTrackParam, &b.m_stTrackParam, sizeof(stCFTrackParam)), 0);
    EXPECT_EQ(a.m_learningRates, b.m_learningRates);
    EXPECT_EQ(a.m_featureFuncs, b.m_featureFuncs);
    // Exact equality holds as long as the values are stored as given; arithmetic on the way in
    // could change the last bit.
    EXPECT_EQ(a.m_lambda, 0.00101f);
    EXPECT_EQ(a.m_mergeFactor, 0.4f);
    EXPECT_EQ(a.m_fgBgHistThreshold, 0.41f);
    EXPECT_EQ(a.m_sizeStep, 8);
    EXPECT_EQ(a.m_stCfg.maxPatchWidth, 228);
    // One rate per member, in the order of m_featureFuncs: HOG, then colour. They differ by only
    // 0.00001, so a loose tolerance would hide a swap.
    EXPECT_EQ(a.m_learningRates, (std::vector<float>{0.02803002f, 0.02804002f}));
    EXPECT_EQ(a.m_learningRatesLt, a.m_learningRates);
    EXPECT_EQ(a.m_stCfg.fgBgHistRate, 0.068038f);
    EXPECT_EQ(a.m_stCfg.maxScaleRatio, 15.55f);
    EXPECT_EQ(a.m_scale, 1.0f);
    EXPECT_EQ(a.m_initScale, 1.0f);
    EXPECT_FALSE(a.getCorrelationStatus());
    EXPECT_EQ(a.getPeakVal(), 0.0f);
}

// Each threshold gets a value of its own, so two that change places are noticed. The histogram's 9
// goes to a separate member and must not displace the 5 of redetectThreshold.
TEST(EnSCFConfig, ThresholdsAreCopiedInTheirOrder) {
    stEnSCF_Cfg cfg;
    cfg.lostThreshold = 1.0f;
    cfg.refPeakThreshold = 2.0f;
    cfg.updateThreshold = 3.0f;
    cfg.refUpdateThreshold = 4.0f;
    cfg.fgBgHistThreshold = 9.0f;
    cfg.redetectThreshold = 5.0f;
    cfg.driftThreshold = 6.0f;
    EnSCFProbe t(&cfg);
    // Zeroed first, so a field that GetTrackParam skipped would read 0 and fail below.
    stCFTrackParam p{};
    t.GetTrackParam(&p);
    EXPECT_EQ(p.lostThreshold, 1.0f);
    EXPECT_EQ(p.refPeakThreshold, 2.0f);
    EXPECT_EQ(p.updateThreshold, 3.0f);
    EXPECT_EQ(p.refUpdateThreshold, 4.0f);
    EXPECT_EQ(p.redetectThreshold, 5.0f);
    EXPECT_EQ(p.driftThreshold, 6.0f);
    EXPECT_EQ(t.m_fgBgHistThreshold, 9.0f);
}

TEST(EnSCFConfig, TrackParamRoundTripLeavesTheHistogramThresholdAndIgnoresNull) {
    EnSCFProbe t;
    // Filled by position: lost, refPeak, update, refUpdate, redetect, drift. Reordering the
    // struct's fields would silently change what each number means here.
    const stCFTrackParam set{0.11f, 0.22f, 0.33f, 0.44f, 0.55f, 0.66f};
    t.SetTrackParam(&set);
    stCFTrackParam got{};
    t.GetTrackParam(&got);
    EXPECT_EQ(std::memcmp(&set, &got, sizeof(set)), 0);
    EXPECT_EQ(t.m_fgBgHistThreshold, 0.41f);
    EXPECT_EQ(t.m_stCfg.lostThreshold, 0.05f);  // the record stays as constructed
    // Neither null call may crash, and the read that follows shows that the stored thresholds
    // survived them.
    t.SetTrackParam(nullptr);
    t.GetTrackParam(nullptr);
    t.GetTrackParam(&got);
    EXPECT_EQ(std::memcmp(&set, &got, sizeof(set)), 0);
}

// The lists expected after each switch; colour is also the list expected straight after
// construction.
struct MemberCase {
    const char* name;
    bool hog, cn;
    std::vector<CEnSCF::FeatureFunc> colour, gray;
};

TEST(EnSCFConfig, MemberListsAndTheirSwitches) {
    using F = CEnSCF::FeatureFunc;
    // The lists are compared as member pointers, so the test checks which extractor stands at
    // which place without running one.
    const F chog = &CEnSCF::get_CHoG_FeatureMap, ghog = &CEnSCF::get_GHoG_FeatureMap;
    const F cnch = &CEnSCF::get_CNCH_FeatureMap, gh = &CEnSCF::get_GH_FeatureMap;
    const MemberCase cases[] = {
        {"both", true, true, {chog, cnch}, {ghog, gh}},
        {"hogOnly", true, false, {chog}, {ghog}},
        {"colourOnly", false, true, {cnch}, {cnch}},  // without the HOG member the switches do nothing
        {"none", false, false, {}, {}},
    };
    for (const MemberCase& c : cases) {
        stEnSCF_Cfg cfg;
        cfg.useHog = c.hog;
        cfg.useCN = c.cn;
        EnSCFProbe t(&cfg);
        EXPECT_EQ(t.m_featureFuncs, c.colour) << c.name;
        EXPECT_EQ(t.m_learningRates.size(), c.colour.size()) << c.name;
        // Gray comes first because the list starts as colour: the later colour switch then has
        // something to undo.
        t.SetFeatureMapComputing2GrayVersion();
        EXPECT_EQ(t.m_featureFuncs, c.gray) << c.name;
        t.SetFeatureMapComputing2ColorVersion();
        EXPECT_EQ(t.m_featureFuncs, c.colour) << c.name;
    }
}

TEST(EnSCFConfig, IntensityQuantiserBinsOfFiftyOne) {
    EnSCFProbe t;
    // The pairs straddle the bin edges: 50 / 51 gives 0 and 51 / 51 gives 1, 203 gives 3 and 204
    // gives 4. Plain division would put 255 in a sixth bin, 5, so the table holds it at 4.
    const int values[][2] = {{0, 0}, {50, 0}, {51, 1}, {101, 1}, {102, 2}, {203, 3}, {204, 4}, {255, 4}};
    for (const auto& v : values) EXPECT_EQ(t.m_CH_Table[v[0]], v[1]) << v[0];
}

// Every member-less or degenerate configuration still constructs, but init builds no model
// from it, and tracking then answers with the zero box.
TEST(EnSCFConfig, ConfigurationsThatCanNeverTrackAreRefusedAtInit) {
    // The edit starts from a default record, so a refusal can be traced to the settings that row
    // changes. Lambdas without captures convert to this plain function pointer.
    struct Case {
        const char* name;
        void (*edit)(stEnSCF_Cfg&);
    };
    // The INT_MAX rows matter because signed overflow is undefined: merely doubling such a cell
    // size no longer fits an int.
    const Case cases[] = {
        {"noMember", [](stEnSCF_Cfg& c) { c.useHog = c.useCN = false; }},
        {"cellSize0", [](stEnSCF_Cfg& c) { c.cellSize = 0; }},
        {"lambda0", [](stEnSCF_Cfg& c) { c.lambda = 0.0f; }},
        {"negativePadding", [](stEnSCF_Cfg& c) { c.paddingSquare = -1.0f; }},
        {"grayPadding0", [](stEnSCF_Cfg& c) { c.paddingGray = 0.0f; }},
        {"patchWidth0", [](stEnSCF_Cfg& c) { c.maxPatchWidth = 0; }},
        {"patchHeight0", [](stEnSCF_Cfg& c) { c.maxPatchHeight = 0; }},
        {"scaleStep0", [](stEnSCF_Cfg& c) { c.scaleStep = 0.0f; }},
        {"templateBeyondAnyUse", [](stEnSCF_Cfg& c) { c.templateSize = 100000; }},
        {"templateOfIntMax", [](stEnSCF_Cfg& c) { c.templateSize = INT_MAX; }},
        {"cellSizeOfIntMax", [](stEnSCF_Cfg& c) { c.cellSize = INT_MAX; }},
        {"oneScale", [](stEnSCF_Cfg& c) {
             c.useScaleFilter = true;
             c.numScales = 1;
         }},
    };
    const cv::Mat frame = randomMat(120, 160, CV_8UC3, 7, 0, 255);
    for (const Case& c : cases) {
        stEnSCF_Cfg cfg;
        c.edit(cfg);
        EnSCFProbe t(&cfg);
        // The box lies wholly inside the 160 x 120 frame, so the configuration is the reason for
        // the refusal.
        t.init(frame, cv::Rect(60, 40, 30, 30));
        EXPECT_FALSE(t.hasModel()) << c.name;
        EXPECT_FALSE(t.getCorrelationStatus()) << c.name;
        // Starts non-zero, so the zero box below proves that processFrame wrote it.
        cv::Rect box(1, 2, 3, 4);
        EXPECT_EQ(t.processFrame(frame, box), 0.0f) << c.name;
        EXPECT_EQ(box, cv::Rect()) << c.name;
    }
}

// The HOG tables are freed when the last holder gives them back; a tracker without a usable
// cell size takes no hold and gives none back.
TEST(EnSCFConfig, DestructorGivesBackExactlyTheHoldTaken) {
    // The table pointer is global to the process and null while nobody holds the tables. The final
    // null check means something only from that starting point.
    ASSERT_EQ(g_nearest, nullptr) << "another holder of the HOG tables is alive in this process";
    stEnSCF_Cfg noCells;
    noCells.cellSize = 0;
    {
        auto first = std::make_unique<CEnSCF>();
        ASSERT_NE(g_nearest, nullptr);
        { CEnSCF second; }
        // The second tracker's hold has come and gone, and the first one's still keeps the tables
        // alive.
        EXPECT_NE(g_nearest, nullptr);
        { CEnSCF cellLess(&noCells); }
        // Had the tracker without cells given back a hold it never took, the count would have
        // dropped from one to zero and freed the tables under the first tracker.
        EXPECT_NE(g_nearest, nullptr);
    }
    EXPECT_EQ(g_nearest, nullptr);
}

TEST(EnSCFConfig, UpdateChangesNothingAndPeakValueStaysZero) {
    EnSCFProbe t;
    const cv::Mat frame = randomMat(120, 160, CV_8UC3, 8, 0, 255);
    t.init(frame, cv::Rect(60, 40, 30, 30));
    ASSERT_TRUE(t.hasModel());
    const std::vector<cv::Mat> tmpl = t.m_tmpl;
    const cv::Rect_<float> roi = t.m_roi;
    // This box differs from the one given to init, so an update that adopted it would show in
    // m_roi.
    t.update(frame, cv::Rect(0, 0, 10, 10));
    EXPECT_TRUE(sameMats(t.m_tmpl, tmpl));
    EXPECT_EQ(t.m_roi, roi);
    cv::Rect box;
    for (int i = 0; i < 3; ++i) t.processFrame(frame, box);
    // getPeakVal does not report the last detection; a caller gets that peak from processFrame's
    // return value.
    EXPECT_EQ(t.getPeakVal(), 0.0f);
}

}  // namespace
