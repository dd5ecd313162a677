// The interior-branch test: the least-squares length of the interior branch
// of a chosen four-cluster tree, its standard error and its CP.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analyses/analysis_steps.h"
#include "analyses/inference.h"

// Estimates the interior branch of one of the three four-cluster trees as a weighted sum of the
// cluster-pair distance sums, then tests it. The coefficient method supplies each weight, the
// estimate builds length and variance from the same weights, and the test turns those into a
// standard error, a CP and p-values. The weights apply to distance sums, not averages: with four
// clusters of size 1 they are -1/2 for the two pairs within a side and 1/4 for the four pairs
// across.
double MFourCluster::interiorBranchCoefficient(int tree, int x, int y) const {
    if (x == y || tree < 1 || tree > 3) return 0;
    // Places in the tree: A with its partner E on one side, F and G on the other.
    static constexpr int kPlaces[3][3] = {{1, 2, 3}, {2, 1, 3}, {3, 1, 2}};
    const int A = 0, E = kPlaces[tree - 1][0], F = kPlaces[tree - 1][1], G = kPlaces[tree - 1][2];
    using I = std::int64_t;
    const I nA = clusterSize[A], nE = clusterSize[E], nF = clusterSize[F], nG = clusterSize[G];
    auto is = [&](int p, int q) { return (x == p && y == q) || (x == q && y == p); };
    const double sides = static_cast<double>(nA + nE), others = static_cast<double>(nF + nG);
    // The cast makes the whole product 64-bit before it is turned into a double.
    if (is(A, E) || is(F, G)) return -1.0 / static_cast<double>(2 * static_cast<I>(clusterSize[x]) * clusterSize[y]);
    if (is(A, F)) return static_cast<double>(nE * nF + nA * nG) / nA / nF / sides / others / 2;
    if (is(A, G)) return static_cast<double>(nA * nF + nE * nG) / nA / nG / sides / others / 2;
    if (is(E, F)) return static_cast<double>(nA * nF + nE * nG) / nE / nF / sides / others / 2;
    if (is(E, G)) return static_cast<double>(nE * nF + nA * nG) / nE / nG / sides / others / 2;
    return 0;
}

InteriorBranchEstimate interiorBranchEstimate(const MFourCluster& s, const ClusterPairSums& cs, int tree) {
    InteriorBranchEstimate e;
    struct Term {
        int k;
        double c;
    };
    std::vector<Term> seen;
    for (int x = 1; x <= 3; ++x)
        for (int y = 0; y < x; ++y) {
            const int k = s.clusterPairIndex[x][y];
            const double c = s.interiorBranchCoefficient(tree, x, y);
            e.length += c * cs.d[k];
            e.variance += cs.m[k][k] * (c * c);
            // The variance of a weighted sum takes each covariance twice, so this pair is crossed
            // with the pairs seen before it. Only the lower triangle of m is read, hence the
            // larger index first.
            for (const Term& t : seen) e.variance += cs.m[std::max(k, t.k)][std::min(k, t.k)] * (2 * c * t.c);
            seen.push_back(Term{k, c});
        }
    return e;
}

AnalysisOutcome<InteriorBranchResult> interiorBranchTest(MFourCluster& s, int tree) {
    if (const AnalysisOutcome<Done> in = clustersInForce(s, 4); !in) return in.failure();
    if (tree < 1 || tree > 3)
        return AnalysisFailure(AnalysisFailure::NoTree,
                               "There is no tree " + std::to_string(tree) + ": choose tree 1, 2 or 3\n");
    const ClusterPairSums cs = buildClusterPairSums(s, 4);
    InteriorBranchResult r;
    r.tree = tree;
    const InteriorBranchEstimate e = interiorBranchEstimate(s, cs, tree);
    r.length = e.length;
    const double V = e.variance;
    // Written as a negation so that a NaN variance also ends here, before the square root and the
    // divisions by the error.
    if (!(V > 0)) {
        AnalysisFailure f{AnalysisFailure::NegativeVariance, ""};
        f.interiorBranch = true;
        f.variance = {V, 0, 0};
        f.sums = cs;
        return f;
    }
    r.se = std::sqrt(V);
    if (!allFinite({r.length, r.se})) return notFinite();
    // A length of zero or less gets no CP; r.cp keeps its initial value.
    if (r.length > 0) r.cp = confidenceProbability(static_cast<float>(r.length / r.se));
    r.test = normalTest(r.length, r.se);
    r.pOneSided = oneSidedP(r.length, r.se);
    r.clusterPairs = clusterPairAverages(s, cs, 4);
    r.warnings = inferenceWarnings(s, 4, cs);
    return r;
}
