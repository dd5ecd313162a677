// The relative rate test: branch lengths La and Lb of clusters A and B
// against the outgroup C, and a Z test of La - Lb at the 5% level.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analyses/analysis_steps.h"
#include "analyses/inference.h"

AnalysisOutcome<RelativeRateResult> relativeRateTest(MFourCluster& s) {
    if (const AnalysisOutcome<Done> in = clustersInForce(s, 3); !in) return in.failure();
    const ClusterPairSums cs = buildClusterPairSums(s, 3);
    using I = std::int64_t;
    const I nA = s.clusterSize[0], nB = s.clusterSize[1], nC = s.clusterSize[2];
    const int AB = s.clusterPairIndex[1][0], AC = s.clusterPairIndex[2][0], BC = s.clusterPairIndex[2][1];
    const double dAB = cs.d[AB] / static_cast<double>(nA * nB);
    const double dAC = cs.d[AC] / static_cast<double>(nA * nC);
    const double dBC = cs.d[BC] / static_cast<double>(nB * nC);
    RelativeRateResult r;
    r.la = (dAB + dAC - dBC) / 2;
    r.lb = (dAB + dBC - dAC) / 2;
    r.difference = dAC - dBC;
    const double cc = static_cast<double>(nC * nC);
    // Both variances minus twice the covariance; m belongs to distance sums, so each term is
    // divided by the pair counts of its two averages.
    const double V = cs.m[AC][AC] / static_cast<double>(nA * nA) / cc +
                     cs.m[BC][BC] / static_cast<double>(nB * nB) / cc -
                     (cs.m[std::max(AC, BC)][std::min(AC, BC)] * 2) / static_cast<double>(nA * nB) / cc;
    // -1 marks a variance that is not positive; being finite, it passes the check below.
    r.se = V > 0 ? std::sqrt(V) : -1;
    if (!allFinite({r.la, r.lb, r.difference, r.se})) return notFinite();
    const double diff = std::fabs(r.difference);
    r.tested = r.se >= 0 && diff != 0;
    if (r.tested) {
        r.z = r.se > 0 ? diff / r.se : 0;
        r.cp = confidenceProbability(static_cast<float>(r.z));
        r.rejected = r.cp > 0.95;
    }
    // Unlike tested, this also holds for a zero difference.
    r.hasTest = r.se > 0;
    if (r.hasTest) r.test = normalTest(r.difference, r.se);
    r.clusterPairs = clusterPairAverages(s, cs, 3);
    r.warnings = inferenceWarnings(s, 3, cs);
    return r;
}
