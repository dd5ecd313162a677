// What one run did, gathered for the outputs written when it ends (the
// trees, the figures, the HTML report): the data's identity, the method, and
// each analysis with its clusters and its result, in the order run.  The
// batch mode and a session fill it the same way; nothing here is formatted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/trees.h"

namespace trev::output {

struct DataIdentity {
    std::string file;    // as named on the command line or in the session ("-": standard input)
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex; empty when not known
    std::string title;   // UTF-8
    int dataType = 0;    // kNucleotideData, kProteinData or kDistanceData
    int otus = 0, sites = 0, groups = 0;
    std::vector<std::string> groupNames;  // UTF-8
};

struct MethodRecord {
    int code = 0;
    std::string name;  // the batch name ("k2p-gamma")
    bool hasAlpha = false;
    double alpha = 0;
};

struct AnalysisRecord {
    std::vector<std::string> clusterLabels;  // A, B, ...: groups joined by '+' (UTF-8)
    std::vector<int> clusterSizes;           // OTUs of each cluster
    std::variant<FourClusterResult, InteriorBranchResult, RelativeRateResult, BetweenClusterResult> result;
    // The four-cluster analysis' three trees, the interior-branch test's tree
    // (one entry) or the relative rate test's tree; empty when not formed.
    std::vector<ClusterTree> trees;
};

struct RunRecord {
    std::string program;  // trevanta or trev486, with its version
    DataIdentity data;
    std::optional<MethodRecord> method;
    std::vector<AnalysisRecord> analyses;
};

}  // namespace trev::output
