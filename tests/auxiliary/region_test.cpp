/*
 * Exercises the box record, the pairwise overlap and coverage measures, the list filters and the
 * clustering. The filters compare and return pointers, so stack boxes are enough there; clustering
 * gets heap boxes and the test frees what comes back. Both ends of a box count as covered, so a
 * width of 9 means ten columns, and the expected values rest on that.
 */
#include "auxiliary/region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

BBox box(double x, double y, double width, double height, double primary = 1.0, double secondary = 1.0) {
    BBox b;
    b.setBBox(x, y, width, height, primary, secondary);
    return b;
}

// Heap variant for clustering input: the test keeps no pointer to these boxes and frees only those
// the clustering returns.
BBox* newBox(double x, double y, double width, double height, double primary = 1.0, double secondary = 1.0) {
    BBox* b = new BBox;
    b->setBBox(x, y, width, height, primary, secondary);
    return b;
}

TEST(BBoxRecord, FieldsAndTopLeftWidthHeightOrder) {
    const BBox b = box(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(b.x, 1);
    EXPECT_EQ(b.y, 2);
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 4);
    EXPECT_EQ(b.primaryScore, 5);
    EXPECT_EQ(b.secondaryScore, 6);

    // The caller owns the array, and the array form of unique_ptr releases it with delete[].
    const std::unique_ptr<double[]> corners(b.getTopLeftWidthHeight());
    EXPECT_EQ(corners[0], 1);
    EXPECT_EQ(corners[1], 2);
    EXPECT_EQ(corners[2], 3);
    EXPECT_EQ(corners[3], 4);
}

TEST(BBoxOverlap, BothEndsOfABoxAreIncluded) {
    struct Case {
        const char* name;
        BBox a, b;
        double overlap, coverage;
    };
    // A 9 by 9 box covers 10 * 10 = 100 pixels. Shifted by 5 it shares 5 * 10 = 50, the union is
    // 100 + 100 - 50 = 150, and coverage is 50 percent of the calling box.
    const std::vector<Case> cases = {
        {"half shifted", box(0, 0, 9, 9), box(5, 0, 9, 9), 50.0 / 150.0, 50.0},
        {"itself", box(0, 0, 9, 9), box(0, 0, 9, 9), 1.0, 100.0},
        {"one shared column", box(0, 0, 9, 9), box(9, 0, 9, 9), 10.0 / 190.0, 10.0},
        {"one column apart", box(0, 0, 9, 9), box(10, 0, 9, 9), 0.0, 0.0},
        {"apart vertically", box(0, 0, 9, 9), box(0, 20, 9, 9), 0.0, 0.0},
        {"contained", box(0, 0, 9, 9), box(2, 2, 4, 4), 25.0 / 100.0, 25.0},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.a.bbOverlap(&c.b), c.overlap);
        // Overlap is symmetric; coverage is relative to the caller, so it is checked in one
        // direction only.
        EXPECT_DOUBLE_EQ(c.b.bbOverlap(&c.a), c.overlap);
        EXPECT_DOUBLE_EQ(c.a.bbCoverage(&c.b), c.coverage);
    }
}

TEST(BBoxLists, FindDiffKeepsOrderAndDuplicates) {
    BBox a = box(0, 0, 1, 1), b = box(1, 1, 1, 1), c = box(2, 2, 1, 1);
    std::vector<BBox*> all{&a, &b, &a, &c};
    std::vector<BBox*> none;
    std::vector<BBox*> onlyB{&b};

    EXPECT_EQ(BBox::findDiff(all, none), all);
    // Removal goes by pointer, and both entries for a survive in place.
    EXPECT_EQ(BBox::findDiff(all, onlyB), (std::vector<BBox*>{&a, &a, &c}));
    EXPECT_EQ(all.size(), 4u);
}

TEST(BBoxLists, OverlapSplitsTheListAtTheThreshold) {
    const BBox pivot = box(0, 0, 9, 9);
    BBox same = box(0, 0, 9, 9);
    BBox near = box(1, 0, 9, 9);  // 90 / 110 = 0.82
    BBox half = box(3, 0, 9, 9);  // 70 / 130 = 0.54
    BBox apart = box(50, 50, 9, 9);

    std::vector<BBox*> list{&half, &same, &apart, &near};
    // The list is filtered in place to the boxes that reach the threshold and the others are
    // returned, both in their old order.
    std::vector<BBox*> rest = pivot.bbOverlap(list, 0.0);  // 0 stands for 0.7
    EXPECT_EQ(list, (std::vector<BBox*>{&same, &near}));
    EXPECT_EQ(rest, (std::vector<BBox*>{&half, &apart}));

    std::vector<BBox*> loose{&half, &apart};
    rest = pivot.bbOverlap(loose, 0.5);
    EXPECT_EQ(loose, (std::vector<BBox*>{&half}));
    EXPECT_EQ(rest, (std::vector<BBox*>{&apart}));

    BBox tiny = box(4, 4, 1, 1);
    std::vector<BBox*> self{&tiny};
    // The pivot may be in its own list: it overlaps itself by 1.0 and stays there.
    EXPECT_TRUE(tiny.bbOverlap(self, 0.0).empty());
    EXPECT_EQ(self.size(), 1u);
}

struct ClusterResult {
    std::vector<std::unique_ptr<BBox>> boxes;
};

ClusterResult cluster(std::vector<BBox*> boxes) {
    std::vector<BBox*> result = BBox::clusterBBoxes(boxes);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_TRUE(boxes.empty());
    ClusterResult owned;
    for (BBox* b : result) owned.boxes.emplace_back(b);
    return owned;
}

TEST(BBoxCluster, ChainJoinsThroughTheSeedsGroupOnly) {
    EXPECT_TRUE(cluster({}).boxes.empty());

    // Neighbours overlap by 9000 / 11000, boxes two apart by 8000 / 12000: C joins through B,
    // but D, next to C only, starts a cluster of its own.
    const ClusterResult r = cluster({newBox(0, 0, 99, 99, 0.5, 2.0), newBox(10, 0, 99, 99, 3.0, -1.0),
                                     newBox(20, 0, 99, 99), newBox(30, 0, 99, 99, -4.0, -4.0)});
    ASSERT_EQ(r.boxes.size(), 2u);
    const BBox& first = *r.boxes[0];
    EXPECT_DOUBLE_EQ(first.x, 10);
    EXPECT_DOUBLE_EQ(first.y, 0);
    EXPECT_DOUBLE_EQ(first.width, 99);
    EXPECT_DOUBLE_EQ(first.height, 99);
    // Scores take the group's maximum: 3.0 from 0.5, 3.0 and 1.0, and 2.0 from 2.0, -1.0 and 1.0.
    EXPECT_EQ(first.primaryScore, 3.0);
    EXPECT_EQ(first.secondaryScore, 2.0);
    const BBox& second = *r.boxes[1];
    EXPECT_DOUBLE_EQ(second.x, 30);
    EXPECT_EQ(second.primaryScore, 0.0);  // scores start at 0
}

TEST(BBoxCluster, BoxesWithoutAreaStillEndTheirCluster) {
    // A box that does not overlap itself (width -1, or NaN) used to stay in the list forever.
    const ClusterResult r = cluster({newBox(0, 0, -1, 5), newBox(0, 0, NAN, 5), newBox(0, 0, 9, 9)});
    ASSERT_EQ(r.boxes.size(), 3u);
    // Width -1 spans -1 + 1 = 0 columns, so such a box has no pixels to share even with itself.
    EXPECT_DOUBLE_EQ(r.boxes[0]->width, -1);
    EXPECT_TRUE(std::isnan(r.boxes[1]->width));
    EXPECT_DOUBLE_EQ(r.boxes[2]->width, 9);
}

}  // namespace
