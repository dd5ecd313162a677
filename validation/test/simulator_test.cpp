// The simulator: its generator and samplers, the substitution models
// against their expected proportions, missing data, determinism, and files
// that the program's reader accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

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
                                                {"--sites", "10"}}) {
        SCOPED_TRACE(bad[bad.size() - 1]);
        EXPECT_EQ(e2e::run(sim, bad, "", dir.path()).exitStatus, 2);
        EXPECT_FALSE(dir.exists("b.txt"));
    }
}
