// The distance engine: between-group distance sums and their full
// variance-covariance matrix from the compacted alignment of the analysis
// state.  The reference engine follows the definitions loop by loop and is
// the yardstick that faster engines are compared with.
#pragma once

#include <functional>
#include <vector>

#include "state/MFourCluster.h"

struct DistanceFailure {
    enum Kind { None, Saturated, NoComparableSites, NoCommonSites, NotFinite } kind = None;
    int r = 0, s = 0;  // the current pair (0-based OTUs)
    int m = 0, q = 0;  // the earlier pair, for NoCommonSites
};

// Called before each current pair (r, s), 0-based, later OTU first.
using DistanceProgress = std::function<void(int r, int s)>;

// Fill groupDistance and pairCovariance of the state for its distanceMethod.
// False on failure (described in failure); the sums are then partial.
bool referenceNucleotideDistances(MFourCluster& s, const DistanceProgress& progress, DistanceFailure& failure);
bool referenceProteinDistances(MFourCluster& s, const DistanceProgress& progress, DistanceFailure& failure);

// Distance and variance of one OTU pair, with the quantities the
// covariances need: L compared sites (constant sites included), the
// proportions p (differences), P (transitions), Q (transversions), and for the
// Kimura methods the derivatives c1 and c3.
struct PairEstimate {
    double d = 0, V = 0;
    int L = 0;
    double p = 0, P = 0, Q = 0, c1 = 0, c3 = 0;
};
DistanceFailure::Kind estimateNucleotidePair(const MFourCluster& s, int r, int q, PairEstimate& out);
DistanceFailure::Kind estimateProteinPair(const MFourCluster& s, int r, int q, PairEstimate& out);

// The fast engine: the same sums and covariances by inner products over
// sites (for both data types); agrees with the reference to rounding.
bool fastDistances(MFourCluster& s, const DistanceProgress& progress, DistanceFailure& failure);

// The engine the program uses: the reference where its cost is small (its
// sums are then exactly those of the definitions' loops), the fast engine
// otherwise.
enum class DistanceEngine { Automatic, Reference, Fast };
bool computeDistanceSums(MFourCluster& s, DistanceEngine engine, const DistanceProgress& progress,
                         DistanceFailure& failure);

// The between-group OTU pairs (r, s), r > s, in enumeration order.
struct OtuPair {
    int r, s, groupPair;
};
std::vector<OtuPair> betweenGroupPairs(const MFourCluster& s);

// Sets every distance sum and covariance entry to 0 before an engine runs.
void clearDistanceSums(MFourCluster& s);

// Runs the engine for the state's method with the progress line of each
// current pair in the status window, which ends in lineEnd; 1 on success, 0
// on failure (shown by reportDistanceFailure).
Int computeWithProgress(MFourCluster& s, const char* lineEnd);

// Shows a failure in the dialog window (saturation shows nothing: the
// status window keeps the progress line of the pair).
void reportDistanceFailure(const DistanceFailure& f);
