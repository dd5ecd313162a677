// What every distance engine shares: the between-group OTU pairs in
// enumeration order, the failure of a computation, and the distance and
// variance of one OTU pair from its site counts.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "distance/methods.h"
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
    // For the models of the whole pair table (PairModel other than Counts):
    // why the distance is not defined ("the logarithm of a non-positive
    // number: 1 - P/h - Q = -0.02"); the proportion and limit are unused.
    std::string undefined;
};

struct DistanceFailure {
    enum Kind { None, Saturated, NoComparableSites, NotFinite, NoMemory } kind = None;
    int r = 0, s = 0;  // the current pair (0-based OTUs)
    // The two OTUs of the pair, r first: their names (empty where the data
    // holds none) and the names of their groups.
    std::string otu[2]{}, group[2]{};
    SaturatedProportion saturation{};  // for Saturated
    std::string memory{};              // for NoMemory: what was needed and what is available, when known
};

// Called before each current pair (r, s), 0-based, later OTU first.
using DistanceProgress = std::function<void(int r, int s)>;

// The between-group OTU pairs (r, s), r > s, in enumeration order.
struct OtuPair {
    int r, s, groupPair;
};
std::vector<OtuPair> betweenGroupPairs(const MFourCluster& s);

// Sets every distance sum and covariance entry to 0 before an engine runs,
// and sizes the group pairs' extremes (fewest sites INT32_MAX, largest
// variance 0).
void clearDistanceSums(MFourCluster& s);
// Takes one OTU pair of a group pair into the pair's extremes: its compared
// sites (constant sites included) and its distance's variance.  Minimum and
// maximum, so the order the pairs come in does not matter.
void noteGroupPairExtremes(MFourCluster& s, int groupPair, int sites, double variance);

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

// ---- the models of the whole pair table --------------------------------------
//
// Tamura (1992), Tamura-Nei (1993) with or without gamma rates, F84 and
// LogDet: each pair's distance is a function of its ordered 4 x 4 table n of
// bases (n[a][b]: sites where the later OTU r of the pair holds base a and
// the earlier OTU s base b; bases in the order A, T, C, G of base_codes.h)
// over the L sites both hold a base, constant sites included.
//
// The per-site score.  With F = n / L, the estimate's first-order error is
// (1/L) sum over the pair's sites of w[a_site][b_site], where
//
//     w[a][b] = L * d(distance) / d(n[a][b])
//
// is the derivative in the counts; the distance does not change when every
// count is multiplied by one factor, so sum_ab F[a][b] w[a][b] = 0 (the
// form whose weighted sum over the pair's table is zero).  Then
//
//     V  = sum_ab F[a][b] w[a][b]^2 / L
//     C  = sum over the sites both pairs compare of w1[a1][b1] w2[a2][b2] / (L1 L2)
//
// the variance of a pair and the covariance of two pairs (the L12 / (L1 L2)
// scale of the other methods with the joint per-site mean over the L12
// shared sites; constant sites are shared by every two pairs).
//
// For a fast engine, the score splits into a table of the pair's classes
// and one-sequence terms:
//
//     w[a][b] = classWeight[a][b] + rowWeight[a] + columnWeight[b]
//
// With the pair's own base frequencies (pi_k = (row k + column k) / 2L) the
// frequency part is rowWeight = columnWeight = u / 2, u[k] the derivative of
// the distance in pi_k, and classWeight depends only on the class of (a, b)
// (identity, A<->G, C<->T, transversion) but for the common constant that
// makes the weighted sum zero.  With --base-frequencies all the frequencies
// are constants: u = 0.  For LogDet rowWeight[a] = 1/(8 r_a) and
// columnWeight[b] = 1/(8 c_b) (r, c the row and column sums of F) and
// classWeight = -F^-1 transposed / 4, a full 4 x 4 table.
struct PairTable {
    double n[4][4] = {};  // counts (double, so that derivatives can be checked by small steps)
    double sites() const {
        double L = 0;
        for (const auto& row : n)
            for (double c : row) L += c;
        return L;
    }
};

// The base frequencies a model uses: the pair's own (from its table, and
// differentiated), or given constants (the frequencies of all sequences
// over all their sites, A, T, C, G).
struct BaseFrequencies {
    bool fixed = false;
    double pi[4] = {};
};

struct TableEstimate {
    double d = 0, V = 0;
    double L = 0;
    double classWeight[4][4] = {}, rowWeight[4] = {}, columnWeight[4] = {};
    double w[4][4] = {};  // the whole score, the sum of the three parts
    std::string undefined;  // why the distance is not defined; empty when it is
};

// The estimate of a table model (method->model other than Counts) from a
// pair table; false (with out.undefined) when the distance is not defined:
// the logarithm or power of a non-positive number, a singular divergence
// matrix, a base absent from the pair (Tamura-Nei), a GC content of 0 or 1
// (Tamura), no purine or no pyrimidine (F84).
bool estimateTableModel(const MethodInfo& method, double alpha, const PairTable& table,
                        const BaseFrequencies& frequencies, TableEstimate& out);

// The ordered pair table of the OTU pair (r, q), r the row, constant sites
// included.
PairTable nucleotidePairTable(const MFourCluster& s, int r, int q);
// The frequencies of the state's setting for a table model: all sequences'
// (baseFrequencyMode All; counted before a complete deletion) or the pair's.
BaseFrequencies modelFrequencies(const MFourCluster& s);
// The frequencies of A, T, C, G over every OTU and every site that holds a
// base (constant sites included), as the alignment stands now.
std::array<double, 4> allSequenceFrequencies(const MFourCluster& s);
// The table model's estimate of the OTU pair (r, q) for the state's method.
bool estimateTablePair(const MFourCluster& s, int r, int q, TableEstimate& out);

// A residue that takes part in a protein comparison.
inline bool isResidueLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
