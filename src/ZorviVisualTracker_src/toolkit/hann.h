#pragma once
// The Hann window that the correlation trackers taper their feature grids and scale samples with.

// Value i of a Hann window of n >= 2 points, 0 at both ends: 0.5 * (1 - cos(2 pi i / (n - 1))),
// in double precision.
double hannValue(int i, int n);
