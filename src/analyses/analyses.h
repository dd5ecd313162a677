// The analyses as decisions: each takes the analysis state with its clusters
// in force (and its own choices) and returns every number its report shows,
// or the failure with the diagnostic the program shows for it.  Nothing here
// reads the keyboard, writes the screen or opens the log; the reports are
// formatters of these values (analyses/reports.h).
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "state/MFourCluster.h"
#include "state/outcome.h"

// Sums of the distances between the groups of two clusters, one entry per
// cluster pair (by cluster pair index), with their covariance matrix (lower
// triangle: m[k][k2] for k2 <= k).  Shared by the four-cluster, interior
// branch and relative rate computations.
struct ClusterPairSums {
    std::array<double, 6> d{};
    std::array<std::array<double, 6>, 6> m{};
};
ClusterPairSums buildClusterPairSums(const MFourCluster& s, int clusters);

// The average distance between the OTUs of two clusters and the variance of
// that average, for each pair of the first `clusters` clusters ("AB", "AC",
// "BC", ... in the order b < a, a rising).
struct ClusterPairAverage {
    std::string clusters;
    double distance = 0;
    double variance = 0;
};
std::vector<ClusterPairAverage> clusterPairAverages(const MFourCluster& s, const ClusterPairSums& sums, int clusters);

// The two-sided confidence probability of a ratio, read from the normal table.
float confidenceProbability(float x);

// ---- inference beside the CPs (analyses/inference.h) ------------------------
// An estimate with a positive standard error: the two-sided p-value
// 2 (1 - Phi(|estimate / se|)) and the 95% interval estimate -/+ 1.96 se.
struct NormalTest {
    double p = 1;
    double low = 0, high = 0;
};

// Why a p-value or a standard error may mislead.
struct InferenceWarning {
    enum Kind {
        Saturation,      // a group pair's distance near the method's saturation
        IllConditioned,  // the cluster-pair covariance matrix not positive definite or nearly singular
        FewSites,        // a group pair with an OTU pair compared over few sites
        ThreeSRefused,   // the three-S test not formed: its two differences nearly collinear
    } kind = Saturation;
    // The groups of the pair (0-based; -1 where the warning names none).
    std::array<int, 2> groups{-1, -1};
    // The quantity measured and the limit it passed: the saturation index,
    // the condition number (infinity when the matrix is not positive
    // definite), the fewest sites, the correlation.
    double value = 0, limit = 0;
    // The line the log shows, "Warning: ..." without the line end (the
    // groups' names as the data holds them, code page 437).
    std::string text;
};

// Why an analysis did not give its numbers.  Clusters and NotFinite carry
// their line in `message`; a variance that is not positive carries the
// values its diagnostic shows (writeAnalysisFailure).
struct AnalysisFailure {
    enum Kind { Clusters, NegativeVariance, NotFinite, NoTree } kind = Clusters;
    std::string message;
    bool interiorBranch = false;         // the diagnostic of the interior-branch test
    std::array<double, 3> variance{};    // the variances that were not all positive
    std::array<double, 3> difference{};  // the four-cluster S differences
    ClusterPairSums sums;
    AnalysisFailure() = default;
    AnalysisFailure(Kind k, std::string line) : kind(k), message(std::move(line)) {}
    // The diagnostic as the dialog shows it, on a stream of default format.
    std::string text() const;
};
// The diagnostic on a stream as it is (the dialog window keeps the number
// format of earlier output).
void writeAnalysisFailure(std::ostream& out, const AnalysisFailure& f);

template <class T>
using AnalysisOutcome = Outcome<T, AnalysisFailure>;

// ---- the four-cluster analysis ----------------------------------------------
// The differences of the S-values of trees 1-2, 1-3 and 2-3 (tree 1
// ((A,B),(C,D)), 2 ((A,C),(B,D)), 3 ((A,D),(B,C))) with their standard errors
// and CPs; the tree with the smallest S-value (0 when the signs name none);
// the probability that the three S-values differ, from the two differences
// that involve the best tree.
struct FourClusterResult {
    std::vector<ClusterPairAverage> clusterPairs;
    std::array<double, 3> difference{};
    std::array<double, 3> se{};
    std::array<double, 3> cp{};  // 1 when a standard error is not positive
    int bestTree = 0;
    std::array<double, 2> bestPairDifference{};
    std::array<double, 2> bestPairVariance{};
    double bestPairCorrelation = 0;
    double threeSValueCP = -2;  // -2: not formed (no best tree, or correlation above 0.99)
    // Each difference's p-value and 95% interval; the three-S test's
    // chi-square on 2 df and its p-value exp(-chi-square / 2), -2 where
    // not formed (no best tree, or the two differences correlated beyond
    // -/+0.99: a ThreeSRefused warning); the warnings of the analysis.
    std::array<NormalTest, 3> test{};
    double threeSChiSquare = -2;
    double threeSValueP = -2;
    std::vector<InferenceWarning> warnings;
};
AnalysisOutcome<FourClusterResult> fourClusterAnalysis(MFourCluster& s);

// The tree with the smallest S-value by the three differences S1-S2, S1-S3,
// S2-S3; 0 when the signs name no tree.
int bestFourClusterTree(const std::array<double, 3>& difference);
// The two differences that compare best tree (1 to 3) with the other two.
inline std::array<int, 2> bestTreeDifferences(int tree) {
    switch (tree) {
        case 1: return {0, 1};
        case 2: return {0, 2};
        default: return {1, 2};
    }
}
// CP of an S difference; 1 when its standard error is not positive.
double sDifferenceCP(double difference, double error);
// The probability that the three S-values differ, from the two differences
// that involve the best tree, their variances and their correlation; -2 when
// the correlation is above 0.99 or the value would not be finite.
double threeSValueProbability(const std::array<double, 2>& difference, const std::array<double, 2>& variance,
                              double correlation);

// ---- the interior-branch test -------------------------------------------------
struct InteriorBranchResult {
    std::vector<ClusterPairAverage> clusterPairs;
    int tree = 1;       // 1 to 3, as in FourClusterResult
    double length = 0;  // the interior branch length
    double se = 0;
    double cp = 0;  // only for a positive length (0 otherwise)
    // The two-sided p-value and 95% interval of the length, the one-sided
    // p-value 1 - Phi(b / se) of the test of b > 0, the warnings.
    NormalTest test;
    double pOneSided = 1;
    std::vector<InferenceWarning> warnings;
};
// tree: 1, 2 or 3.
AnalysisOutcome<InteriorBranchResult> interiorBranchTest(MFourCluster& s, int tree);

// ---- the relative rate test ----------------------------------------------------
// Branch lengths La and Lb of clusters A and B against the outgroup C, and
// the Z test of La - Lb.
struct RelativeRateResult {
    std::vector<ClusterPairAverage> clusterPairs;
    double la = 0, lb = 0;
    double difference = 0;  // La - Lb
    double se = -1;         // -1: the variance was not positive
    bool tested = false;    // a standard error and a difference other than 0
    double z = 0;           // |La - Lb| / se when tested
    double cp = 0;          // when tested
    bool rejected = false;  // rate constancy rejected at the 5% level
    // The two-sided p-value and 95% interval of La - Lb, when the standard
    // error is positive (hasTest); the warnings.
    bool hasTest = false;
    NormalTest test;
    std::vector<InferenceWarning> warnings;
};
AnalysisOutcome<RelativeRateResult> relativeRateTest(MFourCluster& s);

// ---- the between-cluster distances ---------------------------------------------
// One entry of the table: the average distance between the OTUs of clusters
// `row` and `column` (1-based, row > column) and its standard error (not
// available when the variance is negative).
struct BetweenClusterEntry {
    int row = 0, column = 0;
    double distance = 0;
    bool hasSe = false;
    double se = 0;
};
struct BetweenClusterResult {
    int otus = 0;
    std::vector<BetweenClusterEntry> table;  // rows 2.., each from column 1
};
AnalysisOutcome<BetweenClusterResult> betweenClusterDistances(MFourCluster& s);
