// The bootstrap of the tests: each quantity formed from a replicate's
// group-pair distance sums exactly as the test forms it from the data's,
// then summarised over the defined replicates.
#include "analyses/bootstrap.h"

#include <cmath>

#include "analyses/analysis_steps.h"

namespace {

// The group pairs of the clusters in force, each with its cluster pair, in
// the order buildClusterPairSums adds them.
struct ClusterPairTerm {
    int groupPair, clusterPair;
};
// Built once per run and reused for each replicate. The group loops fix the order of the terms,
// and so the order in which floating-point sums accumulate; changing it could alter the last
// digits.
std::vector<ClusterPairTerm> clusterPairTerms(const MFourCluster& s, int clusters) {
    std::vector<ClusterPairTerm> terms;
    for (int a = 1; a < s.groupCount; ++a)
        for (int b = 0; b < a; ++b) {
            const int ca = s.groupCluster[a], cb = s.groupCluster[b];
            // A group with a negative cluster index, or one at or beyond `clusters`, adds nothing,
            // nor does a pair inside one cluster. With clusters = 3, a pair from clusters 0 and 3
            // is skipped.
            if (ca < 0 || cb < 0 || ca >= clusters || cb >= clusters || ca == cb) continue;
            terms.push_back(ClusterPairTerm{s.groupPairIndex[a][b], s.clusterPairIndex[ca][cb]});
        }
    return terms;
}

// The cluster-pair distance sums of one replicate (no covariances).
ClusterPairSums replicateSums(const std::vector<ClusterPairTerm>& terms, const double* groupDistance) {
    ClusterPairSums cs;
    // The matrix m stays 0 here, so only quantities formed from the distance sums d may be taken
    // from the result.
    for (const ClusterPairTerm& t : terms) cs.d[t.clusterPair] += groupDistance[t.groupPair];
    return cs;
}

BootstrapRun runOf(const BootstrapReplicates& b) {
    BootstrapRun run;
    run.replicates = b.replicates;
    run.seed = b.seed;
    run.defined = b.definedCount();
    run.excluded = b.replicates - run.defined;
    return run;
}

// f(sums) over every defined replicate, in replicate order.
template <class F>
std::vector<double> overReplicates(const MFourCluster& s, const BootstrapReplicates& b, int clusters, F&& f) {
    const std::vector<ClusterPairTerm> terms = clusterPairTerms(s, clusters);
    std::vector<double> values;
    for (int r = 0; r < b.replicates; ++r)
        if (b.defined[static_cast<std::size_t>(r)] != 0) values.push_back(f(replicateSums(terms, b.row(r))));
    return values;
}

}  // namespace

// The standard error needs two values, and the CP needs one value and an estimate other than 0.
// Where a condition fails, the field keeps its initial value.
BootstrapValue summariseBootstrap(const std::vector<double>& values, double estimate) {
    BootstrapValue v;
    const std::size_t n = values.size();
    if (n >= 2) {
        // Two passes, in replicate order: the mean, then the squared deviations.
        double mean = 0;
        for (double x : values) mean += x;
        mean /= static_cast<double>(n);
        double squares = 0;
        for (double x : values) squares += (x - mean) * (x - mean);
        const double se = std::sqrt(squares / static_cast<double>(n - 1));
        if (std::isfinite(se)) v.se = se;
    }
    if (n >= 1 && estimate != 0) {
        double agree = 0;
        // A value with the estimate's sign counts 1, a zero one half, the opposite sign 0. For a
        // positive estimate and ten values, 8 positive, 1 zero and 1 negative, agree is 8.5 and
        // the CP 2 * 8.5 / 10 - 1 = 0.7. It falls below 0 when most values oppose the estimate.
        for (double x : values) agree += x == 0 ? 0.5 : (x > 0) == (estimate > 0) ? 1.0 : 0.0;
        v.cp = 2 * agree / static_cast<double>(n) - 1;
    }
    return v;
}

FourClusterBootstrap fourClusterBootstrap(const MFourCluster& s, const FourClusterResult& r,
                                          const BootstrapReplicates& b) {
    const std::vector<SDifferenceTerms> order = sDifferenceTerms(s);
    std::array<std::vector<double>, 3> values;
    FourClusterBootstrap out;
    out.run = runOf(b);
    // Slot 0 counts replicates whose signs name no tree, slots 1 to 3 the trees.
    int best[4] = {};
    // Called for its side effects: one pass fills all three difference lists and the tree counts,
    // and the returned zeros are dropped.
    overReplicates(s, b, 4, [&](const ClusterPairSums& cs) {
        std::array<double, 3> d{};
        for (const SDifferenceTerms& a : order)
            for (int i = 0; i < 3; ++i) d[i] += cs.d[a.k] * a.c[i];
        for (int i = 0; i < 3; ++i) values[i].push_back(d[i]);
        ++best[bestFourClusterTree(d)];
        return 0.0;
    });
    for (int i = 0; i < 3; ++i) out.difference[i] = summariseBootstrap(values[i], r.difference[i]);
    // Without a defined replicate the shares would be 0 / 0. Counts of 4, 150, 30 and 16 over 200
    // give tree shares 0.75, 0.15 and 0.08, and 0.02 for no tree.
    if (out.run.defined > 0) {
        const double n = out.run.defined;
        for (int t = 0; t < 3; ++t) out.treeShare[t] = best[t + 1] / n;
        out.noTreeShare = best[0] / n;
    }
    return out;
}

InteriorBranchBootstrap interiorBranchBootstrap(const MFourCluster& s, const InteriorBranchResult& r,
                                                const BootstrapReplicates& b) {
    InteriorBranchBootstrap out;
    out.run = runOf(b);
    // The tree stays the one tested on the data, even where a replicate favours another. Only the
    // length is used, since the variance would rest on the empty matrix.
    const std::vector<double> values = overReplicates(
        s, b, 4, [&](const ClusterPairSums& cs) { return interiorBranchEstimate(s, cs, r.tree).length; });
    out.length = summariseBootstrap(values, r.length);
    return out;
}

RelativeRateBootstrap relativeRateBootstrap(const MFourCluster& s, const RelativeRateResult& r,
                                            const BootstrapReplicates& b) {
    using I = std::int64_t;
    // 64-bit sizes keep the products below from overflowing an int.
    const I nA = s.clusterSize[0], nB = s.clusterSize[1], nC = s.clusterSize[2];
    const int AC = s.clusterPairIndex[2][0], BC = s.clusterPairIndex[2][1];
    RelativeRateBootstrap out;
    out.run = runOf(b);
    const std::vector<double> values = overReplicates(s, b, 3, [&](const ClusterPairSums& cs) {
        // Each sum becomes an average over its OTU pairs; the A-B distance cancels in La - Lb, so
        // it is not needed. With sizes 2, 3 and 4 and sums 4.0 and 4.8, this gives 0.5 - 0.4 =
        // 0.1.
        return cs.d[AC] / static_cast<double>(nA * nC) - cs.d[BC] / static_cast<double>(nB * nC);
    });
    out.difference = summariseBootstrap(values, r.difference);
    return out;
}
