// The trees of the analyses with their edge lengths, for Newick strings and
// figures.  For the four-cluster tree ((X,Y),(Z,W)) the interior edge is the
// interior-branch estimate b of that tree and each external edge the
// weighted least-squares value, e.g.
//   a_X = 1/2 [D_XY + (n_Z (D_XZ - D_YZ) + n_W (D_XW - D_YW)) / (n_Z + n_W)]
// (n the cluster sizes, D the average distances between clusters), so that
// a_X + a_Y = D_XY, a_Z + a_W = D_ZW and the sum of the edges is the tree's
// S-value D_XY + D_ZW + b: the differences of these sums are the
// four-cluster analysis' S differences.  Negative lengths are kept as
// computed.
//
// A tree is written unrooted, as a trifurcation at the node of X and Y:
//   (X:a_X,Y:a_Y,(Z:a_Z,W:a_W)CP:b);
// the interior node labelled with the interior-branch test's CP to four
// decimals, as the normal table gives it (only for a positive b with a
// standard error).  The relative rate test's tree is the
// star (A:La,B:Lb,C:Lc) with the outgroup's edge Lc = (D_AC + D_BC - D_AB)/2.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "analyses/analyses.h"

struct ClusterTree {
    int tree = 0;                  // 1 to 3 (as in FourClusterResult); 0: the relative rate test's tree
    int tips = 4;                  // 4, or 3 for the relative rate test's tree
    std::array<int, 4> tip{};      // clusters (0-based) in Newick order: (t0,t1,(t2,t3)) or (t0,t1,t2)
    std::array<double, 4> edge{};  // the external edge of each tip
    double interior = 0;           // b (four-cluster trees)
    double interiorSe = -1;        // -1: the variance of b was not positive
    bool hasCp = false;            // a positive b with a standard error
    double interiorCp = 0;         // the interior-branch test's CP when hasCp
    double sValue = 0;             // the sum of the edges
    std::string newick;            // e.g. (A+B:0.1,C:0.2,(D:0.3,E:0.1)0.95:0.05);
};

// A cluster's label: its groups' names (UTF-8) joined with '+'.
std::string clusterLabel(const MFourCluster& s, int cluster);

// A label as Newick writes it: bare when it holds only characters that
// stand for themselves, otherwise in single quotes with each quote doubled.
std::string newickLabel(std::string_view label);

// A length as Newick writes it: the shortest text that reads back as the
// same double ("0.1", "-2.5e-05").
std::string newickNumber(double value);

// The three four-cluster trees with their S-values (4 clusters in force).
AnalysisOutcome<std::array<ClusterTree, 3>> fourClusterTrees(MFourCluster& s);

// The relative rate test's tree (A, B, C) with La, Lb and the outgroup's
// edge (3 clusters in force).
AnalysisOutcome<ClusterTree> relativeRateTree(MFourCluster& s);
