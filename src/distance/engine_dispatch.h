// The engine the program uses: the reference where its cost is small (its
// sums are then exactly those of the definitions' loops), the fast engine
// otherwise.
#pragma once

#include "distance/pair_estimates.h"

enum class DistanceEngine { Automatic, Reference, Fast };
// threads: those of the fast engine, 0 for its own choice
// (distanceThreadCount()); the sums do not depend on it.
bool computeDistanceSums(MFourCluster& s, DistanceEngine engine, const DistanceProgress& progress,
                         DistanceFailure& failure, int threads = 0);
