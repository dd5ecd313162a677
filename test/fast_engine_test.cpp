// The fast distance engine against the reference engine: the same sums, the
// same covariance matrix to rounding, and the same failure at the same pair.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "distance/distance_engine.h"
#include "console_fixture.h"
#include "input/text_scanner.h"

namespace {

std::unique_ptr<MFourCluster> read(const std::string& text) {
    auto s = std::make_unique<MFourCluster>();
    if (!s->readDataText(text, e2e::nullSinks())) return nullptr;
    return s;
}

// A random alignment: groups of 1 to 4 OTUs, sequences mutated from an
// ancestor so that distances stay below saturation, with missing characters.
std::string randomAlignment(std::mt19937& rng, bool protein, int groups, int sites, double missing) {
    const std::string alphabet = protein ? "ACDEFGHIKLMNPQRSTVWY" : "ACGT";
    std::uniform_int_distribution<int> letter(0, static_cast<int>(alphabet.size()) - 1);
    std::uniform_int_distribution<int> size(1, 4);
    std::uniform_real_distribution<double> u(0, 1);
    std::string ancestor;
    for (int j = 0; j < sites; ++j) ancestor += alphabet[letter(rng)];
    std::vector<std::pair<std::string, int>> otus;
    for (int g = 0; g < groups; ++g) {
        int n = size(rng);
        std::string groupSeq = ancestor;
        for (char& c : groupSeq)
            if (u(rng) < 0.12) c = alphabet[letter(rng)];
        for (int i = 0; i < n; ++i) {
            std::string seq = groupSeq;
            for (char& c : seq) {
                if (u(rng) < 0.05) c = alphabet[letter(rng)];
                if (u(rng) < missing) c = protein ? (u(rng) < 0.5 ? 'X' : '-') : (u(rng) < 0.5 ? 'N' : '-');
            }
            otus.emplace_back(seq, g);
        }
    }
    while (otus.size() < 4) otus.emplace_back(ancestor, 0);
    std::ostringstream t;
    t << "random\n" << (protein ? "protein" : "dna") << "\n" << otus.size() << " " << sites << "\n";
    for (std::size_t i = 0; i < otus.size(); ++i) t << "#o" << i << " {g" << otus[i].second << "}\n" << otus[i].first << "\n";
    return t.str();
}

struct Result {
    bool ok;
    DistanceFailure failure;
    std::vector<double> d;
    std::vector<std::vector<double>> cov;
    int lastR = -1, lastS = -1;
};

Result compute(MFourCluster& s, DistanceEngine engine) {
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
    return r;
}

void expectAgreement(MFourCluster& s, const std::string& what) {
    Result ref = compute(s, DistanceEngine::Reference);
    Result fast = compute(s, DistanceEngine::Fast);
    ASSERT_EQ(ref.ok, fast.ok) << what;
    EXPECT_EQ(ref.lastR, fast.lastR) << what;
    EXPECT_EQ(ref.lastS, fast.lastS) << what;
    if (!ref.ok) {
        EXPECT_EQ(ref.failure.kind, fast.failure.kind) << what;
        return;
    }
    double scale = 0;
    for (const auto& row : ref.cov)
        for (double v : row) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < ref.d.size(); ++k) {
        EXPECT_EQ(ref.d[k], fast.d[k]) << what << " distance sum " << k;
        for (std::size_t m = 0; m <= k; ++m)
            EXPECT_NEAR(ref.cov[k][m], fast.cov[k][m], 1e-12 * scale) << what << " covariance " << k << "," << m;
    }
}

TEST(FastEngine, AgreesWithTheReferenceOnRandomAlignments) {
    std::mt19937 rng(20261222);
    struct Method {
        bool protein;
        int code;
        double alpha;
    };
    const Method methods[] = {{false, 10, 0}, {false, 11, 0}, {false, 20, 0}, {false, 21, 0.5}, {false, 30, 0},
                              {false, 31, 0}, {false, 32, 2.0}, {true, 10, 0},  {true, 20, 0},  {true, 21, 0.75}};
    for (const Method& m : methods)
        for (int rep = 0; rep < 4; ++rep) {
            const int groups = 2 + rep;
            const double missing = rep == 0 ? 0.0 : 0.04 * rep;
            auto s = read(randomAlignment(rng, m.protein, groups, 300 + 97 * rep, missing));
            ASSERT_TRUE(s);
            s->distanceMethod = static_cast<Int>(m.code);
            s->gammaParameter = m.alpha;
            s->inverseGammaParameter = m.alpha > 0 ? 1 / m.alpha : 0;
            std::ostringstream what;
            what << (m.protein ? "protein " : "nucleotide ") << m.code << " groups " << groups << " missing " << missing;
            expectAgreement(*s, what.str());
        }
}

TEST(FastEngine, FailsAtTheSamePairAsTheReference) {
    const char* cases[] = {
        // saturation (Jukes-Cantor, p >= 0.75) at the pair 4,2
        "sat\ndna\n4 8\n#a{x}\nACGTACGT\n#b{y}\nACGTACGA\n#c{x}\nACGTACGT\n#d{z}\nCATGCATG\n",
        // two OTU pairs without a common comparable site, no constant site
        "gap\ndna\n4 4\n#a{x}\nACNN\n#b{y}\nCANN\n#c{z}\nNNAC\n#d{w}\nNNCA\n",
        // a pair without any comparable site
        "none\nprotein\n4 4\n#a{x}\nAC??\n#b{y}\n??AC\n#c{z}\nACAC\n#d{w}\nCACA\n",
    };
    const int methods[] = {20, 10, 10};
    for (int i = 0; i < 3; ++i) {
        auto s = read(cases[i]);
        ASSERT_TRUE(s) << i;
        s->distanceMethod = static_cast<Int>(methods[i]);
        Result ref = compute(*s, DistanceEngine::Reference);
        Result fast = compute(*s, DistanceEngine::Fast);
        EXPECT_FALSE(ref.ok) << i;
        EXPECT_FALSE(fast.ok) << i;
        EXPECT_EQ(ref.failure.kind, fast.failure.kind) << i;
        EXPECT_EQ(ref.lastR, fast.lastR) << i;
        EXPECT_EQ(ref.lastS, fast.lastS) << i;
    }
}

TEST(FastEngine, AgreesOnPublicAlignments) {
    struct Case {
        const char* file;
        int code;
    };
    const Case cases[] = {{"woodmouse15_cytb.txt", 30}, {"woodmouse15_cytb.txt", 21}, {"hominoid5_mtdna.txt", 32},
                          {"chloroplast19_protein.txt", 20}};
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(loadTextFile(std::string(TREV_SOURCE_DIR) + "/test/data/real/" + c.file, text));
        auto s = read(text);
        ASSERT_TRUE(s);
        s->distanceMethod = static_cast<Int>(c.code);
        s->gammaParameter = 0.5;
        s->inverseGammaParameter = 2;
        expectAgreement(*s, std::string(c.file) + " " + std::to_string(c.code));
    }
}

}  // namespace
