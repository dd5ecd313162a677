// A run's record filled from the analysis state.
#include "output/run_record.h"

#include <algorithm>
#include <cmath>

#include "distance/methods.h"
#include "state/code_page.h"

namespace trev::output {

namespace {

// Fills the part every analysisRecord overload shares. A cluster's size is added up from its
// groups' OTU counts, so groups of 3 and 2 OTUs give 5. clusterLines, locus and bootstrap keep
// their defaults here.
AnalysisRecord clustersOf(const MFourCluster& s) {
    AnalysisRecord a;
    for (int c = 0; c < s.clusterCount; ++c) {
        int size = 0;
        for (int i = 0; i < s.cluster[c].count; ++i) size += s.groupSize[s.cluster[c].group[i]];
        a.clusterLabels.push_back(clusterLabel(s, c));
        a.clusterSizes.push_back(size);
    }
    a.method = methodInForce(s);
    return a;
}

// The covariance matrix of the average distances: the cluster-pair sums'
// covariances over the products of the clusters' sizes.
std::vector<std::vector<double>> averageCovariance(const MFourCluster& s, int clusters) {
    const ClusterPairSums cs = buildClusterPairSums(s, clusters);
    std::vector<std::array<int, 2>> pairs;  // clusters (a, b), b < a, by pair index
    // Gives the pairs as (1,0), (2,0), (2,1), (3,0), (3,1), (3,2), the order in which
    // preparePairStorage numbers clusterPairIndex. Three clusters give the first 3 pairs, four
    // give all 6.
    for (int a = 1; a < clusters; ++a)
        for (int b = 0; b < a; ++b) pairs.push_back({a, b});
    const std::size_t n = pairs.size();
    std::vector<std::vector<double>> m(n, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            // The larger of the two indices is used as the row below, so only the lower triangle
            // of cs.m is read and the result is mirrored from it.
            const int k = s.clusterPairIndex[pairs[i][0]][pairs[i][1]];
            const int k2 = s.clusterPairIndex[pairs[j][0]][pairs[j][1]];
            // The cast comes before the product, so large clusters cannot overflow an integer. For
            // example, sizes 3 and 2 give ni = 6; with nj = 4, a summed covariance of 48 becomes
            // 2.
            const double ni = static_cast<double>(s.clusterSize[pairs[i][0]]) * s.clusterSize[pairs[i][1]];
            const double nj = static_cast<double>(s.clusterSize[pairs[j][0]]) * s.clusterSize[pairs[j][1]];
            // Divided one size product after the other, as the variances of
            // the cluster pairs are.
            m[i][j] = m[j][i] = cs.m[std::max(k, k2)][std::min(k, k2)] / ni / nj;
        }
    return m;
}

}  // namespace

std::optional<std::array<std::string, 2>> warningGroupNames(const MFourCluster& s, const InferenceWarning& w) {
    // Both indices are checked before either name is read; one outside 0 to groupCount - 1 means
    // there is no pair to name.
    for (int g : w.groups)
        if (g < 0 || g >= s.groupCount) return std::nullopt;
    return std::array<std::string, 2>{toUtf8(s.groupName[static_cast<std::size_t>(w.groups[0])]),
                                      toUtf8(s.groupName[static_cast<std::size_t>(w.groups[1])])};
}

// erf(x / sqrt 2) equals 2 Phi(x) - 1 for x >= 0. A ratio of 0 gives 0, and 1.96 or -1.96 gives
// about 0.95.
double exactCp(double ratio) { return std::erf(std::fabs(ratio) / std::sqrt(2.0)); }

std::array<double, 3> exactCps(const FourClusterResult& r) {
    std::array<double, 3> cp{};
    // Testing se first keeps a zero out of the division. A NaN se fails the comparison too and
    // gives 1.
    for (std::size_t x = 0; x < 3; ++x) cp[x] = r.se[x] > 0 ? exactCp(r.difference[x] / r.se[x]) : 1.0;
    return cp;
}

std::optional<double> exactCp(const InteriorBranchResult& r) {
    // Written as a negation so that a NaN length also gives no value.
    if (!(r.length > 0)) return std::nullopt;
    return exactCp(r.length / r.se);
}

std::optional<double> exactCp(const RelativeRateResult& r) {
    if (!r.tested) return std::nullopt;
    return exactCp(r.z);
}

DataIdentity dataIdentity(const MFourCluster& s, const std::string& file) {
    DataIdentity d;
    d.file = file;
    d.title = toUtf8(s.title);
    d.dataType = s.dataType;
    d.otus = s.otuCount;
    // siteCount is -1 for distance data, so a plain 0 is recorded instead, while sitesCompared
    // stays empty.
    d.sites = s.dataType == kDistanceData ? 0 : s.siteCount;
    d.constantSites = s.dataType == kDistanceData ? 0 : s.constantSiteCount;
    d.sitesCompared = sitesCompared(s);
    d.groups = s.groupCount;
    for (int g = 0; g < s.groupCount; ++g) {
        d.groupNames.push_back(toUtf8(s.groupName[g]));
        d.groupSizes.push_back(s.groupSize[g]);
    }
    return d;
}

std::optional<int> sitesCompared(const MFourCluster& s) {
    if (s.dataType == kDistanceData) return std::nullopt;
    return s.siteCount;
}

std::optional<MethodRecord> methodInForce(const MFourCluster& s) {
    // distanceMethod starts at -1, so a state where no method was chosen stops here.
    if (s.dataType == kDistanceData || s.distanceMethod <= 0) return std::nullopt;
    const MethodInfo* m = findMethod(s.dataType, s.distanceMethod);
    if (!m) return std::nullopt;
    MethodRecord r;
    r.code = m->code;
    r.name = std::string(m->batchName);
    r.hasAlpha = m->gamma;
    // Without a gamma method alpha stays 0, whatever gammaParameter holds.
    if (m->gamma) r.alpha = s.gammaParameter;
    return r;
}

// The result is copied, but covariances and trees are computed anew from s. Redefining the
// clusters between the analysis and this call would put numbers and trees of different clusters in
// one record.
AnalysisRecord analysisRecord(MFourCluster& s, const FourClusterResult& r) {
    AnalysisRecord a = clustersOf(s);
    a.result = r;
    a.clusterPairCovariance = averageCovariance(s, 4);
    // If the trees cannot be formed, the record is still returned, with trees empty.
    if (const auto trees = fourClusterTrees(s)) a.trees.assign(trees.value().begin(), trees.value().end());
    return a;
}

AnalysisRecord analysisRecord(MFourCluster& s, const InteriorBranchResult& r) {
    AnalysisRecord a = clustersOf(s);
    a.result = r;
    a.clusterPairCovariance = averageCovariance(s, 4);
    // r.tree counts from 1, so tree 2 takes element 1; the range check guards that index.
    if (const auto trees = fourClusterTrees(s); trees && r.tree >= 1 && r.tree <= 3)
        a.trees.push_back(trees.value()[static_cast<std::size_t>(r.tree - 1)]);
    return a;
}

AnalysisRecord analysisRecord(MFourCluster& s, const RelativeRateResult& r) {
    AnalysisRecord a = clustersOf(s);
    a.result = r;
    // This test has three clusters, so the matrix is 3 by 3, for AB, AC and BC.
    a.clusterPairCovariance = averageCovariance(s, 3);
    if (const auto tree = relativeRateTree(s)) a.trees.push_back(tree.value());
    return a;
}

AnalysisRecord analysisRecord(MFourCluster& s, const BetweenClusterResult& r) {
    AnalysisRecord a = clustersOf(s);
    a.result = r;
    return a;
}

void addAnalysis(RunRecord& run, AnalysisRecord a) {
    // An analysis without a method leaves the run's earlier one in place. The method is copied
    // before a is moved from, so the stored analysis keeps its own.
    if (a.method) run.method = a.method;
    run.analyses.push_back(std::move(a));
}

}  // namespace trev::output
