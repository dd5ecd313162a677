// What one run did, gathered for the outputs written when it ends (the
// trees, the figures, the HTML report): the data's identity, the method, and
// each analysis with its clusters and its result, in the order run.  The
// batch mode and a session fill it the same way (analysisRecord right after
// an analysis gave its numbers, on the clusters still in force); nothing
// here is formatted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/bootstrap.h"
#include "analyses/concordance.h"
#include "analyses/trees.h"

namespace trev::output {

struct DataIdentity {
    std::string file;    // as named on the command line or in the session ("-": standard input)
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex; empty when not known
    std::string title;   // UTF-8
    int dataType = 0;    // kNucleotideData, kProteinData or kDistanceData
    int otus = 0, sites = 0, groups = 0;  // sites: as declared (0 for distance data)
    int constantSites = 0;                // of them, the constant ones
    std::optional<int> sitesCompared;     // as the results give it; none for distance data
    std::vector<std::string> groupNames;  // UTF-8
    std::vector<int> groupSizes;          // OTUs of each group
};

struct MethodRecord {
    int code = 0;
    std::string name;  // the batch name ("k2p-gamma")
    bool hasAlpha = false;
    double alpha = 0;
};

struct AnalysisRecord {
    std::vector<std::string> clusterLines;   // as given (batch) or typed (session); may be empty
    std::vector<std::string> clusterLabels;  // A, B, ...: groups joined by '+' (UTF-8)
    std::vector<int> clusterSizes;           // OTUs of each cluster
    std::optional<MethodRecord> method;      // in force for this analysis; none for distance data
    std::variant<FourClusterResult, InteriorBranchResult, RelativeRateResult, BetweenClusterResult> result;
    // The four-cluster analysis' three trees, the interior-branch test's tree
    // (one entry) or the relative rate test's tree; empty when not formed.
    std::vector<ClusterTree> trees;
    // The covariances of the average distances between the clusters, one
    // row and column per cluster pair in the order of the result's
    // clusterPairs (AB, AC, BC, AD, BD, CD), symmetric; the diagonal holds
    // their variances.  Empty for the between-cluster table.
    std::vector<std::vector<double>> clusterPairCovariance;
    // The locus the analysis ran on (its name, UTF-8); empty for the whole data.
    std::string locus;
    // The bootstrap beside the analytical numbers, when it was asked for:
    // of the result's kind (none for the between-cluster table).
    std::optional<std::variant<FourClusterBootstrap, InteriorBranchBootstrap, RelativeRateBootstrap>> bootstrap;
};

struct RunRecord {
    std::string program;  // trevanta or trev486
    std::string version;  // "2.0"
    DataIdentity data;
    std::optional<MethodRecord> method;  // the last one in force
    std::vector<AnalysisRecord> analyses;
    // With loci: one table for each four-cluster analysis of the whole data
    // (the loci's names UTF-8).
    std::vector<ConcordanceTable> concordance;
    // The log's reports carry the inference's lines (--p-values).
    bool pValues = false;
};

// The data read into s (size and sha256 left to the caller).
DataIdentity dataIdentity(const MFourCluster& s, const std::string& file);
// The sites each distance is taken over: every declared site (the constant
// ones the reader sets aside count back in as identities); none for
// distances read from a file.
std::optional<int> sitesCompared(const MFourCluster& s);
// The method in force in s; none before one is chosen and for distance data.
std::optional<MethodRecord> methodInForce(const MFourCluster& s);

// An analysis that gave its numbers on the clusters in force in s, with
// its trees (formed again from s).
AnalysisRecord analysisRecord(MFourCluster& s, const FourClusterResult& r);
AnalysisRecord analysisRecord(MFourCluster& s, const InteriorBranchResult& r);
AnalysisRecord analysisRecord(MFourCluster& s, const RelativeRateResult& r);
AnalysisRecord analysisRecord(MFourCluster& s, const BetweenClusterResult& r);

// The two-sided confidence probability of a ratio of a difference to its
// standard error, 2 Phi(|ratio|) - 1, in double precision: the value the
// program's normal table gives to four decimals.
double exactCp(double ratio);
// That probability where the results give one beside the table's CP: for
// each S difference (1 for a standard error that is not positive, as the
// table's CP is), for a positive interior branch, for a tested La - Lb.
std::array<double, 3> exactCps(const FourClusterResult& r);
std::optional<double> exactCp(const InteriorBranchResult& r);
std::optional<double> exactCp(const RelativeRateResult& r);

// The names of the group pair a warning is about (UTF-8); none where it
// names no pair.
std::optional<std::array<std::string, 2>> warningGroupNames(const MFourCluster& s, const InferenceWarning& w);

// Appended to the record, the method noted as the run's last.
void addAnalysis(RunRecord& run, AnalysisRecord a);

}  // namespace trev::output
