// The trees of the analyses with their edge lengths, for Newick strings and
// figures.  For the four-cluster tree ((X,Y),(Z,W)) the interior edge is the
// interior-branch estimate b of that tree and each external edge the
// weighted least-squares value, e.g.
//   a_X = 1/2 [D_XY + (n_Z (D_XZ - D_YZ) + n_W (D_XW - D_YW)) / (n_Z + n_W)]
// (n the cluster sizes, D the average distances between clusters), so that
// the tree's S-value is D_XY + D_ZW + b.  Negative lengths are kept as
// computed.
#pragma once

#include <array>
#include <string>

#include "analyses/analyses.h"

struct ClusterTree {
    int tree = 0;                   // 1 to 3 (as in FourClusterResult); 0: the relative rate test's tree
    int tips = 4;                   // 4, or 3 for the relative rate test's tree
    std::array<int, 4> tip{};       // clusters (0-based) in Newick order: ((t0,t1),(t2,t3)) or (t0,t1,t2)
    std::array<double, 4> edge{};   // the external edge of each tip
    double interior = 0;            // b (four-cluster trees)
    double interiorSe = 0;
    double interiorCp = 0;          // the interior-branch test's CP (0 for b <= 0)
    double sValue = 0;              // the sum of the edges
    std::string newick;             // e.g. ((A+B:0.1,C:0.2)0.95:0.05,(D:0.3,E:0.1));
};

// A cluster's label: its groups' names joined with '+'.
std::string clusterLabel(const MFourCluster& s, int cluster);

// The three four-cluster trees with their S-values (4 clusters in force).
AnalysisOutcome<std::array<ClusterTree, 3>> fourClusterTrees(MFourCluster& s);

// The relative rate test's tree (A, B, C) with La, Lb and the outgroup's edge.
AnalysisOutcome<ClusterTree> relativeRateTree(MFourCluster& s);
