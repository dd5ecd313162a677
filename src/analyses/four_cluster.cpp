// The four-cluster analysis: the three S differences as linear combinations
// of the six cluster-pair distance sums, their variances, the best tree and
// the correlation of the two differences that involve it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "analyses/analysis_steps.h"
#include "analyses/inference.h"

// Finds which of the three trees of clusters A, B, C and D has the smallest S-value and how firmly
// the distances support it. fourClusterAnalysis sums distances and covariances by cluster pair,
// weights them with the coefficients that sDifferenceTerms collects, and so gets three differences
// and their variances. The signs of the differences name the best tree; the two differences that
// involve it then go, with their correlation, into a joint test. Every array of three runs in the
// order S1-S2, S1-S3, S2-S3, and the codes 12, 13, 23 follow it.
double MFourCluster::sDifferenceCoefficient(int code, int x, int y) const {
    if (x == y) return 0;
    using I = std::int64_t;
    // The products below reach four sizes multiplied together, so they are formed in 64 bits.
    const I nA = clusterSize[0], nB = clusterSize[1], nC = clusterSize[2], nD = clusterSize[3];
    const I nx = clusterSize[x], ny = clusterSize[y];
    const int kind = x + y;  // 1, 5: AB, CD; 2, 4: AC, BD; 3: BC, AD
    double entry = 0;
    auto q = [](I num, I den) { return static_cast<double>(num) / static_cast<double>(den); };
    if (kind == 1 || kind == 5) {
        const I s = nA * nB + nC * nD;
        switch (code) {
            // With one group in each cluster s is 2 and the entry 2 / 4, so the final weight of AB
            // or CD in S1-S2 is 0.25; AC and BD get -0.25, BC and AD get 0.
            case 12: entry = q(s, (nB + nD) * (nA + nC)); break;
            case 13: entry = q(s, (nB + nC) * (nA + nD)); break;
            // The mixed term is zero when nA = nB or nC = nD. For each cluster pair the
            // coefficients of 12 and 23 add up to that of 13, as the differences themselves do.
            case 23: entry = q(s * (nA - nB) * (nD - nC), (nA + nC) * (nA + nD) * (nB + nC) * (nB + nD)); break;
            default: return 0;
        }
    } else if (kind == 2 || kind == 4) {
        const I s = nA * nC + nB * nD;
        switch (code) {
            case 12: entry = -q(s, (nA + nB) * (nC + nD)); break;
            case 13: entry = q(s * (nA - nC) * (nD - nB), (nA + nB) * (nA + nD) * (nB + nC) * (nC + nD)); break;
            case 23: entry = q(s, (nB + nC) * (nA + nD)); break;
            default: return 0;
        }
    } else if (kind == 3) {
        const I s = nA * nD + nB * nC;
        switch (code) {
            case 12: entry = q(s * (nC - nB) * (nA - nD), (nA + nB) * (nA + nC) * (nB + nD) * (nC + nD)); break;
            case 13: entry = -q(s, (nA + nB) * (nC + nD)); break;
            case 23: entry = -q(s, (nA + nC) * (nB + nD)); break;
            default: return 0;
        }
    } else {
        return 0;
    }
    // The weights are applied to distance sums, not averages, hence the division by the size
    // product. Both clusters must be non-empty.
    return entry / static_cast<double>(2 * nx * ny);
}

// Yields six entries in the order AB, AC, BC, AD, BD, CD. Each carries its cluster-pair index, so
// the caller can look up sums without relying on this order.
std::vector<SDifferenceTerms> sDifferenceTerms(const MFourCluster& s) {
    static constexpr int kCodes[3] = {12, 13, 23};
    std::vector<SDifferenceTerms> order;
    for (int x = 1; x <= 3; ++x)
        for (int y = 0; y < x; ++y) {
            SDifferenceTerms t{s.clusterPairIndex[x][y], {}};
            for (int i = 0; i < 3; ++i) t.c[i] = s.sDifferenceCoefficient(kCodes[i], x, y);
            order.push_back(t);
        }
    return order;
}

// Strict signs are required, so a tie for the smallest value names no tree: {0, -0.1, -0.1} gives
// 0. A tie between the two losers does no harm: {-0.1, -0.1, 0} gives 1.
int bestFourClusterTree(const std::array<double, 3>& v) {
    if (v[0] < 0 && v[1] < 0) return 1;
    if (v[0] > 0 && v[2] < 0) return 2;
    if (v[1] > 0 && v[2] > 0) return 3;
    return 0;
}

// A difference of -0.02 with error 0.01 has ratio 2, table value 0.9772 and CP 0.9544. Ratios
// beyond the table stop at 0.9996.
double sDifferenceCP(double difference, double error) {
    return error > 0 ? confidenceProbability(static_cast<float>(std::fabs(difference) / error)) : 1.0;
}

// Takes variances, not standard errors. The result -2 lies outside the range of a probability and
// marks a test that was not formed.
double threeSValueProbability(const std::array<double, 2>& difference, const std::array<double, 2>& variance,
                              double r) {
    if (r > 0.99) return -2;
    const double a = difference[0], b = difference[1];
    const double va = variance[0], vb = variance[1];
    const double q = a * a / va + b * b / vb - (r * 2 * a * b / std::sqrt(va)) / std::sqrt(vb);
    // With both ratios 2 and r = 0.5, q is 4 + 4 - 4 = 4, the exponent 4 / -1.5 = -2.667 and cp
    // about 0.93.
    const double cp = 1 - std::exp(q / ((1 - r * r) * (-2)));
    // Differences correlated exactly -1 form no chi-square value either.
    return std::isfinite(cp) ? cp : -2;
}

namespace {

// The chi-square on 2 df of the two differences that involve the best tree
// (their covariance matrix inverted) and its p-value; not formed when the
// two are so correlated that the matrix is nearly singular.
void threeSValueTest(FourClusterResult& r) {
    const double rho = r.bestPairCorrelation;
    // Written as a negation so that a NaN correlation is refused too.
    if (!(std::fabs(rho) <= kThreeSCorrelationLimit)) {
        InferenceWarning w;
        w.kind = InferenceWarning::ThreeSRefused;
        w.value = rho;
        w.limit = kThreeSCorrelationLimit;
        char line[160];
        std::snprintf(line, sizeof line,
                      "Warning: the three S-values are not tested: the two differences with the best tree are "
                      "correlated %.4g",
                      rho);
        w.text = line;
        r.warnings.push_back(w);
        return;
    }
    const double a = r.bestPairDifference[0] / std::sqrt(r.bestPairVariance[0]);
    const double b = r.bestPairDifference[1] / std::sqrt(r.bestPairVariance[1]);
    // The same statistic as in threeSValueProbability, but already divided by 1 - rho^2: ratios of
    // 2 and rho = 0.5 give 4 / 0.75 = 5.33.
    const double q = (a * a + b * b - 2 * rho * a * b) / (1 - rho * rho);
    if (!std::isfinite(q)) return;
    r.threeSChiSquare = q;
    // On 2 degrees of freedom the upper tail of the chi-square is exactly exp(-q / 2); 5.33 gives
    // about 0.07.
    r.threeSValueP = std::exp(-q / 2);
}

}  // namespace

AnalysisOutcome<FourClusterResult> fourClusterAnalysis(MFourCluster& s) {
    if (const AnalysisOutcome<Done> in = clustersInForce(s, 4); !in) return in.failure();
    FourClusterResult r;
    std::array<double, 3>& value = r.difference;
    // Until the square roots are taken below, error holds variances although it refers to r.se.
    std::array<double, 3>& error = r.se;
    const ClusterPairSums cs = buildClusterPairSums(s, 4);
    const std::vector<SDifferenceTerms> order = sDifferenceTerms(s);
    for (std::size_t n = 0; n < order.size(); ++n) {
        const SDifferenceTerms& a = order[n];
        for (int i = 0; i < 3; ++i) {
            value[i] += cs.d[a.k] * a.c[i];
            error[i] += cs.m[a.k][a.k] * (a.c[i] * a.c[i]);
        }
        for (std::size_t e = 0; e < n; ++e) {
            const SDifferenceTerms& b = order[e];
            // buildClusterPairSums fills just the half of m whose first index is the larger, so
            // the indices are put in that order before reading.
            const double m = cs.m[std::max(a.k, b.k)][std::min(a.k, b.k)];
            // Each unordered pair of terms is visited once, hence the factor 2 of the variance of
            // a weighted sum.
            for (int i = 0; i < 3; ++i) error[i] += m * 2 * a.c[i] * b.c[i];
        }
    }

    // The negated tests also catch NaN. This must come before the square roots, since the failure
    // reports variances.
    if (!(error[0] > 0) || !(error[1] > 0) || !(error[2] > 0)) {
        AnalysisFailure f{AnalysisFailure::NegativeVariance, ""};
        f.variance = error;
        f.difference = value;
        f.sums = cs;
        return f;
    }
    for (double& e : error) e = std::sqrt(e);
    // An infinite variance passes the test above and is stopped here.
    if (!allFinite({value[0], value[1], value[2], error[0], error[1], error[2]})) return notFinite();
    for (int x = 0; x < 3; ++x) {
        r.cp[x] = sDifferenceCP(value[x], error[x]);
        r.test[x] = normalTest(value[x], error[x]);
    }
    r.clusterPairs = clusterPairAverages(s, cs, 4);
    r.warnings = inferenceWarnings(s, 4, cs);

    r.bestTree = bestFourClusterTree(value);
    // No best tree is still a success: differences, errors, CPs, pair averages and warnings are
    // already set, and the joint test is left out.
    if (r.bestTree == 0) return r;
    const auto [first, second] = bestTreeDifferences(r.bestTree);  // the differences that involve the best tree
    r.bestPairDifference = {value[first], value[second]};
    r.bestPairVariance = {error[first] * error[first], error[second] * error[second]};
    double F = 0;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const SDifferenceTerms& a = order[n];
        F += cs.m[a.k][a.k] * a.c[first] * a.c[second];
        for (std::size_t e = 0; e < n; ++e) {
            const SDifferenceTerms& b = order[e];
            // The covariance of two different weighted sums needs both cross products, because the
            // entry stands for (a, b) and (b, a).
            F += cs.m[std::max(a.k, b.k)][std::min(a.k, b.k)] * (a.c[first] * b.c[second] + a.c[second] * b.c[first]);
        }
    }
    r.bestPairCorrelation = F / std::sqrt(r.bestPairVariance[0]) / std::sqrt(r.bestPairVariance[1]);
    if (!allFinite({r.bestPairVariance[0], r.bestPairVariance[1], r.bestPairCorrelation})) return notFinite();
    r.threeSValueCP = threeSValueProbability(r.bestPairDifference, r.bestPairVariance, r.bestPairCorrelation);
    // Must follow the assignment of r.warnings above, which would otherwise overwrite the warning
    // this call may add.
    threeSValueTest(r);
    return r;
}
