#include "auxiliary/fastcluster.h"

#include <cmath>
#include <limits>

cluster_result::cluster_result(int capacity) : steps(capacity > 0 ? static_cast<size_t>(capacity) : 0) {}

void cluster_result::append(int32_t indexA, int32_t indexB, float linkDistance) {
    steps.at(static_cast<size_t>(stepCount)) = node{indexA, indexB, linkDistance};
    ++stepCount;
}

namespace {

// The points not yet in the tree, in increasing index order, as a doubly linked list whose
// head hangs off point 0 (which starts the tree and is never in the list). N marks the end.
class ActiveList {
public:
    explicit ActiveList(int N) : m_next(static_cast<size_t>(N) + 1), m_prev(static_cast<size_t>(N) + 1) {
        for (int i = 0; i <= N; ++i) {
            m_next[i] = i + 1;
            m_prev[i] = i - 1;
        }
    }
    int first() const { return m_next[0]; }
    int next(int i) const { return m_next[i]; }
    void remove(int i) {
        m_next[m_prev[i]] = m_next[i];
        m_prev[m_next[i]] = m_prev[i];
    }

private:
    std::vector<int> m_next;
    std::vector<int> m_prev;
};

}  // namespace

void MST_linkage_core(int N, const float* D, cluster_result& Z2) {
    if (N < 2) return;
    const auto distance = [N, D](int i, int j) { return D[condensedIndex(N, i, j)]; };

    ActiveList active(N);
    std::vector<float> key(static_cast<size_t>(N));

    // With every distance infinite no key is strictly below the running minimum; the first
    // point then joins, as it does in the later rounds.
    float minimum = std::numeric_limits<float>::infinity();
    int best = 1;
    for (int i = 1; i < N; ++i) {
        key[i] = distance(0, i);
        if (key[i] < minimum) {
            minimum = key[i];
            best = i;
        } else if (std::isnan(key[i])) {
            throw nan_error();
        }
    }
    Z2.append(0, best, minimum);

    for (int round = 2; round < N; ++round) {
        const int prev = best;
        active.remove(prev);
        best = active.first();
        minimum = key[best];
        for (int i = active.first(); i < N; i = active.next(i)) {
            const float t = i < prev ? distance(i, prev) : distance(prev, i);
            if (key[i] > t) {
                key[i] = t;
            } else if (std::isnan(t)) {
                throw nan_error();
            }
            if (key[i] < minimum) {
                minimum = key[i];
                best = i;
            }
        }
        Z2.append(prev, best, minimum);
    }
}
