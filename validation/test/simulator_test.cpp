// The simulator: its generator and samplers, the substitution models
// against their expected proportions, missing data, determinism, and files
// that the program's reader accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "e2e_util.h"
#include "simulator.h"
#include "state/MFourCluster.h"

using namespace trev::validation;

TEST(SimulatorRandom, XoshiroStreamMatchesTheAlgorithm) {
    // xoshiro256** after splitmix64 seeding, worked out independently.
    Rng rng(12345);
    EXPECT_EQ(rng.next(), 0xbe6a36374160d49bULL);
    EXPECT_EQ(rng.next(), 0x214aaa0637a688c6ULL);
    EXPECT_EQ(rng.next(), 0xf69d16de9954d388ULL);
}

TEST(SimulatorRandom, OwnExpAndLogAgreeWithTheLibrary) {
    for (double x : {-700.0, -30.5, -1.0, -1e-9, 0.0, 1e-12, 0.3465, 0.5, 1.0, 2.7, 88.0, 700.0}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(detExp(x) / std::exp(x), 1.0, 1e-15);
    }
    for (double x : {1e-300, 1e-20, 0.001, 0.5, 0.70710678, 0.99999, 1.0, 1.00001, 1.41421, 2.0, 10.0, 1e300}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(detLog(x), std::log(x), 1e-15 * std::max(1.0, std::fabs(std::log(x))));
    }
    EXPECT_EQ(detExp(-800), 0.0);
    EXPECT_TRUE(std::isinf(detExp(800)));
    EXPECT_TRUE(std::isnan(detLog(-1)));
}

TEST(SimulatorRandom, SamplersHaveTheirMoments) {
    // Mean and variance over 200000 draws, within about four standard errors.
    constexpr int n = 200000;
    struct Case {
        double shape;  // 0: the standard normal
        double mean, var;
    };
    for (const Case c : {Case{0, 0, 1}, Case{0.3, 0.3, 0.3}, Case{0.5, 0.5, 0.5}, Case{1, 1, 1}, Case{5, 5, 5}}) {
        SCOPED_TRACE(c.shape);
        Rng rng(99);
        double s = 0, ss = 0;
        for (int i = 0; i < n; ++i) {
            const double x = c.shape > 0 ? rng.gamma(c.shape) : rng.normal();
            s += x;
            ss += x * x;
        }
        const double mean = s / n, var = ss / n - mean * mean;
        EXPECT_NEAR(mean, c.mean, 4 * std::sqrt(c.var / n));
        EXPECT_NEAR(var / c.var, 1.0, c.shape > 0 && c.shape < 1 ? 0.06 : 0.025);
    }
    Rng rng(5);
    int counts[3] = {};
    for (int i = 0; i < 30000; ++i) ++counts[rng.below(3)];
    for (int k : counts) EXPECT_NEAR(k, 10000, 400);
}

namespace {

// Proportions between OTU x and OTU y: differences, transitions, transversions.
struct Props {
    double p = 0, P = 0, Q = 0;
};
Props compare(const std::string& x, const std::string& y) {
    Props r;
    auto purine = [](char c) { return c == 'A' || c == 'G'; };
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (x[j] == y[j]) continue;
        r.p += 1;
        (purine(x[j]) == purine(y[j]) ? r.P : r.Q) += 1;
    }
    r.p /= x.size(), r.P /= x.size(), r.Q /= x.size();
    return r;
}

}  // namespace

TEST(SimulatorModels, ProportionsMatchTheModels) {
    // One OTU per cluster: A1 and B1 are (stem + within) x 2 apart, A1 and C1
    // add the interior branch; A evolves at the rate factor.
    struct Case {
        const char* what;
        Model model;
        double gamma, rateA;
    };
    for (const Case c : {Case{"JC", Model::JukesCantor, 0, 1}, Case{"JC gamma", Model::JukesCantor, 0.5, 1},
                         Case{"JC, A faster", Model::JukesCantor, 0, 2}, Case{"K2P", Model::Kimura2P, 0, 1},
                         Case{"K2P gamma", Model::Kimura2P, 0.7, 1}, Case{"Poisson", Model::Poisson, 0, 1},
                         Case{"Poisson gamma", Model::Poisson, 1, 1}}) {
        SCOPED_TRACE(c.what);
        SimSetup s;
        s.model = c.model;
        s.sites = 32000;
        s.clusterSize = {1, 1, 1, 1};
        s.within = 0.05;
        s.stem = {0.1, 0.15, 0.2, 0.05};
        s.interior = 0.1;
        s.rateFactor = {c.rateA, 1, 1, 1};
        s.tsTvRatio = 4;
        s.gammaShape = c.gamma;
        const Alignment a = simulate(s, 2024);
        ASSERT_EQ(a.row.size(), 4u);
        const double tAB = (0.15 * c.rateA) + 0.2, tAC = 0.15 * c.rateA + 0.1 + 0.25;
        for (const auto& pair : {std::pair{1, tAB}, std::pair{2, tAC}}) {
            const int other = pair.first;
            const double t = pair.second;  // a plain variable: clang 14 cannot capture a structured binding
            const Props got = compare(a.row[0], a.row[other]);
            // e^{-c t} averaged over gamma rates of mean 1.
            auto decay = [&](double k) {
                return c.gamma > 0 ? std::pow(1 + k * t / c.gamma, -c.gamma) : std::exp(-k * t);
            };
            const double se = std::sqrt(0.25 / s.sites) * 4;
            if (c.model == Model::JukesCantor) {
                EXPECT_NEAR(got.p, 0.75 * (1 - decay(4.0 / 3)), se);
            } else if (c.model == Model::Poisson) {
                EXPECT_NEAR(got.p, 0.95 * (1 - decay(20.0 / 19)), se);
            } else {
                const double R = s.tsTvRatio, beta = 1 / (2 * (R + 1)), alpha = R / (R + 1);
                EXPECT_NEAR(got.Q, 0.5 - 0.5 * decay(4 * beta), se);
                EXPECT_NEAR(got.P, 0.25 + 0.25 * decay(4 * beta) - 0.5 * decay(2 * (alpha + beta)), se);
            }
        }
    }
}

namespace {

// Tamura-Nei proportions of a pair: purine transitions P1, pyrimidine
// transitions P2, transversions Q; and the base composition of one row.
struct TnProps {
    double P1 = 0, P2 = 0, Q = 0;
};
TnProps compareTn(const std::string& x, const std::string& y) {
    TnProps r;
    auto purine = [](char c) { return c == 'A' || c == 'G'; };
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (x[j] == y[j]) continue;
        if (purine(x[j]) != purine(y[j]))
            r.Q += 1;
        else
            (purine(x[j]) ? r.P1 : r.P2) += 1;
    }
    const double n = static_cast<double>(x.size());
    r.P1 /= n, r.P2 /= n, r.Q /= n;
    return r;
}

BaseFrequencies composition(const std::string& row) {
    BaseFrequencies f{};
    for (char c : row) f[std::string_view("ACGT").find(c)] += 1;
    for (double& v : f) v /= static_cast<double>(row.size());
    return f;
}

// The three decays of the Tamura-Nei model between two sequences t apart,
// from their proportions (Tamura and Nei 1993), as the exponents
//   purine transitions:     (piR aR + piY b) t
//   pyrimidine transitions: (piY aY + piR b) t
//   transversions:          b t
// with the gamma form a (x^(-1/a) - 1) in place of -ln x when alpha > 0;
// written from the model's rates, independently of the simulator's
// transition matrices.
std::array<double, 3> tamuraNeiExponents(const TnProps& p, const BaseFrequencies& pi, double alpha) {
    const double piR = pi[0] + pi[2], piY = pi[1] + pi[3];
    auto g = [alpha](double x) { return alpha > 0 ? alpha * (std::pow(x, -1 / alpha) - 1) : -std::log(x); };
    const double hR = 2 * pi[0] * pi[2] / piR, hY = 2 * pi[1] * pi[3] / piY;
    return {g(1 - p.P1 / hR - p.Q / (2 * piR)), g(1 - p.P2 / hY - p.Q / (2 * piY)), g(1 - p.Q / (2 * piR * piY))};
}

}  // namespace

TEST(SimulatorModels, TamuraNeiKeepsItsCompositionAndItsDistanceRecoversTheTree) {
    // Skewed composition, purine transitions four times as fast as
    // pyrimidine ones (swapping the two rates, or losing the normalisation
    // of the lengths, moves the recovered distances far outside the noise).
    struct Case {
        const char* what;
        BaseFrequencies pi;
        double kR, kY, gamma;
    };
    for (const Case c : {Case{"T92, GC 0.7", gcFrequencies(0.7), 3, 3, 0},
                         Case{"TN93", {0.35, 0.15, 0.2, 0.3}, 8, 2, 0},
                         Case{"TN93 gamma", {0.35, 0.15, 0.2, 0.3}, 8, 2, 0.5},
                         Case{"F84", {0.1, 0.4, 0.3, 0.2}, f84Kappas(2, {0.1, 0.4, 0.3, 0.2})[0],
                              f84Kappas(2, {0.1, 0.4, 0.3, 0.2})[1], 0}}) {
        SCOPED_TRACE(c.what);
        SimSetup s;
        s.model = Model::TamuraNei;
        s.sites = 32000;
        s.clusterSize = {1, 1, 1, 1};
        s.within = 0.05;
        s.stem = {0.1, 0.15, 0.2, 0.05};
        s.interior = 0.1;
        s.baseFrequencies = c.pi;
        s.purineKappa = c.kR;
        s.pyrimidineKappa = c.kY;
        s.gammaShape = c.gamma;
        const Alignment a = simulate(s, 2025);
        ASSERT_EQ(a.row.size(), 4u);
        for (const std::string& r : a.row) {
            const BaseFrequencies f = composition(r);
            for (int b = 0; b < 4; ++b) EXPECT_NEAR(f[b], c.pi[b], 4 * std::sqrt(0.25 / s.sites));
        }
        // The rates per unit length: each transversion b pi_j, purine and
        // pyrimidine transitions kR b pi_j and kY b pi_j, one substitution
        // per unit length at equilibrium.
        const double piR = c.pi[0] + c.pi[2], piY = 1 - piR;
        const double b = 1 / (2 * (c.pi[0] * c.pi[2] * c.kR + c.pi[1] * c.pi[3] * c.kY + piR * piY));
        const std::array<double, 3> rate{piR * c.kR * b + piY * b, piY * c.kY * b + piR * b, b};
        // A1 to B1, C1 and D1.
        for (const auto& pair : {std::pair{1, 0.35}, std::pair{2, 0.5}, std::pair{3, 0.35}}) {
            const int other = pair.first;
            const double t = pair.second;
            const std::array<double, 3> e = tamuraNeiExponents(compareTn(a.row[0], a.row[other]), c.pi, c.gamma);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(e[k] / (rate[k] * t), 1.0, c.gamma > 0 ? 0.15 : 0.08) << other << " decay " << k;
        }
    }
}

TEST(SimulatorModels, ALineageWithItsOwnCompositionReachesIt) {
    // Cluster A's branches evolve towards GC 0.8 along a long stem, C's
    // towards GC 0.2 along a short one; B and D keep the common GC 0.5.
    SimSetup s;
    s.model = Model::TamuraNei;
    s.sites = 20000;
    s.clusterSize = {2, 1, 2, 1};
    s.within = 0.02;
    s.stem = {3.0, 0.1, 0.3, 0.1};
    s.baseFrequencies = gcFrequencies(0.5);
    s.clusterFrequencies[0] = gcFrequencies(0.8);
    s.clusterFrequencies[2] = gcFrequencies(0.2);
    const Alignment a = simulate(s, 11);
    auto gc = [](const std::string& r) {
        const BaseFrequencies f = composition(r);
        return f[1] + f[2];
    };
    const double tol = 4 * std::sqrt(0.25 / s.sites);
    ASSERT_EQ(a.name[0], "A1");
    EXPECT_NEAR(gc(a.row[0]), 0.8, tol);  // within 0.01 of equilibrium after 3 substitutions per site
    EXPECT_NEAR(gc(a.row[1]), 0.8, tol);
    EXPECT_NEAR(gc(a.row[2]), 0.5, tol);  // B1
    // C: 0.3 substitutions per site from 0.5 towards 0.2, part of the way.
    EXPECT_LT(gc(a.row[3]), 0.5 - 5 * tol);
    EXPECT_GT(gc(a.row[3]), 0.2 + 5 * tol);
    EXPECT_NEAR(gc(a.row[5]), 0.5, tol);  // D1
    // A = T and C = G within each lineage, as Tamura's composition has it.
    const BaseFrequencies f = composition(a.row[0]);
    EXPECT_NEAR(f[0], f[3], 2 * tol);
    EXPECT_NEAR(f[1], f[2], 2 * tol);
}

TEST(SimulatorModels, ScatteredMissingCodesAndGapBlocks) {
    SimSetup s;
    s.sites = 2000;
    s.clusterSize = {2, 2, 2, 2};
    s.missingRate = 0.1;
    s.gapSequenceFraction = 0.5;
    s.gapBlockLength = 300;
    const Alignment a = simulate(s, 3);
    int gapped = 0;
    double missing = 0;
    for (const std::string& r : a.row) {
        const auto first = r.find('-'), last = r.rfind('-');
        if (first != std::string::npos) {
            ++gapped;
            EXPECT_EQ(last - first + 1, 300u);
            EXPECT_EQ(r.substr(first, 300), std::string(300, '-'));
        }
        for (char ch : r) missing += ch == '?';
    }
    EXPECT_EQ(gapped, 4);
    // Missing codes fall outside the gap blocks: about 10% of the other cells.
    EXPECT_NEAR(missing / (8 * 2000 - 4 * 300), 0.1, 0.01);
}

TEST(SimulatorOutput, SameSeedSameFileAndTheReaderAcceptsIt) {
    SimSetup s;
    s.model = Model::Kimura2P;
    s.sites = 130;
    s.clusterSize = {3, 1, 2, 4};
    s.groupsPerCluster = 2;
    s.gammaShape = 0.5;
    s.missingRate = 0.05;
    const std::string text = sequenceFileText(simulate(s, 77), "sim");
    EXPECT_EQ(text, sequenceFileText(simulate(s, 77), "sim"));
    EXPECT_NE(text, sequenceFileText(simulate(s, 78), "sim"));
    // A fixed fingerprint of this file: the generator, samplers and elementary
    // functions give the same bits on every platform.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    EXPECT_EQ(h, 0x73f15d248d7b54c6ULL) << std::hex << h;
    // And one of the Tamura-Nei sites, with a lineage of its own composition
    // and gamma rates.
    SimSetup tn = s;
    tn.model = Model::TamuraNei;
    tn.baseFrequencies = {0.3, 0.2, 0.15, 0.35};
    tn.purineKappa = 5;
    tn.clusterFrequencies[2] = gcFrequencies(0.75);
    std::uint64_t htn = 1469598103934665603ULL;
    for (unsigned char c : sequenceFileText(simulate(tn, 77), "sim")) htn = (htn ^ c) * 1099511628211ULL;
    EXPECT_EQ(htn, 0xf3078d17c2223296ULL) << std::hex << htn;

    MFourCluster st;
    std::ostream silent(nullptr);
    ASSERT_TRUE(st.readSequenceText(text, ReaderSinks{silent, silent, silent}));
    EXPECT_EQ(st.otuCount, 10);
    EXPECT_EQ(st.siteCount, 130);
    EXPECT_EQ(st.dataType, 0);
    // a1 a2 b1 c1 c2 d1 d2: cluster B has one OTU, so one group.
    ASSERT_EQ(st.groupCount, 7);
    EXPECT_EQ(st.groupName[0], "a1");
    EXPECT_EQ(st.groupSize[0], 2);
    EXPECT_EQ(st.groupName[2], "b1");
    EXPECT_EQ(st.groupSize[2], 1);

    s.model = Model::Poisson;
    MFourCluster prot;
    ASSERT_TRUE(prot.readSequenceText(sequenceFileText(simulate(s, 77), "p"), ReaderSinks{silent, silent, silent}));
    EXPECT_EQ(prot.dataType, 1);
    EXPECT_EQ(prot.otuCount, 10);
}

TEST(SimulatorProgram, WritesTheFileOnceAndRefusesBadOptions) {
    e2e::TempDir dir;
    const std::string sim = e2e::program("trev_simulate");
    const e2e::Run ok = e2e::run(sim, {"--out", "a.txt", "--sites", "50", "--seed", "3"}, "", dir.path());
    ASSERT_EQ(ok.exitStatus, 0) << ok.stdoutText;
    SimSetup s;
    s.sites = 50;
    const std::string expected = sequenceFileText(simulate(s, 3), "Simulated alignment");
    EXPECT_EQ(dir.read("a.txt"), expected);

    const e2e::Run again = e2e::run(sim, {"--out", "a.txt", "--seed", "4"}, "", dir.path());
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_TRUE(e2e::contains(again.stdoutText, "not overwritten"));
    EXPECT_EQ(dir.read("a.txt"), expected);

    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--out", "b.txt", "--sites", "1e12"},
                                                {"--out", "b.txt", "--sizes", "1,2"},
                                                {"--out", "b.txt", "--missing", "1.5"},
                                                {"--out", "b.txt", "--model", "gtr"},
                                                {"--out", "b.txt", "--model", "tn93", "--freqs", "0.5,0.5,0,0"},
                                                {"--out", "b.txt", "--model", "tn93", "--freqs", "0.3,0.3,0.3,0.3"},
                                                {"--out", "b.txt", "--model", "tn93", "--cluster-gc", "0,1,0,0"},
                                                {"--sites", "10"}}) {
        SCOPED_TRACE(bad[bad.size() - 1]);
        EXPECT_EQ(e2e::run(sim, bad, "", dir.path()).exitStatus, 2);
        EXPECT_FALSE(dir.exists("b.txt"));
    }
}
