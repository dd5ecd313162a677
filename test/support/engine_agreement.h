// The fast distance engine against the reference engine, for the engine's
// tests at either integer width: random alignments of a chosen shape, both
// engines run on one state, and their agreement checked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "distance/distance_engine.h"
#include "console_fixture.h"

namespace engine_agreement {

inline std::unique_ptr<MFourCluster> read(const std::string& text) {
    auto s = std::make_unique<MFourCluster>();
    if (!s->readDataText(text, e2e::nullSinks())) return nullptr;
    return s;
}

// What a random alignment holds besides sequences mutated from an ancestor.
enum class Shape {
    Plain,         // scattered missing codes only
    PartialCover,  // each OTU lacks one of three segments
    Saturated,     // one OTU far from all others
    NoSharedSite,  // two OTUs of different groups without a common base
};

// Groups of 1 to maxSize OTUs; distances stay below saturation unless the
// shape asks otherwise.  With no missing codes some sites stay constant.
// The letters are drawn with the given weights (A, C, G, T for nucleotides;
// equal when empty).
inline std::string randomAlignment(std::mt19937& rng, bool protein, int groups, int sites, double missing,
                            Shape shape = Shape::Plain, int maxSize = 5, double otuChange = 0.04,
                            const std::vector<double>& composition = {}) {
    const std::string alphabet = protein ? "ACDEFGHIKLMNPQRSTVWY" : "ACGT";
    const char gap = protein ? '?' : 'N';
    std::uniform_int_distribution<int> uniform(0, static_cast<int>(alphabet.size()) - 1);
    std::discrete_distribution<int> weighted(composition.begin(), composition.end());
    auto letter = [&](std::mt19937& g) { return composition.empty() ? uniform(g) : weighted(g); };
    std::uniform_int_distribution<int> size(1, maxSize);
    std::uniform_real_distribution<double> u(0, 1);
    std::string ancestor;
    for (int j = 0; j < sites; ++j) ancestor += alphabet[letter(rng)];
    std::vector<std::pair<std::string, int>> otus;
    for (int g = 0; g < groups; ++g) {
        const int n = size(rng);
        std::string groupSeq = ancestor;
        for (char& c : groupSeq)
            if (u(rng) < 0.08) c = alphabet[letter(rng)];
        for (int i = 0; i < n; ++i) {
            std::string seq = groupSeq;
            for (char& c : seq) {
                if (u(rng) < otuChange) c = alphabet[letter(rng)];
                if (u(rng) < missing) c = protein ? (u(rng) < 0.5 ? 'X' : '-') : (u(rng) < 0.5 ? 'N' : '-');
            }
            otus.emplace_back(seq, g);
        }
    }
    while (otus.size() < 4) otus.emplace_back(ancestor, static_cast<int>(otus.size()) % groups);
    const int n = static_cast<int>(otus.size());
    switch (shape) {
        case Shape::Plain: break;
        case Shape::PartialCover:
            for (int k = 0; k < n; ++k) {
                const int lacks = k % 3, from = sites * lacks / 3, to = sites * (lacks + 1) / 3;
                for (int j = from; j < to; ++j) otus[k].first[j] = gap;
            }
            break;
        case Shape::Saturated:
            for (char& c : otus[n / 2].first) c = alphabet[letter(rng)];
            break;
        case Shape::NoSharedSite: {
            // The last OTU covers only the first half, one of another group
            // only the second.
            int other = 0;
            while (otus[other].second == otus[n - 1].second) ++other;
            for (int j = 0; j < sites; ++j) (j < sites / 2 ? otus[other] : otus[n - 1]).first[j] = gap;
            break;
        }
    }
    std::ostringstream t;
    t << "random\n" << (protein ? "protein" : "dna") << "\n" << n << " " << sites << "\n";
    for (int i = 0; i < n; ++i) t << "#o" << i << " {g" << otus[i].second << "}\n" << otus[i].first << "\n";
    return t.str();
}

struct Result {
    bool ok;
    DistanceFailure failure;
    std::vector<double> d;
    std::vector<std::vector<double>> cov;
    std::vector<std::int32_t> fewestSites;
    std::vector<double> largestVariance;
    int lastR = -1, lastS = -1;
};

inline Result compute(MFourCluster& s, DistanceEngine engine) {
    Result r;
    r.ok = computeDistanceSums(
        s, engine,
        [&](int a, int b) {
            r.lastR = a;
            r.lastS = b;
        },
        r.failure);
    r.d = s.groupDistance;
    r.cov = s.pairCovariance;
    r.fewestSites = s.groupPairFewestSites;
    r.largestVariance = s.groupPairLargestVariance;
    return r;
}

// The same failure at the same pair, or the same distance sums, each
// covariance within 1e-12 of the largest variance, and the same extremes of
// every group pair (both take them from the same per-pair estimates).
inline void expectAgreement(MFourCluster& s, const std::string& what) {
    Result ref = compute(s, DistanceEngine::Reference);
    Result fast = compute(s, DistanceEngine::Fast);
    ASSERT_EQ(ref.ok, fast.ok) << what;
    EXPECT_EQ(ref.lastR, fast.lastR) << what;
    EXPECT_EQ(ref.lastS, fast.lastS) << what;
    if (!ref.ok) {
        EXPECT_EQ(ref.failure.kind, fast.failure.kind) << what;
        EXPECT_EQ(ref.failure.r, fast.failure.r) << what;
        EXPECT_EQ(ref.failure.s, fast.failure.s) << what;
        return;
    }
    double scale = 0;
    for (std::size_t k = 0; k < ref.cov.size(); ++k) scale = std::max(scale, std::fabs(ref.cov[k][k]));
    for (std::size_t k = 0; k < ref.d.size(); ++k) {
        // Both sum the same per-pair estimates in the same order.
        EXPECT_EQ(ref.d[k], fast.d[k]) << what << " distance sum " << k;
        for (std::size_t m = 0; m <= k; ++m)
            EXPECT_NEAR(ref.cov[k][m], fast.cov[k][m], 1e-12 * scale) << what << " covariance " << k << "," << m;
    }
    ASSERT_EQ(ref.fewestSites.size(), ref.d.size()) << what;
    ASSERT_EQ(ref.largestVariance.size(), ref.d.size()) << what;
    EXPECT_EQ(ref.fewestSites, fast.fewestSites) << what;
    EXPECT_EQ(ref.largestVariance, fast.largestVariance) << what;
    for (std::size_t k = 0; k < ref.d.size(); ++k) {
        EXPECT_GT(ref.fewestSites[k], 0) << what << " group pair " << k;
        EXPECT_LE(ref.fewestSites[k], s.siteCount) << what << " group pair " << k;
    }
}

struct Method {
    bool protein;
    int code;
    double alpha;
};
inline const Method kTestMethods[] = {{false, 10, 0}, {false, 11, 0}, {false, 20, 0}, {false, 21, 0.5},
                                     {false, 30, 0}, {false, 31, 0}, {false, 32, 2.0}, {true, 10, 0},
                                     {true, 20, 0},  {true, 21, 0.75}, {true, 22, 0}};

inline void setMethod(MFourCluster& s, const Method& m) {
    s.distanceMethod = static_cast<Int>(m.code);
    s.gammaParameter = m.alpha;
    s.inverseGammaParameter = m.alpha > 0 ? 1 / m.alpha : 0;
}

// The models of the whole pair table: Tamura, Tamura-Nei without and with
// gamma rates, F84 and LogDet.
inline const Method kTableMethods[] = {{false, 40, 0}, {false, 50, 0}, {false, 51, 0.5}, {false, 60, 0}, {false, 70, 0}};

// A composition far from equal, the purines and the pyrimidines unequal
// among themselves (A, C, G, T).
inline const std::vector<double> kSkewedComposition = {0.4, 0.15, 0.3, 0.15};

}  // namespace engine_agreement
