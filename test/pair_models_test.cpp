// The models of the whole pair table (Tamura, Tamura-Nei with and without
// gamma, F84, LogDet) and Kimura's protein distance: each distance against
// its textbook formula, each per-site score against the derivative of the
// distance taken by small steps in the counts, the reference engine's
// covariance matrix against a bootstrap over sites, the pairs that have no
// distance, and the programs' options, menu keys, log lines and complete
// deletion as a user meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "distance/distance_engine.h"
#include "distance/method_choice.h"
#include "console_fixture.h"
#include "e2e_util.h"
#include "state/MFourCluster.h"

namespace {

using e2e::contains;

// The pointer from findMethod is dereferenced at once, so a code must exist for the given data
// type. The default is nucleotide data; a protein method needs its type passed as well.
const MethodInfo& method(int code, int type = kNucleotideData) { return *findMethod(type, code); }

// Bases in the program's order A, T, C, G.
constexpr int A = 0, T = 1, C = 2, G = 3;

// A pair table: some of every kind of site, skewed towards A and T.
PairTable skewedTable() {
    // The counts sum to 930 sites: 805 identical, 47 A-G changes, 31 T-C changes and 47
    // transversions. The table is not symmetric, so swapping the two sequences' roles would show
    // in LogDet's row and column terms. No cell is below 2, which leaves room for the small
    // downward steps of the derivative test.
    PairTable t;
    const double n[4][4] = {{310, 9, 6, 21}, {11, 280, 14, 5}, {4, 17, 120, 3}, {26, 7, 2, 95}};
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) t.n[a][b] = n[a][b];
    return t;
}

// ---- the textbook formulas, written from the papers' own notation ---------------------

struct Proportions {
    // P1 is the share of sites with a change between A and G, P2 between C and T, and Q that of
    // transversions. pi is indexed by the constants A, T, C, G, and L is the number of sites.
    double L = 0, P1 = 0, P2 = 0, Q = 0, pi[4] = {};
};

Proportions proportionsOf(const PairTable& t) {
    Proportions p;
    p.L = t.sites();
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            // Each cell becomes a share of the sites, so the table must not be empty.
            const double f = t.n[a][b] / p.L;
            const bool purines = (a == A || a == G) && (b == A || b == G);
            const bool pyrimidines = (a == C || a == T) && (b == C || b == T);
            if (a != b && purines) p.P1 += f;
            else if (a != b && pyrimidines) p.P2 += f;
            else if (a != b) p.Q += f;
            // Each site holds two bases, one per sequence, and each counts half; a cell on the
            // diagonal thus adds its whole share to one base. For A in the skewed table the row
            // sums to 346 and the column to 351, so pi[A] = 697 / 1860 = 0.3747.
            p.pi[a] += f / 2;
            p.pi[b] += f / 2;
        }
    return p;
}

double tamura1992(const Proportions& p) {
    // Only the GC content enters, not C and G apart, and the two kinds of transition are pooled.
    // At a GC content of 0 or 1, h is 0 and P / h has no value.
    const double gc = p.pi[C] + p.pi[G], h = 2 * gc * (1 - gc), P = p.P1 + p.P2;
    return -h * std::log(1 - P / h - p.Q) - 0.5 * (1 - h) * std::log(1 - 2 * p.Q);
}

// Tamura and Nei (1993), eq. 7 (alpha 0: no gamma rates).
double tamuraNei1993(const Proportions& p, double alpha) {
    const double pA = p.pi[A], pG = p.pi[G], pC = p.pi[C], pT = p.pi[T], pR = pA + pG, pY = pC + pT;
    // x1 belongs to the A-G transitions, x2 to the C-T transitions and x3 to the transversions.
    // Each divides by products of the frequencies, so an absent base leaves the distance without a
    // value, and each must stay positive for the logarithm or the power below.
    const double x1 = 1 - pR * p.P1 / (2 * pA * pG) - p.Q / (2 * pR);
    const double x2 = 1 - pY * p.P2 / (2 * pT * pC) - p.Q / (2 * pY);
    const double x3 = 1 - p.Q / (2 * pR * pY);
    // The gamma form tends to -log(x) as alpha grows, so alpha 0 serves here as the mark for no
    // gamma rates, not as a limit of the formula.
    auto f = [&](double x) { return alpha > 0 ? alpha * (std::pow(x, -1 / alpha) - 1) : -std::log(x); };
    return 2 * pA * pG / pR * f(x1) + 2 * pT * pC / pY * f(x2) +
           2 * (pR * pY - pA * pG * pY / pR - pT * pC * pR / pY) * f(x3);
}

// Felsenstein's F84 as PHYLIP's dnadist documents it.
double f84(const Proportions& p) {
    const double pA = p.pi[A], pG = p.pi[G], pC = p.pi[C], pT = p.pi[T], pR = pA + pG, pY = pC + pT;
    const double a = pC * pT / pY + pA * pG / pR, b = pC * pT + pA * pG, c = pR * pY, P = p.P1 + p.P2;
    // F84 has one transition term, so P1 and P2 enter only as their sum, unlike in Tamura-Nei.
    return -2 * a * std::log(1 - P / (2 * a) - (a - b) * p.Q / (2 * a * c)) +
           2 * (a - b - c) * std::log(1 - p.Q / (2 * c));
}

// The determinant by the Leibniz formula, over the 24 permutations.
double leibniz(const double m[4][4]) {
    // next_permutation reaches all 24 orders only from the ascending one, and returns false when
    // it wraps round to it. The do-while loop counts the identity before the first step.
    std::array<int, 4> perm{0, 1, 2, 3};
    double det = 0;
    do {
        // The parity of the inversions gives the term its sign: {1, 0, 2, 3} has one inversion, so
        // its term is -m[0][1] m[1][0] m[2][2] m[3][3].
        int inversions = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) inversions += perm[i] > perm[j];
        double term = inversions % 2 ? -1 : 1;
        for (int i = 0; i < 4; ++i) term *= m[i][perm[i]];
        det += term;
    } while (std::next_permutation(perm.begin(), perm.end()));
    return det;
}

// Lake's (1994) paralinear distance.
double paralinear(const PairTable& t) {
    const double L = t.sites();
    double F[4][4], rows = 1, cols = 1;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) F[a][b] = t.n[a][b] / L;
    for (int k = 0; k < 4; ++k) {
        double r = 0, c = 0;
        for (int j = 0; j < 4; ++j) {
            // The swapped indices make r the sum of row k, the first sequence's share of base k,
            // and c the sum of column k, the second's.
            r += F[k][j];
            c += F[j][k];
        }
        rows *= r;
        cols *= c;
    }
    // For two identical sequences F is diagonal, and both its determinant and the square root are
    // the product of the four frequencies; the ratio is 1 and the distance 0.
    return -0.25 * std::log(leibniz(F) / std::sqrt(rows * cols));
}

// Each engine distance is compared with a formula coded separately above, once with the pair's own
// frequencies and, where the model takes them, once with given ones. LogDet has no such second
// case, as it works from the row and column sums.
TEST(PairModels, DistancesAreTheTextbookFormulas) {
    const PairTable t = skewedTable();
    const Proportions p = proportionsOf(t);
    BaseFrequencies pair, all;
    all.fixed = true;
    const double given[4] = {0.3, 0.3, 0.15, 0.25};
    std::copy(given, given + 4, all.pi);
    // Only pi is replaced: P1, P2 and Q still come from the table, as given frequencies leave the
    // observed changes alone.
    Proportions fixedPi = p;
    std::copy(given, given + 4, fixedPi.pi);
    struct Case {
        int code;
        double alpha;
        const BaseFrequencies& frequencies;
        double expected;
    } cases[] = {
        {kMethodTamura, 0, pair, tamura1992(p)},
        {kMethodTamura, 0, all, tamura1992(fixedPi)},
        {kMethodTamuraNei, 0, pair, tamuraNei1993(p, 0)},
        {kMethodTamuraNei, 0, all, tamuraNei1993(fixedPi, 0)},
        {kMethodTamuraNeiGamma, 0.5, pair, tamuraNei1993(p, 0.5)},
        {kMethodTamuraNeiGamma, 2, all, tamuraNei1993(fixedPi, 2)},
        {kMethodF84, 0, pair, f84(p)},
        {kMethodF84, 0, all, f84(fixedPi)},
        {kMethodLogDet, 0, pair, paralinear(t)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.frequencies.fixed ? " all" : " pair") + " alpha " +
                     std::to_string(c.alpha));
        TableEstimate e;
        ASSERT_TRUE(estimateTableModel(method(c.code), c.alpha, t, c.frequencies, e)) << e.undefined;
        // The tolerance is relative to the expected distance, and the next check makes sure that
        // the distance compared is well away from zero.
        EXPECT_NEAR(e.d, c.expected, 1e-13 * c.expected);
        EXPECT_GT(e.d, 0.05);
    }
    // Without transitions or transversions bias, with equal frequencies,
    // Tamura-Nei, F84 and Tamura are Kimura's 2-parameter distance.
    PairTable k;
    // With A, T, C, G numbered 0 to 3, a ^ b is 3 just for A-G (0 and 3) and T-C (1 and 2), the
    // transitions. Their four cells hold 12 each, 48 in all, the eight transversion cells 5 each,
    // 40 in all, and the table has 888 sites. Each row and column sums to 222, so the four
    // frequencies are equal.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) k.n[a][b] = a == b ? 200 : ((a ^ b) == 3 ? 12 : 5);
    const double P = 48.0 / k.sites(), Q = 40.0 / k.sites();
    const double k2p = -0.5 * std::log(1 - 2 * P - Q) - 0.25 * std::log(1 - 2 * Q);
    for (int code : {kMethodTamura, kMethodTamuraNei, kMethodF84}) {
        TableEstimate e;
        ASSERT_TRUE(estimateTableModel(method(code), 0, k, pair, e));
        EXPECT_NEAR(e.d, k2p, 1e-14) << code;
    }
}

// The score is L times the derivative of the distance in each count (the
// base frequencies of the pair moving with the counts), its weighted sum
// over the table is zero and the variance is its weighted square over L;
// with all sequences' frequencies only the proportions move.
TEST(PairModels, ScoresAreTheDerivativesInTheCounts) {
    // The given frequencies below differ from the table's own, so using the wrong set would change
    // the scores.
    const PairTable t = skewedTable();
    const double L = t.sites();
    BaseFrequencies all;
    all.fixed = true;
    const double given[4] = {0.32, 0.28, 0.16, 0.24};
    std::copy(given, given + 4, all.pi);
    struct Case {
        int code;
        double alpha;
        bool fixed;
    } cases[] = {{kMethodTamura, 0, false},         {kMethodTamura, 0, true},   {kMethodTamuraNei, 0, false},
                 {kMethodTamuraNei, 0, true},       {kMethodTamuraNeiGamma, 0.5, false},
                 {kMethodTamuraNeiGamma, 2, true},  {kMethodF84, 0, false},      {kMethodF84, 0, true},
                 {kMethodLogDet, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.fixed ? " all" : " pair"));
        const BaseFrequencies f = c.fixed ? all : BaseFrequencies{};
        TableEstimate e;
        ASSERT_TRUE(estimateTableModel(method(c.code), c.alpha, t, f, e));
        double mean = 0, square = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                // A central difference: one cell moves up and down by 0.001 while the others stay.
                // The number of sites moves with it, so the derivative includes the change in
                // every proportion. This is why the weighted mean below is zero: scaling all
                // counts together leaves the distance as it is.
                PairTable up = t, down = t;
                const double h = 1e-3;
                up.n[a][b] += h;
                down.n[a][b] -= h;
                TableEstimate eu, ed;
                ASSERT_TRUE(estimateTableModel(method(c.code), c.alpha, up, f, eu));
                ASSERT_TRUE(estimateTableModel(method(c.code), c.alpha, down, f, ed));
                // L is the number of sites of the unchanged table, which turns a derivative in
                // counts into a score per site.
                const double derivative = L * (eu.d - ed.d) / (2 * h);
                EXPECT_NEAR(e.w[a][b], derivative, 1e-6 * (1 + std::fabs(derivative))) << a << "," << b;
                // The score has to split into a part for the cell, one for the row's base and one
                // for the column's base.
                EXPECT_DOUBLE_EQ(e.w[a][b], e.classWeight[a][b] + e.rowWeight[a] + e.columnWeight[b]);
                mean += t.n[a][b] / L * e.w[a][b];
                square += t.n[a][b] / L * e.w[a][b] * e.w[a][b];
            }
        EXPECT_NEAR(mean, 0, 1e-12);
        EXPECT_NEAR(e.V, square / L, 1e-15);
        // The frequency part is one term of each sequence's base, the same
        // for both with frequencies of the pair (LogDet: its row and column).
        for (int k = 0; k < 4; ++k) {
            if (c.fixed) {
                // Only the row part is checked here; the next check carries the zero over to the
                // column part, since no case with fixed frequencies is LogDet.
                EXPECT_EQ(e.rowWeight[k], 0);
            }
            if (c.code != kMethodLogDet) {
                EXPECT_EQ(e.rowWeight[k], e.columnWeight[k]);
            }
        }
    }
}

// The variance is that of the proportion p carried through the slope D of the distance. With 50
// differences in 200 sites p is 0.25, the logarithm's argument 1 - 0.25 - 0.0125 = 0.7375, the
// distance 0.3045 and D = 1.1 / 0.7375 = 1.49.
TEST(PairModels, KimurasProteinDistanceAndItsLimit) {
    auto s = std::make_unique<MFourCluster>();
    s->dataType = kProteinData;
    s->distanceMethod = kMethodKimuraProtein;
    PairEstimate e;
    PairCounts n{200, 50, 0, 0};
    ASSERT_EQ(estimateProteinCounts(*s, n, e), DistanceFailure::None);
    const double p = 0.25, D = (1 + 0.4 * p) / (1 - p - 0.2 * p * p);
    EXPECT_NEAR(e.d, -std::log(1 - p - 0.2 * p * p), 1e-15);
    EXPECT_NEAR(e.V, p * (1 - p) * D * D / 200, 1e-16);
    n = PairCounts{100, 86, 0, 0};  // p = 0.86, past (sqrt(1.8) - 1) / 0.4 = 0.854
    EXPECT_EQ(estimateProteinCounts(*s, n, e), DistanceFailure::Saturated);
    // At p = 0.85 the argument is 0.15 - 0.1445 = 0.0055, still positive, so this is the last
    // whole count in 100 sites with a distance.
    n = PairCounts{100, 85, 0, 0};
    EXPECT_EQ(estimateProteinCounts(*s, n, e), DistanceFailure::None);
}

// ---- the reference engine against a bootstrap over sites ---------------------------------

struct Simulated {
    // The two vectors run in parallel: groups[k] is the group of the OTU in rows[k].
    std::vector<std::string> rows;
    std::vector<int> groups;
};

// OTUs descended from a root of skewed composition (A and T 0.35 each),
// each with its own changes, 10% of sites missing in the later OTUs.
Simulated simulate(int sites, std::mt19937_64& rng) {
    // Every draw comes from the caller's generator, so adding, dropping or reordering a draw
    // changes this alignment and the bootstrap samples taken after it.
    Simulated s;
    s.groups = {1, 1, 2, 2, 3};
    const char bases[] = "ATCG";
    std::discrete_distribution<int> root({35, 35, 15, 15});
    std::uniform_real_distribution<double> u(0, 1);
    std::string ancestor(static_cast<std::size_t>(sites), 'A');
    for (char& c : ancestor) c = bases[root(rng)];
    const double change[] = {0.05, 0.08, 0.12, 0.06, 0.15};
    for (int k = 0; k < 5; ++k) {
        std::string r = ancestor;
        for (char& c : r) {
            // Of the changes, 60% are transitions and the rest a fresh draw from the root's
            // composition. That draw can return the same base, so the real rate of change is
            // somewhat below change[k].
            if (u(rng) < change[k]) c = u(rng) < 0.6 ? (c == 'A' ? 'G' : c == 'G' ? 'A' : c == 'C' ? 'T' : 'C')
                                                     : bases[root(rng)];
            // Gaps start with the third OTU, so the pairs are compared over different sets of
            // sites.
            if (k >= 2 && u(rng) < 0.1) c = '-';
        }
        s.rows.push_back(r);
    }
    return s;
}

// Writes the alignment as the text of a data file: a title, the data type, the counts, then a name
// line such as "#o3 {g2}" before each row. The site count is taken from the first row, so all rows
// must be equally long.
std::string fileText(const Simulated& s) {
    std::ostringstream o;
    o << "bootstrap\nnucleotide\n" << s.rows.size() << " " << s.rows[0].size() << "\n";
    for (std::size_t k = 0; k < s.rows.size(); ++k) o << "#o" << k + 1 << " {g" << s.groups[k] << "}\n" << s.rows[k] << "\n";
    return o.str();
}

// Anything but an upper-case A, T, C or G gives 4, one past the last index of a pair table;
// callers must drop it before indexing.
int code(char c) { return c == 'A' ? A : c == 'T' ? T : c == 'C' ? C : c == 'G' ? G : 4; }

// The group-pair sums of the alignment's columns `take`, each pair over the
// sites both hold a base.
std::vector<double> groupSums(const MFourCluster& st, const Simulated& s, const std::vector<int>& take,
                              const BaseFrequencies& f) {
    // Entries are sums over the OTU pairs, not means. Of the ten pairs, the two within a group are
    // skipped; groups 1 and 2 share four pairs, and group 3 shares two with each of them.
    std::vector<double> sums(static_cast<std::size_t>(st.pairCount), 0.0);
    for (int r = 1; r < 5; ++r)
        for (int q = 0; q < r; ++q) {
            if (s.groups[r] == s.groups[q]) continue;
            PairTable t;
            for (int j : take) {
                const int a = code(s.rows[r][j]), b = code(s.rows[q][j]);
                if (a < 4 && b < 4) t.n[a][b] += 1;
            }
            TableEstimate e;
            // An empty vector means that some pair has no distance on these columns; the bootstrap
            // checks the size of each draw to notice it.
            if (!estimateTableModel(method(st.distanceMethod), st.gammaParameter, t, f, e)) return {};
            // The simulated group numbers serve only to tell groups apart. The index comes from
            // the state's own numbering, so the sums line up with groupDistance and covariance.
            sums[st.groupPairIndex[st.otuGroup[r]][st.otuGroup[q]]] += e.d;
        }
    return sums;
}

TEST(PairModels, ReferenceCovariancesAreTheBootstrapsOverSites) {
    // The fixed seed repeats the same draws on each run, but the standard leaves the
    // distributions' algorithms open, so another library may give other samples.
    std::mt19937_64 rng(20260501);
    const int sites = 1500, replicates = 1500;
    const Simulated sim = simulate(sites, rng);
    for (const auto& [code, all] : std::vector<std::pair<int, bool>>{
             {kMethodTamuraNei, false}, {kMethodTamura, true}, {kMethodF84, false}, {kMethodLogDet, false}}) {
        SCOPED_TRACE(std::to_string(code) + (all ? " all" : " pair"));
        auto st = std::make_unique<MFourCluster>();
        ASSERT_TRUE(st->readDataText(fileText(sim), e2e::nullSinks()));
        // The mode has to be set before the sums and modelFrequencies, which are both to see it.
        if (all) st->baseFrequencyMode = MFourCluster::BaseFrequencyMode::All;
        ASSERT_TRUE(chooseMethod(*st, code, 0));
        DistanceFailure failure;
        ASSERT_TRUE(computeDistanceSums(*st, DistanceEngine::Reference, {}, failure));
        // Taken once from the whole alignment, so frequencies that are fixed stay constant over
        // the replicates instead of being recounted from each sample.
        const BaseFrequencies f = modelFrequencies(*st);
        const int K = st->pairCount;
        std::vector<int> every(sites);
        for (int j = 0; j < sites; ++j) every[j] = j;
        // Taking every column once must give the engine's own group distances; only then do the
        // resampled sums describe the same quantity.
        const std::vector<double> whole = groupSums(*st, sim, every, f);
        for (int k = 0; k < K; ++k) EXPECT_NEAR(st->groupDistance[k], whole[k], 1e-12);
        std::vector<std::vector<double>> draws;
        std::uniform_int_distribution<int> pick(0, sites - 1);
        std::vector<int> take(sites);
        for (int b = 0; b < replicates; ++b) {
            // One sample of columns, drawn with replacement, serves all pairs of a replicate.
            // Separate samples for each pair would lose the covariance between them.
            for (int& j : take) j = pick(rng);
            draws.push_back(groupSums(*st, sim, take, f));
            ASSERT_EQ(draws.back().size(), static_cast<std::size_t>(K));
        }
        double largest = 0;
        // The tolerance is scaled by the largest variance, because a covariance close to zero
        // would leave no room for sampling error in a tolerance relative to itself. For roughly
        // normal sums, a variance from 1500 replicates has a relative standard error of about
        // sqrt(2 / 1499) = 3.7%, so 12% is a little over three of them.
        for (int k = 0; k < K; ++k) largest = std::max(largest, st->covariance(k, k));
        for (int k = 0; k < K; ++k)
            for (int m = 0; m <= k; ++m) {
                double mk = 0, mm = 0, c = 0;
                for (const auto& d : draws) {
                    mk += d[k];
                    mm += d[m];
                }
                mk /= replicates;
                mm /= replicates;
                for (const auto& d : draws) c += (d[k] - mk) * (d[m] - mm);
                c /= replicates - 1;
                EXPECT_NEAR(st->covariance(k, m), c, 0.12 * largest) << k << "," << m;
            }
    }
}

// ---- pairs without a distance -------------------------------------------------------------

TEST(PairModels, UndefinedPairsNameTheOtusAndTheReason) {
    // The first three cases lack bases that the formula divides by. In the LogDet case the second
    // row has no T, so a line of the matrix is zero and so is its determinant. The last two have 8
    // transversions in 10 sites with purines and pyrimidines at one half each: 1 - 0.8 / (2 * 0.5
    // * 0.5) = -0.6, which has neither a logarithm nor the power.
    struct Case {
        int code;
        std::vector<std::string> rows;
        const char* reason;
    } cases[] = {
        {kMethodTamura, {"AATTATAT", "ATTAATTA"}, "the GC content is 0 in the pair"},
        {kMethodTamuraNei, {"AACCTTAC", "ACCTTACA"}, "base G is absent from both sequences"},
        {kMethodF84, {"AAGGAGAG", "AGGAAGGA"}, "no pyrimidine occurs in the pair"},
        {kMethodLogDet, {"AACCGGTT", "AACCGGCC"}, "the divergence matrix is singular (base T is absent from the first of them)"},
        {kMethodTamuraNei, {"ACGTACGTAC", "CATGTACAGT"}, "the logarithm of a non-positive number"},
        {kMethodTamuraNeiGamma, {"ACGTACGTAC", "CATGTACAGT"}, "a power of a non-positive number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::ostringstream text;
        // The two rows alternate between groups a and b, so every pair between the groups has the
        // same two sequences and the same defect. The message names the first such pair, later OTU
        // first; "the first of them" in the LogDet reason is therefore sequence 2.
        text << "undefined\nnucleotide\n4 " << c.rows[0].size() << "\n#one {a}\n" << c.rows[0] << "\n#two {b}\n"
             << c.rows[1] << "\n#three {a}\n" << c.rows[0] << "\n#four {b}\n" << c.rows[1] << "\n";
        auto st = std::make_unique<MFourCluster>();
        ASSERT_TRUE(st->readDataText(text.str(), e2e::nullSinks()));
        ASSERT_TRUE(chooseMethod(*st, c.code, 1.0));
        DistanceFailure failure;
        ASSERT_FALSE(computeDistanceSums(*st, DistanceEngine::Automatic, {}, failure));
        // A missing base is reported under the same kind as real saturation; only the reason in
        // the message tells them apart.
        EXPECT_EQ(failure.kind, DistanceFailure::Saturated);
        const std::string message = saturationMessage(failure);
        EXPECT_TRUE(contains(message, "Sequences 2 (two, group b) and 1 (one, group a) have no " +
                                          std::string(method(c.code).name()) + ": "))
            << message;
        EXPECT_TRUE(contains(message, c.reason)) << message;
    }
}

// ---- the programs -------------------------------------------------------------------------

// Four OTUs over 24 sites, of which the last two hold a gap or a missing
// code in some OTU.
const std::string kBlock = "AAAATTTTCCCCGGGG";
// Site 23 has a gap in w and a ? in x, and site 24 an N in z, so 22 of the 24 sites are complete.
// kBlock has to be defined above: strings at this level are built in the order in which they
// stand.
const std::string kSmall = "small\nnucleotide\n4 24\n#w {a}\n" + kBlock + "ACGTAC-T\n#x {b}\n" + kBlock +
                           "ACGCAC?T\n#y {c}\n" + kBlock + "TGTAGCAT\n#z {d}\n" + kBlock + "CGAACGAN\n";
// The same four OTUs without sites 23 and 24; it has to change together with kSmall.
const std::string kCut = "small\nnucleotide\n4 22\n#w {a}\n" + kBlock + "ACGTAC\n#x {b}\n" + kBlock +
                         "ACGCAC\n#y {c}\n" + kBlock + "TGTAGC\n#z {d}\n" + kBlock + "CGAACG\n";
const std::string kProtein = "p\nprotein\n4 4\n#a {a}\nACDE\n#b {b}\nACDF\n#c {c}\nACEF\n#d {d}\nADEF\n";

// A wrong use of an option exits with 2, while a run that fails on its data exits with 1.
TEST(PairModels, UsageErrorsOfTheNewOptions) {
    e2e::TempDir dir;
    dir.write("nuc.txt", kSmall);
    dir.write("prot.txt", kProtein);
    dir.write("dist.txt", e2e::readFile(e2e::sourcePath("test/sessions/data/dist_plain.txt")));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--data", "prot.txt", "--method", "tn93"}, "method tn93 is not a method for protein data"},
        {{"--data", "nuc.txt", "--method", "kimura-protein"}, "method kimura-protein is not a method for nucleotide data"},
        {{"--data", "nuc.txt", "--method", "t92", "--alpha", "2"}, "--alpha applies only to a gamma method, not to t92"},
        {{"--data", "nuc.txt", "--method", "tn93-gamma"}, "method tn93-gamma needs --alpha"},
        {{"--data", "nuc.txt", "--method", "logdet", "--base-frequencies", "all"},
         "--base-frequencies does not apply to logdet: LogDet uses the row and column sums"},
        {{"--data", "nuc.txt", "--method", "k2p", "--base-frequencies", "pair"},
         "--base-frequencies applies only to t92, tn93, tn93-gamma and f84, not to k2p"},
        {{"--data", "nuc.txt", "--method", "t92", "--base-frequencies", "some"}, "--base-frequencies needs pair or all"},
        {{"--data", "nuc.txt", "--method", "t92", "--deletion", "partial"}, "--deletion needs pairwise or complete"},
        {{"--data", "dist.txt", "--base-frequencies", "all"}, "--base-frequencies does not apply"},
        {{"--data", "dist.txt", "--deletion", "complete"}, "--deletion does not apply"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // These options are the same for all cases, so what differs between the refusals lies in
        // each case's own arguments.
        args.insert(args.end(), {"--log", "out.log", "--force", "--save", "s.txt"});
        const e2e::Run r = e2e::run(e2e::program(), args, "", dir.path());
        EXPECT_EQ(r.exitStatus, 2) << c.message << "\n" << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText, c.message)) << r.stdoutText;
    }
}

// The log records the frequencies and the sites a complete deletion left,
// only where they are not the default; a complete deletion computes what
// the alignment cut down to its complete sites gives; one that leaves no
// site fails the run.
TEST(PairModels, CompleteDeletionAndTheLogLines) {
    e2e::TempDir dir;
    dir.write("nuc.txt", kSmall);
    dir.write("cut.txt", kCut);
    // Sites 1 and 3 are missing in b and site 2 in a. No single OTU lacks them all, but no site is
    // complete.
    dir.write("none.txt", "none\nnucleotide\n4 3\n#a {a}\nA-C\n#b {b}\n-GN\n#c {c}\nACG\n#d {d}\nACG\n");
    for (const char* prog : e2e::kPrograms) {
        auto run = [&](std::vector<std::string> args) {
            // The runs share their output names, which --force lets them overwrite. The saved sums
            // are written in full precision so that rounding cannot hide a difference between two
            // runs.
            args.insert(args.end(), {"--log", "out.log", "--force", "--save", "s.txt", "--save-precision", "full"});
            return e2e::run(e2e::program(prog), args, "", dir.path());
        };
        e2e::Run r = run({"--data", "nuc.txt", "--method", "tn93", "--base-frequencies", "all", "--deletion",
                          "complete", "--results", "r.jsonl"});
        ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
        // The whole log is compared, so an extra line fails the test as much as a missing one.
        EXPECT_EQ(dir.read("out.log"), e2e::logHeader("nuc.txt") +
                                           "Dist type 50\nBase frequencies: all sequences\n"
                                           "Complete deletion: 22 of 24 sites left\n");
        const std::string json = dir.read("r.jsonl");
        EXPECT_TRUE(contains(json, "\"schema_version\":4")) << json;
        EXPECT_TRUE(contains(json, "\"base_frequencies\":\"all\",\"deletion\":\"complete\",\"sites_left\":22"))
            << json;
        // The frequencies of all sequences are counted before the deletion,
        // so the cut alignment gives the same only with its pairs' own.
        r = run({"--data", "nuc.txt", "--method", "logdet", "--deletion", "complete"});
        ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
        // Read now, because the next run writes to the same file.
        const std::string deleted = dir.read("s.txt");
        r = run({"--data", "cut.txt", "--method", "logdet"});
        ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
        EXPECT_EQ(dir.read("s.txt"), deleted);
        // With the default settings the log has neither a frequency line nor a deletion line.
        EXPECT_EQ(dir.read("out.log"), e2e::logHeader("cut.txt") + "Dist type 70\n");

        r = run({"--data", "none.txt", "--method", "t92", "--deletion", "complete"});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_TRUE(contains(r.stdoutText, "The complete deletion leaves no site: every one of the 3 sites has a gap"))
            << r.stdoutText;
    }
}

// The menu's new keys in either case, after the ten lines it always had;
// 9 and 5 name methods now.
TEST(PairModels, MenuKeysOfTheNewMethods) {
    e2e::Session s;
    s.dir.write("data/prot.txt", kProtein);
    for (const char* prog : e2e::kPrograms) {
        // Each D opens the distance menu and the next key picks a method: 9, a, B, c and D give
        // types 40, 50, 51, 60 and 70, with 0.5 answering the question for alpha. In the pair "D",
        // "D" the second is thus LogDet. E lies past the last key and is refused, so it adds no
        // line to the log.
        e2e::Run r = s.runKeys(prog, {"data/nuc_small.txt", "out.log", "D", "9", "D", "a", "D", "B", "0.5", "D", "c",
                                      "D", "D", "D", "E", "Q"});
        // A session ended with Q exits with 1, so this is not a sign of failure.
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(s.dir.read("out.log"), e2e::logHeader("data/nuc_small.txt") +
                                             "Dist type 40\nDist type 50\nDist type 51 with alpha = 0.5\n"
                                             "Dist type 60\nDist type 70\n");
        EXPECT_TRUE(contains(r.stdoutText, " 8.  Kimura's distance (1980) with Gamma parameter\n"
                                           " 9.  Tamura (1992) distance\n A.  Tamura-Nei (1993) distance\n"))
            << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText, "Try again"));  // E
        r = s.runKeys(prog, {"data/prot.txt", "out.log", "D", "5", "Q"});
        EXPECT_EQ(s.dir.read("out.log"), e2e::logHeader("data/prot.txt") + "Dist type 22\n");
        EXPECT_TRUE(contains(r.stdoutText, " 5.  Kimura (1983) protein distance\n")) << r.stdoutText;
    }
    // The longest menu and its prompt fit the dialog window (rows 6 to 24).
    int lines = 2;  // the heading and "Previously used"
    for (const MethodInfo& m : kMethods) {
        if (m.dataType == kNucleotideData) ++lines;
        // The 5 stands for the key in front of the text, as in " 9.  ", and the whole line must
        // fit 80 columns. Unlike the count of lines, this covers the methods of every data type.
        EXPECT_LE(5 + m.menuText.size(), 80u) << m.menuText;
    }
    // Rows 6 to 24 are 19 rows, so a further nucleotide method takes one of them and may need a
    // different layout.
    EXPECT_LE(lines + 1 + 2, 19);  // the last line, then a message and its wait
}

}  // namespace
