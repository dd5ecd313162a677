// The engine the program uses: the reference where its cost is small (its
// sums are then exactly those of the definitions' loops), the fast engine
// otherwise.
#pragma once

#include "distance/pair_estimates.h"

enum class DistanceEngine { Automatic, Reference, Fast };
bool computeDistanceSums(MFourCluster& s, DistanceEngine engine, const DistanceProgress& progress,
                         DistanceFailure& failure);
