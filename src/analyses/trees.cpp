// The four-cluster trees and the relative rate test's tree with their edge
// lengths from the average distances between clusters, and their Newick text.
#include "analyses/trees.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analyses/analysis_steps.h"
#include "state/code_page.h"

namespace {

// Average distances between the clusters, from the cluster-pair sums.
struct Averages {
    const MFourCluster& s;
    const ClusterPairSums& cs;
    double operator()(int x, int y) const {
        const std::int64_t n = static_cast<std::int64_t>(s.clusterSize[x]) * s.clusterSize[y];
        return cs.d[s.clusterPairIndex[x][y]] / static_cast<double>(n);
    }
};

// CP at the resolution of the normal table, four decimals, trailing zeros
// dropped ("0.6922", "0.95", "1").
std::string cpText(double cp) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, cp, std::chars_format::fixed, 4);
    std::string text(buf, r.ptr);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string tipText(const MFourCluster& s, int cluster, double edge) {
    return newickLabel(clusterLabel(s, cluster)) + ":" + newickNumber(edge);
}

}  // namespace

std::string clusterLabel(const MFourCluster& s, int cluster) {
    std::string label;
    const ClusterRecord& c = s.cluster[cluster];
    for (int i = 0; i < c.count; ++i) {
        if (i) label += '+';
        label += toUtf8(s.groupName[c.group[i]]);
    }
    return label;
}

std::string newickLabel(std::string_view label) {
    // Characters that stand for themselves; a blank, an underscore (read as
    // a blank), the punctuation of the grammar and anything outside ASCII
    // need the quotes.
    static const char kBare[] = "+-.!#$%&*/<=>?@^`{|}~";
    bool bare = !label.empty();
    for (char ch : label) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum && (c == 0 || !std::strchr(kBare, c))) {
            bare = false;
            break;
        }
    }
    if (bare) return std::string(label);
    std::string out = "'";
    for (char c : label) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string newickNumber(double value) {
    if (value == 0) value = 0;  // no "-0"
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

AnalysisOutcome<std::array<ClusterTree, 3>> fourClusterTrees(MFourCluster& s) {
    if (const AnalysisOutcome<Done> in = clustersInForce(s, 4); !in) return in.failure();
    const ClusterPairSums cs = buildClusterPairSums(s, 4);
    const Averages D{s, cs};
    // The places of the interior-branch test: A with E, F with G.
    static constexpr int kPlaces[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
    std::array<ClusterTree, 3> trees;
    for (int t = 0; t < 3; ++t) {
        ClusterTree& tr = trees[t];
        tr.tree = t + 1;
        tr.tips = 4;
        const int X = kPlaces[t][0], Y = kPlaces[t][1], Z = kPlaces[t][2], W = kPlaces[t][3];
        tr.tip = {X, Y, Z, W};
        const double nX = s.clusterSize[X], nY = s.clusterSize[Y], nZ = s.clusterSize[Z], nW = s.clusterSize[W];
        // Each side's pair of edges shares its pair's distance, split by
        // how far each of the two lies from the other side (weighted by
        // the other side's cluster sizes).
        const double splitXY = (nZ * (D(X, Z) - D(Y, Z)) + nW * (D(X, W) - D(Y, W))) / (nZ + nW);
        const double splitZW = (nX * (D(Z, X) - D(W, X)) + nY * (D(Z, Y) - D(W, Y))) / (nX + nY);
        tr.edge = {(D(X, Y) + splitXY) / 2, (D(X, Y) - splitXY) / 2, (D(Z, W) + splitZW) / 2,
                   (D(Z, W) - splitZW) / 2};

        // b and its variance as the interior-branch test forms them.
        const InteriorBranchEstimate estimate = interiorBranchEstimate(s, cs, t + 1);
        const double b = estimate.length, V = estimate.variance;
        tr.interior = b;
        if (V > 0) {
            tr.interiorSe = std::sqrt(V);
            if (b > 0) {
                tr.hasCp = true;
                tr.interiorCp = confidenceProbability(static_cast<float>(b / tr.interiorSe));
            }
        }
        tr.sValue = tr.edge[0] + tr.edge[1] + tr.edge[2] + tr.edge[3] + b;
        if (!allFinite({tr.edge[0], tr.edge[1], tr.edge[2], tr.edge[3], b, tr.sValue})) return notFinite();
        tr.newick = "(" + tipText(s, X, tr.edge[0]) + "," + tipText(s, Y, tr.edge[1]) + ",(" +
                    tipText(s, Z, tr.edge[2]) + "," + tipText(s, W, tr.edge[3]) + ")" +
                    (tr.hasCp ? cpText(tr.interiorCp) : "") + ":" + newickNumber(b) + ");";
    }
    return trees;
}

AnalysisOutcome<ClusterTree> relativeRateTree(MFourCluster& s) {
    if (const AnalysisOutcome<Done> in = clustersInForce(s, 3); !in) return in.failure();
    const ClusterPairSums cs = buildClusterPairSums(s, 3);
    const Averages D{s, cs};
    const double dAB = D(1, 0), dAC = D(2, 0), dBC = D(2, 1);
    ClusterTree tr;
    tr.tree = 0;
    tr.tips = 3;
    tr.tip = {0, 1, 2, 0};
    // La and Lb as the test forms them.
    tr.edge = {(dAB + dAC - dBC) / 2, (dAB + dBC - dAC) / 2, (dAC + dBC - dAB) / 2, 0};
    tr.sValue = tr.edge[0] + tr.edge[1] + tr.edge[2];
    if (!allFinite({tr.edge[0], tr.edge[1], tr.edge[2], tr.sValue})) return notFinite();
    tr.newick = "(" + tipText(s, 0, tr.edge[0]) + "," + tipText(s, 1, tr.edge[1]) + "," + tipText(s, 2, tr.edge[2]) +
                ");";
    return tr;
}
