// The library's inference beside the CPs: the p-values and 95% intervals of
// the three tests from the normal theory, Holm's adjustment and the family of
// the tests an Analysis ran, and the warnings where the large-sample theory
// fails.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "batch_results.h"
#include "e2e_util.h"
#include "trevanta/trevanta.h"

using nlohmann::json;
using trevanta::Analysis;
using trevanta::Error;

namespace {

using library_test::batchResults;
using library_test::source;

constexpr double kZ975 = 1.959963984540054;

// 2 (1 - Phi(|z|)), written apart from the library's own.
double twoSided(double z) { return std::erfc(std::fabs(z) / std::sqrt(2.0)); }

void expectInterval(const std::array<double, 2>& ci, double estimate, double se) {
    EXPECT_DOUBLE_EQ(ci[0], estimate - kZ975 * se);
    EXPECT_DOUBLE_EQ(ci[1], estimate + kZ975 * se);
}

// Four one-OTU groups "1" to "4" whose sites repeat site patterns (the
// bases of OTUs 1 to 4) as often as given, so that every pair's distance is
// known by counting.
Analysis patterned(const std::vector<std::pair<std::string, int>>& patterns) {
    std::vector<std::string> sequences(4);
    for (const auto& [pattern, count] : patterns)
        for (int i = 0; i < count; ++i)
            for (int o = 0; o < 4; ++o) sequences[o] += pattern[o];
    return Analysis::fromSequences(trevanta::DataType::Nucleotide, {"a", "b", "c", "d"}, {"1", "2", "3", "4"},
                                   sequences, "Patterns");
}

const std::vector<std::string> kFour = {"1", "2", "3", "4"};

// A family as the batch's final line lists it (without its line numbers).
void expectFamily(const json& tests, const std::vector<trevanta::FamilyTest>& family) {
    ASSERT_EQ(tests.size(), family.size());
    for (std::size_t i = 0; i < family.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tests[i]["analysis"], family[i].analysis);
        EXPECT_EQ(tests[i]["test"], family[i].test);
        EXPECT_EQ(tests[i]["cluster_lines"], family[i].cluster_lines);
        EXPECT_EQ(tests[i]["p"], family[i].p);
        EXPECT_EQ(tests[i]["p_holm"], family[i].p_holm);
    }
}

}  // namespace

// Each p-value and interval is the normal theory's on the estimate and its
// standard error: the S differences, the interior branch both ways, La - Lb
// and the three S-values' chi-square; a relative rate test whose standard
// error is 0 has none.  The bundled hominoids raise no warning.
TEST(LibraryInference, PValuesAndIntervalsAreTheNormalTheorys) {
    Analysis a = Analysis::readFile(source("examples/hominoid5_mtdna.txt"));
    a.setMethod("k2p");
    const std::vector<std::string> four = {"1", "2", "3", "4+5"};
    const trevanta::FourClusterResult f = a.fourCluster(four);
    for (const trevanta::SDifference& d : f.s_differences) {
        SCOPED_TRACE(d.trees[0] * 10 + d.trees[1]);
        EXPECT_NEAR(d.p, twoSided(d.difference / d.se), 1e-15);
        EXPECT_NEAR(d.p, 1 - d.cp_exact, 1e-12);
        expectInterval(d.ci95, d.difference, d.se);
    }
    ASSERT_TRUE(f.three_s_values_chi_square && f.three_s_values_p && f.best_tree);
    EXPECT_DOUBLE_EQ(*f.three_s_values_p, std::exp(-*f.three_s_values_chi_square / 2));
    // The chi-square from the two differences with the best tree.
    const int first = *f.best_tree == 3 ? 1 : 0, second = *f.best_tree == 1 ? 1 : 2;
    const double za = f.s_differences[first].difference / f.s_differences[first].se;
    const double zb = f.s_differences[second].difference / f.s_differences[second].se;
    EXPECT_GE(*f.three_s_values_chi_square, std::max(za * za, zb * zb) - 1e-9);
    EXPECT_TRUE(f.warnings.empty());

    for (int tree = 1; tree <= 3; ++tree) {
        SCOPED_TRACE(tree);
        const trevanta::InteriorBranchResult b = a.interiorBranch(four, tree);
        EXPECT_NEAR(b.p, twoSided(b.interior_branch / b.se), 1e-15);
        // One-sided: half the two-sided p on the side of the branch's sign.
        EXPECT_NEAR(b.p_one_sided, b.interior_branch > 0 ? b.p / 2 : 1 - b.p / 2, 1e-15);
        expectInterval(b.ci95, b.interior_branch, b.se);
        EXPECT_TRUE(b.warnings.empty());
    }

    const trevanta::RelativeRateResult r = a.relativeRate({"1", "2", "3"});
    ASSERT_TRUE(r.se && r.p && r.ci95);
    EXPECT_NEAR(*r.p, twoSided(r.difference / *r.se), 1e-15);
    expectInterval(*r.ci95, r.difference, *r.se);
    EXPECT_TRUE(r.warnings.empty());

    // Distances without variance: no standard error, no test.
    const trevanta::RelativeRateResult none =
        Analysis::fromText(
            "Four populations, distances without variance\ndistance\n4 4 1\n#p {A} 1\n#p {B} 1\n"
            "#p {C} 1\n#p {D} 1\n\n0.1\n0.2 0.2\n0.3 0.3 0.1\n\n0\n0 0\n0 0 0\n0 0 0 0\n0 0 0 0 0\n"
            "0 0 0 0 0 0\n")
            .relativeRate({"1", "2", "3"});
    EXPECT_FALSE(none.se || none.p || none.ci95);
}

// Holm's step-down adjustment, in the order given, against values worked
// by hand; p-values outside [0, 1] are refused.
TEST(LibraryInference, HolmAdjustsInTheOrderGiven) {
    struct Case {
        std::vector<double> p, adjusted;
    };
    const Case cases[] = {
        {{}, {}},
        {{0.03}, {0.03}},
        // 0.005 x 4, 0.01 x 3, 0.03 x 2, then 0.04 x 1 raised to 0.06.
        {{0.01, 0.04, 0.03, 0.005}, {0.03, 0.06, 0.06, 0.02}},
        // Capped at 1, and never below an earlier step.
        {{0.6, 0.5, 0.001}, {1, 1, 0.003}},
        // Ties: both take the first step's factor, then the second's.
        {{0.02, 0.02, 0.9}, {0.06, 0.06, 0.9}},
        {{0, 1}, {0, 1}},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = trevanta::holm(c.p);
        ASSERT_EQ(got.size(), c.adjusted.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.adjusted[i], 1e-15) << i;
    }
    for (const double bad : {-0.01, 1.5, std::nan("")}) {
        try {
            trevanta::holm({0.2, bad});
            ADD_FAILURE() << bad << " taken";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Argument);
            EXPECT_EQ(std::string(e.what()), "holm: p-value 2 is not from 0 to 1");
        }
    }
}

// The family holds the tests run through the Analysis, in order, as the
// batch's final line lists them: the three S differences, b > 0 and La -
// Lb; a failed call, a figure and the loci's concordance add nothing; a
// locus's Analysis keeps its own family.
TEST(LibraryInference, MultipleTestingIsTheFamilyOfTheTestsRun) {
    e2e::TempDir dir;
    const std::string data = source("examples/hominoid5_mtdna.txt");
    Analysis a = Analysis::readFile(data);
    a.setMethod("k2p");
    EXPECT_TRUE(a.multipleTesting().empty());
    const std::vector<std::string> four = {"1", "2", "3", "4+5"}, three = {"1", "2", "3"};
    const trevanta::FourClusterResult f = a.fourCluster(four);
    EXPECT_THROW(a.interiorBranch(four, 4), Error);
    a.drawFourCluster(four, dir.file("trees.svg"));
    const trevanta::InteriorBranchResult b = a.interiorBranch(four, 1);
    const trevanta::RelativeRateResult r = a.relativeRate(three);

    const std::vector<trevanta::FamilyTest> family = a.multipleTesting();
    ASSERT_EQ(family.size(), 5u);
    const std::vector<double> p = {f.s_differences[0].p, f.s_differences[1].p, f.s_differences[2].p, b.p_one_sided,
                                   *r.p};
    const std::vector<double> adjusted = trevanta::holm(p);
    const char* const names[5][2] = {{"four-cluster", "((A,B),(C,D)) - ((A,C),(B,D))"},
                                     {"four-cluster", "((A,B),(C,D)) - ((A,D),(B,C))"},
                                     {"four-cluster", "((A,C),(B,D)) - ((A,D),(B,C))"},
                                     {"interior-branch", "b > 0 in ((A,B),(C,D))"},
                                     {"relative-rate", "La - Lb"}};
    for (std::size_t i = 0; i < family.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(family[i].analysis, names[i][0]);
        EXPECT_EQ(family[i].test, names[i][1]);
        EXPECT_EQ(family[i].cluster_lines, i < 4 ? four : three);
        EXPECT_EQ(family[i].p, p[i]);
        EXPECT_EQ(family[i].p_holm, adjusted[i]);
        EXPECT_GE(family[i].p_holm, family[i].p);
    }

    // The batch's final line of the same run.
    const std::vector<json> batch =
        batchResults({"--data", data, "--method", "k2p", "--clusters", "1;2;3;4+5", "--four-cluster",
                      "--interior-branch", "1", "--clusters", "1;2;3", "--relative-rate"},
                     true);
    ASSERT_FALSE(batch.empty());
    ASSERT_EQ(batch.back().value("analysis", ""), "multiple-testing");
    ASSERT_EQ(batch.back()["families"].size(), 1u);
    EXPECT_TRUE(batch.back()["families"][0]["locus"].is_null());
    expectFamily(batch.back()["families"][0]["tests"], family);

    // A locus: its own family as the batch's of the locus, the whole data's
    // unchanged.
    const int sites = a.siteCount();
    dir.write("genes.parts", "DNA, first = 1-400\nDNA, second = 401-" + std::to_string(sites) + "\n");
    a.setPartitions(dir.file("genes.parts"));
    a.concordance(four);
    Analysis first = a.locus("first");
    EXPECT_TRUE(first.multipleTesting().empty());
    first.fourCluster(four);
    first.interiorBranch(four, 1);
    EXPECT_EQ(a.multipleTesting().size(), 5u);
    const std::vector<json> loci =
        batchResults({"--data", data, "--method", "k2p", "--partitions", dir.file("genes.parts"), "--clusters",
                      "1;2;3;4+5", "--four-cluster", "--interior-branch", "1"},
                     true);
    ASSERT_FALSE(loci.empty());
    const json& families = loci.back()["families"];
    ASSERT_EQ(families.size(), 3u);
    EXPECT_EQ(families[1]["locus"], "first");
    expectFamily(families[1]["tests"], first.multipleTesting());
}

// The warnings where the large-sample theory fails, each with its groups,
// value, limit and the log's line: every group pair near saturation (JC at
// p = 0.7 over 400 sites: a saturation index of 0.46), every pair compared
// over 150 sites, a covariance matrix that is not positive definite.
TEST(LibraryInference, WarningsWhereTheLargeSampleTheoryFails) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> patterns;
        const char* kind;
        std::function<void(double value, double limit)> check;
    };
    // Every pair differs at 70% (or 20%) of the sites; the patterns that
    // tell the trees apart keep the S differences' variances positive.
    const Case cases[] = {
        {"saturation",
         {{"ACGT", 200}, {"AACC", 40}, {"ACAC", 40}, {"ACCA", 40}, {"AAAA", 80}},
         "saturation",
         [](double value, double limit) { EXPECT_GT(value, limit); }},
        {"few sites",
         {{"ACGT", 10}, {"AACC", 10}, {"ACAC", 10}, {"ACCA", 10}, {"AAAA", 110}},
         "few-sites",
         [](double value, double limit) {
             EXPECT_EQ(value, 150);
             EXPECT_EQ(limit, 200);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Analysis a = patterned(c.patterns);
        a.setMethod("jc");
        const trevanta::FourClusterResult f = a.fourCluster(kFour);
        std::vector<trevanta::Warning> of;
        for (const trevanta::Warning& w : f.warnings)
            if (w.kind == c.kind) of.push_back(w);
        // One per group pair, in the order (1,2), (1,3), (2,3), (1,4), ...
        const std::array<std::string, 2> pairs[6] = {{"1", "2"}, {"1", "3"}, {"2", "3"},
                                                     {"1", "4"}, {"2", "4"}, {"3", "4"}};
        ASSERT_EQ(of.size(), 6u);
        for (std::size_t i = 0; i < of.size(); ++i) {
            EXPECT_EQ(of[i].groups, pairs[i]);
            ASSERT_TRUE(of[i].value);
            c.check(*of[i].value, of[i].limit);
            EXPECT_EQ(of[i].message.rfind("Warning: ", 0), 0u) << of[i].message;
        }
        // The same warnings on every test of those clusters.
        EXPECT_EQ(a.interiorBranch(kFour, 1).warnings.size(), f.warnings.size());
    }

    // A distance without variance: the cluster pairs' matrix is not
    // positive definite, its condition number infinite (no value).
    const std::vector<trevanta::Warning> singular =
        Analysis::fromText(
            "Four populations, one distance without variance\ndistance\n4 4 1\n#p {A} 1\n#p {B} 1\n#p {C} 1\n"
            "#p {D} 1\n\n0.1\n0.2 0.2\n0.3 0.3 0.1\n\n0\n0 1e-4\n0 0 1e-4\n0 0 0 1e-4\n0 0 0 0 1e-4\n"
            "0 0 0 0 0 1e-4\n")
            .fourCluster(kFour)
            .warnings;
    ASSERT_EQ(singular.size(), 1u);
    EXPECT_EQ(singular[0].kind, "ill-conditioned");
    EXPECT_FALSE(singular[0].groups || singular[0].value);
    EXPECT_GT(singular[0].limit, 1);
    EXPECT_EQ(singular[0].message.rfind("Warning: ", 0), 0u) << singular[0].message;
}
