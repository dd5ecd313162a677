// The fast engine: the same sums and covariances as the reference engine
// by inner products over sites (for both data types); agrees with the
// reference to rounding.
#pragma once

#include "distance/pair_estimates.h"

bool fastDistances(MFourCluster& s, const DistanceProgress& progress, DistanceFailure& failure);
