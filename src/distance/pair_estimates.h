// What every distance engine shares: the between-group OTU pairs in
// enumeration order, the failure of a computation, and the distance and
// variance of one OTU pair from its site counts.
#pragma once

#include <functional>
#include <vector>

#include "state/MFourCluster.h"

struct DistanceFailure {
    enum Kind { None, Saturated, NoComparableSites, NotFinite, NoMemory } kind = None;
    int r = 0, s = 0;  // the current pair (0-based OTUs)
};

// Called before each current pair (r, s), 0-based, later OTU first.
using DistanceProgress = std::function<void(int r, int s)>;

// The between-group OTU pairs (r, s), r > s, in enumeration order.
struct OtuPair {
    int r, s, groupPair;
};
std::vector<OtuPair> betweenGroupPairs(const MFourCluster& s);

// Sets every distance sum and covariance entry to 0 before an engine runs.
void clearDistanceSums(MFourCluster& s);

// The site counts of one OTU pair, constant sites included: L compared
// sites, of which `differences` differ; for nucleotides the differences
// split into transitions and transversions.
struct PairCounts {
    int L = 0, differences = 0, transitions = 0, transversions = 0;
};

// Distance and variance of one OTU pair, with the quantities the
// covariances need: L compared sites (constant sites included), the
// proportions p (differences), P (transitions), Q (transversions), and for the
// Kimura methods the derivatives c1 and c3.
struct PairEstimate {
    double d = 0, V = 0;
    int L = 0;
    double p = 0, P = 0, Q = 0, c1 = 0, c3 = 0;
};

// The estimate of a pair from its counts, for the state's method.
DistanceFailure::Kind estimateNucleotideCounts(const MFourCluster& s, const PairCounts& counts, PairEstimate& out);
DistanceFailure::Kind estimateProteinCounts(const MFourCluster& s, const PairCounts& counts, PairEstimate& out);

// The counts and estimate of the OTU pair (r, q), counted site by site.
PairCounts nucleotidePairCounts(const MFourCluster& s, int r, int q);
PairCounts proteinPairCounts(const MFourCluster& s, int r, int q);
DistanceFailure::Kind estimateNucleotidePair(const MFourCluster& s, int r, int q, PairEstimate& out);
DistanceFailure::Kind estimateProteinPair(const MFourCluster& s, int r, int q, PairEstimate& out);

// A residue that takes part in a protein comparison.
inline bool isResidueLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
