/*
 * Measures how far boxes overlap, splits lists of box pointers by that measure and merges groups
 * of boxes into averaged ones. Both area measures rest on the shared column and row counts. The
 * list form of bbOverlap applies the single-box form to each entry, and clusterBBoxes calls it
 * first around a seed and then around the boxes that joined the seed.
 */
#include "auxiliary/region.h"

#include <algorithm>

namespace {

constexpr double kDefaultOverlapThreshold = 0.7;

}  // namespace

void BBox::setBBox(double left, double top, double boxWidth, double boxHeight, double primary, double secondary) {
    primaryScore = primary;
    secondaryScore = secondary;
    height = boxHeight;
    width = boxWidth;
    x = left;
    y = top;
}

double* BBox::getTopLeftWidthHeight() const {
    return new double[4]{x, y, width, height};
}

double BBox::sharedColumns(const BBox& other) const {
    // Spans x 0, width 9 and x 5, width 9 share min(9, 14) - max(0, 5) + 1 = 5 columns. A second
    // box starting at 10 gives 0, and one further right a negative count.
    return std::min(x + width, other.x + other.width) - std::max(x, other.x) + 1.0;
}

double BBox::sharedRows(const BBox& other) const {
    return std::min(y + height, other.y + other.height) - std::max(y, other.y) + 1.0;
}

double BBox::bbOverlap(BBox* other) const {
    const double iw = sharedColumns(*other);
    const double ih = sharedRows(*other);
    // Tested before multiplying, since two negative counts would give a positive area.
    if (iw <= 0.0 || ih <= 0.0) return 0.0;
    const double intersection = iw * ih;
    const double areaOther = (other->width + 1.0) * (other->height + 1.0);
    const double areaThis = (width + 1.0) * (height + 1.0);
    return intersection / (areaOther + areaThis - intersection);
}

double BBox::bbCoverage(BBox* other) const {
    const double iw = sharedColumns(*other);
    const double ih = sharedRows(*other);
    return iw > 0.0 && ih > 0.0 ? iw * ih : 0.0;
}

std::vector<BBox*> BBox::findDiff(std::vector<BBox*>& a, std::vector<BBox*>& b) {
    std::vector<BBox*> onlyInA;
    for (BBox* box : a) {
        // Compares addresses, so two boxes with equal fields still count as different.
        if (std::find(b.begin(), b.end(), box) == b.end()) onlyInA.push_back(box);
    }
    return onlyInA;
}

std::vector<BBox*> BBox::bbOverlap(std::vector<BBox*>& boxes, double threshold) const {
    if (threshold == 0.0) threshold = kDefaultOverlapThreshold;
    std::vector<BBox*> stayed;
    std::vector<BBox*> others;
    for (BBox* box : boxes) {
        (bbOverlap(box) >= threshold ? stayed : others).push_back(box);
    }
    boxes.swap(stayed);
    return others;
}

std::vector<BBox*> BBox::clusterBBoxes(std::vector<BBox*>& boxes) {
    std::vector<BBox*> clusters;
    while (!boxes.empty()) {
        // The seed joins its own group whatever its overlap with itself: a box without area
        // (or with NaN fields) would otherwise never leave the list.
        BBox* seed = boxes.front();
        std::vector<BBox*> rest(boxes.begin() + 1, boxes.end());
        // After this call rest holds only the boxes close to the seed, and remainder the others.
        std::vector<BBox*> remainder = seed->bbOverlap(rest, 0.0);
        std::vector<BBox*> group{seed};
        group.insert(group.end(), rest.begin(), rest.end());

        // Only the seed's group pulls in further boxes; those do not pull in others.
        std::vector<BBox*> cluster = group;
        for (BBox* pivot : group) {
            // The call leaves the boxes near pivot in remainder, so they are appended before the
            // swap puts back those still apart.
            std::vector<BBox*> stillApart = pivot->bbOverlap(remainder, 0.0);
            cluster.insert(cluster.end(), remainder.begin(), remainder.end());
            remainder.swap(stillApart);
        }

        double sumX = 0.0, sumY = 0.0, sumWidth = 0.0, sumHeight = 0.0;
        // Starting at 0 means a group with only negative scores gets 0.
        double primary = 0.0, secondary = 0.0;
        for (const BBox* member : cluster) {
            sumX += member->x;
            sumY += member->y;
            sumWidth += member->width;
            sumHeight += member->height;
            primary = std::max(primary, member->primaryScore);
            secondary = std::max(secondary, member->secondaryScore);
        }
        const double n = static_cast<double>(cluster.size());
        BBox* merged = new BBox;
        merged->setBBox(sumX / n, sumY / n, sumWidth / n, sumHeight / n, primary, secondary);
        // Members are freed only after their fields are summed. Each pointer may occur just once
        // in the input, or it would be deleted twice.
        for (BBox* member : cluster) delete member;

        clusters.push_back(merged);
        // At least the seed has left the list, so the loop ends.
        boxes.swap(remainder);
    }
    return clusters;
}
