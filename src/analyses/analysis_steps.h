// Steps shared by the analyses' decisions.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "cluster/cluster_definition.h"

// True when every result of a test is a finite number; otherwise the test
// fails, so that no report shows nan or inf.
inline bool allFinite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

inline AnalysisFailure notFinite() {
    return AnalysisFailure(AnalysisFailure::NotFinite, "Error: a result of the test is not a finite number\n");
}

// The interior branch of tree 1 to 3 on the cluster-pair sums in force, and
// its variance: the test's estimate, and the tree's interior edge.
struct InteriorBranchEstimate {
    double length = 0;
    double variance = 0;
};
InteriorBranchEstimate interiorBranchEstimate(const MFourCluster& s, const ClusterPairSums& cs, int tree);

// The coefficients of the three S differences (S1-S2, S1-S3, S2-S3) on each
// cluster pair's distance sum k, the pairs in the order the analysis adds them
// (x = 1 to 3, y < x).
struct SDifferenceTerms {
    int k;
    double c[3];
};
std::vector<SDifferenceTerms> sDifferenceTerms(const MFourCluster& s);

// The clusters an analysis of k clusters needs (k = 0: as many as are in
// force), checked.
inline AnalysisOutcome<Done> clustersInForce(MFourCluster& s, int k) {
    if (s.clusterState != 1) return AnalysisFailure(AnalysisFailure::Clusters, "");
    if (k > 0 && s.clusterCount != k)
        return AnalysisFailure(AnalysisFailure::Clusters, "The analysis needs " + std::to_string(k) + " clusters; " +
                                                              std::to_string(s.clusterCount) + " are in force\n");
    const Outcome<Done> checked = checkClusters(s, k > 0 ? k : s.clusterCount);
    if (!checked) return AnalysisFailure(AnalysisFailure::Clusters, checked.failure().message);
    return Done{};
}
