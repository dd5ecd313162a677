// The fast distance engine against the reference engine: the same sums, the
// same covariance matrix to rounding, the same failure at the same pair, and
// results that do not depend on the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>

#include "console_fixture.h"
#include "distance/distance_engine.h"
#include "e2e_util.h"
#include "input/text_scanner.h"

namespace {

std::unique_ptr<MFourCluster> read(const std::string& text) {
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
std::string randomAlignment(std::mt19937& rng, bool protein, int groups, int sites, double missing,
                            Shape shape = Shape::Plain, int maxSize = 5) {
    const std::string alphabet = protein ? "ACDEFGHIKLMNPQRSTVWY" : "ACGT";
    const char gap = protein ? '?' : 'N';
    std::uniform_int_distribution<int> letter(0, static_cast<int>(alphabet.size()) - 1);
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
                if (u(rng) < 0.04) c = alphabet[letter(rng)];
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

// The same failure at the same pair, or the same distance sums and each
// covariance within 1e-12 of the largest variance.
void expectAgreement(MFourCluster& s, const std::string& what) {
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
}

struct Method {
    bool protein;
    int code;
    double alpha;
};
const Method kMethods[] = {{false, 10, 0}, {false, 11, 0},   {false, 20, 0}, {false, 21, 0.5}, {false, 30, 0},
                           {false, 31, 0}, {false, 32, 2.0}, {true, 10, 0},  {true, 20, 0},    {true, 21, 0.75}};

void setMethod(MFourCluster& s, const Method& m) {
    s.distanceMethod = static_cast<Int>(m.code);
    s.gammaParameter = m.alpha;
    s.inverseGammaParameter = m.alpha > 0 ? 1 / m.alpha : 0;
}

TEST(FastEngine, AgreesWithTheReferenceOnRandomAlignments) {
    std::mt19937 rng(20261222);
    struct Variant {
        Shape shape;
        double missing;
    };
    const Variant variants[] = {{Shape::Plain, 0.0},         {Shape::Plain, 0.05},     {Shape::Plain, 0.2},
                                {Shape::PartialCover, 0.03}, {Shape::Saturated, 0.02}, {Shape::NoSharedSite, 0.02}};
    for (const Method& m : kMethods)
        for (std::size_t v = 0; v < std::size(variants); ++v) {
            const int groups = 2 + static_cast<int>(v) % 4;
            auto s = read(randomAlignment(rng, m.protein, groups, 200 + 37 * static_cast<int>(v), variants[v].missing,
                                          variants[v].shape));
            ASSERT_TRUE(s);
            setMethod(*s, m);
            std::ostringstream what;
            what << (m.protein ? "protein " : "nucleotide ") << m.code << ", variant " << v << ", "
                 << s->constantSiteCount << " constant sites";
            expectAgreement(*s, what.str());
        }
}

// More group pairs than one band of tiles (160 rows) and more sites than one
// block (1024).
TEST(FastEngine, AgreesAcrossTilesAndBlocks) {
    std::mt19937 rng(7);
    const struct {
        Method method;
        int groups, sites, maxSize;
    } cases[] = {{{false, 32, 0.8}, 20, 300, 2}, {{true, 21, 1.5}, 19, 200, 2}, {{false, 30, 0}, 3, 2500, 3}};
    for (const auto& c : cases) {
        auto s = read(randomAlignment(rng, c.method.protein, c.groups, c.sites, 0.05, Shape::Plain, c.maxSize));
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->pairCount > 160 || s->siteCount > 1024) << "fixture";
        setMethod(*s, c.method);
        expectAgreement(*s, "method " + std::to_string(c.method.code) + ", " + std::to_string(c.groups) + " groups");
    }
}

TEST(FastEngine, FailsAtTheSamePairAsTheReference) {
    const struct {
        const char* text;
        int method;
        DistanceFailure::Kind kind;
    } cases[] = {
        // saturation (Jukes-Cantor, p >= 0.75) at the pair 4,2
        {"sat\ndna\n4 8\n#a{x}\nACGTACGT\n#b{y}\nACGTACGA\n#c{x}\nACGTACGT\n#d{z}\nCATGCATG\n", 20,
         DistanceFailure::Saturated},
        // Kimura: 2P + Q = 1 at the pair 3,2 (GG against AA over constant CC)
        {"kim\ndna\n4 4\n#a{x}\nAACC\n#b{y}\nAACC\n#c{x}\nGGCC\n#d{y}\nAACT\n", 30, DistanceFailure::Saturated},
        // Poisson: p = 1 at the pair 4,1
        {"poi\nprotein\n4 5\n#a{x}\nACDEF\n#b{x}\nACDEY\n#c{y}\nACDEW\n#d{y}\nKLMN?\n", 20, DistanceFailure::Saturated},
        // the pair 3,1 has no comparable site
        {"gap\ndna\n4 4\n#a{x}\nACNN\n#b{y}\nCANN\n#c{z}\nNNAC\n#d{w}\nNNCA\n", 10, DistanceFailure::NoComparableSites},
        {"none\nprotein\n4 4\n#a{x}\nAC??\n#b{y}\n??AC\n#c{z}\nACAC\n#d{w}\nCACA\n", 10,
         DistanceFailure::NoComparableSites},
    };
    for (const auto& c : cases) {
        auto s = read(c.text);
        ASSERT_TRUE(s) << c.text;
        s->distanceMethod = static_cast<Int>(c.method);
        const Result ref = compute(*s, DistanceEngine::Reference);
        const Result fast = compute(*s, DistanceEngine::Fast);
        EXPECT_FALSE(ref.ok) << c.text;
        EXPECT_FALSE(fast.ok) << c.text;
        EXPECT_EQ(ref.failure.kind, c.kind) << c.text;
        EXPECT_EQ(fast.failure.kind, c.kind) << c.text;
        EXPECT_EQ(ref.lastR, fast.lastR) << c.text;
        EXPECT_EQ(ref.lastS, fast.lastS) << c.text;
        EXPECT_EQ(ref.d, fast.d) << c.text << " (the sums of the pairs before the failing one)";
        // The same OTUs, groups, proportion and limit named by both.
        EXPECT_EQ(saturationMessage(ref.failure), saturationMessage(fast.failure)) << c.text;
        EXPECT_EQ(saturationMessage(fast.failure).empty(), c.kind != DistanceFailure::Saturated) << c.text;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ref.failure.otu[i], fast.failure.otu[i]) << c.text;
            EXPECT_EQ(fast.failure.otu[i], std::string(1, static_cast<char>('a' + (i == 0 ? fast.lastR : fast.lastS))))
                << c.text;
            EXPECT_EQ(ref.failure.group[i], fast.failure.group[i]) << c.text;
        }
    }
}

TEST(FastEngine, AgreesOnPublicAlignments) {
    struct Case {
        const char* file;
        int code;
    };
    const Case cases[] = {{"woodmouse15_cytb.txt", 30},
                          {"woodmouse15_cytb.txt", 21},
                          {"hominoid5_mtdna.txt", 32},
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

// Enough OTUs and sites for the program to choose the fast engine, several
// bands of tiles and several blocks of sites.
std::string threadTestAlignment() {
    std::mt19937 rng(99);
    return randomAlignment(rng, false, 20, 2200, 0.05, Shape::PartialCover, 4);
}

TEST(FastEngine, SameBitsForEveryThreadCount) {
    for (const Method& m : {Method{false, 32, 2.0}, Method{true, 21, 0.5}}) {
        std::mt19937 rng(5);
        auto s = read(randomAlignment(rng, m.protein, 20, 2200, 0.05, Shape::Plain, 4));
        ASSERT_TRUE(s);
        setMethod(*s, m);
        DistanceFailure f;
        ASSERT_TRUE(fastDistances(*s, nullptr, f, 1));
        const auto d = s->groupDistance;
        const auto cov = s->pairCovariance;
        for (int threads : {2, 3, 8}) {
            ASSERT_TRUE(fastDistances(*s, nullptr, f, threads));
            EXPECT_EQ(s->groupDistance, d) << threads << " threads";
            EXPECT_EQ(s->pairCovariance, cov) << threads << " threads";
        }
    }
}

// The saved computation of the program, byte for byte, on 1 and 8 threads.
TEST(FastEngine, SavedFileTheSameOnOneAndEightThreads) {
    const std::string data = threadTestAlignment();
    auto s = read(data);
    ASSERT_TRUE(s);
    const double pairs = static_cast<double>(betweenGroupPairs(*s).size());
    ASSERT_GT(pairs * pairs / 2 * (s->siteCount - s->constantSiteCount), 1e8) << "fixture: the fast engine runs";
    std::string saved[2];
    for (int i = 0; i < 2; ++i) {
        e2e::TempDir dir;
        dir.write("big.txt", data);
        setenv("TREVANTA_THREADS", i == 0 ? "1" : "8", 1);
        const e2e::Run r = e2e::run(
            e2e::program(), {}, e2e::keys({"big.txt", "out.log", "W", "8", "2", "1", "2", "D", "S", "saved.txt", "Q"}),
            dir.path(), 60);
        unsetenv("TREVANTA_THREADS");
        ASSERT_EQ(r.exitStatus, 1) << r.stdoutText;
        saved[i] = dir.read("saved.txt");
    }
    EXPECT_GT(saved[0].size(), 1000u);
    EXPECT_EQ(saved[0], saved[1]);
}

TEST(FastEngine, ThreadCountFromTheEnvironment) {
    unsetenv("TREVANTA_THREADS");
    const int cores = distanceThreadCount();
    EXPECT_GE(cores, 1);
    const struct {
        const char* value;
        int threads;
    } cases[] = {{"3", 3}, {"1", 1}, {"0", cores}, {"-2", cores}, {"two", cores}, {"4x", cores}, {"", cores}};
    for (const auto& c : cases) {
        setenv("TREVANTA_THREADS", c.value, 1);
        EXPECT_EQ(distanceThreadCount(), c.threads) << "'" << c.value << "'";
    }
    unsetenv("TREVANTA_THREADS");
}

}  // namespace
