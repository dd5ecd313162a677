// What every distance engine shares: the between-group OTU pairs in
// enumeration order, the failure of a computation, and the distance and
// variance of one OTU pair from its site counts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "state/MFourCluster.h"

// The site counts of one OTU pair, constant sites included: L compared
// sites, of which `differences` differ; for nucleotides the differences
// split into transitions and transversions.
struct PairCounts {
    int L = 0, differences = 0, transitions = 0, transversions = 0;
};

// Why the distance of a saturated pair has no value: the proportion in its
// method's formula (p, Q, or 2P + Q with Kimura's transitions P) is not
// below the limit where the formula's logarithm or power ends.
struct SaturatedProportion {
    enum Which { Differences, Transversions, TransitionsAndTransversions } which = Differences;
    double value = 0, limit = 0;
    PairCounts counts;
    std::string_view method;  // the method's name, as its menu shows it
};

struct DistanceFailure {
    enum Kind { None, Saturated, NoComparableSites, NotFinite, NoMemory } kind = None;
    int r = 0, s = 0;  // the current pair (0-based OTUs)
    // The two OTUs of the pair, r first: their names (empty where the data
    // holds none) and the names of their groups.
    std::string otu[2]{}, group[2]{};
    SaturatedProportion saturation{};  // for Saturated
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

// Distance and variance of one OTU pair, with the quantities the
// covariances need: L compared sites (constant sites included), the
// proportions p (differences), P (transitions), Q (transversions), and for the
// Kimura methods the derivatives c1 and c3.
struct PairEstimate {
    double d = 0, V = 0;
    int L = 0;
    double p = 0, P = 0, Q = 0, c1 = 0, c3 = 0;
};

// The failure of kind `kind` at the pair (r, q), 0-based, with the two OTUs
// named and, for a saturated pair, the proportion and the limit it passed.
// Both engines describe their failing pair by this one function.
DistanceFailure pairFailure(const MFourCluster& s, DistanceFailure::Kind kind, int r, int q);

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
