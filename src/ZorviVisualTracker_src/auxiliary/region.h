#pragma once
// Box record of the colour tracker, with overlap measures and box clustering.
//
// A box covers the columns x .. x + width and the rows y .. y + height, both ends included, so
// its area counts (width + 1) * (height + 1) pixels. Boxes handed between operations are single
// heap objects made with new; whoever receives one owns it and deletes it.

#include <vector>

class BBox {
public:
    // Fields in record order; unset until setBBox writes them.
    double primaryScore;
    double secondaryScore;
    double height;
    double width;
    double x;
    double y;

    void setBBox(double left, double top, double boxWidth, double boxHeight, double primary, double secondary);
    // A new double[4] holding x, y, width, height; the caller frees it with delete[].
    double* getTopLeftWidthHeight() const;

    // Intersection over union; 0 when the boxes do not intersect.
    double bbOverlap(BBox* other) const;
    // The intersection in pixels; 0 when the boxes do not intersect.
    double bbCoverage(BBox* other) const;

    // The pointers of a that do not occur in b, in the order of a.
    static std::vector<BBox*> findDiff(std::vector<BBox*>& a, std::vector<BBox*>& b);
    // Splits boxes: those overlapping this box by at least threshold (0 meaning 0.7) stay in
    // the list, the others are returned; both keep their order, and no box is made or deleted.
    std::vector<BBox*> bbOverlap(std::vector<BBox*>& boxes, double threshold) const;
    // Groups the boxes around seeds and returns one new box per group: the mean of its members,
    // with the largest scores. Every input box is deleted and the list ends empty.
    static std::vector<BBox*> clusterBBoxes(std::vector<BBox*>& boxes);

private:
    // Columns and rows shared by two boxes; the boxes intersect only when both are above 0.
    double sharedColumns(const BBox& other) const;
    double sharedRows(const BBox& other) const;
};
