// Trackers that clients may derive from: a derived tracker deleted through the base pointer
// runs its own destructor, and the base still gives its hold on the HOG tables back.
#include "contentaware/ContentAwareTracker.h"
#include "kcf/kcftracker.h"
#include "staple/EnSCF.h"
#include "staple/StapleTracker.h"
#include "toolkit/fhog_rev.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

template <typename Tracker>
class TrackerDestruction : public ::testing::Test {};

using DerivableTrackers = ::testing::Types<KCFTracker, CEnSCF, CStapleTracker, CContentAwareTracker>;
TYPED_TEST_SUITE(TrackerDestruction, DerivableTrackers);

TYPED_TEST(TrackerDestruction, DerivedTrackerDeletedThroughTheBase) {
    ASSERT_EQ(g_nearest, nullptr) << "another holder of the HOG tables is alive in this process";
    bool derivedDestroyed = false;
    struct Derived : TypeParam {
        explicit Derived(bool& flag) : destroyed(flag) {}
        ~Derived() override { destroyed = true; }
        bool& destroyed;
    };
    std::unique_ptr<TypeParam> tracker(new Derived(derivedDestroyed));
    EXPECT_NE(g_nearest, nullptr);
    tracker.reset();
    EXPECT_TRUE(derivedDestroyed);
    EXPECT_EQ(g_nearest, nullptr);
}

}  // namespace
