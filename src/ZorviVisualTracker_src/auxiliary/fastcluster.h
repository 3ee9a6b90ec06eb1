#pragma once
// Single-linkage clustering steps as a minimum spanning tree (Prim's algorithm) over a
// condensed distance array.
//
// The condensed array holds the N(N - 1)/2 distances of N items for the pairs (i, j), i < j,
// in row-major order of the upper triangle: (0,1), (0,2), ..., (0,N-1), (1,2), ..., (N-2,N-1).

#include <cstdint>
#include <vector>

// Thrown by value when a distance handed to the clustering is NaN.
class nan_error {};

// One merge step: indexB joins the tree at linkDistance. indexA is the point added by the
// step before (0 for the first), not necessarily indexB's neighbour in the tree; sorted by
// distance and merged with a union-find structure, the steps still give the exact
// single-linkage hierarchy.
struct node {
    int32_t indexA;
    int32_t indexB;
    float linkDistance;

    bool operator<(const node& other) const { return linkDistance < other.linkDistance; }
};

// Merge steps appended in order into a list of fixed capacity.
struct cluster_result {
    explicit cluster_result(int capacity);
    void append(int32_t indexA, int32_t indexB, float linkDistance);

    std::vector<node> steps;
    int32_t stepCount = 0;
};

// Position of the pair (i, j), i < j, of N items in the condensed array.
inline int64_t condensedIndex(int64_t N, int64_t i, int64_t j) {
    return ((2 * N - 3 - i) * i) / 2 + j - 1;
}

// Appends the N - 1 steps in the order Prim's algorithm adds the points (nothing for N < 2).
// Throws nan_error when any distance is NaN; infinite distances are legal.
void MST_linkage_core(int N, const float* D, cluster_result& Z2);
