// Sequence simulator for calibrating the program's statistics: alignments
// evolved along a tree of four clusters under Jukes-Cantor, Kimura
// 2-parameter, Tamura-Nei (unequal base frequencies, purine and pyrimidine
// transitions at their own rates; Tamura 1992, F84 and HKY are special
// cases) or the equal-rates (Poisson) model of protein evolution, with
// optional gamma-distributed rates among sites, lineages whose substitution
// process has its own stationary composition (non-stationary evolution),
// scattered missing codes and gap blocks.
//
// Every random number comes from the program's generator (xoshiro256** of
// state/random_stream.h, also the bootstrap's) and every transformed
// value from the samplers and elementary functions defined here, which use
// only the four IEEE operations, square root and exact scaling by powers of
// two.  An alignment is therefore the same, bit for bit, for a given seed on
// every platform and with every standard library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "state/random_stream.h"

namespace trev::validation {

// The program's own generator (xoshiro256** seeded through splitmix64) with
// the simulator's samplers on top.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : gen_(seed) {}
    std::uint64_t next() { return gen_.next(); }
    // Uniform on [0, 1) with 53 random bits.
    double uniform();
    // Uniform on (0, 1): never exactly 0, safe under a logarithm.
    double openUniform();
    // Uniform integer in [0, n), n > 0 (unbiased, by rejection).
    std::uint64_t below(std::uint64_t n);
    // Standard normal (Marsaglia's polar method).
    double normal();
    // Gamma with the given shape (> 0) and scale 1 (Marsaglia and Tsang;
    // a shape below 1 is boosted by a uniform power).
    double gamma(double shape);

private:
    trev::random::Xoshiro256 gen_;
    bool haveSpare_ = false;
    double spare_ = 0;
};

// splitmix64 and the seeds of independent streams, as the program derives
// them (state/random_stream.h).
using trev::random::deriveSeed;
using trev::random::splitmix64;

// Exponential and natural logarithm from basic operations only (relative
// error below 1e-15 over the ranges the simulator uses).
double detExp(double x);
double detLog(double x);

enum class Model { JukesCantor, Kimura2P, Poisson, TamuraNei };

// Base frequencies in the order A, C, G, T.
using BaseFrequencies = std::array<double, 4>;
inline constexpr BaseFrequencies kEqualFrequencies{0.25, 0.25, 0.25, 0.25};
// Tamura's (1992) composition: G + C content gc, A = T and C = G.
BaseFrequencies gcFrequencies(double gc);
// The Tamura-Nei transition rates (purine, pyrimidine; relative to the
// transversion rate) of Felsenstein's F84 model with parameter K:
// 1 + K / piR and 1 + K / piY.
std::array<double, 2> f84Kappas(double K, const BaseFrequencies& pi);

// The tree: clusters A, B on one side of the interior branch and C, D on the
// other, so ((A,B),(C,D)) is the true tree.  Each cluster hangs from its end
// of the interior branch by a stem (the between-cluster branch); inside a
// cluster the OTUs form a balanced tree whose every branch has the
// within-cluster length.  A cluster's rate factor multiplies its stem and
// its within-cluster branches (a lineage that evolves faster).  Lengths are
// expected substitutions per site at the mean rate.
struct SimSetup {
    Model model = Model::JukesCantor;
    int sites = 1000;
    std::array<int, 4> clusterSize{4, 4, 4, 4};
    int groupsPerCluster = 1;  // a cluster's OTUs are dealt round-robin over its groups
    double within = 0.02;
    std::array<double, 4> stem{0.1, 0.1, 0.1, 0.1};
    double interior = 0.0;
    std::array<double, 4> rateFactor{1, 1, 1, 1};
    double tsTvRatio = 2.0;            // Kimura: expected transitions / transversions
    // Tamura-Nei: the stationary base frequencies (also those of the root),
    // and the rates of purine (A-G) and pyrimidine (C-T) transitions as
    // multiples of the rate of each transversion.
    BaseFrequencies baseFrequencies = kEqualFrequencies;
    double purineKappa = 2.0;
    double pyrimidineKappa = 2.0;
    // Tamura-Nei, non-stationary: cluster c's stem and within-cluster
    // branches evolve towards clusterFrequencies[c] instead (same rates,
    // lengths again expected substitutions per site of that process at its
    // own equilibrium); all zero: the common frequencies.
    std::array<BaseFrequencies, 4> clusterFrequencies{};
    double gammaShape = 0.0;           // 0: equal rates at all sites
    double missingRate = 0.0;          // each cell independently '?'
    double gapSequenceFraction = 0.0;  // this share of sequences gets one gap block
    int gapBlockLength = 0;
    // Partial coverage: OTU k of n (in file order) lacks the staggered
    // block of this many sites from k * sites / n plus a random shift below
    // staggerJitter, wrapping round the end of the alignment, so that OTUs
    // far apart in the order share fewer sites and some triples and
    // quadruples share none (0: no such blocks).
    int staggeredGapLength = 0;
    int staggerJitter = 0;
};

struct Alignment {
    bool protein = false;
    std::vector<std::string> name;   // OTU names
    std::vector<std::string> group;  // group of each OTU
    std::vector<std::string> row;    // residues: ACGT or the twenty amino acids, '?' and '-'
};

// The number of OTUs and the name of the group of OTU `otu` of cluster c.
int otuCount(const SimSetup& setup);
std::string groupName(const SimSetup& setup, int cluster, int member);

// Mean path length from cluster c's end of the interior branch to its OTUs
// (rate factor included): La and Lb of the relative rate test are these for
// clusters A and B.
double clusterDepth(const SimSetup& setup, int c);

// The setup's faults as a message (frequencies that are not positive or do
// not sum to 1, a negative rate), empty when it can be simulated.
std::string setupFault(const SimSetup& setup);

Alignment simulate(const SimSetup& setup, std::uint64_t seed);

// The alignment in the program's sequence file layout: title line, type
// word, counts, then one record per OTU ('#', name, '{group}', the sequence
// in lines of 60).
std::string sequenceFileText(const Alignment& a, const std::string& title);

}  // namespace trev::validation
