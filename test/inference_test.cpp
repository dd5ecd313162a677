// The inference beside the CPs: the normal tail, p-values and intervals,
// Holm's adjustment, the three-S test's chi-square and its refusal, the
// small eigenvalue routine, and the warnings where the large-sample theory
// fails (saturation, few sites, an ill-conditioned covariance matrix), fired
// on fixtures made to show each and on none of the public alignments.
// Built on the layers of both programs (inference_test, inference_test32).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/inference.h"
#include "cluster/cluster_definition.h"
#include "distance/method_choice.h"
#include "e2e_util.h"
#include "state/MFourCluster.h"

namespace {

std::ostream& nowhere() {
    static std::ostringstream sink;
    sink.str("");
    return sink;
}

std::unique_ptr<MFourCluster> fromText(const std::string& text) {
    auto s = std::make_unique<MFourCluster>();
    if (!s->readDataText(text, ReaderSinks{nowhere(), nowhere(), nowhere()})) return nullptr;
    return s;
}

// The state with the method in force and its distances computed.
std::unique_ptr<MFourCluster> withDistances(const std::string& text, int method, double alpha = 0) {
    auto s = fromText(text);
    if (!s) return nullptr;
    if (s->dataType != kDistanceData) {
        if (!chooseMethod(*s, method, alpha)) return nullptr;
        ComputedMethod computed;
        if (!ensureDistances(*s, computed)) return nullptr;
    }
    return s;
}

std::string texts(const std::vector<InferenceWarning>& warnings) {
    std::string all;
    for (const InferenceWarning& w : warnings) all += w.text + "\n";
    return all;
}

std::size_t countOf(const std::vector<InferenceWarning>& warnings, InferenceWarning::Kind kind) {
    std::size_t n = 0;
    for (const InferenceWarning& w : warnings) n += w.kind == kind;
    return n;
}

// ---- the normal distribution, p-values, intervals ---------------------------

TEST(Inference, NormalTailPValuesAndIntervals) {
    const struct {
        double z, tail;
    } tails[] = {
        {0, 0.5},
        {1, 0.15865525393145705},
        {1.959963984540054, 0.025},
        {-1.959963984540054, 0.975},
        {3, 1.3498980316300946e-3},
        {10, 7.6198530241605269e-24},  // far beyond where 1 - Phi loses every digit
    };
    for (const auto& c : tails) EXPECT_NEAR(upperNormalTail(c.z), c.tail, 1e-13 * c.tail) << "z = " << c.z;

    const struct {
        double estimate, se, p, oneSided;
    } tests[] = {
        {0.1, 0.05, 0.045500263896358417, 0.022750131948179209},
        {-0.1, 0.05, 0.045500263896358417, 0.97724986805182079},
        {0, 0.3, 1, 0.5},
        {2e-3, 1e-4, 5.5072482372124673e-89, 2.7536241186062336e-89},  // z = 20
    };
    for (const auto& c : tests) {
        SCOPED_TRACE(c.estimate);
        const NormalTest t = normalTest(c.estimate, c.se);
        EXPECT_NEAR(t.p, c.p, 1e-12 * c.p);
        EXPECT_DOUBLE_EQ(t.low, c.estimate - 1.959963984540054 * c.se);
        EXPECT_DOUBLE_EQ(t.high, c.estimate + 1.959963984540054 * c.se);
        EXPECT_NEAR(oneSidedP(c.estimate, c.se), c.oneSided, 1e-12 * c.oneSided);
    }
}

TEST(Inference, HolmAdjustmentStepsDownInTheGivenOrder) {
    const struct {
        std::vector<double> p, adjusted;
    } cases[] = {
        {{}, {}},
        {{0.3}, {0.3}},
        {{0.01, 0.04, 0.03, 0.005}, {0.03, 0.06, 0.06, 0.02}},  // the largest p raised to the one before it
        {{0.02, 0.02, 0.5}, {0.06, 0.06, 0.5}},                 // ties: both at the first one's factor
        {{1, 0.2}, {1, 0.4}},
        {{0.6, 0.7}, {1, 1}},  // capped at 1
        {{0.04, 0.001, 0.04, 0.2}, {0.12, 0.004, 0.12, 0.2}},
    };
    for (const auto& c : cases) {
        const std::vector<double> a = holmAdjusted(c.p);
        ASSERT_EQ(a.size(), c.adjusted.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], c.adjusted[i], 1e-15) << "test " << i;
    }
    // Never below its p, and in the order of the p-values.
    std::vector<double> p;
    std::uint64_t x = 12345;
    for (int i = 0; i < 40; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        p.push_back(static_cast<double>(x >> 11) / 9007199254740992.0 * 0.1);
    }
    const std::vector<double> a = holmAdjusted(p);
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_GE(a[i], p[i]);
        EXPECT_LE(a[i], 1);
        for (std::size_t j = 0; j < p.size(); ++j) {
            if (p[i] < p[j]) {
                EXPECT_LE(a[i], a[j]);
            }
        }
    }
}

// ---- the eigenvalues and the condition number ---------------------------------

TEST(Inference, JacobiEigenvaluesOfKnownMatrices) {
    const double pi = std::acos(-1.0);
    // The tridiagonal (-1, 2, -1) matrix of order n: 2 - 2 cos(k pi / (n + 1)).
    for (int n : {1, 2, 3, 6}) {
        std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
        for (int i = 0; i < n; ++i) {
            a[i][i] = 2;
            if (i > 0) a[i][i - 1] = a[i - 1][i] = -1;
        }
        const std::vector<double> lambda = symmetricEigenvalues(a);
        ASSERT_EQ(lambda.size(), static_cast<std::size_t>(n));
        for (int k = 1; k <= n; ++k) EXPECT_NEAR(lambda[k - 1], 2 - 2 * std::cos(k * pi / (n + 1)), 1e-14) << n;
    }
    // A full matrix: 3 I + J / 2 of order 6 (J all ones) has 3 five times and 6.
    std::vector<std::vector<double>> b(6, std::vector<double>(6, 0.5));
    for (int i = 0; i < 6; ++i) b[i][i] = 3.5;
    const std::vector<double> mu = symmetricEigenvalues(b);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(mu[i], 3, 1e-14);
    EXPECT_NEAR(mu[5], 6, 1e-14);
    // The smallest of a nearly singular matrix to its own relative accuracy.
    const double r = 1 - 1e-9;
    const std::vector<double> nearly = symmetricEigenvalues({{1, r, 0}, {r, 1, 0}, {0, 0, 1}});
    EXPECT_NEAR(nearly[0], 1e-9, 1e-15);
    EXPECT_NEAR(nearly[2], 2 - 1e-9, 1e-14);
    EXPECT_TRUE(symmetricEigenvalues({}).empty());

    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<std::vector<double>> covariance;
        double condition;
    } cases[] = {
        {{{4, 0}, {0, 9}}, 1},
        {{{1, 0.5}, {0.5, 1}}, 3},
        {{{4, 3}, {3, 9}}, 3},  // the same correlation 0.5: the scales do not count
        {{{2, 2}, {2, 2}}, inf},  // singular: its correlation 1 to rounding
        {{{1, 2}, {2, 1}}, inf},  // a "correlation" of 2: an eigenvalue -1
        {{{0, 0}, {0, 1}}, inf},
        {{{-1, 0}, {0, 1}}, inf},
        {{{1, std::nan("")}, {std::nan(""), 1}}, inf},
    };
    for (const auto& c : cases) {
        const double k = correlationConditionNumber(c.covariance);
        if (std::isinf(c.condition)) {
            EXPECT_TRUE(std::isinf(k)) << k;
        } else {
            EXPECT_NEAR(k, c.condition, 1e-12);
        }
    }
}

// ---- fixtures ------------------------------------------------------------------

// A sequence data file of four OTUs, one group each.
std::string fourOtus(const std::vector<std::string>& sequences) {
    std::string t = "fixture\ndna\n4 " + std::to_string(sequences[0].size()) + "\n";
    for (std::size_t i = 0; i < 4; ++i) t += "#o" + std::to_string(i) + " {g" + std::to_string(i) + "}\n" + sequences[i] + "\n";
    return t;
}

// A portable stream of bases (the same on every standard library).
struct Bases {
    std::uint64_t x;
    std::uint64_t next() {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return x >> 33;
    }
    char base() { return "ACGT"[next() % 4]; }
    bool chance(double q) { return static_cast<double>(next() % 1000000) < q * 1e6; }
    std::string mutated(std::string s, double q) {
        for (char& c : s)
            if (chance(q)) c = base();
        return s;
    }
};

// Four OTUs over 400 sites, g0 and g1 close, g2 and g3 close, the two
// sides far apart at Jukes-Cantor p of 0.700 to 0.725 (indices 0.46 to
// 0.89): site patterns (g0 g1 g2 g3) by their counts, some with changes on
// both sides and one against the tree, so that the distances are not
// additive (with too few kinds of site the covariance matrix is singular).
constexpr int kSaturationSites = 400;
std::string nearSaturation() {
    const struct {
        const char* bases;
        int count;
    } patterns[] = {{"AACC", 245}, {"GACC", 10}, {"AAGC", 10}, {"GATC", 10},
                    {"CAAA", 5},   {"AAAC", 5},  {"ACAC", 5},  {"AAAA", 110}};
    std::vector<std::string> seq(4);
    for (const auto& p : patterns)
        for (int n = 0; n < p.count; ++n)
            for (int i = 0; i < 4; ++i) seq[i] += p.bases[i];
    return fourOtus(seq);
}

// The proportion of differences of two sequences.
double proportion(const std::string& a, const std::string& b) {
    int d = 0;
    for (std::size_t j = 0; j < a.size(); ++j) d += a[j] != b[j];
    return static_cast<double>(d) / static_cast<double>(a.size());
}

// A distance file of four populations of one OTU: the six distances and the
// lower triangle of their covariance matrix, in pair-index order (AB, AC, BC,
// AD, BD, CD).
std::string distanceFile(const std::vector<double>& d, const std::vector<std::vector<double>>& cov) {
    std::ostringstream t;
    t.precision(17);
    t << "four populations\ndistance\n4 4 1\n#{a} 1\n#{b} 1\n#{c} 1\n#{d} 1\n";
    for (double x : d) t << x << "\n";
    for (std::size_t k = 0; k < 6; ++k) {
        for (std::size_t m = 0; m <= k; ++m) t << cov[k][m] << " ";
        t << "\n";
    }
    return t.str();
}

std::vector<std::vector<double>> diagonal(const std::vector<double>& v) {
    std::vector<std::vector<double>> m(6, std::vector<double>(6, 0.0));
    for (std::size_t k = 0; k < 6; ++k) m[k][k] = v[k];
    return m;
}

// ---- the three-S test --------------------------------------------------------

TEST(Inference, ThreeSValueTestIsTheComplementOfItsCpAndRefusedWhenCollinear) {
    // Tree 1 best (AB and CD short).  Independent distances: the two
    // differences correlate 0.5; large variances of AB and CD make them
    // move together (+0.999), of AC and BD (tree 2 best) against each other.
    const std::vector<double> tree1 = {0.1, 0.3, 0.3, 0.3, 0.3, 0.1}, tree2 = {0.3, 0.1, 0.3, 0.3, 0.1, 0.3};
    const struct {
        std::vector<double> d, variance;
        bool formed;
        double sign;  // of the correlation
    } cases[] = {
        {tree1, {1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3}, true, 1},
        {tree1, {1, 1e-3, 1e-3, 1e-3, 1e-3, 1}, false, 1},
        {tree2, {1e-3, 1, 1e-3, 1e-3, 1, 1e-3}, false, -1},  // below -0.99: a CP, but no chi-square
    };
    for (const auto& c : cases) {
        auto s = withDistances(distanceFile(c.d, diagonal(c.variance)), 0);
        ASSERT_TRUE(s);
        ASSERT_TRUE(defineClusters(*s, {"1", "2", "3", "4"}));
        const auto r = fourClusterAnalysis(*s);
        ASSERT_TRUE(r);
        const FourClusterResult& f = r.value();
        SCOPED_TRACE(f.bestPairCorrelation);
        EXPECT_NE(f.bestTree, 0);
        const std::size_t refusals = countOf(f.warnings, InferenceWarning::ThreeSRefused);
        if (c.formed) {
            // Both differences -0.1 with variance 2.5e-4: z = -6.32 twice,
            // q = (40 + 40 - 40) / 0.75.
            EXPECT_NEAR(f.bestPairCorrelation, 0.5, 1e-12);
            EXPECT_NEAR(f.threeSChiSquare, 160.0 / 3, 1e-9);
            EXPECT_NEAR(f.threeSValueP, std::exp(-80.0 / 3), 1e-9 * std::exp(-80.0 / 3));
            EXPECT_NEAR(f.threeSValueP, 1 - f.threeSValueCP, 1e-15);
            EXPECT_EQ(refusals, 0u) << texts(f.warnings);
        } else {
            EXPECT_GT(c.sign * f.bestPairCorrelation, 0.99);
            EXPECT_EQ(f.threeSValueCP != -2, c.sign < 0);
            EXPECT_EQ(f.threeSValueP, -2);
            EXPECT_EQ(f.threeSChiSquare, -2);
            EXPECT_EQ(refusals, 1u) << texts(f.warnings);
        }
    }
}

// ---- the warnings ----------------------------------------------------------------

TEST(Inference, SaturationIsMeasuredOnTheMethodsScale) {
    const std::string text = nearSaturation();
    std::vector<std::string> seq;
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            if (line.size() == kSaturationSites) seq.push_back(line);
    }
    ASSERT_EQ(seq.size(), 4u);
    for (int method : {20, 10}) {  // Jukes-Cantor, then p over the same 3/4
        SCOPED_TRACE(method);
        auto s = withDistances(text, method);
        ASSERT_TRUE(s);
        ASSERT_TRUE(defineClusters(*s, {"1", "2", "3", "4"}));
        const auto r = fourClusterAnalysis(*s);
        ASSERT_TRUE(r);
        const std::vector<InferenceWarning>& w = r.value().warnings;
        if (method == 10) {
            EXPECT_TRUE(w.empty()) << texts(w);
            continue;
        }
        // The four pairs across, in group-pair order, and nothing else; their
        // index is SE(p) / (3/4 - p) for the Jukes-Cantor distance.
        ASSERT_EQ(w.size(), 4u) << texts(w);
        const int across[4][2] = {{0, 2}, {1, 2}, {0, 3}, {1, 3}};
        for (int i = 0; i < 4; ++i) {
            const InferenceWarning& x = w[static_cast<std::size_t>(i)];
            ASSERT_EQ(x.kind, InferenceWarning::Saturation);
            EXPECT_EQ(x.groups[0], across[i][0]);
            EXPECT_EQ(x.groups[1], across[i][1]);
            const double p = proportion(seq[across[i][0]], seq[across[i][1]]);
            EXPECT_GE(p, 0.70);
            EXPECT_GT(x.value, kSaturationIndexLimit);
            EXPECT_NEAR(x.value, std::sqrt(p * (1 - p) / kSaturationSites) / (0.75 - p), 1e-9);
            EXPECT_EQ(x.limit, kSaturationIndexLimit);
        }
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "Warning: groups g0 and g2 near saturation (index %.3g > %.3g): their distance's variance is "
                      "unreliable",
                      w[0].value, kSaturationIndexLimit);
        EXPECT_EQ(w[0].text, expected);
        // The interior branch and the relative rate test read the same pairs.
        const auto ib = interiorBranchTest(*s, 1);
        ASSERT_TRUE(ib);
        EXPECT_EQ(countOf(ib.value().warnings, InferenceWarning::Saturation), 4u);
        ASSERT_TRUE(defineClusters(*s, {"1", "2", "3"}));
        const auto rr = relativeRateTest(*s);
        ASSERT_TRUE(rr);
        EXPECT_EQ(countOf(rr.value().warnings, InferenceWarning::Saturation), 2u) << texts(rr.value().warnings);
    }
}

TEST(Inference, FewSitesCountTheFewestOfAGroupPairsOtuPairs) {
    // 300 sites, constant ones among them; o4 holds bases at 87 only, so
    // every pair with g3 is compared over 87 sites, and no other pair is
    // short.  g3 has two OTUs: the fewest of a group pair counts.  (Every
    // OTU mutated, many sites twice: sequences that differ only by
    // singletons give additive distances whose covariance matrix is
    // singular.)
    Bases b{7};
    std::string x;
    for (int j = 0; j < 300; ++j) x += b.base();
    std::string gappy = b.mutated(x, 0.25);
    for (std::size_t j = 87; j < gappy.size(); ++j) gappy[j] = 'N';
    std::string text = "few\ndna\n5 300\n";
    const std::string seqs[5] = {b.mutated(x, 0.25), b.mutated(x, 0.25), b.mutated(x, 0.25), b.mutated(x, 0.25),
                                 gappy};
    const char* groups[5] = {"g0", "g1", "g2", "g3", "g3"};
    for (int i = 0; i < 5; ++i) text += "#o" + std::to_string(i) + " {" + groups[i] + "}\n" + seqs[i] + "\n";
    for (int method : {20, 70}) {  // a count method and a table model
        SCOPED_TRACE(method);
        auto s = withDistances(text, method);
        ASSERT_TRUE(s);
        ASSERT_GT(s->constantSiteCount, 0);
        ASSERT_TRUE(defineClusters(*s, {"1", "2", "3", "4"}));
        const auto r = fourClusterAnalysis(*s);
        ASSERT_TRUE(r);
        const std::vector<InferenceWarning>& w = r.value().warnings;
        ASSERT_EQ(w.size(), 3u) << texts(w);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(w[i].kind, InferenceWarning::FewSites);
            EXPECT_EQ(w[i].groups[0], i);
            EXPECT_EQ(w[i].groups[1], 3);
            EXPECT_EQ(w[i].value, 87);
            EXPECT_EQ(w[i].limit, 200);
        }
        EXPECT_EQ(w[0].text,
                  "Warning: groups g0 and g3 compared over 87 sites in one OTU pair (fewer than 200): the normal "
                  "approximation may be poor");
        // Clusters that leave g3 out see none.
        ASSERT_TRUE(defineClusters(*s, {"1", "2", "3"}));
        const auto rr = relativeRateTest(*s);
        ASSERT_TRUE(rr);
        EXPECT_TRUE(rr.value().warnings.empty()) << texts(rr.value().warnings);
    }
}

TEST(Inference, IllConditionedCovarianceMatrices) {
    const std::vector<double> d = {0.1, 0.3, 0.3, 0.3, 0.3, 0.1};
    auto withCorrelation = [](double r) {
        std::vector<std::vector<double>> m = diagonal({1e-3, 2e-3, 1e-3, 3e-3, 1e-3, 1e-3});
        m[5][0] = r * 1e-3;  // AB and CD
        return m;
    };
    const struct {
        std::vector<std::vector<double>> cov;
        bool fires, infinite;
    } cases[] = {
        {withCorrelation(0.5), false, false},
        {withCorrelation(0.99), false, false},  // condition number 199
        {withCorrelation(1 - 1e-9), true, false},
        {withCorrelation(1), true, true},  // AB and CD the same variable
    };
    for (const auto& c : cases) {
        auto s = withDistances(distanceFile(d, c.cov), 0);
        ASSERT_TRUE(s);
        ASSERT_TRUE(defineClusters(*s, {"1", "2", "3", "4"}));
        const auto r = fourClusterAnalysis(*s);
        ASSERT_TRUE(r);
        const std::vector<InferenceWarning>& w = r.value().warnings;
        SCOPED_TRACE(texts(w));
        ASSERT_EQ(countOf(w, InferenceWarning::IllConditioned), c.fires ? 1u : 0u);
        if (!c.fires) continue;
        const InferenceWarning& x = w.back();
        EXPECT_EQ(x.limit, kConditionLimit);
        EXPECT_EQ(x.groups[0], -1);
        if (c.infinite) {
            EXPECT_TRUE(std::isinf(x.value));
            EXPECT_EQ(x.text, "Warning: the covariance matrix of the cluster-pair distances is not positive definite");
        } else {
            EXPECT_NEAR(x.value, (2 - 1e-9) / 1e-9, 1e3);
            char expected[200];
            std::snprintf(expected, sizeof expected,
                          "Warning: the covariance matrix of the cluster-pair distances is nearly singular "
                          "(condition number %.3g > %.3g)",
                          x.value, kConditionLimit);
            EXPECT_EQ(x.text, expected);
        }
        // Distance data name no OTU pairs: no other warning.
        EXPECT_EQ(w.size(), 1u);
    }

    // Sequences that differ only by changes on one side of the tree at a
    // time: every site gives d(AC) + d(BD) = d(AD) + d(BC), so that
    // combination (S2 - S3 but for its factor) has no variance at all.
    Bases b{99};
    std::string x;
    for (int j = 0; j < 400; ++j) x += b.base();
    const std::string y = b.mutated(x, 0.3);
    auto changed = [](std::string s, int at) {
        for (std::size_t j = static_cast<std::size_t>(at); j < s.size(); j += 10) s[j] = s[j] == 'A' ? 'C' : 'A';
        return s;
    };
    auto s = withDistances(fourOtus({changed(x, 1), changed(x, 3), changed(y, 5), changed(y, 7)}), 20);
    ASSERT_TRUE(s);
    ASSERT_TRUE(defineClusters(*s, {"1", "2", "3", "4"}));
    const auto r = fourClusterAnalysis(*s);
    ASSERT_TRUE(r);
    const std::vector<InferenceWarning>& w = r.value().warnings;
    ASSERT_EQ(countOf(w, InferenceWarning::IllConditioned), 1u) << texts(w);
    EXPECT_TRUE(std::isinf(w[0].value)) << texts(w);
}

// The public alignments with the clusters of their groups and the methods
// of their example sessions (and others): no warning in any analysis.
TEST(Inference, NoWarningOnThePublicAlignments) {
    const struct {
        const char* file;
        std::vector<std::string> clusters;
        int method;
        double alpha;
    } cases[] = {
        {"hominoid5_mtdna.txt", {"1", "2", "3", "4+5"}, 30, 0},
        {"hominoid5_mtdna.txt", {"1", "2", "3", "4"}, 20, 0},
        {"hominoid5_mtdna.txt", {"1", "2", "3", "5"}, 70, 0},
        {"woodmouse15_cytb.txt", {"1", "2", "3", "4"}, 20, 0},
        {"woodmouse15_cytb.txt", {"1", "2", "3", "4"}, 50, 0},
        {"laurasiatherian47.txt", {"12", "7", "8", "6"}, 32, 0.5},
        {"laurasiatherian47.txt", {"1+2", "3+4", "5+6+7+8", "9+10+11+12"}, 30, 0},
        {"laurasiatherian47.txt", {"4", "9+10", "11", "12"}, 11, 0},
        {"chloroplast19_protein.txt", {"1", "3+2", "4+5", "6"}, 21, 0.5},
        {"chloroplast19_protein.txt", {"1", "3+2", "4+5", "6"}, 22, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " method " + std::to_string(c.method));
        auto s = withDistances(e2e::readFile(e2e::sourcePath(std::string("examples/") + c.file)), c.method, c.alpha);
        ASSERT_TRUE(s);
        ASSERT_TRUE(defineClusters(*s, c.clusters));
        const auto f = fourClusterAnalysis(*s);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f.value().warnings.empty()) << texts(f.value().warnings);
        for (int tree = 1; tree <= 3; ++tree) {
            const auto ib = interiorBranchTest(*s, tree);
            ASSERT_TRUE(ib);
            EXPECT_TRUE(ib.value().warnings.empty()) << texts(ib.value().warnings);
        }
        ASSERT_TRUE(defineClusters(*s, {c.clusters[0], c.clusters[1], c.clusters[2]}));
        const auto rr = relativeRateTest(*s);
        ASSERT_TRUE(rr);
        EXPECT_TRUE(rr.value().warnings.empty()) << texts(rr.value().warnings);
    }
}

}  // namespace
