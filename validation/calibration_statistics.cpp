// The statistics of the calibration runs (see calibration.h): spreads of
// the estimates against their analytical errors, the covariance matrix
// against the replicates' sample covariance, joint chi-square tests, and
// the faults that the bounds find.
#include <algorithm>
#include <cmath>

#include "analyses/analyses.h"
#include "analyses/inference.h"
#include "calibration.h"
#include "distance/methods.h"
#include "state/MFourCluster.h"

namespace trev::validation {

namespace {

// Reduces the replicate records of a simulated scenario to summary figures and turns those that
// leave their noise bounds into fault messages. summarize keeps the replicates that have
// distances, passes that one list to the matrix check, the spreads, the bootstrap summary and the
// inference summary, and lastly compares the engines on the full records. Some steps read what
// earlier ones stored in the shared MethodSummary, so their order matters. The matrix check
// averages the analytical covariances, compares them with the sample covariance, and simulates how
// far sampling noise alone would move the ratios. calibrationFaults then works on finished
// summaries, partly scenario by scenario and partly on counts pooled over all of them.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The position is fractional and the two neighbours are interpolated: for {1, 2, 4, 8} and q =
    // 0.5, pos is 1.5, so the result is halfway between 2 and 4, that is 3. For q = 1 there is no
    // right neighbour and the last value is returned.
    const double pos = q * static_cast<double>(v.size() - 1);
    const std::size_t i = static_cast<std::size_t>(pos);
    const double f = pos - static_cast<double>(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

// Needs one variance for each value. With fewer than two values only n is filled in, because a
// standard deviation needs the divisor n - 1.
SpreadCheck spread(const std::vector<double>& value, const std::vector<double>& variance, double scale) {
    SpreadCheck c;
    c.n = static_cast<int>(value.size());
    if (c.n < 2) return c;
    double sum = 0, vsum = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        sum += value[i];
        vsum += variance[i] * scale;
    }
    c.mean = sum / c.n;
    double ss = 0;
    for (double v : value) ss += (v - c.mean) * (v - c.mean);
    c.empiricalSd = std::sqrt(ss / (c.n - 1));
    // The variances are averaged before the root is taken, since variances are what average to the
    // variance of the pooled estimates: for 1 and 9 this gives sqrt(5) = 2.24, not the mean error
    // 2.
    c.analyticalSe = std::sqrt(vsum / c.n);
    return c;
}

// Lower-triangular Cholesky factor of a symmetric matrix; false when it is
// not positive definite.
bool cholesky(const std::vector<std::vector<double>>& a, std::vector<std::vector<double>>& l) {
    const std::size_t n = a.size();
    // Resets l on each call, so callers can reuse one matrix for many factors and the part above
    // the diagonal is zero. After a false return l is only partly filled.
    l.assign(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            // Row i uses only rows already finished and the earlier entries of its own row. For
            // {{4, 2}, {2, 5}}: l00 = 2, l10 = 2 / 2 = 1, l11 = sqrt(5 - 1 * 1) = 2.
            double s = a[i][j];
            for (std::size_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
            if (i == j) {
                // Written as a negation so that a NaN pivot is refused as well as a zero or
                // negative one.
                if (!(s > 0)) return false;
                l[i][i] = std::sqrt(s);
            } else {
                l[i][j] = s / l[j][j];
            }
        }
    return true;
}

// Each row of x is one replicate and each column one variable; the rows must be equally long. The
// divisor is n - 1, so at least two rows are needed.
std::vector<std::vector<double>> sampleCovariance(const std::vector<std::vector<double>>& x) {
    const std::size_t n = x.size(), K = x.empty() ? 0 : x[0].size();
    std::vector<double> mean(K, 0.0);
    for (const auto& v : x)
        for (std::size_t k = 0; k < K; ++k) mean[k] += v[k];
    for (double& m : mean) m /= static_cast<double>(n);
    std::vector<std::vector<double>> c(K, std::vector<double>(K, 0.0));
    for (const auto& v : x)
        for (std::size_t i = 0; i < K; ++i)
            for (std::size_t j = 0; j <= i; ++j) c[i][j] += (v[i] - mean[i]) * (v[j] - mean[j]);
    // Only the lower triangle was summed. The chained assignment first divides the lower entry and
    // then copies the quotient to its mirror; on the diagonal both are the same element, which is
    // still divided just once.
    for (std::size_t i = 0; i < K; ++i)
        for (std::size_t j = 0; j <= i; ++j) c[j][i] = c[i][j] /= static_cast<double>(n - 1);
    return c;
}

// The regularised lower incomplete gamma function P(a, x) (series and
// continued fraction), for chi-square probabilities.
double lowerGammaP(double a, double x) {
    if (x <= 0) return 0;
    // The common factor x^a e^-x / Gamma(a), formed from logarithms so that the power and the
    // gamma function do not overflow for a large a.
    const double lead = std::exp(a * std::log(x) - x - std::lgamma(a));
    // The series converges quickly below a + 1 and the continued fraction above it. For a = 1, x =
    // 1 the series 1 + 1/2 + 1/6 + ... tends to 1.71828, and times the factor 0.36788 this gives
    // 0.63212, which is 1 - e^-1.
    if (x < a + 1) {
        double term = 1 / a, sum = term;
        for (int n = 1; n < 1000 && std::fabs(term) > 1e-16 * std::fabs(sum); ++n) {
            term *= x / (a + n);
            sum += term;
        }
        return sum * lead;
    }
    // Lentz's method for the continued fraction of Q(a, x).
    double b = x + 1 - a, c = 1e300, d = 1 / b, h = d;
    for (int i = 1; i < 1000; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = an * d + b;
        // Keeps the recurrence going when a denominator comes out at zero; c gets the same guard.
        if (std::fabs(d) < 1e-300) d = 1e-300;
        c = b + an / c;
        if (std::fabs(c) < 1e-300) c = 1e-300;
        d = 1 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1) < 1e-16) break;
    }
    // The fraction gives the upper tail, hence the complement. For a = 1, x = 2 the first step
    // already has delta = 1 and h = 0.5; the factor is 2 e^-2, so the result is 1 - e^-2 = 0.8647.
    return 1 - lead * h;
}

using Matrix = std::vector<std::vector<double>>;
using Entries = std::vector<std::pair<std::size_t, std::size_t>>;

// The scale of entry (i, j) of the analytical matrix under the options.
double entryScale(std::size_t i, std::size_t j, const SummaryOptions& opt) {
    // The second factor touches a single class of entries, so one class can be made wrong while
    // the others keep their values. A wrongClass that matches none of 0, 1 and 2 leaves only the
    // common scale.
    return opt.varianceScale * (covarianceClass(i, j) == opt.wrongClass ? opt.wrongClassScale : 1.0);
}

// The lower triangle of a replicate's covariances, scaled, as a full matrix
// into V.
void replicateMatrix(const MethodReplicate& r, const SummaryOptions& opt, std::size_t K, Matrix& V) {
    // The covariances are packed row by row as (0,0), (1,0), (1,1), (2,0), ..., so pos has to
    // advance in exactly this loop order and K(K+1)/2 entries are needed, 6 for K = 3. V must
    // already be K by K.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < K; ++i)
        for (std::size_t j = 0; j <= i; ++j) V[i][j] = V[j][i] = r.covariance[pos++] * entryScale(i, j, opt);
}

// The analytical covariance matrix: the mean of the replicates' own.
Matrix meanAnalytical(const std::vector<const MethodReplicate*>& ok, const SummaryOptions& opt, std::size_t K) {
    // The list must not be empty, as its size is the divisor. Scaling goes in entry by entry
    // before averaging, so the mean matrix and the matrices from replicateMatrix follow the same
    // options.
    Matrix A(K, std::vector<double>(K, 0.0));
    for (const MethodReplicate* r : ok) {
        std::size_t pos = 0;
        for (std::size_t i = 0; i < K; ++i)
            for (std::size_t j = 0; j <= i; ++j) A[i][j] += r->covariance[pos++] * entryScale(i, j, opt);
    }
    // Turns the sums into means and mirrors them, since later steps read entries on both sides of
    // the diagonal.
    for (std::size_t i = 0; i < K; ++i)
        for (std::size_t j = 0; j <= i; ++j) A[j][i] = A[i][j] /= static_cast<double>(ok.size());
    return A;
}

// Analytical over empirical at the entries compared (only the variances
// when diagonalOnly).
std::vector<double> ratios(const Matrix& A, const Matrix& emp, const Entries& entries, bool diagonalOnly) {
    // The result follows the order of entries, and emp must not be zero at the entries compared.
    std::vector<double> r;
    for (auto [i, j] : entries)
        if (!diagonalOnly || i == j) r.push_back(A[i][j] / emp[i][j]);
    return r;
}

// The count and the median ratio of the compared entries of each class.
std::array<std::pair<int, double>, 3> classMedians(const Matrix& A, const Matrix& E, const Entries& entries) {
    std::array<std::vector<double>, 3> r;
    // The class numbers 0 (variances), 1 (pairs that share a group) and 2 (disjoint pairs) serve
    // directly as indices.
    for (auto [i, j] : entries) r[static_cast<std::size_t>(covarianceClass(i, j))].push_back(A[i][j] / E[i][j]);
    std::array<std::pair<int, double>, 3> out{};
    // The count goes along because the median of an empty class is reported as 0, which would
    // otherwise look like a real ratio.
    for (std::size_t c = 0; c < 3; ++c) out[c] = {static_cast<int>(r[c].size()), quantile(r[c], 0.5)};
    return out;
}

// Entries compared as ratios: every variance, and every covariance whose
// analytical correlation is at least 0.2 (a ratio of two numbers near zero
// says nothing); all correlations enter the largest gap.
Entries compareEntries(const Matrix& A, const Matrix& E, MatrixCheck& mc) {
    const std::size_t K = A.size();
    Entries entries;
    for (std::size_t i = 0; i < K; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            // The analytical matrix alone decides which entries count, so the same list can be
            // used again on each simulated matrix in samplingNoise. A covariance of 0.3 between
            // variances 1 and 4 has correlation 0.3 / 2 = 0.15 and is left out of the ratios,
            // though it still enters the correlation gap.
            const double ra = A[i][j] / std::sqrt(A[i][i] * A[j][j]);
            if (i == j || std::fabs(ra) >= 0.2) entries.emplace_back(i, j);
            if (i != j) {
                const double re = E[i][j] / std::sqrt(E[i][i] * E[j][j]);
                mc.maxCorrelationGap = std::max(mc.maxCorrelationGap, std::fabs(ra - re));
            }
        }
    const std::vector<double> all = ratios(A, E, entries, false), diag = ratios(A, E, entries, true);
    mc.entries = static_cast<int>(all.size());
    mc.variances = static_cast<int>(diag.size());
    mc.medianRatio = quantile(all, 0.5);
    // The diagonal is always among the entries, so both lists have elements whenever K > 0 and the
    // iterators can be dereferenced.
    mc.minRatio = *std::min_element(all.begin(), all.end());
    mc.maxRatio = *std::max_element(all.begin(), all.end());
    mc.varianceMedian = quantile(diag, 0.5);
    mc.varianceMin = *std::min_element(diag.begin(), diag.end());
    mc.varianceMax = *std::max_element(diag.begin(), diag.end());
    for (std::size_t i = 0; i < K; ++i) mc.variancePoints.push_back({A[i][i], E[i][i]});
    const auto byClass = classMedians(A, E, entries);
    for (int c = 0; c < 3; ++c) {
        mc.classEntries[static_cast<std::size_t>(c)] = byClass[static_cast<std::size_t>(c)].first;
        mc.classMedian[static_cast<std::size_t>(c)] = byClass[static_cast<std::size_t>(c)].second;
    }
    return entries;
}

// The joint chi-square test of all distance sums against their mean, with
// each replicate's own matrix and with the mean analytical matrix A.
void jointTests(const std::vector<const MethodReplicate*>& ok, const std::vector<std::vector<double>>& x,
                const Matrix& A, const SummaryOptions& opt, MatrixCheck& mc) {
    const std::size_t K = A.size(), n = ok.size();
    // The centre is the replicates' own mean, not the true distances, so the tests judge the
    // spread and correlation of the estimates; a bias common to all replicates does not show in
    // them.
    std::vector<double> mean(K, 0.0);
    for (const auto& v : x)
        for (std::size_t k = 0; k < K; ++k) mean[k] += v[k] / static_cast<double>(n);
    Matrix V(K, std::vector<double>(K)), C;
    // Working space shared by all calls of the lambda below; each call overwrites z[i] before any
    // later row reads it.
    std::vector<double> z(K);
    // Q = |C^-1 (d - mean)|^2 by forward substitution, C the Cholesky factor.
    auto rejects = [&](const Matrix& F, const std::vector<double>& d) {
        double q = 0;
        for (std::size_t i = 0; i < K; ++i) {
            double s = d[i] - mean[i];
            for (std::size_t k = 0; k < i; ++k) s -= F[i][k] * z[k];
            z[i] = s / F[i][i];
            q += z[i] * z[i];
        }
        // The statistic is referred to the chi-square distribution with K degrees of freedom. For
        // K = 2 and q = 6 the tail is e^-3 = 0.0498, a rejection; q = 5.9 gives 0.0523 and passes.
        return 1 - lowerGammaP(static_cast<double>(K) / 2, q / 2) < 0.05;
    };
    for (const MethodReplicate* r : ok) {
        replicateMatrix(*r, opt, K, V);
        // A matrix without a factor has no test statistic. It is counted apart and left out of
        // joint.n, so the rejection rate refers to the replicates that could be tested.
        if (!cholesky(V, C)) {
            ++mc.notPositiveDefinite;
            continue;
        }
        mc.joint.n++;
        mc.joint.hits += rejects(C, r->distance);
    }
    // A single factor serves all replicates here. If the mean matrix has none, jointMeanMatrix
    // keeps its count of zero trials.
    if (cholesky(A, C))
        for (const MethodReplicate* r : ok) {
            mc.jointMeanMatrix.n++;
            mc.jointMeanMatrix.hits += rejects(C, r->distance);
        }
}

// Sampling noise alone: replicate sets of the same size (n) drawn from a
// normal distribution whose covariance is the analytical one.
void samplingNoise(const Matrix& A, const Entries& entries, std::size_t n, const SummaryOptions& opt, MatrixCheck& mc) {
    const std::size_t K = A.size();
    Matrix L;
    // Without draws or without a factor the noise fields keep their initial values, and
    // calibrationFaults passes over classes that have no positive noise deviation.
    if (opt.noiseDraws <= 0 || !cholesky(A, L)) return;
    std::vector<double> mins, maxs, medians;
    std::array<std::vector<double>, 3> classes;
    Matrix y(n, std::vector<double>(K));
    std::vector<double> z(K);
    for (int d = 0; d < opt.noiseDraws; ++d) {
        // Each draw gets its own generator, seeded from the option's seed, K and the draw number,
        // so a draw does not depend on how many numbers the draws before it used.
        Rng rng(deriveSeed(opt.noiseSeed, K, static_cast<std::uint64_t>(d)));
        for (auto& v : y) {
            // Independent standard normals z become L z, whose covariance is L L^T = A. With the
            // rows (2, 0) and (1, 2) of L, the second value has variance 1 + 4 = 5. The values
            // have mean zero, which does no harm as sampleCovariance subtracts the mean anyway.
            for (double& zi : z) zi = rng.normal();
            for (std::size_t i = 0; i < K; ++i) {
                double s = 0;
                for (std::size_t k = 0; k <= i; ++k) s += L[i][k] * z[k];
                v[i] = s;
            }
        }
        const Matrix S = sampleCovariance(y);
        // The simulated ratios are formed exactly as the observed ones, A over a sample covariance
        // of n rows at the same entries. That is what makes the bands below comparable with the
        // figures of compareEntries.
        const std::vector<double> r = ratios(A, S, entries, false);
        const auto byClass = classMedians(A, S, entries);
        for (std::size_t c = 0; c < 3; ++c)
            if (byClass[c].first > 0) classes[c].push_back(byClass[c].second);
        mins.push_back(*std::min_element(r.begin(), r.end()));
        maxs.push_back(*std::max_element(r.begin(), r.end()));
        medians.push_back(quantile(r, 0.5));
    }
    // The smallest ratio is judged by the low end of the simulated minima and the largest by the
    // high end of the maxima. A band for a single entry would be too narrow for the extremes of
    // many entries.
    mc.noiseMin = quantile(mins, 0.025);
    mc.noiseMax = quantile(maxs, 0.975);
    mc.noiseMedianLow = quantile(medians, 0.025);
    mc.noiseMedianHigh = quantile(medians, 0.975);
    for (std::size_t c = 0; c < 3; ++c) {
        const std::vector<double>& v = classes[c];
        // One draw gives no standard deviation, so such a class keeps its initial noise values.
        if (v.size() < 2) continue;
        double mean = 0, ss = 0;
        for (double x : v) mean += x / static_cast<double>(v.size());
        for (double x : v) ss += (x - mean) * (x - mean);
        mc.classNoiseMean[c] = mean;
        mc.classNoiseSd[c] = std::sqrt(ss / static_cast<double>(v.size() - 1));
    }
}

// All records must have distance vectors of the same length, since K is taken from the first.
// compareEntries has to run before samplingNoise because it chooses the entries. Fewer than three
// replicates give an unfilled check.
MatrixCheck matrixCheck(const std::vector<const MethodReplicate*>& ok, const SummaryOptions& opt) {
    MatrixCheck mc;
    if (ok.size() < 3) return mc;
    const std::size_t K = ok[0]->distance.size();
    const Matrix A = meanAnalytical(ok, opt, K);
    std::vector<std::vector<double>> x;
    x.reserve(ok.size());
    for (const MethodReplicate* r : ok) x.push_back(r->distance);
    const Matrix E = sampleCovariance(x);
    const Entries entries = compareEntries(A, E, mc);
    jointTests(ok, x, A, opt, mc);
    samplingNoise(A, entries, ok.size(), opt, mc);
    return mc;
}

// The median of the ratios bootstrap SE / analytical SE over the data sets
// that have both, with 95% intervals of the medians from order statistics
// (ranks n/2 -+ 0.98 sqrt(n)).
// pairs: (analytical SE, bootstrap SE, estimate) of each data set.
SeRatio seRatio(const std::vector<std::array<double, 3>>& pairs) {
    SeRatio r;
    r.n = static_cast<int>(pairs.size());
    if (r.n == 0) return r;
    std::vector<double> ratio, ana, boot;
    double anaSquares = 0, bootSquares = 0, mean = 0;
    for (const auto& p : pairs) {
        ana.push_back(p[0]);
        boot.push_back(p[1]);
        ratio.push_back(p[1] / p[0]);
        anaSquares += p[0] * p[0];
        bootSquares += p[1] * p[1];
        mean += p[2] / r.n;
    }
    if (r.n > 1) {
        double ss = 0;
        for (const auto& p : pairs) ss += (p[2] - mean) * (p[2] - mean);
        const double sd = std::sqrt(ss / (r.n - 1));
        // These two compare the root mean square errors with the actual spread of the estimates
        // across the data sets. They stay at their initial values when there is one data set or no
        // spread.
        if (sd > 0) {
            r.analyticalToSpread = std::sqrt(anaSquares / r.n) / sd;
            r.bootstrapToSpread = std::sqrt(bootSquares / r.n) / sd;
        }
    }
    // For n = 100, half is 9.8 and the ranks are floor(40.2) = 40 and ceil(59.8) = 60, which are
    // indices 39 and 59. For small n the ranks are clamped to the ends: n = 4 takes the smallest
    // and the largest value.
    const double n = r.n, half = 0.98 * std::sqrt(n);
    const auto lo = static_cast<std::size_t>(std::clamp(std::floor(n / 2 - half), 1.0, n) - 1);
    const auto hi = static_cast<std::size_t>(std::clamp(std::ceil(n / 2 + half), 1.0, n) - 1);
    // The ranks apply to sorted values, so both lists are sorted in place, each for itself; from
    // here on ratio[i] and boot[i] no longer belong to the same data set.
    std::sort(ratio.begin(), ratio.end());
    std::sort(boot.begin(), boot.end());
    r.median = quantile(ratio, 0.5);
    r.medianLow = ratio[lo];
    r.medianHigh = ratio[hi];
    r.analyticalSe = quantile(ana, 0.5);
    r.bootstrapSe = quantile(boot, 0.5);
    r.bootstrapLow = boot[lo];
    r.bootstrapHigh = boot[hi];
    return r;
}

}  // namespace

// Counts the analytical and the bootstrap tests over the same data sets, so that a difference
// between their rates comes from the method and not from the selection.
BootstrapSummary bootstrapSummary(const std::vector<const MethodReplicate*>& recs, double level, double varianceScale) {
    BootstrapSummary sum;
    std::array<std::vector<std::array<double, 3>>, 3> s;
    std::vector<std::array<double, 3>> b, rate;
    auto cp = [varianceScale](double value, double var) {
        return static_cast<double>(
            confidenceProbability(static_cast<float>(std::fabs(value) / std::sqrt(var * varianceScale))));
    };
    auto se = [varianceScale](double var) { return std::sqrt(var * varianceScale); };
    // A missing bootstrap value counts as not reaching the level. The data set still enters the
    // number of trials.
    auto reaches = [level](const std::optional<double>& c) { return c && *c >= level; };
    double share = 0;
    for (const MethodReplicate* r : recs) {
        if (!r->distancesOk || !r->boot.ok) continue;
        ++sum.datasets;
        // Replicates holds the figure of the last data set used, whereas excluded is a total over
        // all of them.
        sum.replicates = r->boot.defined + r->boot.excluded;
        sum.excluded += r->boot.excluded;
        if (r->fourClusterOk) {
            for (int i = 0; i < 3; ++i)
                if (r->boot.sSe[i] && r->sVar[i] > 0) s[i].push_back({se(r->sVar[i]), *r->boot.sSe[i], r->s[i]});
            share += r->boot.treeShare[0];
            sum.trueTreeConfident.n++;
            sum.analyticalTrueTreeConfident.n++;
            if (r->bestTree == 1) {
                // Confidence in tree 1 requires both of its comparisons, S(12) and S(13), to reach
                // the level. S(23) compares the other two trees and plays no part.
                sum.trueTreeConfident.hits += reaches(r->boot.sCp[0]) && reaches(r->boot.sCp[1]);
                sum.analyticalTrueTreeConfident.hits +=
                    r->sVar[0] > 0 && r->sVar[1] > 0 && cp(r->s[0], r->sVar[0]) >= level && cp(r->s[1], r->sVar[1]) >= level;
            }
        }
        // A variance of zero would make the ratio in cp undefined, so such a data set is left out
        // of the interior branch counts entirely.
        if (r->interiorOk && r->bVar > 0) {
            if (r->boot.bSe) b.push_back({se(r->bVar), *r->boot.bSe, r->b});
            const double c = cp(r->b, r->bVar);
            sum.interiorReported.n++;
            sum.interiorTwoSided.n++;
            sum.analyticalInteriorReported.n++;
            sum.analyticalInteriorTwoSided.n++;
            // Reported counts positive branches only; the two-sided count below takes either sign.
            sum.interiorReported.hits += r->b > 0 && reaches(r->boot.bCp);
            sum.interiorTwoSided.hits += reaches(r->boot.bCp);
            sum.analyticalInteriorReported.hits += r->b > 0 && c >= level;
            sum.analyticalInteriorTwoSided.hits += r->b != 0 && c >= level;
        }
        if (r->rateOk) {
            if (r->boot.rateSe) rate.push_back({se(r->rateVar), *r->boot.rateSe, r->rateDiff});
            sum.rateRejected.n++;
            sum.analyticalRateRejected.n++;
            sum.rateRejected.hits += reaches(r->boot.rateCp);
            // The rate test asks for strictly more than the level, while the interior branch tests
            // also accept equality; summarize draws the same distinction.
            sum.analyticalRateRejected.hits += r->rateDiff != 0 && cp(r->rateDiff, r->rateVar) > level;
        }
    }
    for (int i = 0; i < 3; ++i) sum.s[i] = seRatio(s[i]);
    sum.b = seRatio(b);
    sum.rateDiff = seRatio(rate);
    // The shares were summed in the same branch that raised this n, so the quotient is their mean
    // over the data sets with a four-cluster result.
    sum.trueTreeShare = sum.trueTreeConfident.n ? share / sum.trueTreeConfident.n : 0.0;
    return sum;
}

namespace {

// An end of the Wilson score interval of a proportion p of nn: sign -1 the
// lower, +1 the upper.
double wilsonEnd(double p, double nn, double sign) {
    const double z = 1.959963984540054;
    // The interval keeps a sensible width at p = 0 or 1, where the plain binomial error would be
    // zero. For 0 of 10, centre and half are both 0.192, so the ends are 0 and 0.384 / 1.384 =
    // 0.278.
    const double centre = p + z * z / (2 * nn), half = z * std::sqrt(p * (1 - p) / nn + z * z / (4 * nn * nn));
    return (centre + sign * half) / (1 + z * z / nn);
}

}  // namespace

double Proportion::lower() const {
    // With no trials nothing is known, so the interval runs from 0 here to 1 in upper. The clamp
    // removes a tiny negative end that rounding can produce at p = 0.
    if (n == 0) return 0;
    return std::max(0.0, wilsonEnd(rate(), n, -1));
}

double Proportion::upper() const {
    if (n == 0) return 1;
    return std::min(1.0, wilsonEnd(rate(), n, 1));
}

// The standard deviation of n normal values has a relative standard error
// of about 1 / sqrt(2 (n - 1)); the ratio's 95% range follows from it.
double SpreadCheck::noiseLow(double z) const { return n > 1 ? 1 / (1 + z / std::sqrt(2.0 * (n - 1))) : 0.0; }
// The empirical deviation stands below the line of the ratio, so its relative error enters as a
// reciprocal and the range is not symmetric about 1. For z = 2 and n = 201 the error term is 2 /
// 20 = 0.1, and the range is 1 / 1.1 = 0.909 to 1 / 0.9 = 1.111.
double SpreadCheck::noiseHigh(double z) const { return n > 1 ? 1 / (1 - z / std::sqrt(2.0 * (n - 1))) : 0.0; }

int covarianceClass(std::size_t P, std::size_t Q) {
    if (P == Q) return 0;
    // Pair k is (i, j), i > j, in the order (1,0), (2,0), (2,1), (3,0), ...
    auto groups = [](std::size_t k) {
        // Each turn takes off one row of the triangle, and row i holds i pairs. For k = 4: minus 1
        // leaves 3, minus 2 leaves 1, and 1 is below i = 3, so the pair is (3, 1).
        std::size_t i = 1;
        while (k >= i) k -= i++;
        return std::array<std::size_t, 2>{i, k};
    };
    const auto p = groups(P), q = groups(Q);
    // Both pairs are compared crosswise because a common group can stand first in one and second
    // in the other. Pairs 0 = (1, 0) and 1 = (2, 0) share group 0; pairs 0 and 5 = (3, 2) share
    // none.
    const bool share = p[0] == q[0] || p[0] == q[1] || p[1] == q[0] || p[1] == q[1];
    return share ? 1 : 2;
}

double CalibrationBounds::z() const {
    // The normal quantile by bisection on the tail (coverage is two-sided).
    double lo = 0, hi = 10;
    // For a coverage of 0.95 the tail is 0.025 and the result about 1.96.
    const double tail = (1 - coverage) / 2;
    // The tail falls as z grows, so a tail that is still too large raises lo and otherwise hi
    // comes down. A hundred halvings of a range of 10 go beyond double precision. The result
    // cannot exceed 10.
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        (upperNormalTail(mid) > tail ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

namespace {

// Whether the method's distances estimate the substitutions of the
// simulated model (so that the tree's path lengths are their true values).
bool estimatesSubstitutions(const Scenario& sc, int method) {
    if (method == 10 || method == 11 || method == 31) return false;
    // Simulation and method must agree on the gamma distribution of rates. With it on one side
    // only, the distances do not estimate the simulated path lengths.
    if ((sc.setup.gammaShape > 0) != methodUsesGamma(method)) return false;
    return true;
}

// The true S differences of the tree: the coefficients of the analysis on
// the clusters' true mean path lengths.
std::array<double, 3> trueSDifferences(const SimSetup& setup, const std::array<double, 6>& trueMean) {
    // Only the cluster sizes are set, as the object serves just to supply the coefficients.
    MFourCluster shape;
    for (int c = 0; c < 4; ++c) shape.clusterSize[static_cast<std::size_t>(c)] = static_cast<Int>(setup.clusterSize[c]);
    static constexpr int kPair[6][2] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};
    static constexpr int kCodes[3] = {12, 13, 23};
    std::array<double, 3> t{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 6; ++k) {
            const int x = kPair[k][0], y = kPair[k][1];
            // The coefficient applies to single distances between sequences, so the mean is
            // multiplied by the number of pairs: clusters of 3 and 4 give 12. The order of kPair
            // must match that of trueMean.
            const double pairs = static_cast<double>(setup.clusterSize[x]) * setup.clusterSize[y];
            t[static_cast<std::size_t>(i)] += shape.sDifferenceCoefficient(kCodes[i], x, y) * pairs * trueMean[k];
        }
    return t;
}

// Whether a 95% interval, widened by sqrt(scale), holds the truth.
bool covers(const NormalTest& t, double truth, double scale) {
    // The standard error grows with the square root of the variance scale. An interval from 0.1 to
    // 0.5 at scale 4 becomes 0.3 -+ 0.4, that is -0.1 to 0.7.
    const double centre = (t.low + t.high) / 2, half = (t.high - t.low) / 2 * std::sqrt(scale);
    return centre - half <= truth && truth <= centre + half;
}

// Must run after summarize has stored the method, the true cluster means and the spread of the
// interior branch, since it reads all three from sum.
void inferenceSummary(const ScenarioRun& run, std::size_t methodIndex, const std::vector<const MethodReplicate*>& ok,
                      const SummaryOptions& opt, MethodSummary& sum) {
    const Scenario& sc = run.scenario;
    const SimSetup& setup = sc.setup;
    const double alpha = 1 - opt.level, scale = opt.varianceScale;
    // A star tree with equal stems and rates makes the clusters interchangeable, so the true
    // differences are zero whatever scale the method's distances have. That is why the truth also
    // counts as known for methods that do not estimate substitutions.
    const bool symmetric = setup.interior == 0 && setup.stem[0] == setup.stem[1] && setup.stem[1] == setup.stem[2] &&
                           setup.stem[2] == setup.stem[3] && setup.rateFactor == std::array<double, 4>{1, 1, 1, 1};
    sum.truthKnown = symmetric || estimatesSubstitutions(sc, sum.method);
    sum.sTruth = symmetric ? std::array<double, 3>{} : trueSDifferences(setup, sum.trueMean);
    const double bTruth = setup.interior;
    const double rateTruth = clusterDepth(setup, 0) - clusterDepth(setup, 1);
    double saturation = 0, triples = 0, quadruples = 0;
    std::vector<double> indices;
    for (const MethodReplicate* r : ok) {
        saturation += r->saturationIndex;
        indices.push_back(r->saturationIndex);
        for (std::size_t k = 0; k < 4; ++k) {
            sum.warned[k].n++;
            // Counts replicates with at least one warning of the kind, not the warnings
            // themselves.
            sum.warned[k].hits += r->warnings[k] > 0;
        }
        if (sc.countCoverage) {
            sum.tripleGap.n++;
            sum.tripleGap.hits += r->triplesWithoutCommonSite > 0;
            sum.quadrupleGap.n++;
            sum.quadrupleGap.hits += r->quadruplesWithoutCommonSite > 0;
            triples += r->triplesWithoutCommonSite;
            quadruples += r->quadruplesWithoutCommonSite;
        }
        if (r->fourClusterOk) {
            if (sum.truthKnown)
                for (std::size_t i = 0; i < 3; ++i)
                    if (r->sVar[i] > 0) {
                        sum.sCoverage.n++;
                        sum.sCoverage.hits += covers(r->sTest[i], sum.sTruth[i], scale);
                    }
            // A negative P value marks a test that was not formed. It is counted as such only if a
            // best tree was chosen.
            if (r->threeSP >= 0) {
                sum.threeS.n++;
                sum.threeS.hits += r->threeSP < alpha;
            } else if (r->bestTree != 0) {
                ++sum.threeSNotFormed;
            }
        }
        if (r->interiorOk && r->bVar > 0) {
            // The stored P value belongs to the unscaled variance, so it is recomputed as soon as
            // a scale is in force.
            const double p = scale == 1 ? r->bPOneSided : oneSidedP(r->b, std::sqrt(r->bVar * scale));
            sum.interiorOneSided.n++;
            sum.interiorOneSided.hits += p < alpha;
            if (sum.truthKnown) {
                sum.bCoverage.n++;
                sum.bCoverage.hits += covers(r->bTest, bTruth, scale);
            }
        }
        if (r->rateOk && r->rateHasTest && sum.truthKnown) {
            sum.rateCoverage.n++;
            sum.rateCoverage.hits += covers(r->rateTest, rateTruth, scale);
        }
        if (r->familyOk) {
            std::vector<double> p(r->familyP.begin(), r->familyP.end());
            // The family counts as rejected when its smallest adjusted value is below alpha. If
            // the smallest of ten P values is 0.01, Holm makes it 0.1: at alpha = 0.05 this counts
            // for anyUnadjusted but not for familyWise.
            const std::vector<double> adjusted = holmAdjusted(p);
            sum.familyWise.n++;
            sum.anyUnadjusted.n++;
            sum.familyWise.hits += *std::min_element(adjusted.begin(), adjusted.end()) < alpha;
            sum.anyUnadjusted.hits += *std::min_element(p.begin(), p.end()) < alpha;
        }
    }
    // With no usable replicate the divisor is 1, so the means come out as 0 instead of 0 / 0.
    const double n = ok.empty() ? 1.0 : static_cast<double>(ok.size());
    sum.saturationIndexMean = saturation / n;
    sum.saturationIndexMedian = quantile(indices, 0.5);
    sum.triplesMean = triples / n;
    sum.quadruplesMean = quadruples / n;
    // The power of a one-sided 5% test, whatever opt.level is. A true branch of three standard
    // errors gives the tail above 1.645 - 3 = -1.355, about 0.91; a true branch of zero gives back
    // 0.05.
    if (sum.b.analyticalSe > 0 && sum.truthKnown)
        sum.interiorPowerPredicted = upperNormalTail(1.6448536269514722 - bTruth / sum.b.analyticalSe);
    (void)methodIndex;
}

// Relative difference, against the larger magnitude.
double relativeGap(double a, double b) {
    // Symmetric in its arguments: 0.9 against 1 gives 0.1 either way round. Two zeros count as
    // equal and are not divided.
    const double m = std::max(std::fabs(a), std::fabs(b));
    return m > 0 ? std::fabs(a - b) / m : 0.0;
}

void engineComparison(const ScenarioRun& run, std::size_t methodIndex, MethodSummary& sum) {
    // A run without reference records for this method leaves the engine fields at their initial
    // values.
    if (run.reference.size() <= methodIndex) return;
    const auto& fast = run.records[methodIndex];
    const auto& ref = run.reference[methodIndex];
    // Replicates are matched by index, so both engines must have stored them in the same order;
    // only the common length is compared.
    for (std::size_t r = 0; r < fast.size() && r < ref.size(); ++r) {
        const MethodReplicate &a = fast[r], &b = ref[r];
        if (a.distancesOk != b.distancesOk) {
            sum.engineLargestGap = 1;  // one engine refused what the other computed
            continue;
        }
        // Both flags are equal here, so this skips the replicates that both engines refused. They
        // count neither as compared nor as a gap.
        if (!a.distancesOk) continue;
        ++sum.engineCompared;
        double gap = 0;
        for (std::size_t k = 0; k < a.distance.size(); ++k)
            gap = std::max(gap, relativeGap(a.distance[k], b.distance[k]));
        // A covariance near 0 is compared against the variances of its row.
        for (std::size_t k = 0; k < a.covariance.size(); ++k) {
            // The floor is a thousandth of the last packed entry, the variance of the last
            // distance sum, and serves for every k. With that variance at 2 the floor is 0.002, so
            // 0.0005 against 0.0007 is a gap of 0.1 rather than 0.4.
            const double m = std::max(std::fabs(a.covariance[k]), 1e-3 * std::fabs(a.covariance.back()));
            gap = std::max(gap, m > 0 ? std::fabs(a.covariance[k] - b.covariance[k]) / m : 0.0);
        }
        for (std::size_t i = 0; i < 3; ++i) gap = std::max(gap, relativeGap(a.sTest[i].p, b.sTest[i].p));
        gap = std::max({gap, relativeGap(a.bPOneSided, b.bPOneSided), relativeGap(a.rateTest.p, b.rateTest.p)});
        sum.engineLargestGap = std::max(sum.engineLargestGap, gap);
    }
}

}  // namespace

MethodSummary summarize(const ScenarioRun& run, std::size_t methodIndex, const SummaryOptions& opt) {
    MethodSummary sum;
    sum.scenario = run.scenario.name;
    sum.method = run.scenario.methods[methodIndex];
    const auto& recs = run.records[methodIndex];
    sum.replicates = static_cast<int>(recs.size());
    // Holds pointers into run.records, so the run must stay alive and unchanged while the steps
    // below use them.
    std::vector<const MethodReplicate*> ok;
    for (const MethodReplicate& r : recs) {
        if (!r.distancesOk) {
            ++sum.distanceFailures;
            continue;
        }
        ok.push_back(&r);
        // These failures are counted among the replicates with distances only, so they do not
        // overlap with distanceFailures.
        sum.fourClusterFailures += !r.fourClusterOk;
        sum.interiorFailures += !r.interiorOk;
        sum.rateFailures += !r.rateOk;
    }
    sum.matrix = matrixCheck(ok, opt);

    const double scale = opt.varianceScale;
    auto cp = [scale](double value, double var) {
        return static_cast<double>(
            confidenceProbability(static_cast<float>(std::fabs(value) / std::sqrt(var * scale))));
    };
    std::array<std::vector<double>, 3> s, sv;
    std::array<std::vector<double>, 6> mean, meanVar;
    std::vector<double> b, bv, rd, rv;
    double zSum = 0;
    for (const MethodReplicate* r : ok) {
        if (r->fourClusterOk) {
            for (int i = 0; i < 3; ++i) {
                s[i].push_back(r->s[i]);
                sv[i].push_back(r->sVar[i]);
            }
            for (int k = 0; k < 6; ++k) {
                mean[k].push_back(r->mean[k]);
                meanVar[k].push_back(r->meanVar[k]);
            }
            sum.trueTree.n++;
            sum.wrongTree.n++;
            // A replicate without a best tree is a trial for both rates and a hit for neither, so
            // the two need not add up to 1.
            sum.wrongTree.hits += r->bestTree == 2 || r->bestTree == 3;
            sum.trueTreeConfident.n++;
            if (r->bestTree == 1) {
                sum.trueTree.hits++;
                // The confidence required here is fixed at 0.95 and does not follow opt.level.
                if (cp(r->s[0], r->sVar[0]) >= 0.95 && cp(r->s[1], r->sVar[1]) >= 0.95) sum.trueTreeConfident.hits++;
            }
        }
        if (r->interiorOk) {
            b.push_back(r->b);
            bv.push_back(r->bVar);
            const double c = cp(r->b, r->bVar);
            sum.interiorReported.n++;
            sum.interiorTwoSided.n++;
            sum.interiorReported.hits += r->b > 0 && c >= opt.level;
            sum.interiorTwoSided.hits += r->b != 0 && c >= opt.level;
            sum.interiorNegative.n++;
            sum.interiorNegative.hits += r->b < 0 && c >= opt.level;
            zSum += r->b / std::sqrt(r->bVar * scale);
        }
        if (r->rateOk) {
            rd.push_back(r->rateDiff);
            rv.push_back(r->rateVar);
            sum.rateRejected.n++;
            sum.rateRejected.hits += r->rateDiff != 0 && cp(r->rateDiff, r->rateVar) > opt.level;
        }
    }
    for (int i = 0; i < 3; ++i) sum.s[i] = spread(s[i], sv[i], scale);
    for (int k = 0; k < 6; ++k) sum.mean[k] = spread(mean[k], meanVar[k], scale);
    sum.b = spread(b, bv, scale);
    sum.bZMean = b.empty() ? 0.0 : zSum / static_cast<double>(b.size());
    // The correlation between the branch estimate and its own standard error; two points would
    // always give -1 or 1. The variance scale is left out because a common factor does not change
    // a correlation.
    if (b.size() > 2) {
        double mb = 0, ms = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
            mb += b[i] / static_cast<double>(b.size());
            ms += std::sqrt(bv[i]) / static_cast<double>(b.size());
        }
        double sbb = 0, sss = 0, sbs = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
            const double x = b[i] - mb, y = std::sqrt(bv[i]) - ms;
            sbb += x * x;
            sss += y * y;
            sbs += x * y;
        }
        // If either quantity does not vary the correlation is undefined, and the field keeps its
        // initial value.
        if (sbb > 0 && sss > 0) sum.bSeCorrelation = sbs / std::sqrt(sbb * sss);
    }
    const SimSetup& setup = run.scenario.setup;
    std::array<double, 4> depth{};
    for (int c = 0; c < 4; ++c) depth[c] = clusterDepth(setup, c);
    // Cluster pairs by index: AB, AC, BC, AD, BD, CD; AB and CD lie on one side.
    static constexpr int kPair[6][2] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};
    for (int k = 0; k < 6; ++k) {
        const int x = kPair[k][0], y = kPair[k][1];
        // The interior branch lies only on paths between the two sides. With depths of 0.1 and an
        // interior branch of 0.05, AB is 0.2 and AC 0.25.
        sum.trueMean[k] = depth[x] + depth[y] + ((x < 2) == (y < 2) ? 0.0 : setup.interior);
    }
    // The depths are floating-point results, so equality is judged with a small tolerance.
    sum.rateNull = std::fabs(depth[0] - depth[1]) < 1e-12;
    sum.rateDiff = spread(rd, rv, scale);
    sum.boot = bootstrapSummary(ok, opt.level, opt.varianceScale);
    // Comes after trueMean and the spread of b, which it reads; moved up, it would take their
    // initial values as the truth.
    inferenceSummary(run, methodIndex, ok, opt, sum);
    engineComparison(run, methodIndex, sum);
    return sum;
}

// The scenarios passed in should have no interior branch, since their interior results are pooled
// as false positives. An empty result means that each check made was within its bounds.
std::vector<std::string> calibrationFaults(const std::vector<MethodSummary>& nulls, const CalibrationBounds& bd) {
    std::vector<std::string> faults;
    const double z = bd.z();
    auto within = [&](const std::string& what, double v, double lo, double hi) {
        // The negated form makes a NaN a fault; with v < lo || v > hi it would pass unnoticed.
        if (!(v >= lo && v <= hi))
            faults.push_back(what + " = " + std::to_string(v) + " outside [" + std::to_string(lo) + ", " +
                             std::to_string(hi) + "]");
    };
    // A ratio of the analytical to the empirical standard error.
    auto seRatio = [&](const std::string& what, const SpreadCheck& c) {
        within(what, c.ratio(), c.noiseLow(z), c.noiseHigh(z));
    };
    // A rate against its nominal value.
    auto rate = [&](const std::string& what, const Proportion& p, double nominal) {
        if (p.n == 0) return;
        // The binomial error at the nominal rate, not at the observed one. For 0.05, 1000 trials
        // and z = 1.96, half is 0.0135 and the bounds are 0.0365 and 0.0635.
        const double half = z * std::sqrt(nominal * (1 - nominal) / p.n);
        within(what, p.rate(), nominal - half, nominal + half);
    };
    auto covered = [&](const std::string& what, const Proportion& p) {
        if (p.n > 0) within(what, p.rate(), 0.95 - z * std::sqrt(0.95 * 0.05 / p.n), 1.0);
    };
    static const char* const kClass[3] = {"variances", "covariances of pairs sharing a group",
                                          "covariances of disjoint pairs"};
    // Pooled over all scenarios, because a rate near 0.05 needs many trials before its bounds
    // become narrow.
    Proportion ib, rr, holm;
    for (const MethodSummary& s : nulls) {
        const std::string tag = s.scenario + " method " + std::to_string(s.method) + ": ";
        const MatrixCheck& m = s.matrix;
        // The bounds are centred on the simulated mean of the medians, not on 1, because a ratio
        // over a noisy sample covariance need not be centred there.
        for (std::size_t c = 0; c < 3; ++c)
            if (m.classEntries[c] > 0 && m.classNoiseSd[c] > 0)
                within(tag + "median ratio of the " + kClass[c], m.classMedian[c],
                       m.classNoiseMean[c] - z * m.classNoiseSd[c], m.classNoiseMean[c] + z * m.classNoiseSd[c]);
        static const char* const kS[3] = {"S(12)", "S(13)", "S(23)"};
        for (int i = 0; i < 3; ++i) seRatio(tag + kS[i] + " error ratio", s.s[i]);
        seRatio(tag + "interior branch error ratio", s.b);
        seRatio(tag + "La - Lb error ratio", s.rateDiff);
        for (int k = 0; k < 6; ++k) seRatio(tag + "between-cluster mean error ratio", s.mean[k]);
        // The coverages of each scenario on its own replicates, from below:
        // an interval that covers less than it says is the fault a user
        // pays for (one too wide shows in the error ratios).  The three S
        // differences of a replicate are dependent (their intervals stand
        // or fall nearly together), so they count as one replicate each.
        Proportion sOne = s.sCoverage;
        // Cuts the trials to a third and keeps the rate: 561 of 600 is 0.935, which becomes 187 of
        // 200. The bounds of covered then have the width that 200 replicates justify.
        sOne.n /= 3;
        sOne.hits = static_cast<int>(std::lround(s.sCoverage.rate() * sOne.n));
        covered(tag + "coverage of the S differences' 95% intervals", sOne);
        covered(tag + "coverage of the interior branch's 95% intervals", s.bCoverage);
        if (s.rateNull) covered(tag + "coverage of the La - Lb 95% intervals", s.rateCoverage);
        ib.hits += s.interiorTwoSided.hits;
        ib.n += s.interiorTwoSided.n;
        // Clusters of different depth are meant to be rejected, so only scenarios with equal
        // depths count towards the false positives.
        if (s.rateNull) {
            rr.hits += s.rateRejected.hits;
            rr.n += s.rateRejected.n;
        }
        holm.hits += s.familyWise.hits;
        holm.n += s.familyWise.n;
    }
    // The nominal 0.05 fits summaries made with opt.level = 0.95; the hits were counted at that
    // level, not here.
    rate("interior branch false positives (two-sided)", ib, 0.05);
    rate("relative rate false positives", rr, 0.05);
    // Holm's adjustment keeps the family-wise error at most at its level
    // (below it where the tests are dependent): only the upper end counts.
    if (holm.n > 0)
        within("Holm's family-wise error over ten tests", holm.rate(), 0.0,
               0.05 + z * std::sqrt(0.05 * 0.95 / holm.n));
    return faults;
}

}  // namespace trev::validation
