// The bootstrap replicates against runs on the resampled alignments: each
// replicate written as a data file of its drawn columns (constant sites
// included), read back and computed by the reference engine, gives the
// replicate's group distances bit for bit.  Also: the draws pinned, the
// results the same on every thread count, and saturated replicates excluded.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "distance/bootstrap.h"
#include "distance/bootstrap_parts.h"
#include "distance/distance_engine.h"
#include "e2e_util.h"
#include "engine_agreement.h"
#include "state/random_stream.h"

namespace {

using namespace engine_agreement;

// The letter of OTU x at a site of the data file (its place c).
char letterAt(const MFourCluster& s, int x, std::int32_t c) {
    const bool protein = s.dataType == kProteinData;
    if (c < 0) return protein ? static_cast<char>(-1 - c) : "ATCG"[-1 - c];
    unsigned char code;
    s.sequences.unpack(x, c, 1, &code);
    if (protein) return isResidueLetter(code) ? static_cast<char>(code) : '-';
    return code < 4 ? "ATCG"[code] : '-';
}

// The alignment whose columns are the sites drawn: each site of the data
// file as often as its weight.
std::string resampledFile(const MFourCluster& s, const std::vector<std::uint32_t>& weight) {
    const std::vector<std::int32_t> columns = s.declaredSiteColumns();
    std::size_t sites = 0;
    for (std::uint32_t w : weight) sites += w;
    std::ostringstream t;
    t << s.title << "\n"
      << (s.dataType == kProteinData ? "protein" : "dna") << "\n"
      << s.otuCount << " " << sites << "\n";
    for (int x = 0; x < s.otuCount; ++x) {
        t << "#" << s.otuName[x] << " {" << s.groupName[s.otuGroup[x]] << "}\n";
        for (std::size_t j = 0; j < weight.size(); ++j)
            if (weight[j] != 0) t << std::string(weight[j], letterAt(s, x, columns[j]));
        t << "\n";
    }
    return t.str();
}

std::uint64_t bitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Every replicate against the reference engine on its resampled file; the
// number of replicates whose reference run failed.
int expectReplicatesAreRuns(const MFourCluster& s, const Method& m, const BootstrapPlan& plan,
                            const BootstrapReplicates& b, const std::string& what) {
    const auto weights = bootstrapSiteWeights(s, plan);
    EXPECT_EQ(static_cast<int>(weights.size()), plan.replicates) << what;
    int failed = 0;
    for (int i = 0; i < plan.replicates; ++i) {
        auto r = read(resampledFile(s, weights[static_cast<std::size_t>(i)]));
        EXPECT_TRUE(r) << what << " replicate " << i;
        if (!r) continue;
        setMethod(*r, m);
        EXPECT_EQ(r->pairCount, b.pairCount) << what;
        DistanceFailure failure;
        const bool ok = computeDistanceSums(*r, DistanceEngine::Reference, {}, failure);
        EXPECT_EQ(ok, b.defined[static_cast<std::size_t>(i)] != 0) << what << " replicate " << i;
        failed += !ok;
        for (int k = 0; k < b.pairCount; ++k) {
            if (ok)
                EXPECT_EQ(bitsOf(r->groupDistance[static_cast<std::size_t>(k)]), bitsOf(b.row(i)[k]))
                    << what << " replicate " << i << " pair " << k << ": "
                    << r->groupDistance[static_cast<std::size_t>(k)] << " against " << b.row(i)[k];
            else
                EXPECT_EQ(b.row(i)[k], 0.0) << what << " replicate " << i;
        }
    }
    return failed;
}

BootstrapReplicates run(const MFourCluster& s, const BootstrapPlan& plan, int threads) {
    auto r = bootstrapReplicates(s, plan, threads);
    EXPECT_TRUE(r) << "bootstrap on " << threads << " threads";
    return r ? r.value() : BootstrapReplicates{};
}

void expectSame(const BootstrapReplicates& a, const BootstrapReplicates& b, const std::string& what) {
    ASSERT_EQ(a.groupDistance.size(), b.groupDistance.size()) << what;
    EXPECT_EQ(a.defined, b.defined) << what;
    for (std::size_t i = 0; i < a.groupDistance.size(); ++i)
        ASSERT_EQ(bitsOf(a.groupDistance[i]), bitsOf(b.groupDistance[i])) << what << " value " << i;
}

TEST(BootstrapEngine, ReplicatesAreRunsOnTheResampledAlignment) {
    std::mt19937 rng(20261225);
    const struct Case {
        const char* what;
        Method method;
        double missing;
        bool deletion, loci;
        Shape shape;
    } cases[] = {
        {"jc", {false, 20, 0}, 0.0, false, false, Shape::Plain},
        {"jc with gaps", {false, 20, 0}, 0.08, false, false, Shape::Plain},
        {"k2p-gamma with gaps and loci", {false, 32, 2.0}, 0.05, false, true, Shape::Plain},
        {"k2p-gamma, complete deletion", {false, 32, 2.0}, 0.01, true, false, Shape::Plain},
        {"tn93 with gaps", {false, 50, 0}, 0.05, false, false, Shape::Plain},
        {"tn93-gamma, complete deletion and loci", {false, 51, 0.5}, 0.01, true, true, Shape::Plain},
        {"logdet with loci", {false, 70, 0}, 0.03, false, true, Shape::Plain},
        {"poisson protein with gaps", {true, 20, 0}, 0.06, false, false, Shape::Plain},
        {"protein gamma, loci", {true, 21, 0.75}, 0.02, false, true, Shape::PartialCover},
        {"jc with a saturated OTU", {false, 20, 0}, 0.02, false, false, Shape::Saturated},
    };
    int saturatedReplicates = 0;
    for (const Case& c : cases) {
        auto s = read(randomAlignment(rng, c.method.protein, 4, 150, c.missing, c.shape, 3, 0.04, {}));
        ASSERT_TRUE(s) << c.what;
        setMethod(*s, c.method);
        if (c.deletion) {
            ASSERT_TRUE(applyCompleteDeletion(*s)) << c.what;
        }
        BootstrapPlan plan;
        plan.replicates = 4;
        plan.seed = 77;
        if (c.loci) {
            // Two loci and sites in neither (never drawn); the second given
            // out of order.
            plan.loci = {{}, {}};
            for (int j = 0; j < 60; ++j) plan.loci[0].push_back(j);
            for (int j = 139; j >= 70; --j) plan.loci[1].push_back(j);
        }
        const BootstrapReplicates b = run(*s, plan, 1);
        EXPECT_EQ(b.replicates, 4);
        EXPECT_EQ(b.seed, 77u);
        saturatedReplicates += expectReplicatesAreRuns(*s, c.method, plan, b, c.what);
        if (c.shape == Shape::Saturated) {
            EXPECT_GT(b.replicates - b.definedCount(), 0) << c.what;
        }
        for (int threads : {2, 8}) expectSame(b, run(*s, plan, threads), std::string(c.what) + " on threads");
        if (c.loci) {
            // A site of no locus is never drawn.
            for (const auto& w : bootstrapSiteWeights(*s, plan))
                for (int j = 60; j < 70; ++j) EXPECT_EQ(w[static_cast<std::size_t>(j)], 0u) << c.what;
        }
    }
    EXPECT_GT(saturatedReplicates, 0) << "fixture: some replicate saturated";
}

// A pair just below saturation over few sites: some replicates saturate,
// are counted as not defined and hold zeros; the others are defined.
TEST(BootstrapEngine, SaturatedReplicatesAreExcludedAndCounted) {
    // Two groups of two like OTUs, 20 sites, 14 differences between the
    // groups (p = 0.7 < 0.75).
    const std::string text =
        "near saturation\ndna\n4 20\n#a {x}\nAAAAAAAAAAAAAAAAAAAA\n#b {x}\nAAAAAAAAAAAAAAAAAAAA\n"
        "#c {y}\nCCCCCCCCCCCCCCAAAAAA\n#d {y}\nCCCCCCCCCCCCCCAAAAAA\n";
    auto s = read(text);
    ASSERT_TRUE(s);
    setMethod(*s, {false, 20, 0});
    BootstrapPlan plan;
    plan.replicates = 200;
    plan.seed = 5;
    const BootstrapReplicates b = run(*s, plan, 1);
    const auto weights = bootstrapSiteWeights(*s, plan);
    int saturated = 0;
    for (int i = 0; i < plan.replicates; ++i) {
        int differences = 0;
        for (int j = 0; j < 14; ++j)
            differences += static_cast<int>(weights[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
        const bool expectDefined = differences < 15;  // p = differences / 20 < 0.75
        saturated += !expectDefined;
        EXPECT_EQ(b.defined[static_cast<std::size_t>(i)] != 0, expectDefined) << i;
        if (!expectDefined) {
            EXPECT_EQ(b.row(i)[0], 0.0);
        }
    }
    EXPECT_GT(saturated, 10);
    EXPECT_LT(saturated, 190);
    EXPECT_EQ(b.definedCount(), plan.replicates - saturated);
}

// The first draws of a fixed seed, worked by hand from the generator
// (splitmix64 seeding xoshiro256**, the stream derived from the seed, the
// index the high word of u L): a change to the drawing shows here.
TEST(BootstrapEngine, FirstDrawsOfAFixedSeedArePinned) {
    std::uint64_t x = 0;
    EXPECT_EQ(trev::random::splitmix64(x), 0xE220A8397B1DCDAFULL);
    // Ten varying sites: every site its own column.
    auto s = read(
        "pinned\ndna\n4 10\n#a {x}\nACGTACGTAC\n#b {x}\nCGTACGTACG\n#c {y}\nGTACGTACGT\n"
        "#d {y}\nTACGTACGTA\n");
    ASSERT_TRUE(s);
    BootstrapPlan plan;
    plan.replicates = 2;
    plan.seed = 1;
    const auto w = bootstrapSiteWeights(*s, plan);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], (std::vector<std::uint32_t>{1, 2, 0, 0, 1, 0, 1, 1, 2, 2}));
    EXPECT_EQ(w[1], (std::vector<std::uint32_t>{2, 1, 1, 1, 0, 0, 0, 0, 2, 3}));
    // Two loci of five sites: locus 1 draws from its own stream.
    plan.loci = {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}};
    const auto l = bootstrapSiteWeights(*s, plan);
    EXPECT_EQ(l[0], (std::vector<std::uint32_t>{0, 0, 0, 1, 4, 2, 0, 2, 1, 0}));
}

// Data large enough that the threads share each replicate: the same sums,
// bit for bit, as whole replicates on one thread, and as the pair estimates
// of the resampled alignment summed in the enumeration's order.
TEST(BootstrapEngine, ThreadsSharingAReplicateGiveTheSameSums) {
    std::mt19937 rng(99);
    auto s = read(randomAlignment(rng, false, 12, 30000, 0.03, Shape::Plain, 40, 0.04, {}));
    ASSERT_TRUE(s);
    ASSERT_GT(static_cast<long long>(s->otuCount) * s->siteCount * 3 / 8, 2ll << 20)
        << "fixture: planes of a replicate larger than a thread's share";
    const Method m{false, 32, 2.0};
    setMethod(*s, m);
    BootstrapPlan plan;
    plan.replicates = 3;
    plan.seed = 11;
    const BootstrapReplicates one = run(*s, plan, 1);
    expectSame(one, run(*s, plan, 3), "3 threads");
    expectSame(one, run(*s, plan, 8), "8 threads");
    const auto weights = bootstrapSiteWeights(*s, plan);
    auto r = read(resampledFile(*s, weights[1]));
    ASSERT_TRUE(r);
    setMethod(*r, m);
    // The group pairs of the first three groups (0, 1, 2): their pairs only.
    std::vector<double> sums(static_cast<std::size_t>(r->pairCount), 0.0);
    for (const OtuPair& p : betweenGroupPairs(*r)) {
        if (p.groupPair >= 3) continue;
        PairEstimate e;
        ASSERT_EQ(estimateNucleotidePair(*r, p.r, p.s, e), DistanceFailure::None);
        sums[static_cast<std::size_t>(p.groupPair)] += e.d;
    }
    ASSERT_EQ(r->groupPairIndex[1][0], 0);
    ASSERT_EQ(r->groupPairIndex[2][1], 2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bitsOf(sums[static_cast<std::size_t>(k)]), bitsOf(one.row(1)[k])) << k;
}

// The replicate's planes hold each site as often as it was drawn: for every
// two OTUs the popcount of their planes' intersection is the weighted count
// of their common bits, with weights of 0, of a few and of more than 64
// draws, over a count of sites that fills no whole word; the portable
// compaction and the one this processor runs agree word for word, for the
// planes of nucleotides and of proteins.
TEST(BootstrapEngine, ReplicatePlanesHoldEachSiteAsOftenAsDrawn) {
    using bootstrap_planes::Segment;
    using fast_engine::Planes;
    using fast_engine::Word;
    std::mt19937_64 rng(8);
    for (const int S : {1, 63, 64, 65, 200, 1000}) {
        const int N = 5;
        const int planes = S % 2 == 0 ? 3 : 7;  // nucleotides, proteins
        Planes src;
        src.words = (S + 63) / 64;
        src.planes = planes;
        src.bits = std::make_unique<Word[]>(static_cast<std::size_t>(N) * src.planes * src.words);
        for (std::size_t i = 0; i < static_cast<std::size_t>(N) * src.planes * src.words; ++i) src.bits[i] = rng();
        for (int x = 0; x < N; ++x)  // no site past the last
            for (int p = 0; p < src.planes; ++p)
                if (S % 64 != 0)
                    src.bits[(static_cast<std::size_t>(x) * src.planes + p) * src.words + src.words - 1] &=
                        (Word{1} << (S % 64)) - 1;
        std::vector<std::uint32_t> weight(static_cast<std::size_t>(S));
        for (auto& w : weight) w = static_cast<std::uint32_t>(rng() % 4);
        weight[0] = 0;
        weight[static_cast<std::size_t>(S) / 2] = 150;
        std::vector<Segment> segments;
        const std::size_t sites = bootstrap_planes::makeSegments(weight, segments);
        std::size_t expectedSites = 0;
        for (auto w : weight) expectedSites += w;
        ASSERT_EQ(sites, expectedSites) << S;
        auto compact = [&](bootstrap_planes::CompactRows f) {
            Planes out;
            out.words = static_cast<int>((sites + 63) / 64);
            out.planes = src.planes;
            out.bits = std::make_unique<Word[]>(static_cast<std::size_t>(N) * out.planes * out.words + 1);
            f(src, 0, N, segments.data(), segments.size(), out);
            return out;
        };
        const Planes fast = compact(bootstrap_planes::compactRowsFor());
        const Planes portable = compact(bootstrap_planes::compactRowsPortable);
        const std::size_t words = static_cast<std::size_t>(N) * fast.planes * fast.words;
        EXPECT_TRUE(std::equal(fast.bits.get(), fast.bits.get() + words, portable.bits.get())) << S;
        auto bit = [&](int x, int p, int j) { return (src.row(x)[p * src.words + j / 64] >> (j % 64)) & 1; };
        for (int x = 0; x < N; ++x)
            for (int y = 0; y <= x; ++y)
                for (int p = 0; p < src.planes; ++p) {
                    std::uint64_t expected = 0, got = 0;
                    for (int j = 0; j < S; ++j)
                        expected += weight[static_cast<std::size_t>(j)] * (bit(x, p, j) & bit(y, p, j));
                    for (int w = 0; w < fast.words; ++w)
                        got += static_cast<std::uint64_t>(
                            std::popcount(fast.row(x)[p * fast.words + w] & fast.row(y)[p * fast.words + w]));
                    EXPECT_EQ(got, expected) << S << " sites, OTUs " << x << "," << y << " plane " << p;
                }
    }
}

TEST(BootstrapEngine, CacheDrawsAgainOnlyWhenTheMethodOrPlanChanged) {
    std::mt19937 rng(3);
    auto s = read(randomAlignment(rng, false, 3, 120, 0.02));
    ASSERT_TRUE(s);
    setMethod(*s, {false, 20, 0});
    BootstrapCache cache;
    BootstrapPlan plan;
    plan.replicates = 3;
    plan.seed = 2;
    int calls = 0;
    auto counting = [&](int, int) { ++calls; };
    auto first = ensureBootstrap(*s, cache, plan, 1, counting);
    ASSERT_TRUE(first);
    const int afterFirst = calls;
    EXPECT_GT(afterFirst, 0);
    ASSERT_TRUE(ensureBootstrap(*s, cache, plan, 1, counting));
    EXPECT_EQ(calls, afterFirst);
    const std::vector<double> jc = cache.result.groupDistance;
    setMethod(*s, {false, 30, 0});
    ASSERT_TRUE(ensureBootstrap(*s, cache, plan, 1, counting));
    EXPECT_GT(calls, afterFirst);
    EXPECT_NE(cache.result.groupDistance, jc);
    plan.seed = 3;
    const std::vector<double> k2p = cache.result.groupDistance;
    ASSERT_TRUE(ensureBootstrap(*s, cache, plan, 1, counting));
    EXPECT_NE(cache.result.groupDistance, k2p);
    EXPECT_EQ(cache.result.seed, 3u);
}

// The programs as a user runs them: trevanta on one thread and trev486 on
// four write the same bootstrap lines to the log and the same results.
TEST(BootstrapEngine, BothProgramsReportTheSameReplicatesOnAnyThreads) {
    const struct {
        const char* data;
        std::vector<std::string> options;
    } cases[] = {
        {"woodmouse15_cytb.txt",
         {"--method", "tn93", "--clusters", "1;2;3;4", "--four-cluster", "--interior-branch", "1"}},
        {"laurasiatherian47.txt",
         {"--method", "k2p-gamma", "--alpha", "0.5", "--clusters", "1-3;4-6;7-9", "--relative-rate"}},
    };
    for (const auto& c : cases) {
        e2e::TempDir dir;
        std::string text[2], results[2];
        for (int p = 0; p < 2; ++p) {
            std::vector<std::string> args = {"--data",      e2e::sourcePath("examples/") + c.data,
                                             "--log",       "out.log",
                                             "--results",   "out.jsonl",
                                             "--bootstrap", "150",
                                             "--seed",      "9",
                                             "--threads",   p == 0 ? "1" : "4",
                                             "--force"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const e2e::Run r = e2e::run(e2e::program(e2e::kPrograms[p]), args, "", dir.path());
            ASSERT_EQ(r.exitStatus, 0) << c.data << " " << e2e::kPrograms[p] << ": " << r.stdoutText;
            text[p] = dir.read("out.log");
            results[p] = dir.read("out.jsonl");
            const std::string name = std::string("\"program\":\"") + e2e::kPrograms[p] + "\"";
            for (std::size_t at; (at = results[p].find(name)) != std::string::npos;) results[p].erase(at, name.size());
        }
        EXPECT_TRUE(e2e::contains(text[0], "Bootstrap over sites: 150 replicates, seed 9")) << c.data;
        EXPECT_EQ(text[0], text[1]) << c.data;
        EXPECT_EQ(results[0], results[1]) << c.data;
    }
}

TEST(BootstrapEngine, DistanceDataHasNoReplicates) {
    auto s = read(
        "Four populations\ndistance\n4 4 1\n#p {A} 1\n#p {B} 1\n#p {C} 1\n#p {D} 1\n\n"
        "0.1\n0.2 0.2\n0.3 0.3 0.1\n\n0\n0 0\n0 0 0\n0 0 0 0\n0 0 0 0 0\n0 0 0 0 0 0\n");
    ASSERT_TRUE(s);
    BootstrapPlan plan;
    plan.replicates = 2;
    EXPECT_FALSE(bootstrapReplicates(*s, plan, 1));
}

}  // namespace
