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
#include "engine_agreement.h"
#include "input/text_scanner.h"

namespace {

using namespace engine_agreement;

TEST(FastEngine, AgreesWithTheReferenceOnRandomAlignments) {
    std::mt19937 rng(20261222);
    struct Variant {
        Shape shape;
        double missing;
    };
    const Variant variants[] = {{Shape::Plain, 0.0},         {Shape::Plain, 0.05},     {Shape::Plain, 0.2},
                                {Shape::PartialCover, 0.03}, {Shape::Saturated, 0.02}, {Shape::NoSharedSite, 0.02}};
    for (const Method& m : kTestMethods)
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

// The models of the whole pair table under an unequal composition, with the
// pair's own base frequencies and with those of all sequences.
TEST(FastEngine, TableModelsAgreeWithTheReference) {
    std::mt19937 rng(20261225);
    struct Variant {
        Shape shape;
        double missing;
        int maxSize;
    };
    const Variant variants[] = {{Shape::Plain, 0.0, 5},        {Shape::Plain, 0.05, 3}, {Shape::Plain, 0.2, 4},
                                {Shape::PartialCover, 0.03, 5}, {Shape::Plain, 0.1, 1},  {Shape::NoSharedSite, 0.02, 3}};
    for (const Method& m : kTableMethods)
        for (const auto mode : {MFourCluster::BaseFrequencyMode::Pair, MFourCluster::BaseFrequencyMode::All})
            for (std::size_t v = 0; v < std::size(variants); ++v) {
                const int groups = 2 + static_cast<int>(v) % 4;
                auto s = read(randomAlignment(rng, false, groups + (variants[v].maxSize == 1 ? 4 : 0),
                                              150 + 41 * static_cast<int>(v), variants[v].missing, variants[v].shape,
                                              variants[v].maxSize, 0.04, kSkewedComposition));
                ASSERT_TRUE(s);
                setMethod(*s, m);
                s->baseFrequencyMode = mode;
                std::ostringstream what;
                what << "nucleotide " << m.code << (mode == MFourCluster::BaseFrequencyMode::All ? ", all" : ", pair")
                     << " frequencies, variant " << v << ", " << s->constantSiteCount << " constant sites";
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

// Groups whose OTUs differ at many sites from their group's majority, in
// gaps and in bases or residues alike: most of each site's aggregates come
// from the pairs of deviating OTUs.  Groups of one OTU never deviate.
TEST(FastEngine, AgreesWhereManyOtusDeviate) {
    std::mt19937 rng(424242);
    const struct {
        Method method;
        int groups, maxSize, sites;
        double missing, otuChange;
    } cases[] = {
        {{false, 32, 0.8}, 4, 14, 200, 0.15, 0.3},  // Kimura with gamma
        {{false, 20, 0}, 4, 12, 221, 0.35, 0.1},    // mostly gaps
        {{false, 11, 0}, 3, 16, 157, 0.1, 0.35},    // transversions only
        {{true, 21, 0.75}, 4, 12, 150, 0.1, 0.3},   // proteins with gamma
        {{true, 10, 0}, 3, 14, 120, 0.25, 0.2},
        {{false, 31, 0}, 14, 1, 300, 0.1, 0.2},     // every group one OTU
        {{false, 51, 0.5}, 4, 12, 180, 0.15, 0.2},  // the table models: Tamura-Nei with gamma
        {{false, 70, 0}, 3, 14, 160, 0.3, 0.15},    // and LogDet
    };
    for (const auto& c : cases) {
        auto s = read(randomAlignment(rng, c.method.protein, c.groups, c.sites, c.missing, Shape::Plain, c.maxSize,
                                      c.otuChange));
        ASSERT_TRUE(s);
        setMethod(*s, c.method);
        expectAgreement(*s, std::string(c.method.protein ? "protein " : "nucleotide ") +
                                std::to_string(c.method.code) + ", groups of up to " + std::to_string(c.maxSize));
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
    const struct {
        Method method;
        int groups, maxSize;
        double otuChange;
    } cases[] = {{{false, 32, 2.0}, 20, 4, 0.04}, {{true, 21, 0.5}, 20, 4, 0.04}, {{false, 30, 0}, 6, 40, 0.25},
                 {{false, 50, 0}, 20, 4, 0.04},  {{false, 70, 0}, 6, 40, 0.1}};
    for (const auto& c : cases) {
        const Method& m = c.method;
        std::mt19937 rng(5);
        auto s = read(randomAlignment(rng, m.protein, c.groups, 2200, 0.05, Shape::Plain, c.maxSize, c.otuChange));
        ASSERT_TRUE(s);
        setMethod(*s, m);
        DistanceFailure f;
        ASSERT_TRUE(fastDistances(*s, nullptr, f, 1));
        const auto d = s->groupDistance;
        const auto cov = s->pairCovariance;
        const auto fewest = s->groupPairFewestSites;
        const auto largest = s->groupPairLargestVariance;
        for (int threads : {2, 3, 8}) {
            ASSERT_TRUE(fastDistances(*s, nullptr, f, threads));
            EXPECT_EQ(s->groupDistance, d) << threads << " threads";
            EXPECT_EQ(s->pairCovariance, cov) << threads << " threads";
            EXPECT_EQ(s->groupPairFewestSites, fewest) << threads << " threads";
            EXPECT_EQ(s->groupPairLargestVariance, largest) << threads << " threads";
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

// What the engine sets aside at trev486's largest counts: the terms of
// every two OTUs of different groups (16 bytes a pair, 24 for the Kimura
// methods) and less than a gigabyte besides; the sites add only their bit
// planes, nothing of OTUs x OTUs x sites.
TEST(FastEngine, MemoryEstimateIsMostlyThePairTerms) {
    const double pairs = 20000.0 * 19999 / 2 - 100 * (200.0 * 199 / 2);  // 100 groups of 200
    const double jc = static_cast<double>(fastEngineMemoryBytes(20000, 10000, 100, false, 20, 8));
    const double k2p = static_cast<double>(fastEngineMemoryBytes(20000, 10000, 100, false, 30, 8));
    EXPECT_GT(jc, 16 * pairs);
    EXPECT_LT(jc, 16 * pairs + 1e9);
    EXPECT_NEAR(k2p - jc, 8 * pairs, 20000.0 * 100 * 8 + 1e5) << "a third term a pair (and a row sum)";
    const double moreSites = static_cast<double>(fastEngineMemoryBytes(20000, 20000, 100, false, 20, 8));
    EXPECT_NEAR(moreSites - jc, 20000.0 * 3 * 10000 / 8, 1e6) << "three bit planes a site";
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
