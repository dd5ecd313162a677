// p-values, intervals and Holm's adjustment from the normal distribution;
// the warnings where they may mislead.
#include "analyses/inference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

// Turns estimates and standard errors into p-values and intervals, adjusts families of p-values,
// and looks for signs that the normal theory is unreliable. The normal-tail functions rest on this
// one, which uses erfc because 1 - Phi(z) would lose its digits for large z. inferenceWarnings
// first checks the group pairs, then passes the cluster-pair covariances to
// correlationConditionNumber, which scales them to correlations and gets their eigenvalues from
// symmetricEigenvalues. The functions keep no state, and those that divide by a standard error
// need it positive.
double upperNormalTail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

// An estimate of 0.02 with se 0.01 gives z = 2, p about 0.0455 and the interval 0.0004 to 0.0396.
// The p-value is not truncated to two decimals of z, so 1 - p differs slightly from the table's
// CP.
NormalTest normalTest(double estimate, double se) {
    NormalTest t;
    t.p = std::min(1.0, 2 * upperNormalTail(std::fabs(estimate / se)));
    t.low = estimate - kNormal975 * se;
    t.high = estimate + kNormal975 * se;
    return t;
}

// The sign of the estimate counts: a ratio of -1 gives about 0.84, not 0.16.
double oneSidedP(double estimate, double se) { return upperNormalTail(estimate / se); }

// For {0.04, 0.01, 0.03} the products in sorted order are 0.03, 0.06 and 0.04; the last is raised
// to 0.06, and the result in the caller's order is {0.06, 0.03, 0.06}. An empty input gives an
// empty result.
std::vector<double> holmAdjusted(const std::vector<double>& p) {
    const std::size_t m = p.size();
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Positions are sorted instead of values so that each result can go back to its own place. The
    // input must hold no NaN, which this comparison cannot order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
    std::vector<double> adjusted(m);
    double running = 0;
    for (std::size_t i = 0; i < m; ++i) {
        // The running maximum keeps a larger p-value from ending up with a smaller adjusted one.
        running = std::max(running, std::min(1.0, static_cast<double>(m - i) * p[order[i]]));
        adjusted[order[i]] = running;
    }
    return adjusted;
}

const char* warningKindName(InferenceWarning::Kind kind) {
    switch (kind) {
        case InferenceWarning::Saturation: return "saturation";
        case InferenceWarning::IllConditioned: return "ill-conditioned";
        case InferenceWarning::FewSites: return "few-sites";
        case InferenceWarning::ThreeSRefused: return "three-s-refused";
    }
    return "";
}

// Takes its own copy and rotates it in place; the matrix must be square and symmetric. For {{1,
// 0.5}, {0.5, 1}} theta is 0 and t is 1, so one rotation leaves 0.5 and 1.5 on the diagonal.
std::vector<double> symmetricEigenvalues(std::vector<std::vector<double>> a) {
    // Cyclic Jacobi: each sweep rotates every off-diagonal entry to zero in
    // turn; the sum of the squares off the diagonal falls quadratically, and
    // the eigenvalues of a positive definite matrix come out to a relative
    // accuracy near the rounding's, the smallest included.
    const std::size_t n = a.size();
    // Rotations preserve the sum of all squares, so it is computed once and serves as the
    // yardstick for every sweep.
    double scale = 0;
    for (const auto& row : a)
        for (double x : row) scale += x * x;
    // The limit on sweeps ensures an end even if rounding keeps the test below from being met.
    for (int sweep = 0; sweep < 64; ++sweep) {
        double off = 0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
        // The negated comparison also stops on a zero matrix and on NaN.
        if (!(off > 1e-36 * scale)) break;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                const double apq = a[p][q];
                // A zero entry needs no rotation and would make theta a division by zero.
                if (apq == 0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * apq);
                // The smaller root of t^2 + 2 theta t - 1 = 0, the rotation
                // of at most 45 degrees.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                for (std::size_t k = 0; k < n; ++k) {
                    if (k == p || k == q) continue;
                    // Both old values are needed for both new ones, so they are read before either
                    // is overwritten.
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = a[p][k] = c * akp - sn * akq;
                    a[k][q] = a[q][k] = sn * akp + c * akq;
                }
                // What one diagonal entry loses the other gains, which keeps the trace unchanged.
                a[p][p] -= t * apq;
                a[q][q] += t * apq;
                // Set to exactly zero rather than left with rounding. Later rotations can fill the
                // entry again, which is why the sweeps repeat.
                a[p][q] = a[q][p] = 0;
            }
    }
    std::vector<double> lambda(n);
    for (std::size_t i = 0; i < n; ++i) lambda[i] = a[i][i];
    std::sort(lambda.begin(), lambda.end());
    return lambda;
}

// Scaling to unit variances makes the result independent of the size of each distance sum. Two
// variables correlated 0.5 have eigenvalues 0.5 and 1.5, hence condition number 3.
double correlationConditionNumber(const std::vector<std::vector<double>>& covariance) {
    const std::size_t n = covariance.size();
    std::vector<double> sd(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = covariance[i][i];
        // The negation rejects NaN as well as zero and negative variances, before the square root.
        if (!(v > 0) || !std::isfinite(v)) return std::numeric_limits<double>::infinity();
        sd[i] = std::sqrt(v);
    }
    std::vector<std::vector<double>> r(n, std::vector<double>(n, 1.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) {
            // Reads the lower half alone and mirrors it; the diagonal keeps the 1.0 it was filled
            // with.
            const double x = covariance[i][j] / sd[i] / sd[j];
            if (!std::isfinite(x)) return std::numeric_limits<double>::infinity();
            r[i][j] = r[j][i] = x;
        }
    const std::vector<double> lambda = symmetricEigenvalues(std::move(r));
    // Must come before front() and back(), which need a non-empty vector.
    if (lambda.empty()) return 1;
    // An eigenvalue within the rounding of the largest one is no evidence
    // of a positive one: such a matrix is singular as far as doubles tell.
    const double rounding = static_cast<double>(n) * std::numeric_limits<double>::epsilon() * lambda.back();
    if (!(lambda.front() > rounding)) return std::numeric_limits<double>::infinity();
    return lambda.back() / lambda.front();
}

namespace {

// The proportion at which the method's distance ends: 3/4 of the
// nucleotides' differences, 1/2 of their transversions (the methods of
// transversions alone, codes 11 and 31), 19/20 of the proteins' differences.
double saturationLevel(const MFourCluster& s) {
    // Protein data are decided first, so the method code has no effect on them.
    if (s.dataType == kProteinData) return 19.0 / 20.0;
    if (s.distanceMethod == 11 || s.distanceMethod == 31) return 0.5;
    return 0.75;
}

}  // namespace

// Adds warnings without changing the analysis or stopping it. One group pair can receive both a
// saturation and a few-sites warning.
std::vector<InferenceWarning> inferenceWarnings(const MFourCluster& s, int clusters, const ClusterPairSums& sums) {
    std::vector<InferenceWarning> warnings;
    const auto K = static_cast<std::size_t>(s.pairCount);
    // The per-pair vectors are indexed below, so their lengths must match the pair count.
    // Otherwise, and for distance data, the pair checks are skipped while the conditioning check
    // still runs.
    const bool pairsKnown = s.dataType != kDistanceData && s.groupPairFewestSites.size() == K &&
                            s.groupPairLargestVariance.size() == K && K > 0;
    if (pairsKnown) {
        const double level = saturationLevel(s);
        for (int a = 1; a < s.groupCount; ++a)
            for (int b = 0; b < a; ++b) {
                const int ca = s.groupCluster[a], cb = s.groupCluster[b];
                // The same filter as in buildClusterPairSums, so warnings concern just the pairs
                // that enter the sums.
                if (ca < 0 || cb < 0 || ca >= clusters || cb >= clusters || ca == cb) continue;
                const auto k = static_cast<std::size_t>(s.groupPairIndex[a][b]);
                const std::string& first = s.groupName[static_cast<std::size_t>(b)];
                const std::string& second = s.groupName[static_cast<std::size_t>(a)];
                // A largest variance of 0.0729 gives 0.27 / 0.75 = 0.36 and a warning; at the
                // protein level it gives 0.27 / 0.95 = 0.28 and none.
                const double index = std::sqrt(s.groupPairLargestVariance[k]) / level;
                if (index > kSaturationIndexLimit) {
                    InferenceWarning w;
                    w.kind = InferenceWarning::Saturation;
                    w.groups = {b, a};
                    w.value = index;
                    w.limit = kSaturationIndexLimit;
                    char numbers[64];
                    std::snprintf(numbers, sizeof numbers, "%.3g > %.3g", index, kSaturationIndexLimit);
                    w.text = "Warning: groups " + first + " and " + second + " near saturation (index " + numbers +
                             "): their distance's variance is unreliable";
                    warnings.push_back(std::move(w));
                }
                const std::int32_t fewest = s.groupPairFewestSites[k];
                // The limit itself passes: 199 sites warn, 200 do not.
                if (fewest < kFewSitesLimit) {
                    InferenceWarning w;
                    w.kind = InferenceWarning::FewSites;
                    w.groups = {b, a};
                    w.value = fewest;
                    w.limit = kFewSitesLimit;
                    w.text = "Warning: groups " + first + " and " + second + " compared over " +
                             std::to_string(fewest) + " sites in one OTU pair (fewer than " +
                             std::to_string(kFewSitesLimit) + "): the normal approximation may be poor";
                    warnings.push_back(std::move(w));
                }
            }
    }

    // The cluster pairs' covariance, b < a with a rising as the reports
    // list them.  Its correlation matrix is that of the average distances
    // too: dividing a sum by its size product scales a row and a column.
    std::vector<int> pairIndex;
    // Four clusters give six rows, three give three. Below two clusters the matrix is empty, its
    // condition number is 1 and no warning follows.
    for (int a = 1; a < clusters; ++a)
        for (int b = 0; b < a; ++b) pairIndex.push_back(s.clusterPairIndex[a][b]);
    std::vector<std::vector<double>> m(pairIndex.size(), std::vector<double>(pairIndex.size()));
    for (std::size_t i = 0; i < pairIndex.size(); ++i)
        for (std::size_t j = 0; j < pairIndex.size(); ++j) {
            const int k = pairIndex[i], k2 = pairIndex[j];
            // The sums hold one half of the matrix, larger index first; ordering the indices fills
            // both halves here.
            m[i][j] = sums.m[static_cast<std::size_t>(std::max(k, k2))][static_cast<std::size_t>(std::min(k, k2))];
        }
    const double condition = correlationConditionNumber(m);
    if (condition > kConditionLimit) {
        InferenceWarning w;
        w.kind = InferenceWarning::IllConditioned;
        w.value = condition;
        w.limit = kConditionLimit;
        char line[200];
        // Infinity also exceeds the limit, but it gets its own wording because there is no number
        // to show.
        if (std::isinf(condition))
            std::snprintf(line, sizeof line,
                          "Warning: the covariance matrix of the cluster-pair distances is not positive definite");
        else
            std::snprintf(line, sizeof line,
                          "Warning: the covariance matrix of the cluster-pair distances is nearly singular "
                          "(condition number %.3g > %.3g)",
                          condition, kConditionLimit);
        w.text = line;
        warnings.push_back(std::move(w));
    }
    return warnings;
}
