/*
 * Evaluates one raised-cosine window value per call, keeping no table.
 */
#include "toolkit/hann.h"

#include <opencv2/core.hpp>

#include <cmath>

double hannValue(int i, int n) { return 0.5 * (1.0 - std::cos(2.0 * CV_PI * i / (n - 1))); }
