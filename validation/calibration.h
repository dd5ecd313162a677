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
#include <string>
#include <vector>

#include "simulator.h"

namespace trev::validation {

// What a family of scenarios is for (it decides the tables that show it).
// Composition: base composition that differs between lineages, where the
// question is which tree each method prefers.
enum class Family { Null, InteriorPower, RatePower, Strained, Composition };

struct Scenario {
    std::string name;
    std::string description;
    Family family = Family::Null;
    SimSetup setup;
    std::vector<int> methods;     // distance method codes
    double gammaParameter = 0.0;  // the alpha given to the gamma methods (the true one, or 1 when none)
    int replicates = 1000;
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
};

struct ScenarioRun {
    Scenario scenario;
    // records[m][r]: method scenario.methods[m], replicate r.
    std::vector<std::vector<MethodReplicate>> records;
    // gc[r][c]: the G + C share of cluster c's sequences in replicate r
    // (nucleotide scenarios; empty for proteins).
    std::vector<std::array<double, 4>> gc;
    double seconds = 0;
};

ScenarioRun runScenario(const Scenario& sc, std::uint64_t masterSeed, int threads);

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
    // The range of the ratio that sampling noise alone gives 95% of the time.
    double noiseLow() const;
    double noiseHigh() const;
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
    double maxCorrelationGap = 0;                       // largest |analytical - empirical| correlation
    std::vector<std::array<double, 2>> variancePoints;  // (analytical, empirical) of each variance
    // A joint test of all the sums at once, as a user of the saved matrix
    // would make it: (d - mean)' V^-1 (d - mean) of each replicate, with V
    // its own analytical matrix, against the chi-square distribution at 5%.
    Proportion joint;
    Proportion jointMeanMatrix;   // the same with the mean analytical matrix in place of each replicate's
    int notPositiveDefinite = 0;  // replicates whose matrix has no inverse of that kind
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
    Proportion rateRejected;           // CP > level, as the report decides
    Proportion trueTree;               // the four-cluster analysis picks ((A,B),(C,D))
    Proportion wrongTree;              // ... picks one of the two other trees
    Proportion trueTreeConfident;      // ... with CP >= 0.95 on both of its lines
};

// How the summary is formed.  varianceScale multiplies every analytical
// variance and covariance before use, and level is the CP at which a test
// rejects; the defaults are the program's own.  Other values exist to show
// that the checks catch a wrong variance or a wrong level.
struct SummaryOptions {
    double varianceScale = 1.0;
    double level = 0.95;
    int noiseDraws = 200;
    std::uint64_t noiseSeed = 7;
};

MethodSummary summarize(const ScenarioRun& run, std::size_t methodIndex, const SummaryOptions& opt = {});

// The checks that the fast test applies to a summary of null scenarios
// (true interior branch 0, equal rates); empty when all hold.
struct CalibrationBounds {
    double matrixMedianLow = 0.85, matrixMedianHigh = 1.18;
    double varianceLow = 0.75, varianceHigh = 1.33;
    double seLow = 0.88, seHigh = 1.13;
    double falsePositiveHigh = 0.08;  // nominal 0.05
    double falsePositiveLow = 0.025;
};
std::vector<std::string> calibrationFaults(const std::vector<MethodSummary>& nulls,
                                           const CalibrationBounds& bounds = {});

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

// Whether the program offers method `code` for the data of a simulated model.
bool methodOffered(Model model, int code);
const char* methodName(int code);
// Markdown tables of the full run and data files for the plots, written to dir.
void writeReport(const std::vector<ScenarioRun>& runs, const std::string& dir, double totalSeconds, int threads,
                 std::uint64_t seed);

}  // namespace trev::validation
