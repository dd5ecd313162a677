// The fast engine: the same sums and covariances as the reference engine,
// for both data types, on every core the process may use.  Per-pair counts
// come from bit planes of the sequences; the covariance of the group-pair
// sums is a sum over sites of products of per-site aggregates of the group
// pairs, formed without visiting any two OTU pairs.  The result agrees with
// the reference to rounding and does not depend on the number of threads.
#pragma once

#include <cstddef>

#include "distance/pair_estimates.h"

// The threads of the fast engine: TREVANTA_THREADS when it holds a positive
// number, otherwise the cores the process may run on.
int distanceThreadCount();

// Seconds spent in each step of one run, for the benchmark.
struct FastEngineTimes {
    double counts = 0, aggregates = 0, products = 0;
};

// threads 0: distanceThreadCount().  times, when given, receives the
// seconds of each step.
bool fastDistances(MFourCluster& s, const DistanceProgress& progress, DistanceFailure& failure, int threads = 0,
                   FastEngineTimes* times = nullptr);

// The bytes the fast engine sets aside at most, beyond the analysis state,
// for otus OTUs in groups groups over sites scanned sites (the sites left
// once the constant ones are moved out) with a distance method (its code)
// on threads threads (0: distanceThreadCount()).  The pair terms of every two
// OTUs of different groups dominate at many OTUs: 16 bytes a pair, 24 for
// the Kimura methods.  fastEngineStorage of state/memory_budget.h for the
// method's terms a pair: the check before a run reckons with it too.
std::size_t fastEngineMemoryBytes(int otus, int sites, int groups, bool protein, int method, int threads = 0);

// Seconds of the two products A A' and B B' of K x sites matrices as two
// symmetric rank-k updates over blocks of sites, on threads threads of the
// linear algebra library itself: the floor of the engine's third step.
// Negative when the engine is built without OpenBLAS.
double productFloorSeconds(int K, int sites, int threads);
