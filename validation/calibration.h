// Calibration of the program's statistics on simulated data.  Every
// replicate alignment goes through the program's own code: the sequence
// reader, the distance engine, the cluster check and the four-cluster,
// interior-branch and relative rate computations of the analysis state.
// Replicates run on several threads; each has its own seed, and the results
// are gathered by replicate number, so they do not depend on the number of
// threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/concordance.h"
#include "simulator.h"

namespace trev::validation {

// What a family of scenarios is for (it decides the tables that show it).
// Composition: base composition that differs between lineages, where the
// question is which tree each method prefers.
// Saturation: one OTU per cluster near the saturation of the distance, where
// the question is how far the delta method's variance falls short.
enum class Family { Null, InteriorPower, RatePower, Strained, Composition, Saturation };

struct Scenario {
    std::string name;
    std::string description;
    Family family = Family::Null;
    SimSetup setup;
    std::vector<int> methods;     // distance method codes
    double gammaParameter = 0.0;  // the alpha given to the gamma methods (the true one, or 1 when none)
    int replicates = 1000;
    // Also on the reference engine (the fast engine's results beside it,
    // the two compared replicate by replicate).
    bool referenceEngine = false;
    // Count the OTU triples and quadruples that share no site (partial
    // coverage).
    bool countCoverage = false;
};

// The bootstrap of one replicate (data set) under one method, when the run
// asks for it: the program's own bootstrap over sites of that data set
// (bootstrapReplicates, then the tests' bootstrap on the same clusters as
// the analytical tests), as the program reports it beside the analytical
// numbers.  A value is absent where the program gives none.
struct BootstrapRecord {
    bool ok = false;  // the replicates were drawn
    int defined = 0, excluded = 0;
    std::array<std::optional<double>, 3> sSe{}, sCp{};  // S(12), S(13), S(23)
    std::optional<double> bSe, bCp;                     // interior branch of the true tree
    std::optional<double> rateSe, rateCp;               // La - Lb
    std::array<double, 3> treeShare{};                  // replicates in which tree 1, 2, 3 has the smallest S
};

// The statistics of one replicate under one method.  Variances are the
// analytical ones the program computes; a flag false means the program
// gave no result (a saturated distance, or a variance that is not positive).
struct MethodReplicate {
    bool distancesOk = false;
    std::vector<double> distance;    // groupDistance, by group pair index
    std::vector<double> covariance;  // pairCovariance rows, concatenated (row k: k + 1 entries)
    bool fourClusterOk = false;
    std::array<double, 3> s{};  // S(12), S(13), S(23)
    std::array<double, 3> sVar{};
    int bestTree = 0;         // 1 to 3, 0 when none alone is best
    bool interiorOk = false;  // tree 1, the true tree
    double b = 0, bVar = 0;
    bool rateOk = false;  // clusters A, B against C
    double rateDiff = 0, rateVar = 0;
    std::array<double, 6> mean{};  // between-cluster mean distances, by cluster pair index
    std::array<double, 6> meanVar{};
    BootstrapRecord boot;
    // The p-values and 95% intervals the analyses report beside their CPs:
    // each S difference's, the three-S test's p-value (-2: not formed), the
    // interior branch's (two-sided and the one-sided test of b > 0) and
    // La - Lb's (rateHasTest: its standard error is positive).
    std::array<NormalTest, 3> sTest{};
    double threeSP = -2;
    NormalTest bTest;
    double bPOneSided = 1;
    bool rateHasTest = false;
    NormalTest rateTest;
    // The warnings of the four-cluster analysis, counted by kind
    // (InferenceWarning::Kind), and the largest saturation index over the
    // group pairs between clusters (sqrt of the largest OTU-pair variance
    // over the method's saturation level; 0 when the engine gives none).
    std::array<int, 4> warnings{};
    double saturationIndex = 0;
    // A null family of ten tests of one data set: the three S differences
    // (two-sided), the one-sided interior-branch tests of the three trees,
    // and four relative rate tests (A, B against C and against D; C, D
    // against A and against B); familyOk when all ten were formed.
    bool familyOk = false;
    std::array<double, 10> familyP{};
    // Partial coverage: OTU triples and quadruples that share no site.
    int triplesWithoutCommonSite = 0, quadruplesWithoutCommonSite = 0;
};

struct ScenarioRun {
    Scenario scenario;
    // records[m][r]: method scenario.methods[m], replicate r.
    std::vector<std::vector<MethodReplicate>> records;
    // The same replicates on the reference engine (scenario.referenceEngine;
    // else empty).
    std::vector<std::vector<MethodReplicate>> reference;
    // gc[r][c]: the G + C share of cluster c's sequences in replicate r
    // (nucleotide scenarios; empty for proteins).
    std::vector<std::array<double, 4>> gc;
    double seconds = 0;
};

// bootstrap: the bootstrap replicates of each data set (0: none).  The
// bootstrap's seed of data set r is its own stream of the master seed.
ScenarioRun runScenario(const Scenario& sc, std::uint64_t masterSeed, int threads, int bootstrap = 0);

// The sequence file of replicate r, as runScenario reads it.
std::string replicateFile(const Scenario& sc, std::uint64_t masterSeed, int r);

// Interval of a binomial proportion (Wilson score, 95%).
struct Proportion {
    int hits = 0, n = 0;
    double rate() const { return n ? static_cast<double>(hits) / n : 0.0; }
    double lower() const;
    double upper() const;
};

// Analytical against empirical spread of one statistic.
struct SpreadCheck {
    int n = 0;
    double mean = 0;          // mean estimate
    double empiricalSd = 0;   // standard deviation over replicates
    double analyticalSe = 0;  // root of the mean analytical variance
    double ratio() const { return empiricalSd > 0 ? analyticalSe / empiricalSd : 0.0; }
    // The range of the ratio that sampling noise alone gives 95% of the
    // time (z: the normal point of another band).
    double noiseLow(double z = 1.959963984540054) const;
    double noiseHigh(double z = 1.959963984540054) const;
};

// Analytical against empirical variance-covariance matrix of the group-pair
// distance sums, as ratios over entries.
struct MatrixCheck {
    int entries = 0;  // variances and covariances compared
    int variances = 0;
    double medianRatio = 0, minRatio = 0, maxRatio = 0;           // all compared entries
    double varianceMedian = 0, varianceMin = 0, varianceMax = 0;  // diagonal only
    double noiseMin = 0, noiseMax = 0;  // 95% range of min and max ratio under sampling noise alone
    double noiseMedianLow = 0, noiseMedianHigh = 0;
    // The median ratio of the compared entries of each covariance class
    // (covarianceClass; 0 when the class has none), and the mean and
    // standard deviation of that median under sampling noise alone.
    std::array<int, 3> classEntries{};
    std::array<double, 3> classMedian{}, classNoiseMean{}, classNoiseSd{};
    double maxCorrelationGap = 0;                       // largest |analytical - empirical| correlation
    std::vector<std::array<double, 2>> variancePoints;  // (analytical, empirical) of each variance
    // A joint test of all the sums at once, as a user of the saved matrix
    // would make it: (d - mean)' V^-1 (d - mean) of each replicate, with V
    // its own analytical matrix, against the chi-square distribution at 5%.
    Proportion joint;
    Proportion jointMeanMatrix;   // the same with the mean analytical matrix in place of each replicate's
    int notPositiveDefinite = 0;  // replicates whose matrix has no inverse of that kind
};

// Bootstrap against analytical standard error of one statistic over the
// data sets: per data set the ratio of the bootstrap SE to the analytical
// SE the program reports, and its median.
struct SeRatio {
    int n = 0;                                        // data sets with both
    double median = 0, medianLow = 0, medianHigh = 0;  // median ratio and its 95% interval (order statistics)
    double analyticalSe = 0;                          // median analytical SE
    double bootstrapSe = 0, bootstrapLow = 0, bootstrapHigh = 0;  // median bootstrap SE, its 95% interval
    // Root mean square of the bootstrap and of the analytical SE over the
    // empirical standard deviation of the estimate over the data sets.
    double bootstrapToSpread = 0, analyticalToSpread = 0;
};

// The bootstrap of a scenario's data sets under one method.
struct BootstrapSummary {
    int replicates = 0;  // bootstrap replicates of a data set
    int datasets = 0;    // data sets with a bootstrap
    long excluded = 0;   // replicates excluded (distances not all defined), over all data sets
    std::array<SeRatio, 3> s;
    SeRatio b, rateDiff;
    // The analytical decision counts of the same data sets, beside them.
    Proportion interiorReported, interiorTwoSided, rateRejected, trueTreeConfident;
    Proportion analyticalInteriorReported, analyticalInteriorTwoSided, analyticalRateRejected,
        analyticalTrueTreeConfident;
    double trueTreeShare = 0;  // mean share of the replicates in which the true tree has the smallest S
};

struct MethodSummary {
    std::string scenario;
    int method = 0;
    int replicates = 0;
    int distanceFailures = 0, fourClusterFailures = 0, interiorFailures = 0, rateFailures = 0;
    MatrixCheck matrix;
    std::array<SpreadCheck, 3> s;
    SpreadCheck b, rateDiff;
    std::array<SpreadCheck, 6> mean;
    std::array<double, 6> trueMean{};  // the tree's mean path lengths between the clusters
    bool rateNull = true;              // A and B at the same depth: La - Lb is truly 0
    Proportion interiorReported;       // b > 0 and CP >= level
    Proportion interiorTwoSided;       // CP >= level, either sign
    Proportion interiorNegative;       // b < 0 and CP >= level: the lower tail of the two-sided rule
    double bZMean = 0;                 // mean of b / its standard error
    double bSeCorrelation = 0;         // correlation over replicates of b and its standard error
    Proportion rateRejected;           // CP > level, as the report decides
    Proportion trueTree;               // the four-cluster analysis picks ((A,B),(C,D))
    Proportion wrongTree;              // ... picks one of the two other trees
    Proportion trueTreeConfident;      // ... with CP >= 0.95 on both of its lines
    BootstrapSummary boot;             // empty when the run drew none

    // The p-values and intervals the analyses report.  interiorOneSided:
    // the one-sided test of b > 0 rejects at 5% (its size at a true b of 0,
    // its power above); interiorPowerPredicted: Phi(b / SE - 1.645) at the
    // true b and the root mean analytical SE.  The coverages count the 95%
    // intervals that hold the true value (the three S differences pooled),
    // where the true value is known for the method (truthKnown: every value
    // is 0 by the tree's symmetry, or the method estimates substitutions of
    // the simulated model).  threeS: the three-S test rejects at 5% where it
    // was formed; threeSNotFormed: replicates with a best tree but no test.
    Proportion interiorOneSided;
    double interiorPowerPredicted = 0;
    bool truthKnown = false;
    std::array<double, 3> sTruth{};
    Proportion sCoverage, bCoverage, rateCoverage;
    Proportion threeS;
    int threeSNotFormed = 0;
    // Holm's adjustment over the null family of ten tests of each data set:
    // replicates in which any adjusted (familyWise) or any unadjusted
    // (anyUnadjusted) p-value is below 5%.
    Proportion familyWise, anyUnadjusted;
    // Replicates with at least one warning of each kind, the mean largest
    // saturation index.
    std::array<Proportion, 4> warned{};
    double saturationIndexMean = 0, saturationIndexMedian = 0;
    // Partial coverage: replicates with an OTU triple (quadruple) that
    // shares no site, and the mean count of such triples (quadruples).
    Proportion tripleGap, quadrupleGap;
    double triplesMean = 0, quadruplesMean = 0;
    // The reference engine on the same replicates: how many were compared
    // and the largest relative difference of a distance sum, a covariance
    // or a p-value between the engines.
    int engineCompared = 0;
    double engineLargestGap = 0;
};

// How the summary is formed.  varianceScale multiplies every analytical
// variance and covariance before use, and level is the CP at which a test
// rejects; the defaults are the program's own.  Other values exist to show
// that the checks catch a wrong variance or a wrong level.
struct SummaryOptions {
    double varianceScale = 1.0;
    // Multiplies one class of the covariance matrix's entries only (see
    // covarianceClass; -1: none), as a program that got that class wrong
    // would give it.
    int wrongClass = -1;
    double wrongClassScale = 1.0;
    double level = 0.95;
    int noiseDraws = 200;
    std::uint64_t noiseSeed = 7;
};

MethodSummary summarize(const ScenarioRun& run, std::size_t methodIndex, const SummaryOptions& opt = {});
// The bootstrap summary of data sets (those without a bootstrap left out);
// a bootstrap CP rejects from `level` on, and varianceScale multiplies the
// analytical variances, as in SummaryOptions.
BootstrapSummary bootstrapSummary(const std::vector<const MethodReplicate*>& recs, double level = 0.95,
                                  double varianceScale = 1.0);

// The class of an entry of the group-pair covariance matrix, by the pair
// indices (the program's order: (1,0), (2,0), (2,1), (3,0), ...): 0 a
// variance, 1 the covariance of two pairs that share a group, 2 of two
// pairs that share none.
int covarianceClass(std::size_t P, std::size_t Q);

// The checks that the fast test applies to a summary of null scenarios
// (true interior branch 0, equal rates); empty when all hold.  Every bound
// is the band that sampling noise alone keeps a statistic within with
// probability `coverage` (two-sided), from the run's own replicate counts:
// the median ratio of each covariance class from normal draws with the
// analytical matrix, each standard error ratio from the spread of a sample
// standard deviation, each false-positive rate from the binomial.
struct CalibrationBounds {
    double coverage = 0.999;
    double z() const;  // the normal point of the band
};
std::vector<std::string> calibrationFaults(const std::vector<MethodSummary>& nulls,
                                           const CalibrationBounds& bounds = {});

// Loci on one tree: data sets of several loci, each simulated on the
// scenario's tree with all its branches scaled by the locus's rate factor,
// concatenated.  Each locus is analysed as a file of its own sites alone
// would be (the four-cluster analysis, the interior branch of the true
// tree), and the concatenation as the whole file, its bootstrap resampling
// within each locus.
struct LociScenario {
    std::string name;
    std::string description;
    SimSetup setup;                  // the tree and model at rate 1; sites: those of each locus
    std::vector<double> locusRate;   // each locus's rate factor
    int method = 20;
    int replicates = 200;            // data sets
};

struct LociReplicate {
    ConcordanceTable table;  // the loci's preferences, tree 1 (the true tree)
    MethodReplicate whole;   // the concatenation
};

struct LociRun {
    LociScenario scenario;
    std::vector<LociReplicate> records;
    double seconds = 0;
};

LociRun runLociScenario(const LociScenario& sc, std::uint64_t masterSeed, int threads, int bootstrap = 0);
// The concatenated sequence file of data set r and the sites of each locus
// (0-based), as runLociScenario reads them.
std::string lociReplicateFile(const LociScenario& sc, std::uint64_t masterSeed, int r,
                              std::vector<std::vector<int>>* loci = nullptr);
// The loci scenarios of the full run: 8 loci of 500 sites at rates from
// 0.5 to 2 (a factor of 4), interior branch 0 and 0.02 at rate 1.
std::vector<LociScenario> lociScenarios(int replicates);

// The scenarios of the full run and of the fast test.  A method that the
// program does not offer for the scenario's data type is left out (and a
// scenario left without methods): scenarios of methods still to come stand
// ready and run once the method table has them.
std::vector<Scenario> fullScenarios(int replicates);
std::vector<Scenario> quickScenarios();
// The scenario of base composition differing between lineages (GC 0.8 in
// the non-sister clusters A and C, 0.2 in B and D, stems 0.3, interior
// branch 0.05, 2000 sites), with the methods the program offers among
// Kimura 2-parameter, Tamura, Tamura-Nei and LogDet.
Scenario lineageCompositionScenario(int replicates);

// Partial coverage: 4 x 2 OTUs, one OTU per group, 1000 sites, each OTU
// lacking a staggered block of 400 sites, so that some OTU triples and
// quadruples share no site (both engines).
Scenario partialCoverageScenario(int replicates);
// One OTU per cluster under Jukes-Cantor at p = 0.55 to 0.72 between any
// two, on 1000 and 300 sites: where the delta method's variance falls short.
std::vector<Scenario> saturationScenarios(int replicates);

// Whether the program offers method `code` for the data of a simulated model.
bool methodOffered(Model model, int code);
const char* methodName(int code);
// Markdown tables of the full run and data files for the plots, written to dir.
// With loci runs or a bootstrap, the bootstrap's and the loci's tables go to
// bootstrap.md beside them.
void writeReport(const std::vector<ScenarioRun>& runs, const std::string& dir, double totalSeconds, int threads,
                 std::uint64_t seed, const std::vector<LociRun>& loci = {});

}  // namespace trev::validation
