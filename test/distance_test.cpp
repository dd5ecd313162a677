// The distance estimators: single pairs worked by hand, saturation and
// missing-site failures as the user sees them, the variance-covariance
// matrix of the group sums against a second computation written here from
// the definitions, and four public alignments against distances computed
// with R's ape package.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/keyboard.h"
#include "console_fixture.h"
#include "distance/distance_engine.h"
#include "distance/method_choice.h"
#include "driver/dialogs.h"
#include "e2e_util.h"
#include "state/MFourCluster.h"

namespace {

const std::string kAminoAcids = "ACDEFGHIKLMNPQRSTVWY";

struct Method {
    int code;
    double alpha;  // 0 for the methods without a gamma parameter
};

std::string methodName(const Method& m) {
    std::ostringstream o;
    o << "method " << m.code;
    if (m.alpha > 0) o << " alpha " << m.alpha;
    return o.str();
}

const std::vector<Method> kNucleotideMethods = {{10, 0}, {11, 0}, {20, 0},   {21, 0.5}, {21, 2},
                                                {30, 0}, {31, 0}, {32, 0.5}, {32, 2}};
const std::vector<Method> kProteinMethods = {{10, 0}, {20, 0}, {21, 0.5}, {21, 2}};

void setMethod(MFourCluster& s, const Method& m) {
    s.distanceMethod = static_cast<Int>(m.code);
    if (m.alpha > 0) {
        s.gammaParameter = m.alpha;
        s.inverseGammaParameter = 1.0 / m.alpha;
    }
}

Int runEstimator(MFourCluster& s) { return trev::computeDistancesOnScreen(s); }

std::unique_ptr<MFourCluster> readAlignment(const std::string& text) {
    auto s = std::make_unique<MFourCluster>();
    if (!s->readDataText(text, e2e::nullSinks())) return nullptr;
    return s;
}

std::string alignmentText(bool protein, const std::vector<std::string>& rows, const std::vector<int>& groups) {
    std::ostringstream o;
    o << "distance estimator test\n" << (protein ? "protein" : "nucleotide") << "\n";
    o << rows.size() << " " << rows[0].size() << "\n";
    for (std::size_t k = 0; k < rows.size(); ++k)
        o << "#otu" << k + 1 << " {g" << groups[k] << "}\n" << rows[k] << "\n";
    return o.str();
}

bool allFinite(const MFourCluster& s) {
    for (double d : s.groupDistance)
        if (!std::isfinite(d)) return false;
    for (const auto& row : s.pairCovariance)
        for (double c : row)
            if (!std::isfinite(c)) return false;
    return true;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

using e2e::DialogCapture;

// The last non-blank row of the status window (rows 24 and 25).
std::string lastStatusLine() {
    for (int row = 25; row >= 24; --row) {
        std::string t = trimmed(con::console().rowText(row));
        if (!t.empty()) return t;
    }
    return "";
}

// ---------------------------------------------------------------------------
// Single pairs.  The reader wants four OTUs, so a state of two OTUs in two
// groups of one is built here, its rows coded as the reader codes them.  With
// compact, the columns where both sequences hold the same residue are taken
// out and counted as constant sites, as the reader does.

unsigned char nucleotideCode(char c) {
    switch (c) {
        case 'A': return 0;
        case 'T':
        case 'U': return 1;
        case 'C': return 2;
        case 'G': return 3;
        default: return 4;
    }
}

// Two OTUs in two groups of one, with rows already coded and compacted.
std::unique_ptr<MFourCluster> twoOtuState(int dataType, int siteCount, std::vector<std::vector<unsigned char>> rows,
                                          int constantSites, const std::array<Int, 4>& constantBases) {
    auto s = std::make_unique<MFourCluster>();
    s->dataType = static_cast<Int>(dataType);
    s->otuCount = 2;
    s->siteCount = static_cast<Int>(siteCount);
    s->constantSiteCount = static_cast<Int>(constantSites);
    s->constantBaseCount = constantBases;
    s->sequences = PackedSequences::fromRows(
        dataType == kProteinData ? PackedSequences::Kind::Protein : PackedSequences::Kind::Nucleotide, rows);
    s->otuGroup[0] = 0;
    s->otuGroup[1] = 1;
    s->groupCount = 2;
    s->groupName[0] = "x";
    s->groupName[1] = "y";
    s->groupSize[0] = s->groupSize[1] = 1;
    EXPECT_TRUE(s->preparePairStorage(e2e::nullStream()));
    return s;
}

std::unique_ptr<MFourCluster> pairState(bool protein, const std::string& x, const std::string& y, bool compact) {
    const int n = static_cast<int>(x.size());
    // Bytes behind the scanned columns have no meaning; fill them with a
    // residue so that a scan past them would show.
    std::vector<std::vector<unsigned char>> rows(2, std::vector<unsigned char>(n, protein ? 'A' : 0));
    int r = 0, constants = 0;
    std::array<Int, 4> bases{};
    for (int j = 0; j < n; ++j) {
        unsigned char a, b;
        bool same;
        if (protein) {
            auto code = [](char c) -> unsigned char {
                return kAminoAcids.find(c) != std::string::npos ? static_cast<unsigned char>(c) : '?';
            };
            a = code(x[j]);
            b = code(y[j]);
            same = a != '?' && a == b;
        } else {
            a = nucleotideCode(x[j]);
            b = nucleotideCode(y[j]);
            same = a != 4 && a == b;
        }
        if (compact && same) {
            ++constants;
            if (!protein) ++bases[a];
            continue;
        }
        rows[0][r] = a;
        rows[1][r] = b;
        ++r;
    }
    return twoOtuState(protein ? 1 : 0, n, std::move(rows), constants, bases);
}

struct PairCase {
    const char* name;
    bool protein;
    const char* x;
    const char* y;
    Method method;
    bool saturated;
    double d, V;
};

// The mixed nucleotide pair: of 15 sites, 5 hold a gap, N, ?, R or Y in one
// of the sequences; of the other L = 10, 2 are transitions and 1 a
// transversion, so p = 0.3, P = 0.2, Q = 0.1 (a1 = 0.5, a2 = 0.8).
constexpr const char* kMixedX = "ACGTACGTACA-NRG";
constexpr const char* kMixedY = "ACGTGCATCC?AAAY";
// The mixed protein pair: 10 compared sites with 3 differences (p = 0.3);
// a gap, X, ?, B and Z never take part, not even B against B.
constexpr const char* kMixedProteinX = "ACDEFGHIKLA-X?BZ";
constexpr const char* kMixedProteinY = "ACDEFGHMNP-AACBZ";

std::vector<PairCase> pairCases() {
    using std::log;
    using std::pow;
    std::vector<PairCase> c;
    // Identical (one gap): every method gives 0 and 0.
    for (const Method& m : kNucleotideMethods)
        c.push_back({"identical", false, "ACGTTGCAA-", "ACGTTGCAAC", m, false, 0, 0});
    for (const Method& m : kProteinMethods)
        c.push_back({"identical protein", true, "ACDEFGHIKLMNPQRSTVWY?", "ACDEFGHIKLMNPQRSTVWYA", m, false, 0, 0});

    // Mixed nucleotide pair.
    const double c3k = (2 + 1.25) / 2;  // Kimura: c1 = 1/a1 = 2, c2 = 1/a2 = 1.25
    c.push_back({"mixed", false, kMixedX, kMixedY, {10, 0}, false, 0.3, 0.3 * 0.7 / 10});
    c.push_back({"mixed", false, kMixedX, kMixedY, {11, 0}, false, 0.1, 0.1 * 0.9 / 10});
    c.push_back({"mixed", false, kMixedX, kMixedY, {20, 0}, false, -0.75 * log(0.6), 0.21 / 0.36 / 10});
    c.push_back(
        {"mixed", false, kMixedX, kMixedY, {21, 0.5}, false, (pow(0.6, -2) - 1) * 0.375, 0.21 * pow(0.6, -6) / 10});
    c.push_back(
        {"mixed", false, kMixedX, kMixedY, {21, 2}, false, (pow(0.6, -0.5) - 1) * 1.5, 0.21 * pow(0.6, -3) / 10});
    c.push_back({"mixed",
                 false,
                 kMixedX,
                 kMixedY,
                 {30, 0},
                 false,
                 -0.5 * log(0.5) - 0.25 * log(0.8),
                 (4 * 0.2 + c3k * c3k * 0.1 - (2 * 0.2 + c3k * 0.1) * (2 * 0.2 + c3k * 0.1)) / 10});
    c.push_back({"mixed", false, kMixedX, kMixedY, {31, 0}, false, -0.5 * log(0.8), 0.09 / 0.64 / 10});
    {
        // alpha = 1: c1 = a1^-2 = 4, c2 = a2^-2 = 1.5625.
        const double c1 = 4, c3 = (4 + 1.5625) / 2;
        c.push_back({"mixed",
                     false,
                     kMixedX,
                     kMixedY,
                     {32, 1},
                     false,
                     0.5 * (0.5 / 0.8 + 2 - 1.5),
                     (c1 * c1 * 0.2 + c3 * c3 * 0.1 - (c1 * 0.2 + c3 * 0.1) * (c1 * 0.2 + c3 * 0.1)) / 10});
    }
    {
        // alpha = 0.5: c1 = a1^-3 = 8, c2 = a2^-3.
        const double c1 = 8, c3 = (8 + pow(0.8, -3)) / 2;
        c.push_back({"mixed",
                     false,
                     kMixedX,
                     kMixedY,
                     {32, 0.5},
                     false,
                     0.25 * (0.5 * pow(0.8, -2) + 4 - 1.5),
                     (c1 * c1 * 0.2 + c3 * c3 * 0.1 - (c1 * 0.2 + c3 * 0.1) * (c1 * 0.2 + c3 * 0.1)) / 10});
    }
    // U is read as T: the same pair with U gives the same values.
    c.push_back({"mixed with U",
                 false,
                 "ACGUACGUACA-NRG",
                 "ACGTGCAUCC?AAAY",
                 {30, 0},
                 false,
                 -0.5 * log(0.5) - 0.25 * log(0.8),
                 (4 * 0.2 + c3k * c3k * 0.1 - (2 * 0.2 + c3k * 0.1) * (2 * 0.2 + c3k * 0.1)) / 10});

    // p = 0.75 exactly, all transversions (Q = 0.75).
    c.push_back({"p 0.75", false, "AAAA", "CCCA", {10, 0}, false, 0.75, 0.75 * 0.25 / 4});
    c.push_back({"p 0.75", false, "AAAA", "CCCA", {11, 0}, false, 0.75, 0.75 * 0.25 / 4});
    c.push_back({"p 0.75", false, "AAAA", "CCCA", {20, 0}, true, 0, 0});
    c.push_back({"p 0.75", false, "AAAA", "CCCA", {21, 0.5}, true, 0, 0});
    c.push_back({"p 0.75", false, "AAAA", "CCCA", {31, 0}, true, 0, 0});
    c.push_back({"p 0.75", false, "AAAA", "CCCA", {30, 0}, true, 0, 0});
    // Just below: p = 0.7 with gaps around.
    c.push_back({"p 0.7",
                 false,
                 "AAAAAAAAAA--",
                 "CCCCCCCAAAAA",
                 {20, 0},
                 false,
                 -0.75 * log(1 - 2.8 / 3),
                 0.21 / (1 - 2.8 / 3) / (1 - 2.8 / 3) / 10});
    // Q = 0.5 exactly: 1 - 2Q = 0.
    c.push_back({"Q 0.5", false, "AAAA", "CTAA", {11, 0}, false, 0.5, 0.25 / 4});
    c.push_back({"Q 0.5", false, "AAAA", "CTAA", {31, 0}, true, 0, 0});
    c.push_back({"Q 0.5", false, "AAAA", "CTAA", {30, 0}, true, 0, 0});
    c.push_back({"Q 0.5", false, "AAAA", "CTAA", {32, 2}, true, 0, 0});
    c.push_back({"Q 0.5",
                 false,
                 "AAAA",
                 "CTAA",
                 {20, 0},
                 false,
                 -0.75 * log(1 - 2.0 / 3),
                 0.25 / (1 - 2.0 / 3) / (1 - 2.0 / 3) / 4});
    // 1 - 2P - Q = 0 exactly with P = 3/8, Q = 2/8 (1 - 2Q = 0.5).
    c.push_back({"a1 0", false, "AAAAAAAA", "GGGCTAAA", {30, 0}, true, 0, 0});
    c.push_back({"a1 0", false, "AAAAAAAA", "GGGCTAAA", {32, 0.5}, true, 0, 0});
    c.push_back({"a1 0", false, "AAAAAAAA", "GGGCTAAA", {31, 0}, false, -0.5 * log(0.5), 0.25 * 0.75 / 0.25 / 8});
    c.push_back({"a1 0",
                 false,
                 "AAAAAAAA",
                 "GGGCTAAA",
                 {20, 0},
                 false,
                 -0.75 * log(1 - 2.5 / 3),
                 0.625 * 0.375 / (1 - 2.5 / 3) / (1 - 2.5 / 3) / 8});
    // Transitions only, P = 0.5: 1 - 2P - Q = 0, Q = 0.
    c.push_back({"P 0.5", false, "AACC", "GGCC", {30, 0}, true, 0, 0});
    c.push_back({"P 0.5", false, "AACC", "GGCC", {31, 0}, false, 0, 0});
    c.push_back({"P 0.5", false, "AACC", "GGCC", {11, 0}, false, 0, 0});

    // Proteins.
    c.push_back({"mixed protein", true, kMixedProteinX, kMixedProteinY, {10, 0}, false, 0.3, 0.021});
    c.push_back({"mixed protein", true, kMixedProteinX, kMixedProteinY, {20, 0}, false, -log(0.7), 0.3 / 0.7 / 10});
    c.push_back({"mixed protein",
                 true,
                 kMixedProteinX,
                 kMixedProteinY,
                 {21, 0.5},
                 false,
                 (pow(0.7, -2) - 1) * 0.5,
                 0.3 / pow(0.7, 5) / 10});
    c.push_back({"mixed protein",
                 true,
                 kMixedProteinX,
                 kMixedProteinY,
                 {21, 2},
                 false,
                 (pow(0.7, -0.5) - 1) * 2,
                 0.3 / pow(0.7, 2) / 10});
    c.push_back({"p 0.5 alpha 1", true, "ACDEFGHIKL", "ACDEFMNPQR", {21, 1}, false, 1, 0.4});
    // Every compared site differs: p = 1.
    c.push_back({"p 1", true, "ACDE-", "CDEFA", {10, 0}, false, 1, 0});
    c.push_back({"p 1", true, "ACDE-", "CDEFA", {20, 0}, true, 0, 0});
    c.push_back({"p 1", true, "ACDE-", "CDEFA", {21, 0.5}, true, 0, 0});
    return c;
}

void expectClose(double actual, double expected, double rel) {
    EXPECT_NEAR(actual, expected, rel * std::max(std::fabs(expected), 1e-300)) << "expected " << expected;
}

TEST(PairDistance, HandWorkedValuesForEveryMethod) {
    for (const PairCase& pc : pairCases()) {
        for (bool compact : {false, true}) {
            SCOPED_TRACE(std::string(pc.name) + ", " + methodName(pc.method) + (compact ? ", compacted" : ""));
            auto s = pairState(pc.protein, pc.x, pc.y, compact);
            setMethod(*s, pc.method);
            e2e::type("k");  // the key that a saturated pair's message waits for
            const Int ok = runEstimator(*s);
            if (pc.saturated) {
                EXPECT_EQ(ok, 0);
                continue;
            }
            ASSERT_EQ(ok, 1);
            if (pc.d == 0) {
                EXPECT_EQ(s->groupDistance[0], 0.0);
            } else {
                expectClose(s->groupDistance[0], pc.d, 1e-13);
            }
            if (pc.V == 0) {
                EXPECT_EQ(s->pairCovariance[0][0], 0.0);
            } else {
                expectClose(s->pairCovariance[0][0], pc.V, 1e-13);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Saturation as the user sees it: result 0, the two OTUs named with their
// groups, the proportion and the method's limit in the dialog window (words
// kept whole at its edge), and the status window keeps the progress line of
// the failing pair.

struct SaturationCase {
    const char* name;
    bool protein;
    std::vector<std::string> rows;
    std::vector<int> groups;
    Method method;
    const char* progress;
    const char* message;
};

TEST(PairDistance, SaturationStopsAtTheFailingPairAndNamesIt) {
    const std::vector<SaturationCase> cases = {
        // Pairs in order (2,1), (3,2), (4,1), (4,3); (4,1) has p = 6/8 = 0.75.
        {"Jukes-Cantor",
         false,
         {"AAAAAAAA", "AAAAAAAC", "AAAAAAAT", "CCCCCCAA"},
         {0, 1, 0, 1},
         {20, 0},
         "Computing covariances: Sequences 4, Current Pair 4,1",
         "Sequences 4 (otu4, group g1) and 1 (otu1, group g0) are saturated: the proportion of differences p = 0.75 "
         "(6 of 8 sites) is not below the limit 0.75 of Jukes-Cantor (1969) distance\n"},
        {"Jukes-Cantor gamma",
         false,
         {"AAAAAAAA", "AAAAAAAC", "AAAAAAAT", "CCCCCCAA"},
         {0, 1, 0, 1},
         {21, 2},
         "Computing covariances: Sequences 4, Current Pair 4,1",
         "Sequences 4 (otu4, group g1) and 1 (otu1, group g0) are saturated: the proportion of differences p = 0.75 "
         "(6 of 8 sites) is not below the limit 0.75 of Jukes-Cantor distance with Gamma parameter\n"},
        // (3,2), the second pair: P = 2/4 and Q = 0 give 1 - 2P - Q = 0.
        {"Kimura",
         false,
         {"AACC", "AACC", "GGCC", "AACT"},
         {0, 1, 0, 1},
         {30, 0},
         "Computing covariances: Sequences 4, Current Pair 3,2",
         "Sequences 3 (otu3, group g0) and 2 (otu2, group g1) are saturated: 2P + Q = 1 (2 transitions and 0 "
         "transversions in 4 sites) is not below the limit 1 of Kimura 2-parameter (1980)\n"},
        // (3,2) again, now by Q = 2/4 with 1 - 2P - Q = 0 as well: Q is named.
        {"Kimura gamma",
         false,
         {"AACC", "AACC", "CTCC", "AACT"},
         {0, 1, 0, 1},
         {32, 0.5},
         "Computing covariances: Sequences 4, Current Pair 3,2",
         "Sequences 3 (otu3, group g0) and 2 (otu2, group g1) are saturated: the proportion of transversions Q = "
         "0.5 (2 of 4 sites) is not below the limit 0.5 of Kimura's distance (1980) with Gamma parameter\n"},
        // (3,1), the second pair: Q = 2/4.
        {"Kimura transversions",
         false,
         {"AAAAN", "AAAAN", "CTAAN", "AAAAN", "AAAAC"},
         {0, 1, 2, 2, 2},
         {31, 0},
         "Computing covariances: Sequences 5, Current Pair 3,1",
         "Sequences 3 (otu3, group g2) and 1 (otu1, group g0) are saturated: the proportion of transversions Q = "
         "0.5 (2 of 4 sites) is not below the limit 0.5 of Kimura 2-parameter (transversions only)\n"},
        // Pairs (3,1), (3,2), (4,1), (4,2): (4,1) differs at every compared site.
        {"Poisson",
         true,
         {"ACDEF", "ACDEY", "ACDEW", "KLMN?"},
         {0, 0, 1, 1},
         {20, 0},
         "Computing covariances: Sequences 4, Current Pair 4,1",
         "Sequences 4 (otu4, group g1) and 1 (otu1, group g0) are saturated: the proportion of differences p = 1 "
         "(4 of 4 sites) is not below the limit 1 of Poisson correction\n"},
        // (3,2), the second pair, differs at every site.
        {"Poisson gamma",
         true,
         {"ACDEF", "ACDEY", "KLMNF", "KLMN?"},
         {0, 1, 0, 1},
         {21, 0.5},
         "Computing covariances: Sequences 4, Current Pair 3,2",
         "Sequences 3 (otu3, group g0) and 2 (otu2, group g1) are saturated: the proportion of differences p = 1 "
         "(5 of 5 sites) is not below the limit 1 of Poisson correction with Gamma parameter\n"},
    };
    for (const SaturationCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        con::console().setup();
        auto s = readAlignment(alignmentText(sc.protein, sc.rows, sc.groups));
        ASSERT_TRUE(s);
        setMethod(*s, sc.method);
        e2e::type("k");
        DialogCapture dialog;
        EXPECT_EQ(runEstimator(*s), 0);
        EXPECT_EQ(lastStatusLine(), sc.progress);
        EXPECT_EQ(dialog.text(), con::wrapWords(std::string(sc.message) +
                                                "Choose another method with D: the p distance has no limit.\n") +
                                     "Hit any key to resume...");
        // The message as one line, for the batch mode.
        DistanceFailure f;
        ASSERT_FALSE(computeDistanceSums(*s, DistanceEngine::Reference, nullptr, f));
        EXPECT_EQ(saturationMessage(f), sc.message);
    }
}

TEST(PairDistance, SuccessClearsTheStatusWindow) {
    con::console().setup();
    auto s = readAlignment(alignmentText(false, {"ACGTACGT", "ACGTACGA", "ACGAACGT", "TCGTACGT"}, {0, 1, 0, 1}));
    ASSERT_TRUE(s);
    setMethod(*s, {30, 0});
    EXPECT_EQ(runEstimator(*s), 1);
    EXPECT_EQ(lastStatusLine(), "");
}

// All OTUs in one group: no pair to estimate, even where two sequences
// could not be compared at all.
TEST(PairDistance, OneGroupComputesNothing) {
    for (bool protein : {false, true}) {
        auto s = readAlignment(alignmentText(protein, {"ACGT----", "----ACGT", "ACGTACGT", "TTTTTTTT"}, {0, 0, 0, 0}));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->pairCount, 0);
        setMethod(*s, {20, 0});
        EXPECT_EQ(runEstimator(*s), 1);
    }
}

// ---------------------------------------------------------------------------
// Pairs without a comparable site, and two pairs without a common site: the
// computation stops with a message naming the sequences, and nothing that
// is not a number is left behind.

struct MissingSitesCase {
    const char* name;
    bool protein;
    std::vector<std::string> rows;
    std::vector<int> groups;
    const char* message;
};

TEST(PairDistance, NoComparableSitesFailWithAMessage) {
    const std::vector<MissingSitesCase> cases = {
        {"no comparable site",
         false,
         {"ACGTNNNN", "NN-?ACGT", "ACGTACGT", "ACGTACGT"},
         {0, 1, 0, 1},
         "Sequences 2 and 1 have no comparable sites: no distance can be estimated."},
        // (3,2), the second pair; the first has four compared sites.
        {"no comparable site, later pair",
         false,
         {"ACGTACGT", "ACGTNNNN", "NNNNACGT", "ACGTACGT"},
         {0, 1, 0, 1},
         "Sequences 3 and 2 have no comparable sites: no distance can be estimated."},
        {"no comparable site, protein",
         true,
         {"ACDE????", "?-XBACDE", "ACDEACDE", "ACDEACDE"},
         {0, 1, 0, 1},
         "Sequences 2 and 1 have no comparable sites: no distance can be estimated."},
    };
    for (const MissingSitesCase& mc : cases) {
        const auto& methods = mc.protein ? kProteinMethods : kNucleotideMethods;
        for (const Method& m : methods) {
            SCOPED_TRACE(std::string(mc.name) + ", " + methodName(m));
            con::console().setup();
            con::keyboard().setSource(con::Keyboard::fromString("x"));
            auto s = readAlignment(alignmentText(mc.protein, mc.rows, mc.groups));
            ASSERT_TRUE(s);
            setMethod(*s, m);
            DialogCapture dialog;
            EXPECT_EQ(runEstimator(*s), 0);
            EXPECT_EQ(dialog.text(), std::string(mc.message) + "\nHit any key to resume...");
            EXPECT_TRUE(allFinite(*s));
        }
    }
}

// ---------------------------------------------------------------------------
// A second computation of the distance sums and their covariance matrix,
// from the definitions and without any compaction: every OTU pair has its
// own L compared sites, every two pairs their L12 common sites; the
// covariance of two proportions is (n12 - L12 x1 x2) / (L1 L2), with n12 the
// common sites at which both events occur, and the covariance of two
// distances the derivatives of both applied to it.  The variance of a pair
// is the same formula with itself.  Group-pair sums add C(i, j) over every
// ordered pair of OTU pairs.

// One character per site: the residue, or '.' where it takes no part.
struct Letters {
    bool protein = false;
    std::vector<std::string> rows;
    std::vector<int> groups;
    int extraIdentical = 0;  // further sites identical and comparable in every row
};

Letters lettersOf(bool protein, const std::vector<std::string>& raw, const std::vector<int>& groups) {
    Letters l{protein, raw, groups, 0};
    for (auto& row : l.rows)
        for (char& c : row) {
            if (protein) {
                if (kAminoAcids.find(c) == std::string::npos) c = '.';
            } else if (c == 'U') {
                c = 'T';
            } else if (std::string("ACGT").find(c) == std::string::npos) {
                c = '.';
            }
        }
    return l;
}

// The same from the compacted rows of a state read by the program.
Letters lettersOf(const MFourCluster& s) {
    Letters l;
    l.protein = s.dataType == 1;
    const int S = s.siteCount - s.constantSiteCount;
    for (int k = 0; k < s.otuCount; ++k) {
        std::string row;
        for (int j = 0; j < S; ++j) {
            const unsigned char c = s.sequences.at(k, j);
            if (l.protein)
                row += kAminoAcids.find(static_cast<char>(c)) != std::string::npos ? static_cast<char>(c) : '.';
            else
                row += c < 4 ? "ATCG"[c] : '.';
        }
        l.rows.push_back(row);
        l.groups.push_back(s.otuGroup[k]);
    }
    l.extraIdentical = s.constantSiteCount;
    return l;
}

bool isPurine(char c) { return c == 'A' || c == 'G'; }

// Events at one site of one pair: bit 0 difference, bit 1 transition,
// bit 2 transversion; -1 when the site is not compared.
int siteEvents(char a, char b, bool protein) {
    if (a == '.' || b == '.') return -1;
    if (a == b) return 0;
    if (protein) return 1;
    return isPurine(a) == isPurine(b) ? (1 | 2) : (1 | 4);
}

// The events whose proportions a method's distance is a function of: p,
// Q, or P and Q.
std::vector<int> methodEvents(bool protein, int code) {
    if (protein) return {1};
    switch (code) {
        case 11:
        case 31: return {4};
        case 30:
        case 32: return {2, 4};
        default: return {1};
    }
}

struct PairModel {
    int r = 0, s = 0, groupPair = 0;
    int L = 0;
    std::vector<double> x;     // proportions of the method's events
    std::vector<double> grad;  // derivative of d by each proportion
    double d = 0;
    bool saturated = false;
};

void distanceAndGradient(PairModel& pm, bool protein, const Method& m) {
    const double a = m.alpha;
    if (protein) {
        const double p = pm.x[0];
        switch (m.code) {
            case 10:
                pm.d = p;
                pm.grad = {1};
                break;
            case 20:
                pm.saturated = p >= 1;
                pm.d = -std::log(1 - p);
                pm.grad = {1 / (1 - p)};
                break;
            case 21:
                pm.saturated = p >= 1;
                pm.d = a * (std::pow(1 - p, -1 / a) - 1);
                pm.grad = {std::pow(1 - p, -1 / a - 1)};
                break;
        }
        return;
    }
    switch (m.code) {
        case 10:
        case 11:
            pm.d = pm.x[0];
            pm.grad = {1};
            break;
        case 20: {
            const double f = 1 - 4 * pm.x[0] / 3;
            pm.saturated = pm.x[0] >= 0.75;
            pm.d = -0.75 * std::log(f);
            pm.grad = {1 / f};
            break;
        }
        case 21: {
            const double f = 1 - 4 * pm.x[0] / 3;
            pm.saturated = pm.x[0] >= 0.75;
            pm.d = 0.75 * a * (std::pow(f, -1 / a) - 1);
            pm.grad = {std::pow(f, -1 / a - 1)};
            break;
        }
        case 31: {
            const double f = 1 - 2 * pm.x[0];
            pm.saturated = pm.x[0] >= 0.5;
            pm.d = -0.5 * std::log(f);
            pm.grad = {1 / f};
            break;
        }
        case 30:
        case 32: {
            const double P = pm.x[0], Q = pm.x[1];
            const double a1 = 1 - 2 * P - Q, a2 = 1 - 2 * Q;
            pm.saturated = a1 <= 0 || a2 <= 0;
            if (m.code == 30) {
                pm.d = -0.5 * std::log(a1) - 0.25 * std::log(a2);
                pm.grad = {1 / a1, (1 / a1 + 1 / a2) / 2};
            } else {
                pm.d = a / 2 * (std::pow(a1, -1 / a) + 0.5 * std::pow(a2, -1 / a) - 1.5);
                const double g1 = std::pow(a1, -1 / a - 1), g2 = std::pow(a2, -1 / a - 1);
                pm.grad = {g1, (g1 + g2) / 2};
            }
            break;
        }
    }
}

struct Expected {
    int pairCount = 0;
    std::vector<double> distance;
    std::vector<std::vector<double>> cov, scale;  // full symmetric matrices; scale bounds the rounding
};

int groupPair(int a, int b) { return a > b ? a * (a - 1) / 2 + b : b * (b - 1) / 2 + a; }

// plainForm: divide the covariance of two proportions by L12 alone.
Expected expectedSums(const Letters& l, const Method& m, bool plainForm = false) {
    int groupCount = 0;
    for (int g : l.groups) groupCount = std::max(groupCount, g + 1);
    Expected e;
    e.pairCount = groupCount * (groupCount - 1) / 2;
    e.distance.assign(e.pairCount, 0);
    e.cov.assign(e.pairCount, std::vector<double>(e.pairCount, 0));
    e.scale = e.cov;

    const int n = static_cast<int>(l.rows.size());
    const int sites = static_cast<int>(l.rows[0].size());
    const std::vector<int> events = methodEvents(l.protein, m.code);
    std::vector<PairModel> pairs;
    std::vector<std::vector<int>> siteEv;  // per pair and site
    for (int r = 1; r < n; ++r)
        for (int s = 0; s < r; ++s) {
            if (l.groups[r] == l.groups[s]) continue;
            PairModel pm;
            pm.r = r;
            pm.s = s;
            pm.groupPair = groupPair(l.groups[r], l.groups[s]);
            std::vector<int> ev(sites);
            std::vector<int> count(events.size(), 0);
            pm.L = l.extraIdentical;
            for (int j = 0; j < sites; ++j) {
                ev[j] = siteEvents(l.rows[r][j], l.rows[s][j], l.protein);
                if (ev[j] < 0) continue;
                ++pm.L;
                for (std::size_t a = 0; a < events.size(); ++a)
                    if (ev[j] & events[a]) ++count[a];
            }
            EXPECT_GT(pm.L, 0) << "fixture: pair " << r + 1 << "," << s + 1 << " has no compared site";
            for (int c : count) pm.x.push_back(static_cast<double>(c) / pm.L);
            distanceAndGradient(pm, l.protein, m);
            EXPECT_FALSE(pm.saturated) << "fixture: pair " << r + 1 << "," << s + 1 << " is saturated";
            pairs.push_back(pm);
            siteEv.push_back(ev);
        }

    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const PairModel& pi = pairs[i];
        e.distance[pi.groupPair] += pi.d;
        for (std::size_t k = 0; k <= i; ++k) {
            const PairModel& pk = pairs[k];
            int L12 = l.extraIdentical;
            int joint[2][2] = {};
            for (int j = 0; j < sites; ++j) {
                const int a = siteEv[i][j], b = siteEv[k][j];
                if (a < 0 || b < 0) continue;
                ++L12;
                for (std::size_t u = 0; u < events.size(); ++u)
                    for (std::size_t w = 0; w < events.size(); ++w)
                        if ((a & events[u]) && (b & events[w])) ++joint[u][w];
            }
            if (L12 == 0) continue;  // disjoint sites: independent estimates
            double c = 0, mag = 0;
            for (std::size_t u = 0; u < events.size(); ++u)
                for (std::size_t w = 0; w < events.size(); ++w) {
                    const double g = pi.grad[u] * pk.grad[w];
                    const double xx = L12 * pi.x[u] * pk.x[w];
                    const double denom = plainForm ? static_cast<double>(L12) * L12 : static_cast<double>(pi.L) * pk.L;
                    c += g * (joint[u][w] - xx) / denom;
                    mag += std::fabs(g) * (joint[u][w] + xx) / denom;
                }
            const int a = pi.groupPair, b = pk.groupPair;
            e.cov[a][b] += c;
            e.scale[a][b] += mag;
            if (k != i) {
                e.cov[b][a] += c;
                e.scale[b][a] += mag;
            }
        }
    }
    return e;
}

void expectMatches(const MFourCluster& s, const Expected& e) {
    ASSERT_EQ(s.pairCount, e.pairCount);
    for (int k = 0; k < e.pairCount; ++k) {
        EXPECT_NEAR(s.groupDistance[k], e.distance[k], 1e-12 * std::fabs(e.distance[k])) << "distance sum " << k;
        for (int k2 = 0; k2 <= k; ++k2)
            EXPECT_NEAR(s.covariance(k, k2), e.cov[k][k2], 1e-12 * e.scale[k][k2]) << "covariance " << k << "," << k2;
    }
}

// Sequences evolved from one ancestor: each site changes with probability
// change (for nucleotides a transition six times in ten), then becomes a
// missing or ambiguous character with probability missing.  mt19937 gives
// the same numbers on every platform.
std::vector<std::string> evolve(bool protein, int otus, int sites, double change, double missing, std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto unit = [&] { return rng() / 4294967296.0; };
    auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
    const std::string alphabet = protein ? kAminoAcids : "ACGT";
    const std::string unknown = protein ? "X-?BZ" : "N-?RY";
    std::string ancestor;
    for (int j = 0; j < sites; ++j) ancestor += pick(alphabet);
    std::vector<std::string> rows;
    for (int k = 0; k < otus; ++k) {
        std::string row = ancestor;
        for (char& c : row) {
            if (unit() < change) {
                if (protein) {
                    char to;
                    do to = pick(alphabet);
                    while (to == c);
                    c = to;
                } else if (unit() < 0.6) {
                    c = c == 'A' ? 'G' : c == 'G' ? 'A' : c == 'C' ? 'T' : 'C';
                } else {
                    c = isPurine(c) ? pick("CT") : pick("AG");
                }
            }
            if (unit() < missing) c = pick(unknown);
        }
        rows.push_back(row);
    }
    return rows;
}

// Group of every OTU; groups are numbered in order of first appearance, as
// the reader numbers them.
const std::vector<std::vector<int>> kLayouts = {
    {0, 1, 1, 1},                          // 1 + 3
    {0, 1, 0, 1},                          // 2 + 2, interleaved
    {0, 1, 2, 2, 1, 2},                    // 1 + 2 + 3
    {0, 1, 2, 3, 1, 1, 3, 2, 1},           // 1 + 4 + 2 + 2
    {0, 1, 2, 3, 4, 4, 2, 1, 3, 4, 2, 4},  // 1 + 2 + 3 + 2 + 4
};

void checkAgainstDefinitions(bool protein, double missing, bool plainForm) {
    const auto& methods = protein ? kProteinMethods : kNucleotideMethods;
    for (std::size_t f = 0; f < kLayouts.size(); ++f) {
        const auto& groups = kLayouts[f];
        const auto rows = evolve(protein, static_cast<int>(groups.size()), protein ? 50 : 60, protein ? 0.2 : 0.1,
                                 missing, static_cast<std::uint32_t>(17 + f));
        const Letters letters = lettersOf(protein, rows, groups);
        auto s = readAlignment(alignmentText(protein, rows, groups));
        ASSERT_TRUE(s);
        if (missing == 0) {
            EXPECT_GT(s->constantSiteCount, 0);
        }
        for (const Method& m : methods) {
            SCOPED_TRACE("layout " + std::to_string(f) + ", " + methodName(m));
            setMethod(*s, m);
            ASSERT_EQ(runEstimator(*s), 1);
            expectMatches(*s, expectedSums(letters, m, plainForm));
        }
    }
}

TEST(DistanceCovariance, NucleotideMatchesDefinitionsWithMissingData) { checkAgainstDefinitions(false, 0.1, false); }

TEST(DistanceCovariance, ProteinMatchesDefinitionsWithMissingData) { checkAgainstDefinitions(true, 0.1, false); }

// Without missing data every pair compares all sites, L1 = L2 = L12, and the
// covariance is the textbook (p12 - p1 p2) / L12.
TEST(DistanceCovariance, WithoutMissingDataEqualsThePlainForm) {
    checkAgainstDefinitions(false, 0, true);
    checkAgainstDefinitions(true, 0, true);
}

// Three segments of 12 sites; OTU k covers segments k % 3 and k % 3 + 1 (mod
// 3) only, so every two OTUs share a segment but two OTU pairs may share
// none.  No column is constant: each lacks a third of the OTUs.
std::vector<std::string> threeSegmentRows(bool protein, std::uint32_t seed) {
    std::vector<std::string> rows = evolve(protein, 8, 36, protein ? 0.15 : 0.06, 0, seed);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::size_t gap = (k % 3 + 2) % 3;  // the segment OTU k lacks
        for (std::size_t j = 12 * gap; j < 12 * gap + 12; ++j) rows[k][j] = protein ? '?' : 'N';
    }
    return rows;
}
const std::vector<int> kThreeSegmentGroups = {0, 1, 2, 3, 0, 1, 2, 3};

// Two OTU pairs estimated from disjoint sets of sites are independent: their
// pair of pairs adds 0 to the covariance, in both engines, where it once
// stopped the computation.
TEST(DistanceCovariance, PairsOfPairsWithoutACommonSiteAddNothing) {
    struct Case {
        const char* name;
        bool protein;
        std::vector<std::string> rows;
        std::vector<int> groups;
    };
    const std::vector<Case> cases = {
        // (3,2) and (2,1) share no site; every pair compares one.
        {"one site per pair", false, {"ACNN", "ANGN", "NNGT", "NCNT"}, {0, 1, 0, 1}},
        {"one site per pair, protein", true, {"AC??", "A?G?", "??GT", "?C?T"}, {0, 1, 0, 1}},
        // Every three OTUs share a site, all four none.
        {"pairs without a shared OTU", false, {"ACGN", "ACNT", "ANGT", "NCGT"}, {0, 1, 2, 3}},
        {"three segments", false, threeSegmentRows(false, 5), kThreeSegmentGroups},
        {"three segments, protein", true, threeSegmentRows(true, 6), kThreeSegmentGroups},
    };
    for (const Case& c : cases) {
        const auto& methods = c.protein ? kProteinMethods : kNucleotideMethods;
        auto s = readAlignment(alignmentText(c.protein, c.rows, c.groups));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->constantSiteCount, 0) << c.name;
        const Letters letters = lettersOf(*s);
        for (const Method& m : methods)
            for (DistanceEngine engine : {DistanceEngine::Reference, DistanceEngine::Fast}) {
                SCOPED_TRACE(std::string(c.name) + ", " + methodName(m) +
                             (engine == DistanceEngine::Fast ? ", fast" : ", reference"));
                setMethod(*s, m);
                DistanceFailure failure;
                ASSERT_TRUE(computeDistanceSums(*s, engine, nullptr, failure));
                expectMatches(*s, expectedSums(letters, m));
            }
    }
}

// The same alignment through the program: the saved covariance matrix is the
// independent computation's, and the analyses run on it.
TEST(DistanceCovariance, PartialCoverSavedAndAnalysed) {
    const auto rows = threeSegmentRows(false, 5);
    const std::string text = alignmentText(false, rows, kThreeSegmentGroups);
    auto s = readAlignment(text);
    ASSERT_TRUE(s);
    const Expected e = expectedSums(lettersOf(*s), Method{30, 0});
    for (const char* prog : e2e::kPrograms) {
        e2e::TempDir dir;
        dir.write("segments.txt", text);
        const e2e::Run r = e2e::run(
            e2e::program(prog), {},
            e2e::keys({"segments.txt", "out.log", "F", "6", "1", "2", "3", "4", "S", "saved.txt", "I", "N", "1", "R",
                       "1+2",          "3",       "4", "W", "Y", "1", "2", "3", "4", "Q"}),
            dir.path(), 30);
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_FALSE(e2e::contains(r.stdoutText, "in common")) << prog;
        const std::string log = dir.read("out.log");
        for (const char* report : {"better than", "Interior Branch Length", "La - Lb", "Between cluster distances"})
            EXPECT_TRUE(e2e::contains(log, report)) << prog << ": " << report << "\n" << log;
        // The saved file: header, group lines, distances, then one line of
        // covariances per pair (variance last), all times 10000.
        std::istringstream saved(dir.read("saved.txt"));
        std::string line;
        int blank = 0;
        while (blank < 2 && std::getline(saved, line)) blank += line.empty();
        ASSERT_EQ(blank, 2) << prog;
        for (int k = 0; k < e.pairCount; ++k)
            for (int m = 0; m <= k; ++m) {
                const int other = m < k ? m : k;
                double v = 0;
                ASSERT_TRUE(saved >> v) << prog << " covariance " << k << "," << m;
                EXPECT_NEAR(v / 10000, e.cov[k][other], 1e-12 * e.scale[k][other] + 1e-16)
                    << prog << " covariance " << k << "," << other;
            }
    }
}

// One group pair of three OTU pairs, (4,1), (4,2), (4,3), worked by hand.
// OTU 1 equals OTU 4, so d41 = 0 and its covariances vanish.  (4,2) compares
// 11 sites with 2 differences, (4,3) 10 sites with 3; they share 9 sites, at
// 2 of which both differ.  Seven sites are constant and count in everywhere.
TEST(DistanceCovariance, MissingDataScalesByCommonOverOwnSites) {
    auto s = readAlignment(
        alignmentText(false, {"AAAAAAAAAAAA", "GGAAAAAAAAAN", "GCNNAAAAAAAT", "AAAAAAAAAAAA"}, {0, 0, 0, 1}));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->constantSiteCount, 7);
    const double p2 = 2.0 / 11, p3 = 0.3, p23 = 2.0 / 9;
    struct {
        Method m;
        double f2, f3;  // derivatives of d at p2 and p3
        double d;       // d42 + d43
    } const cases[] = {
        {{10, 0}, 1, 1, p2 + p3},
        {{20, 0},
         1 / (1 - 4 * p2 / 3),
         1 / (1 - 4 * p3 / 3),
         -0.75 * (std::log(1 - 4 * p2 / 3) + std::log(1 - 4 * p3 / 3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(methodName(c.m));
        setMethod(*s, c.m);
        ASSERT_EQ(runEstimator(*s), 1);
        const double V2 = p2 * (1 - p2) * c.f2 * c.f2 / 11, V3 = p3 * (1 - p3) * c.f3 * c.f3 / 10;
        const double C = (p23 - p2 * p3) * c.f2 * c.f3 * 9 / (10 * 11);
        const double plainC = (p23 - p2 * p3) * c.f2 * c.f3 / 9;
        expectClose(s->groupDistance[0], c.d, 1e-13);
        expectClose(s->pairCovariance[0][0], V2 + V3 + 2 * C, 1e-13);
        EXPECT_GT(std::fabs(s->pairCovariance[0][0] - (V2 + V3 + 2 * plainC)), 1e-4 * s->pairCovariance[0][0]);
    }
}

// Groups {1, 2} and {3} (and a fourth OTU in a third group): the sum of
// group pair (3, 1-2) holds d31 + d32, and its variance V31 + V32 + 2 C.
TEST(DistanceCovariance, TwoOtuPairsOfOneGroupPairAddTwiceTheirCovariance) {
    const std::vector<std::string> rows = {"ACGTACGTACGTAAGG", "ACGTACGAACGTCAGG", "ACCTACGTTCGTAAGA",
                                           "GCGTACGTACGTAAGG"};
    const std::vector<int> groups = {0, 0, 1, 2};
    auto s = readAlignment(alignmentText(false, rows, groups));
    ASSERT_TRUE(s);
    setMethod(*s, {10, 0});
    ASSERT_EQ(runEstimator(*s), 1);
    // Over 16 sites: OTU 3 differs from 1 at 3 sites, from 2 at 5; both at 3.
    const double p31 = 3.0 / 16, p32 = 5.0 / 16, p12 = 3.0 / 16;
    expectClose(s->groupDistance[0], p31 + p32, 1e-14);
    expectClose(s->pairCovariance[0][0], p31 * (1 - p31) / 16 + p32 * (1 - p32) / 16 + 2 * (p12 - p31 * p32) / 16,
                1e-13);
}

// ---------------------------------------------------------------------------
// External reference: four public alignments, with distances and variances
// computed by R's ape package (test/data/real/README.md names the columns).

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

std::string realPath(const std::string& name) { return std::string(TREV_SOURCE_DIR) + "/test/data/real/" + name; }

struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    static std::vector<std::string> split(const std::string& line) {
        std::vector<std::string> f;
        std::string cur;
        for (char c : line) {
            if (c == ',') {
                f.push_back(cur);
                cur.clear();
            } else if (c != '\r') {
                cur += c;
            }
        }
        f.push_back(cur);
        return f;
    }
    explicit Csv(const std::string& path) {
        std::istringstream in(readFile(path));
        std::string line;
        if (std::getline(in, line)) header = split(line);
        while (std::getline(in, line))
            if (!line.empty()) rows.push_back(split(line));
    }
    int column(const std::string& name) const {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return static_cast<int>(i);
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    double number(std::size_t row, const std::string& name) const { return std::stod(rows[row][column(name)]); }
    const std::string& text(std::size_t row, const std::string& name) const { return rows[row][column(name)]; }
};

struct Reference {
    Method method;
    const char* distance;  // column of the pairs file; the groupsums file has it with "sum_" in front
    const char* variance;  // column of the pairs file
};

const std::vector<Reference> kNucleotideReference = {
    {{10, 0}, "raw_d", "raw_var_formula"},
    {{11, 0}, "tv_p_formula", "tv_p_var_formula"},
    {{20, 0}, "jc69_d", "jc69_var"},
    {{21, 0.5}, "jc69_g0.5_d", "jc69_g0.5_var_formula"},
    {{21, 2}, "jc69_g2_d", "jc69_g2_var_formula"},
    {{30, 0}, "k80_d", "k80_var"},
    {{31, 0}, "k80tv_d_formula", "k80tv_var_formula"},
    {{32, 0.5}, "k80_g0.5_d", "k80_g0.5_var"},
    {{32, 2}, "k80_g2_d", "k80_g2_var"},
};
const std::vector<Reference> kProteinReference = {
    {{10, 0}, "p_d", "p_var_formula"},
    {{20, 0}, "poisson_d_formula", "poisson_var_formula"},
    {{21, 0.5}, "poisson_g0.5_d_formula", "poisson_g0.5_var_formula"},
    {{21, 2}, "poisson_g2_d_formula", "poisson_g2_var_formula"},
};

// A file read by the program with its ape group sums, and the program's
// group pair index of every row of those.
struct RealData {
    std::unique_ptr<MFourCluster> state;
    Csv sums;
    std::vector<int> groupPair;

    explicit RealData(const std::string& name)
        : state(readAlignment(readFile(realPath(name + ".txt")))), sums(realPath("ape/" + name + "_groupsums.csv")) {
        if (!state) {
            ADD_FAILURE() << name << " not read";
            return;
        }
        EXPECT_EQ(static_cast<int>(sums.rows.size()), state->pairCount);
        for (std::size_t i = 0; i < sums.rows.size(); ++i) {
            const int gi = groupIndex(sums.text(i, "group_i")), gj = groupIndex(sums.text(i, "group_j"));
            EXPECT_EQ(state->groupSize[gi] * state->groupSize[gj], std::stoi(sums.text(i, "otu_pairs")));
            groupPair.push_back(state->groupPairIndex[gi][gj]);
        }
    }
    int groupIndex(const std::string& name) const {
        for (int g = 0; g < state->groupCount; ++g)
            if (state->groupName[g] == name) return g;
        ADD_FAILURE() << "no group " << name;
        return 0;
    }
    // Distance sums by group pair index against the reference column.
    void expectSums(const std::vector<double>& sum, const Reference& ref) const {
        for (std::size_t i = 0; i < sums.rows.size(); ++i) {
            const double want = sums.number(i, std::string("sum_") + ref.distance);
            EXPECT_NEAR(sum[groupPair[i]], want, 1e-12 * std::fabs(want)) << "group pair " << groupPair[i];
        }
    }
};

// The distance sums formed here from single pairs: each OTU pair estimated
// by the program in a state of its own two rows, which keeps the
// alignment's constant sites.  This avoids the covariances of all pairs of
// OTU pairs, whose cost grows with the square of their number.
std::vector<double> sumsPairByPair(const MFourCluster& s, const Method& m) {
    std::vector<double> total(s.pairCount, 0);
    std::ostream null(nullptr);
    for (const OtuPair& op : betweenGroupPairs(s)) {
        auto two = twoOtuState(s.dataType, s.siteCount, {s.sequences.row(op.r), s.sequences.row(op.s)},
                               s.constantSiteCount, s.constantBaseCount);
        setMethod(*two, m);
        EXPECT_EQ(runEstimator(*two), 1);
        total[op.groupPair] += two->groupDistance[0];
    }
    return total;
}

// One OTU per group: every group pair holds one OTU pair, whose variance is
// the variance of the group sum.
TEST(ApeReference, HominoidSumsAndVariances) {
    RealData data("hominoid5_mtdna");
    ASSERT_TRUE(data.state);
    MFourCluster& s = *data.state;
    const Csv pairs(realPath("ape/hominoid5_mtdna_pairs.csv"));
    ASSERT_EQ(static_cast<int>(pairs.rows.size()), s.pairCount);
    for (const Reference& ref : kNucleotideReference) {
        SCOPED_TRACE(methodName(ref.method));
        setMethod(s, ref.method);
        ASSERT_EQ(runEstimator(s), 1);
        data.expectSums(s.groupDistance, ref);
        for (std::size_t i = 0; i < pairs.rows.size(); ++i) {
            const int r = std::stoi(pairs.text(i, "r")) - 1, q = std::stoi(pairs.text(i, "s")) - 1;
            const int k = s.groupPairIndex[s.otuGroup[r]][s.otuGroup[q]];
            const double want = pairs.number(i, ref.variance);
            EXPECT_NEAR(s.pairCovariance[k][k], want, 1e-12 * want) << "pair " << r + 1 << "," << q + 1;
        }
    }
}

// Real data with missing bases: the sums against ape, the covariance
// matrix against the computation from the definitions.
TEST(ApeReference, WoodmouseSumsAndCovariances) {
    RealData data("woodmouse15_cytb");
    ASSERT_TRUE(data.state);
    MFourCluster& s = *data.state;
    const Letters letters = lettersOf(s);
    for (const Reference& ref : kNucleotideReference) {
        SCOPED_TRACE(methodName(ref.method));
        setMethod(s, ref.method);
        ASSERT_EQ(runEstimator(s), 1);
        data.expectSums(s.groupDistance, ref);
        expectMatches(s, expectedSums(letters, ref.method));
    }
}

// 128 OTU pairs over 2954 scanned columns: the whole computation for one
// method, the others pair by pair.
TEST(ApeReference, ChloroplastSums) {
    RealData data("chloroplast19_protein");
    ASSERT_TRUE(data.state);
    MFourCluster& s = *data.state;
    for (const Reference& ref : kProteinReference) {
        SCOPED_TRACE(methodName(ref.method));
        data.expectSums(sumsPairByPair(s, ref.method), ref);
        if (ref.method.code == 21 && ref.method.alpha == 0.5) {
            setMethod(s, ref.method);
            ASSERT_EQ(runEstimator(s), 1);
            data.expectSums(s.groupDistance, ref);
        }
    }
}

// The 47 mammals give 990 OTU pairs and about half a million four-way tables
// per method (some 1.5 s in an optimised build): pair by pair for every
// method, and the whole computation for the Kimura distance only when the
// layers are optimised and without sanitizers.
TEST(ApeReference, LaurasiatherianSums) {
    RealData data("laurasiatherian47");
    ASSERT_TRUE(data.state);
    MFourCluster& s = *data.state;
    ASSERT_EQ(betweenGroupPairs(s).size(), 990u);
    for (const Reference& ref : kNucleotideReference) {
        SCOPED_TRACE(methodName(ref.method));
        data.expectSums(sumsPairByPair(s, ref.method), ref);
    }
#if defined(TREV_LAYERS_OPTIMISED) && !defined(__SANITIZE_ADDRESS__)
    const Reference& kimura = kNucleotideReference[5];
    ASSERT_EQ(kimura.method.code, 30);
    setMethod(s, kimura.method);
    ASSERT_EQ(runEstimator(s), 1);
    data.expectSums(s.groupDistance, kimura);
    EXPECT_TRUE(allFinite(s));
#endif
}

}  // namespace
