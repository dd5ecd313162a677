// The average distances between clusters with their standard errors.
#include <cmath>
#include <cstdint>

#include "analyses/analysis_steps.h"

namespace {

// Sums over the group pairs of clusters J and K: the distance sum, the
// variance of that sum and the number of OTU pairs it covers.
struct BetweenClusterSums {
    double distance = 0;
    double variance = 0;
    double pairs = 0;
};

BetweenClusterSums betweenClusterSums(const MFourCluster& s, int J, int K) {
    std::int64_t W = 0;
    double D = 0, S = 0;
    std::vector<int> seen;
    for (int ia = 0; ia < s.cluster[J].count; ++ia)
        for (int ib = 0; ib < s.cluster[K].count; ++ib) {
            const int a = s.cluster[J].group[ia], b = s.cluster[K].group[ib];
            const int x = s.groupPairIndex[a][b];
            W += static_cast<std::int64_t>(s.groupSize[a]) * s.groupSize[b];
            D += s.groupDistance[x];
            S += s.covariance(x, x);
            for (int y : seen) S += 2 * s.covariance(x, y);
            seen.push_back(x);
        }
    return BetweenClusterSums{D, S, static_cast<double>(W)};
}

}  // namespace

AnalysisOutcome<BetweenClusterResult> betweenClusterDistances(MFourCluster& s) {
    if (const AnalysisOutcome<Done> in = clustersInForce(s, 0); !in) return in.failure();
    BetweenClusterResult r;
    r.otus = s.otuCount;
    for (int J = 1; J < s.clusterCount; ++J)
        for (int K = 0; K < J; ++K) {
            const BetweenClusterSums sums = betweenClusterSums(s, J, K);
            // Every entry is checked, so that the table is written whole or not at all.
            if (!allFinite({sums.distance / sums.pairs, sums.variance})) return notFinite();
            BetweenClusterEntry e;
            e.row = J + 1;
            e.column = K + 1;
            e.distance = sums.distance / sums.pairs;
            // A covariance matrix that is not positive definite can give a
            // negative variance: the error is then not available.
            e.hasSe = sums.variance >= 0;
            if (e.hasSe) e.se = std::sqrt(sums.variance) / sums.pairs;
            r.table.push_back(e);
        }
    return r;
}
