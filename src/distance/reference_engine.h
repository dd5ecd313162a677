// The reference engine: the between-group distance sums and their full
// variance-covariance matrix, computed as the definitions read, one
// four-way table of site codes for every two OTU pairs.  It is the yardstick
// that faster engines are compared with.
#pragma once

#include "distance/pair_estimates.h"

// Fill groupDistance and pairCovariance of the state for its distanceMethod.
// False on failure (described in failure); the sums are then partial.
bool referenceNucleotideDistances(MFourCluster& s, const DistanceProgress& progress, DistanceFailure& failure);
bool referenceProteinDistances(MFourCluster& s, const DistanceProgress& progress, DistanceFailure& failure);
