// The statistical tests: the confidence probability lookup, the four-cluster
// S differences and their report, the interior-branch test, the relative rate
// test and the table of between-cluster distances.  States are built by hand
// so that every expected value can be worked out from the distances; the
// decisions are checked by the values they return, the reports by their
// formatters and by the dialogs that show them and append them to the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/reports.h"
#include "console_fixture.h"
#include "driver/dialogs.h"
#include "e2e_util.h"
#include "state/MFourCluster.h"

namespace {

const std::string PM = "\xF1";  // the plus-minus sign of code page 437

// A state of groups of the given sizes, with zero distances and covariances.
class Hand {
public:
    // Sizes are OTUs per group; groups without a given name become p1, p2 and so on. The counts
    // are filled in before the pair storage is requested, because pair(), distance() and
    // covariance() index into that storage; if it cannot be prepared the constructor throws, so no
    // half-built state reaches a test. A cluster index of -1 means the group is in no cluster.
    explicit Hand(const std::vector<int>& sizes, const std::vector<std::string>& names = {}) : s(new MFourCluster) {
        s->title = "Hand-made distances";
        s->dataType = 2;
        s->groupCount = static_cast<Int>(sizes.size());
        for (std::size_t g = 0; g < sizes.size(); ++g) {
            s->groupName[g] = g < names.size() ? names[g] : std::string("p").append(std::to_string(g + 1));
            s->groupSize[g] = static_cast<Int>(sizes[g]);
            s->otuCount = static_cast<Int>(s->otuCount + sizes[g]);
        }
        if (!s->preparePairStorage(e2e::nullStream())) throw std::runtime_error("no pair storage");
        s->groupCluster.fill(-1);
    }
    // Index of a group pair within the per-pair arrays. The callers in these tests pass the
    // higher-numbered group first, as in pair(1, 0).
    int pair(int a, int b) const { return s->groupPairIndex[a][b]; }
    // Stores the value as it is, so it has to be the sum over the OTU pairs of the two groups. For
    // groups of one OTU the sum is the average and distance() and average() agree; for sizes 2 and
    // 3 a stored 1.2 stands for an average of 0.2.
    void distance(int a, int b, double v) { s->groupDistance[pair(a, b)] = v; }
    // An average distance between two groups, stored as the sum over OTU pairs.
    void average(int a, int b, double v) { distance(a, b, v * s->groupSize[a] * s->groupSize[b]); }
    // Variance of the stored sum, not of the average: for an average with variance v over n OTU
    // pairs the caller has to pass v * n * n.
    void variance(int a, int b, double v) { s->covariance(pair(a, b), pair(a, b)) = v; }
    // One call covers both orders of the two pairs. The expected values below rely on it: they
    // count the covariance twice, as in v + v + 2c, after a single call.
    void covariance(int a, int b, int c, int d, double v) { s->covariance(pair(a, b), pair(c, d)) = v; }
    // Puts a cluster definition in force, keeping the list of groups per cluster and the reverse
    // map from group to cluster in step. The map is cleared first, so a second call on the same
    // Hand leaves no group in an old cluster, and groups not listed stay at -1. An empty inner
    // list is accepted and gives a cluster with count 0, which the error tests use.
    void clusters(const std::vector<std::vector<int>>& groups) {
        s->groupCluster.fill(-1);
        for (std::size_t c = 0; c < groups.size(); ++c) {
            s->cluster[c].count = static_cast<Int>(groups[c].size());
            for (std::size_t i = 0; i < groups[c].size(); ++i) {
                s->cluster[c].group[i] = static_cast<Int>(groups[c][i]);
                s->groupCluster[groups[c][i]] = static_cast<Int>(c);
            }
        }
        s->clusterCount = static_cast<Int>(groups.size());
        s->clusterState = 1;
    }
    MFourCluster& operator*() { return *s; }
    MFourCluster* operator->() { return s.get(); }
    const MFourCluster* operator->() const { return s.get(); }

private:
    // Sole ownership makes a Hand movable but not copyable, so fourSingles() and threeSingles()
    // can return one by value and each test still works on a state of its own.
    std::unique_ptr<MFourCluster> s;
};

// The fixture joins the scripted console with a temporary folder for the log. Keys are queued with
// type() before a dialog runs, and the text shown gathers in the member dialog, which is why tests
// that run several dialogs clear it in between. GoogleTest builds a new fixture per test, so each
// one starts without an out.log.
class Statistics : public e2e::ConsoleFixture {
protected:
    std::string log() const { return dir.read("out.log"); }
    std::string logName() const { return dir.file("out.log"); }
    // The dialogs append to the log; a case that needs it on its own starts afresh.
    void freshLog() const { std::filesystem::remove(logName()); }

    e2e::TempDir dir;
};

// The closing lines of the dialogs when a test gives no numbers, and the
// prompt of the wait that follows them.
const std::string kWait = "Hit any key to resume...";
// Built from kWait during static initialization, which follows the order of definition within a
// file; kWait has to stay above both of these constants.
const std::string kTestError = "Error during test. Press any key to continue..\n" + kWait;
const std::string kBetweenError = "Error during distance output.  Press any key to continue...\n" + kWait;

// The six rows of cluster-pair sums (0.1 and 0.3) and their covariances, all
// 0, as a diagnostic shows them.
std::string zeroVarianceMatrix() {
    // Rows follow the cluster pair order AB, AC, BC, AD, BD, CD, so the two short pairs of tree 1
    // are the first and the last row.
    const char* const sums[6] = {"     0.1 ", "     0.3 ", "     0.3 ", "     0.3 ", "     0.3 ", "     0.1 "};
    std::string rows;
    for (int k = 0; k < 6; ++k) {
        rows += sums[k];
        // Row k carries k + 1 zeros, the lower triangle with its diagonal: the first row ends
        // after one zero, the last after six.
        for (int j = 0; j <= k; ++j) rows += "       0 ";
        rows += "\n";
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Confidence probability.

TEST(ConfidenceProbability, NamedValues) {
    // Inputs beside the ordinary ratios: both signs of zero, a ratio just below a grid point,
    // ratios past the end of the table, NaN and both infinities. The sign is dropped, and whatever
    // lies beyond 3.49, NaN included, gets the last row, so the result stays at or below 2 *
    // 0.9998 - 1 = 0.9996.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        double phi;  // the table's Phi of the row the ratio falls in
    } cases[] = {
        {0.0f, 0.5},     {-0.0f, 0.5},      {0.009f, 0.5},      {-0.0099f, 0.5},  {0.01f, 0.5040}, {0.10f, 0.5398},
        {0.50f, 0.6915}, {0.67f, 0.7486},   {0.68f, 0.7517},    {1.0f, 0.8413},   {1.28f, 0.8997}, {1.64f, 0.9495},
        {1.65f, 0.9505}, {1.959f, 0.9744},  {1.96f, 0.9750},    {-1.96f, 0.9750}, {2.0f, 0.9772},  {2.33f, 0.9901},
        {2.50f, 0.9938}, {2.58f, 0.9951},   {2.589f, 0.9951},   {3.0f, 0.9987},   {3.09f, 0.9990}, {3.49f, 0.9998},
        {10.0f, 0.9998}, {1000.0f, 0.9998}, {-1000.0f, 0.9998}, {nan, 0.9998},    {inf, 0.9998},   {-inf, 0.9998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // The two-sided probability from the one-sided table value: 1.959 falls in the row for
        // 1.95, whose 0.9744 gives 2 * 0.9744 - 1 = 0.9488.
        EXPECT_NEAR(confidenceProbability(c.x), 2 * c.phi - 1, 1e-6);
    }
    EXPECT_EQ(confidenceProbability(0.0f), 0.0f);
    EXPECT_NEAR(confidenceProbability(1.959f), 0.9488, 1e-6);
    EXPECT_NEAR(confidenceProbability(1.0f), 0.6826, 1e-6);
    EXPECT_NEAR(confidenceProbability(2.58f), 0.9902, 1e-6);
    EXPECT_NEAR(confidenceProbability(3.49f), 0.9996, 1e-6);
}

TEST(ConfidenceProbability, FivePercentBoundaryInSinglePrecision) {
    // 2 * 0.975f - 1 in single precision lies just above 0.95, so a ratio of
    // 1.96 is significant at the 5% level.
    const float cp = confidenceProbability(1.96f);
    // An exact comparison on purpose: one step lower in single precision would fall below 0.95 and
    // turn the decision at a ratio of 1.96 around.
    EXPECT_EQ(cp, 0.9500000477f);
    // Widened to double so that the comparison is with the double 0.95, not with 0.95f, which is a
    // slightly different number.
    EXPECT_GT(static_cast<double>(cp), 0.95);
    EXPECT_EQ(confidenceProbability(-1.96f), cp);
    // The nearest ratios below 1.96 drop to the row for 1.95 and its 0.9488, so the 5% limit lies
    // exactly at the grid point.
    EXPECT_LT(static_cast<double>(confidenceProbability(1.9599999f)), 0.95);
}

TEST(ConfidenceProbability, RatioIsTruncatedToTheGrid) {
    float previous = -1;
    // Walks the 350 rows from 0.00 to 3.49. The start value -1 lets the first row, whose
    // probability is 0, pass the test that the table never falls.
    for (int i = 0; i < 350; ++i) {
        SCOPED_TRACE(i);
        // Many hundredths have no exact single-precision value: 0.29f is a little below 0.29, so
        // multiplying it by 100 in double and cutting off the fraction would give row 28. The
        // checks in this loop demand row 29 for the grid value itself and row 28 for the next
        // float below it.
        const float grid = static_cast<float>(i / 100.0);
        const float cp = confidenceProbability(grid);
        EXPECT_GE(cp, previous);  // the table never falls
        EXPECT_EQ(confidenceProbability(static_cast<float>((i + 0.5) / 100.0)), cp);
        // Almost a whole step above the grid point and still the same row; rounding to the nearest
        // hundredth would already have moved on, for example from 1.96999 to 1.97.
        EXPECT_EQ(confidenceProbability(static_cast<float>((i + 0.999) / 100.0)), cp);
        if (i > 0) {
            // Just below a grid point the row below is used.
            EXPECT_EQ(confidenceProbability(std::nextafter(grid, 0.0f)), previous);
        }
        previous = cp;
    }
}

// ---------------------------------------------------------------------------
// Four-cluster S differences.

enum { AB, AC, BC, AD, BD, CD };
// The position k of a pair in these tables equals x * (x - 1) / 2 + y, the order of the enum
// above: BD has x = 3 and y = 1, hence 3 + 1 = 4. EqualClusterData::clusterPair computes the same
// index, so the two must change together.
const int kPairX[6] = {1, 2, 2, 3, 3, 3};  // clusters of each pair, x > y
const int kPairY[6] = {0, 0, 1, 0, 1, 2};

// Fills in the cluster sizes alone. The coefficient functions are tested on a state without
// groups, distances or pair storage, so they may depend on nothing but these four numbers.
void setSizes(MFourCluster& s, long a, long b, long c, long d) {
    s.clusterSize[0] = static_cast<Int>(a);
    s.clusterSize[1] = static_cast<Int>(b);
    s.clusterSize[2] = static_cast<Int>(c);
    s.clusterSize[3] = static_cast<Int>(d);
}

TEST(SDifferenceCoefficient, WorkedSizes3211) {
    MFourCluster s;
    setSizes(s, 3, 2, 1, 1);
    // Weights for the sums over OTU pairs with A = 3, B = 2, C = D = 1. For BC: (ad + bc)(c - b)(a
    // - d) = 5 * -1 * 2 = -10, over (a + b)(a + c)(b + d)(c + d) = 120, over 2bc = 4, gives -1/48.
    const double s12[6] = {7.0 / 144, -1.0 / 12, -1.0 / 48, -1.0 / 72, -1.0 / 8, 7.0 / 24};
    // The zeros for AD and BD only fill the slots and are skipped below. Their real weights follow
    // from the other pairs: for cluster A, 3 * 5/72 + 3 * w = 0 makes the AD weight -5/72.
    const double s23[6] = {0, 5.0 / 72, -5.0 / 48, 0, 0, 0};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(s.sDifferenceCoefficient(12, kPairX[k], kPairY[k]), s12[k], 1e-15);
        // The order of the two clusters must not matter, so the same weight is asked for with the
        // arguments swapped.
        EXPECT_NEAR(s.sDifferenceCoefficient(12, kPairY[k], kPairX[k]), s12[k], 1e-15);
        if (k == AB || k == CD || k == AC || k == BC) {
            EXPECT_NEAR(s.sDifferenceCoefficient(23, kPairX[k], kPairY[k]), s23[k], 1e-15);
        }
    }
    // A cluster paired with itself and codes other than 12, 13 and 23 have weight 0 rather than
    // being an error.
    EXPECT_EQ(s.sDifferenceCoefficient(12, 2, 2), 0.0);
    EXPECT_EQ(s.sDifferenceCoefficient(14, 1, 0), 0.0);
    EXPECT_EQ(s.sDifferenceCoefficient(0, 3, 2), 0.0);
}

TEST(SDifferenceCoefficient, FourEqualClusters) {
    // S(12) = (D_AB + D_CD - D_AC - D_BD)/4, S(13) = (D_AB + D_CD - D_AD - D_BC)/4,
    // S(23) = (D_AC + D_BD - D_AD - D_BC)/4 in average distances.
    const int sign[3][6] = {{1, -1, 0, 0, -1, 1}, {1, 0, -1, -1, 0, 1}, {0, 1, -1, -1, 1, 0}};
    const int codes[3] = {12, 13, 23};
    // With equal sizes a weight of 1/4 on an average distance becomes 1/(4 n n) on the sum of n *
    // n OTU pairs: for n = 500 that is 1e-6. The sizes of 500 and 1000 make the products large
    // enough to show an overflow in narrow integer arithmetic.
    for (long n : {1L, 7L, 500L, 1000L}) {
        MFourCluster s;
        setSizes(s, n, n, n, n);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 6; ++k)
                EXPECT_DOUBLE_EQ(s.sDifferenceCoefficient(codes[i], kPairX[k], kPairY[k]), sign[i][k] / (4.0 * n * n))
                    << "n " << n << " code " << codes[i] << " pair " << k;
    }
}

TEST(SDifferenceCoefficient, IdentitiesForAnySizes) {
    // The seed is fixed, so a failing set of sizes comes back on the next run; the trace message
    // names the four sizes. Odd trials draw large clusters, even ones small, apart from the first,
    // whose sizes are set by hand.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> small(1, 12), large(100, 999);
    for (int trial = 0; trial < 300; ++trial) {
        long n[4];
        for (long& v : n) v = trial % 2 ? large(rng) : small(rng);
        if (trial == 0) n[0] = 999, n[1] = 998, n[2] = 997, n[3] = 1;  // products far beyond 32 bits
        MFourCluster s;
        setSizes(s, n[0], n[1], n[2], n[3]);
        SCOPED_TRACE(testing::Message() << n[0] << " " << n[1] << " " << n[2] << " " << n[3]);
        // The largest weight of S(12) sets the tolerance. With sizes in the hundreds the weights
        // are tiny, and a fixed absolute bound would accept almost any error in them.
        double scale = 0;
        for (int k = 0; k < 6; ++k)
            scale = std::max(scale, std::fabs(s.sDifferenceCoefficient(12, kPairX[k], kPairY[k])));
        ASSERT_GT(scale, 0);
        for (int k = 0; k < 6; ++k) {
            const int x = kPairX[k], y = kPairY[k];
            // S(13) = S(12) + S(23) has to hold pair by pair, not just for the totals, since the
            // three differences are formed from the same three tree lengths.
            EXPECT_NEAR(s.sDifferenceCoefficient(13, x, y),
                        s.sDifferenceCoefficient(12, x, y) + s.sDifferenceCoefficient(23, x, y), 1e-12 * scale);
        }
        // Terminal branches cancel: for every cluster x, the weights of its
        // three pairs, each times the OTU pairs behind it, add up to zero.
        for (int code : {12, 13, 23})
            for (int x = 0; x < 4; ++x) {
                // Multiplying by n[x] * n[y] turns the weight of a sum back into the weight of an
                // average. For sizes 3, 2, 1, 1 and code 12, cluster A gives 6 * 7/144 - 3/12 -
                // 3/72 = 7/24 - 6/24 - 1/24 = 0.
                double sum = 0;
                for (int y = 0; y < 4; ++y)
                    if (y != x) sum += s.sDifferenceCoefficient(code, std::max(x, y), std::min(x, y)) * n[x] * n[y];
                EXPECT_NEAR(sum, 0.0, 1e-12) << "code " << code << " cluster " << x;
            }
    }
}

TEST(SDifferenceCoefficient, LargeSizesFollowTheFormula) {
    MFourCluster s;
    // The expected values are worked out in double from the closed formulas; the sizes given to
    // the state are the same numbers as integers and have to be kept equal to these.
    const double a = 700, b = 300, c = 900, d = 100;
    setSizes(s, 700, 300, 900, 100);
    // Here the numerator is 300000 * 400 * -800 = -9.6e10 and the denominator 6.144e11, both
    // beyond 32 bits. Their ratio -0.15625 over 2ab = 420000 gives about -3.72e-7, which is why
    // the checks below use a relative tolerance.
    const double s23AB = (a * b + c * d) * (a - b) * (d - c) / ((a + c) * (a + d) * (b + c) * (b + d)) / (2 * a * b);
    const double s12BC = (a * d + b * c) * (c - b) * (a - d) / ((a + b) * (a + c) * (b + d) * (c + d)) / (2 * b * c);
    const double s13AC = (a * c + b * d) * (a - c) * (d - b) / ((a + b) * (a + d) * (b + c) * (c + d)) / (2 * a * c);
    EXPECT_NEAR(s.sDifferenceCoefficient(23, 1, 0), s23AB, 1e-15 * std::fabs(s23AB));
    EXPECT_NEAR(s.sDifferenceCoefficient(12, 2, 1), s12BC, 1e-15 * std::fabs(s12BC));
    EXPECT_NEAR(s.sDifferenceCoefficient(13, 2, 0), s13AC, 1e-15 * std::fabs(s13AC));
}

// Four clusters of two OTUs each, a group outside them and a pair of groups
// inside cluster A; a random positive definite covariance matrix.
struct EqualClusterData {
    // Groups 0 and 1 form cluster A, 2 is B, 3 is C, 4 and 5 form D, each cluster holding two
    // OTUs; group 6 with three OTUs stays outside.
    Hand h{{1, 1, 2, 2, 1, 1, 3}};
    // The test's own map from group to cluster, kept apart from the state so that the expected
    // values do not lean on it. It must agree with the clusters() call in the constructor.
    std::vector<int> clusterOf{0, 0, 1, 2, 3, 3, -1};
    std::vector<std::vector<double>> sigma;  // full covariance of the group-pair sums
    int pairs = 0;

    // Takes a tree number from 1 to 3 and makes that tree the shortest. The number also shifts the
    // seed, so each tree is tried with different covariances.
    explicit EqualClusterData(int bestTree) {
        h.clusters({{0, 1}, {2}, {3}, {4, 5}});
        pairs = h->pairCount;
        std::mt19937 rng(7 + bestTree);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        std::vector<std::vector<double>> L(pairs, std::vector<double>(pairs, 0));
        // A lower triangular L with a diagonal between 0.5 and 1.5 is invertible, so L times its
        // transpose is positive definite and no combination of distances tested here can come out
        // with a variance of zero or less.
        for (int i = 0; i < pairs; ++i)
            for (int j = 0; j <= i; ++j) L[i][j] = i == j ? 1 + u(rng) : u(rng);
        sigma.assign(pairs, std::vector<double>(pairs, 0));
        for (int i = 0; i < pairs; ++i)
            for (int j = 0; j < pairs; ++j) {
                for (int m = 0; m < pairs; ++m) sigma[i][j] += L[i][m] * L[j][m] * 1e-3;
            }
        // The state receives the lower triangle only, while sigma keeps the full matrix that the
        // quadratic form in cov() sums over.
        for (int i = 0; i < pairs; ++i)
            for (int j = 0; j <= i; ++j) h->pairCovariance[i][j] = sigma[i][j];
        // The two cluster pairs of the best tree are short.
        const int shortPairs[4][2] = {{0, 0}, {AB, CD}, {AC, BD}, {AD, BC}};
        for (int a = 1; a < 7; ++a)
            for (int b = 0; b < a; ++b) {
                // Pairs inside a cluster or with the outside group get -1 and match neither short
                // pair. They still receive distances and covariances, so a result that wrongly
                // counts them differs from the expected one.
                const int k = clusterPair(a, b);
                const bool isShort = k == shortPairs[bestTree][0] || k == shortPairs[bestTree][1];
                // The noise is at most 0.005 per average, far less than the gap between 0.1 and
                // 0.3. Both differences that involve the best tree have a size near 0.1, so the
                // noise cannot change which tree wins.
                h.average(a, b, (isShort ? 0.1 : 0.3) + 0.01 * u(rng));
            }
    }
    // The cluster pair of two groups, -1 when they are not in two clusters.
    int clusterPair(int a, int b) const {
        const int ca = clusterOf[a], cb = clusterOf[b];
        if (ca < 0 || cb < 0 || ca == cb) return -1;
        const int x = std::max(ca, cb), y = std::min(ca, cb);
        // Position in the order AB, AC, BC, AD, BD, CD, the same as in kPairX and kPairY.
        return x * (x - 1) / 2 + y;
    }
    // The coefficients of a difference over the group pairs (n = 2 in every cluster).
    std::vector<double> weights(const int sign[6]) const {
        std::vector<double> w(pairs, 0);
        for (int a = 1; a < 7; ++a)
            for (int b = 0; b < a; ++b) {
                const int k = clusterPair(a, b);
                // A quarter for the average distances, over the 2 * 2 OTU pairs behind each
                // cluster pair: 1/4 / 4 = 1/16. This holds only while all four clusters have two
                // OTUs.
                if (k >= 0) w[h->groupPairIndex[a][b]] = sign[k] / 16.0;
            }
        return w;
    }
    // The weighted sum of the stored group-pair sums, which is the difference or average that the
    // weights describe.
    double value(const std::vector<double>& w) {
        double v = 0;
        for (int p = 0; p < pairs; ++p) v += w[p] * h->groupDistance[p];
        return v;
    }
    // The full double sum w1' sigma w2; with w1 equal to w2 it is a variance. It reaches the
    // expected value without the coefficient functions of the state.
    double cov(const std::vector<double>& w1, const std::vector<double>& w2) const {
        double v = 0;
        for (int p = 0; p < pairs; ++p)
            for (int q = 0; q < pairs; ++q) v += w1[p] * sigma[p][q] * w2[q];
        return v;
    }
};

TEST_F(Statistics, FourClusterStatisticsAgainstTheQuadraticForm) {
    const int sign[3][6] = {{1, -1, 0, 0, -1, 1}, {1, 0, -1, -1, 0, 1}, {0, 1, -1, -1, 1, 0}};
    // For each best tree, the positions of the two differences that involve it among S(12), S(13),
    // S(23): tree 2 is in S(12) and S(23), hence 0 and 2. Trees count from 1, so the first row is
    // only a filler.
    const int involved[4][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}};
    const char* const pairNames[6] = {"AB", "AC", "BC", "AD", "BD", "CD"};
    for (int best = 1; best <= 3; ++best) {
        SCOPED_TRACE(best);
        EqualClusterData data(best);
        MFourCluster& s = *data.h;
        const AnalysisOutcome<FourClusterResult> r = fourClusterAnalysis(s);
        ASSERT_TRUE(r) << r.failure().text();
        // The analysis itself works out the cluster sizes from the groups: A holds two groups of
        // one OTU, D likewise.
        EXPECT_EQ(s.clusterSize[0], 2);
        EXPECT_EQ(s.clusterSize[3], 2);
        std::vector<double> w[3], value(3), var(3);
        for (int i = 0; i < 3; ++i) {
            w[i] = data.weights(sign[i]);
            value[i] = data.value(w[i]);
            var[i] = data.cov(w[i], w[i]);
            EXPECT_NEAR(r->difference[i], value[i], 1e-12);
            EXPECT_NEAR(r->se[i], std::sqrt(var[i]), 1e-12);
        }
        EXPECT_EQ(r->bestTree, best);
        const int a = involved[best][0], b = involved[best][1];
        // The pair is reported with the signs of S(12), S(13) and S(23) as they are, not turned
        // round to favour the best tree; the correlation below has the same signs.
        EXPECT_NEAR(r->bestPairDifference[0], value[a], 1e-12);
        EXPECT_NEAR(r->bestPairDifference[1], value[b], 1e-12);
        EXPECT_NEAR(r->bestPairVariance[0], var[a], 1e-12);
        EXPECT_NEAR(r->bestPairVariance[1], var[b], 1e-12);
        EXPECT_NEAR(r->bestPairCorrelation, data.cov(w[a], w[b]) / std::sqrt(var[a] * var[b]), 1e-10);
        EXPECT_NEAR(r->difference[1], r->difference[0] + r->difference[2], 1e-14);
        // The average distance of each cluster pair and the variance of that
        // average: its group-pair sums over the 2 x 2 OTU pairs.
        ASSERT_EQ(r->clusterPairs.size(), 6u);
        for (int k = 0; k < 6; ++k) {
            int one[6] = {};
            one[k] = 1;
            // With a single 1 among the signs, wk picks out one cluster pair. Its value is the sum
            // over OTU pairs divided by 16, so the average (sum / 4) is 4 times that, and the
            // variance of the average is 4 * 4 = 16 times the quadratic form.
            const std::vector<double> wk = data.weights(one);  // 1/16 on each group pair of cluster pair k
            EXPECT_EQ(r->clusterPairs[k].clusters, pairNames[k]);
            EXPECT_NEAR(r->clusterPairs[k].distance, 4 * data.value(wk), 1e-12);
            EXPECT_NEAR(r->clusterPairs[k].variance, 16 * data.cov(wk, wk), 1e-12);
        }
    }
}

// One OTU in each of four clusters; the six distances in cluster pair order.
Hand fourSingles(const double d[6], double variance) {
    // With one OTU per cluster, a group pair is a cluster pair and a sum is an average, so the
    // distances can be read straight from the table. Covariances between different pairs stay 0.
    Hand h({1, 1, 1, 1}, {"north", "south", "east", "west"});
    h->title = "Four populations";
    h.clusters({{0}, {1}, {2}, {3}});
    for (int k = 0; k < 6; ++k) {
        h.distance(kPairX[k], kPairY[k], d[k]);
        h.variance(kPairX[k], kPairY[k], variance);
    }
    return h;
}

TEST_F(Statistics, OneOtuPerClusterGivesTheQuarterDifferences) {
    // S(12) = (0.1 + 0.1 - 0.3 - 0.3) / 4 = -0.1 and S(13) is the same; S(23) has four distances
    // of 0.3 that cancel.
    const double d[6] = {0.1, 0.3, 0.3, 0.3, 0.3, 0.1};
    Hand h = fourSingles(d, 0.01);
    const AnalysisOutcome<FourClusterResult> r = fourClusterAnalysis(*h);
    ASSERT_TRUE(r) << r.failure().text();
    EXPECT_NEAR(r->difference[0], -0.1, 1e-15);
    EXPECT_NEAR(r->difference[1], -0.1, 1e-15);
    EXPECT_NEAR(r->difference[2], 0.0, 1e-15);
    // Var S(12) = (4 v)/16 with uncorrelated distances.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r->se[i], 0.05, 1e-15);
    // S(12) and S(13) share AB and CD with equal signs: covariance 2 * 0.01 / 16 = 0.00125 over
    // the variance 0.0025 gives 0.5.
    EXPECT_NEAR(r->bestPairCorrelation, 0.5, 1e-12);
}

TEST_F(Statistics, ZeroDifferenceLeavesNoBestTree) {
    // Quarters and halves are exact in binary, so S(12) is exactly 0 and not a rounding remainder.
    // Trees 1 and 2 are then equally short, while S(13) = (0.25 + 0.25 - 0.5 - 0.5) / 4 = -0.125
    // puts both ahead of tree 3.
    const double d[6] = {0.25, 0.25, 0.5, 0.5, 0.25, 0.25};  // S(12) exactly 0, S(13) < 0
    Hand h = fourSingles(d, 0.01);
    const AnalysisOutcome<FourClusterResult> r = fourClusterAnalysis(*h);
    ASSERT_TRUE(r) << r.failure().text();
    EXPECT_EQ(r->difference[0], 0.0);
    EXPECT_LT(r->difference[1], 0);
    EXPECT_EQ(r->bestTree, 0);
    // No pair of differences is taken, so no probability is formed.
    EXPECT_EQ(r->threeSValueCP, -2);
    EXPECT_EQ(r->bestPairDifference[0], 0);
    EXPECT_EQ(r->bestPairDifference[1], 0);
    EXPECT_EQ(r->bestPairVariance[0], 0);
    EXPECT_EQ(r->bestPairVariance[1], 0);
    EXPECT_EQ(r->bestPairCorrelation, 0);
}

TEST_F(Statistics, ZeroVarianceGivesTheDiagnostic) {
    const double d[6] = {0.1, 0.3, 0.3, 0.3, 0.3, 0.1};
    Hand h = fourSingles(d, 0.0);
    const AnalysisOutcome<FourClusterResult> r = fourClusterAnalysis(*h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure().kind, AnalysisFailure::NegativeVariance);
    EXPECT_FALSE(r.failure().interiorBranch);
    // The failure carries the three variances, so a caller can tell which difference is concerned
    // without reading the text.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.failure().variance[i], 0);
    const std::string diagnostic = "S(12), S(13) and S(23) have variance 0: the distances have no variance\n" +
                                   zeroVarianceMatrix() +
                                   "v(12)=0 vs(13)=0 vs(23)=0\n"
                                   "S(12)=-0.1 S(13)=-0.1 S(23)=0\n";
    EXPECT_EQ(r.failure().text(), diagnostic);
    // The dialog shows it, then its own line; nothing goes to the log.
    type("k");
    trev::runFourCluster(*h, logName(), 1.0f);
    EXPECT_EQ(dialog, diagnostic + kTestError);
    EXPECT_FALSE(dir.exists("out.log"));

    // One variance of the three is enough.
    Hand one = fourSingles(d, 0.0);
    // The weight of AB is 1/4 in S(12) and S(13), so both get 0.04 / 16 = 0.0025 and S(23) alone
    // remains at 0. That is enough to refuse the whole analysis.
    one.variance(1, 0, 0.04);  // d_AB has no weight in S(23) for equal sizes
    const AnalysisOutcome<FourClusterResult> r1 = fourClusterAnalysis(*one);
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.failure().kind, AnalysisFailure::NegativeVariance);
    EXPECT_NEAR(r1.failure().variance[0], 0.0025, 1e-18);
    EXPECT_NEAR(r1.failure().variance[1], 0.0025, 1e-18);
    EXPECT_EQ(r1.failure().variance[2], 0);
    // A search backwards from position 0 can only match at the start, so this tests for a prefix
    // and leaves the rest of the diagnostic open.
    EXPECT_EQ(r1.failure().text().rfind("S(23) has variance 0: no CP can be formed\n", 0), 0u) << r1.failure().text();
}

// The first line of the diagnostic: a variance of 0 is said to be 0, with
// what is 0 (no differences at all, or distances without variance); only a
// variance below 0 keeps the line that calls it negative.
TEST_F(Statistics, DiagnosticSaysWhetherAVarianceIsZeroOrNegative) {
    const double none[6] = {0, 0, 0, 0, 0, 0};
    const double d[6] = {0.1, 0.3, 0.3, 0.3, 0.3, 0.1};
    struct Case {
        const char* name;
        const double* distances;
        double variance;    // of every distance
        double abVariance;  // of d_AB instead, when not NaN
        bool interior;
        const char* firstLine;
    };
    // NaN stands for no separate variance of d_AB, because 0 and negative numbers are real inputs
    // here. It must be tested with isnan, as NaN never compares equal.
    const double same = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"identical sequences", none, 0, same, false,
         "S(12), S(13) and S(23) have variance 0: no differences (identical sequences)\n"},
        {"no variance", d, 0, same, false, "S(12), S(13) and S(23) have variance 0: the distances have no variance\n"},
        {"one of three", d, 0, 0.04, false, "S(23) has variance 0: no CP can be formed\n"},
        {"negative and zero", d, 0, -0.04, false, "Some covariances are slightly negative: -0.0025 -0.0025 0\n"},
        {"negative", d, -0.01, same, false, "Some covariances are slightly negative: -0.0025 -0.0025 -0.0025\n"},
        {"interior, identical sequences", none, 0, same, true,
         "The interior branch has variance 0: no differences (identical sequences)\n"},
        {"interior, no variance", d, 0, same, true,
         "The interior branch has variance 0: the distances have no variance\n"},
        {"interior, negative", d, -0.01, same, true,
         "Variance computation produced a slightly negative overall variance :-0.0075\n"},
    };
    // The negative numbers follow from the weights: -0.04 / 16 = -0.0025 when AB alone has a
    // variance, 4 * -0.01 / 16 = -0.0025 when all have one, and (4/16 + 2/4) * -0.01 = -0.0075 for
    // the interior branch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hand h = fourSingles(c.distances, c.variance);
        if (!std::isnan(c.abVariance)) h.variance(1, 0, c.abVariance);
        const AnalysisFailure f = c.interior ? interiorBranchTest(*h, 1).failure() : fourClusterAnalysis(*h).failure();
        ASSERT_EQ(f.kind, AnalysisFailure::NegativeVariance);
        const std::string text = f.text();
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.firstLine);
    }
}

TEST_F(Statistics, EmptyClusterStopsBeforeAnyResult) {
    const double d[6] = {0.1, 0.3, 0.3, 0.3, 0.3, 0.1};
    Hand h = fourSingles(d, 0.01);
    // Empties the third cluster while the cluster count stays at four. The message counts clusters
    // from 1, so index 2 appears as group 3.
    h->cluster[2].count = 0;
    const AnalysisOutcome<FourClusterResult> r = fourClusterAnalysis(*h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure().kind, AnalysisFailure::Clusters);
    EXPECT_EQ(r.failure().text(), "Group 3 has no populations\n");
    type("k");
    trev::runFourCluster(*h, logName(), 1.0f);
    EXPECT_EQ(dialog, "Group 3 has no populations\n" + kTestError);
    EXPECT_FALSE(dir.exists("out.log"));
}

// ---------------------------------------------------------------------------
// Four-cluster report.

const std::string kProbability = "Probability that difference between three S-values is significant: CP = ";

// A result whose report inputs are set directly: tree 1 best, the two
// differences that involve it correlated r; the CPs and the probability as
// the analysis forms them.
FourClusterResult treeOneBest(double r) {
    // The three differences fit together, -0.2 + 0.1 = -0.1, as S(13) = S(12) + S(23) requires.
    // The ratios to the standard errors are 2, 1 and 2, which gives the CPs 0.9544, 0.6826 and
    // 0.9544.
    FourClusterResult f;
    f.difference = {-0.2, -0.1, 0.1};
    f.se = {0.1, 0.1, 0.05};
    for (int x = 0; x < 3; ++x) f.cp[x] = sDifferenceCP(f.difference[x], f.se[x]);
    f.bestTree = bestFourClusterTree(f.difference);
    f.bestPairDifference = {-0.2, -0.1};
    // The squares of the first two standard errors; a change of se has to be repeated here, since
    // the probability is formed from these variances.
    f.bestPairVariance = {0.01, 0.01};
    f.bestPairCorrelation = r;
    f.threeSValueCP = threeSValueProbability(f.bestPairDifference, f.bestPairVariance, r);
    return f;
}

std::string fourClusterText(const FourClusterResult& r, float multiplier = 1.0f) {
    std::ostringstream out;
    writeFourClusterReport(out, r, multiplier);
    return out.str();
}

TEST_F(Statistics, FourClusterReportTreeOneBest) {
    const FourClusterResult r = treeOneBest(0.0);
    EXPECT_EQ(r.bestTree, 1);
    EXPECT_NEAR(r.threeSValueCP, 1 - std::exp(-2.5), 1e-12);  // Q = 2^2 + 1^2
    EXPECT_NEAR(r.cp[0], 0.9544, 1e-6);
    EXPECT_NEAR(r.cp[1], 0.6826, 1e-6);
    // Differences that favour the best tree are printed without their minus sign, 0.2 for S(12) =
    // -0.2. The third line compares the two other trees, and a positive S(23) puts tree 2 first.
    const std::string lines = "((A,B),(C,D)) better than ((A,C),(B,D)): CP= 0.954 (     0.2" + PM +
                              "     0.1)\n"
                              "              better than ((A,D),(B,C)): CP= 0.683 (     0.1" +
                              PM +
                              "     0.1)\n"
                              "((A,C),(B,D)) - ((A,D),(B,C))          : CP= 0.954 (     0.1" +
                              PM + "    0.05)\n" + kProbability + "0.918\n";
    EXPECT_EQ(fourClusterText(r), lines);
}

TEST_F(Statistics, FourClusterReportHighCorrelation) {
    const FourClusterResult r = treeOneBest(0.995);
    // A correlation this close to 1 gives no probability: the quadratic form is divided by 1 -
    // r^2, here about 0.01. The marker -2 is printed as it stands.
    EXPECT_EQ(r.threeSValueCP, -2);
    const std::string text = fourClusterText(r);
    // The search starts before the final line break, so it finds the one that ends the line above,
    // and the comparison is with the last line alone.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), kProbability + "   -2\n") << text;
}

TEST_F(Statistics, FourClusterReportThirdLineWhenS23IsZero) {
    FourClusterResult r = treeOneBest(0.0);
    // Only the displayed difference and its CP are replaced; best tree and probability stay those
    // of the first two differences, so the closing 0.918 is unchanged. With S(23) = 0 the line
    // takes the order used for a negative value, tree 3 first.
    r.difference[2] = 0;
    r.cp[2] = sDifferenceCP(0, r.se[2]);
    const std::string label = "((A,D),(B,C)) - ((A,C),(B,D))          : CP=     0 (";
    const std::string text = fourClusterText(r);
    const auto at = text.find(label);
    ASSERT_NE(at, std::string::npos) << text;
    // The eight columns are read as a number, so the check accepts a zero with or without a minus
    // sign.
    EXPECT_EQ(std::stod(text.substr(at + label.size(), 8)), 0.0);  // the value shown is zero
    EXPECT_EQ(text.substr(at + label.size() + 8), PM + "    0.05)\n" + kProbability + "0.918\n");
}

TEST_F(Statistics, FourClusterReportWithoutBestTree) {
    FourClusterResult r;
    // Here S(12) = 0 leaves trees 1 and 2 tied, so no tree is best. The three differences are then
    // printed with their signs, in a fixed order of trees, and the last line holds a sentence in
    // place of a probability.
    r.difference = {0, -0.1, -0.1};
    r.se = {0, 0.1, 0.05};  // a standard error that is not positive gives CP 1
    for (int x = 0; x < 3; ++x) r.cp[x] = sDifferenceCP(r.difference[x], r.se[x]);
    r.bestTree = bestFourClusterTree(r.difference);
    EXPECT_EQ(r.bestTree, 0);
    EXPECT_EQ(r.cp[0], 1);
    EXPECT_EQ(fourClusterText(r), "((A,B),(C,D)) - ((A,C),(B,D))          : CP=      1 (       0" + PM +
                                      "       0)\n"
                                      "((A,B),(C,D)) - ((A,D),(B,C))          : CP=  0.683 (    -0.1" +
                                      PM +
                                      "     0.1)\n"
                                      "((A,C),(B,D)) - ((A,D),(B,C))          : CP=  0.954 (    -0.1" +
                                      PM + "    0.05)\n" + kProbability + "-Use any one of the two given above\n");
}

TEST_F(Statistics, FourClusterReportPrintsTwiceWithTheMultiplier) {
    const FourClusterResult r = treeOneBest(0.0);
    const std::string first = "((A,B),(C,D)) better than ((A,C),(B,D)): CP= 0.954 (     0.2" + PM +
                              "     0.1)\n"
                              "              better than ((A,D),(B,C)): CP= 0.683 (     0.1" +
                              PM +
                              "     0.1)\n"
                              "((A,C),(B,D)) - ((A,D),(B,C))          : CP= 0.954 (     0.1" +
                              PM + "    0.05)\n" + kProbability + "0.918\n";
    // Only the errors are multiplied. The ratios 2, 1 and 2 become 1, 0.5 and 1, giving 0.683,
    // 0.383 and 0.683, and the doubled errors divide Q = 5 by 4, so that 1 - exp(-0.625) = 0.465.
    const std::string second = "((A,B),(C,D)) better than ((A,C),(B,D)): CP= 0.683 (     0.2" + PM +
                               "     0.2)\n"
                               "              better than ((A,D),(B,C)): CP= 0.383 (     0.1" +
                               PM +
                               "     0.2)\n"
                               "((A,C),(B,D)) - ((A,D),(B,C))          : CP= 0.683 (     0.1" +
                               PM + "     0.1)\n" + kProbability + "0.465\n";  // 1 - exp(-Q/8) with Q = 5
    EXPECT_EQ(fourClusterText(r, 2.0f), first + second);
    // A multiplier of 1 (or less) gives the first printout alone.
    EXPECT_EQ(fourClusterText(r, 1.0f), first);
}

// Four single OTUs whose S differences are -0.1, -0.15 and -0.05, each with
// a standard error of 0.05; the two that involve tree 1 correlated 0.5.
const double kSpread[6] = {0.1, 0.3, 0.4, 0.4, 0.3, 0.1};
// The log lists the clusters as bare letters under the title, while the dialog writes the word
// Cluster and leaves out the title; the two texts cannot share one constant.
const std::string kSinglesHead = "Four populations\nA: north (1)\nB: south (1)\nC: east (1)\nD: west (1)\n";
const std::string kSinglesListing =
    "Cluster A: north (1)\nCluster B: south (1)\nCluster C: east (1)\nCluster D: west (1)\n";

TEST_F(Statistics, FourClusterDialogShowsTheReportAndAppendsItToTheLog) {
    // Q = 0.1^2/0.0025 + 0.15^2/0.0025 - 2 (0.5) 0.015/0.0025 = 7 over 1 - 0.5^2.
    const std::string first = "((A,B),(C,D)) better than ((A,C),(B,D)): CP= 0.954 (     0.1" + PM +
                              "    0.05)\n"
                              "              better than ((A,D),(B,C)): CP= 0.997 (    0.15" +
                              PM +
                              "    0.05)\n"
                              "((A,D),(B,C)) - ((A,C),(B,D))          : CP= 0.683 (    0.05" +
                              PM + "    0.05)\n" + kProbability + "0.991\n";  // 1 - exp(-7/1.5)
    // The errors doubled: Q / 4.
    const std::string second = "((A,B),(C,D)) better than ((A,C),(B,D)): CP= 0.683 (     0.1" + PM +
                               "     0.1)\n"
                               "              better than ((A,D),(B,C)): CP= 0.866 (    0.15" +
                               PM +
                               "     0.1)\n"
                               "((A,D),(B,C)) - ((A,C),(B,D))          : CP= 0.383 (    0.05" +
                               PM + "     0.1)\n" + kProbability + "0.689\n";  // 1 - exp(-1.75/1.5)
    // With these distances S(12) = -0.1, S(13) = -0.15 and S(23) = -0.05, so the ratios are 2, 3
    // and 1. The negative S(23) makes the third line name tree 3 first and show 0.05.
    Hand h = fourSingles(kSpread, 0.01);
    type("k");
    trev::runFourCluster(*h, logName(), 1.0f);
    EXPECT_EQ(dialog, "Test Results\n" + kSinglesListing + first + "Press any key to continue...\n");
    EXPECT_EQ(log(), kSinglesHead + first + kReportEnd);

    dialog.clear();
    type("k");
    trev::runFourCluster(*h, logName(), 2.0f);
    EXPECT_EQ(dialog, "Test Results\n" + kSinglesListing + first + second + "Press any key to continue...\n");
    // The second run is added after the first in the same log, with its own heading and end mark;
    // both printouts of the multiplier sit between one heading and one end.
    EXPECT_EQ(log(), kSinglesHead + first + kReportEnd + kSinglesHead + first + second + kReportEnd);
}

TEST_F(Statistics, ReportsAppendAndFailWhenTheLogCannotBeOpened) {
    Hand h = fourSingles(kSpread, 0.01);
    // Text already in the log has to survive, so the report is expected after it.
    dir.write("out.log", "header line\n");
    type("k");
    trev::runFourCluster(*h, logName(), 1.0f);
    EXPECT_EQ(log().rfind("header line\n" + kSinglesHead, 0), 0u);

    dialog.clear();
    type("");  // no wait is allowed after a failed opening
    const std::string missing = dir.file("no-such-folder/out.log");
    trev::runFourCluster(*h, missing, 1.0f);
    EXPECT_EQ(dialog, "Test Results\nError....Could not open the output file.\n");

    dialog.clear();
    // Just the tree choice and no key after it: once opening has failed, the dialog has to end by
    // itself here too.
    type("1\n");
    trev::runInteriorBranch(*h, missing);
    // 18 is the length of the text searched for, so the comparison starts right after the menu.
    EXPECT_EQ(dialog.substr(dialog.find("Exit............  ") + 18),
              "Test Results\nError....Could not open the output file.\n");

    dialog.clear();
    Hand three({1, 1, 1});
    three.clusters({{0}, {1}, {2}});
    three.distance(1, 0, 0.2);
    three.variance(1, 0, 0.01);
    type("");
    trev::runRelativeRate(*three, missing);
    EXPECT_EQ(dialog, "Relative Rate Test Results\nError....Could not open the output file.\n");
    // A failed opening must not create the folder either.
    EXPECT_FALSE(dir.exists("no-such-folder"));
}

// ---------------------------------------------------------------------------
// Interior-branch test.

TEST(InteriorBranchCoefficient, OneOtuPerCluster) {
    MFourCluster s;
    setSizes(s, 1, 1, 1, 1);
    // Pairs on one side of each tree: tree 1 AB, CD; tree 2 AC, BD; tree 3 AD, BC.
    const bool sameSide[3][6] = {{true, false, false, false, false, true},
                                 {false, true, false, false, true, false},
                                 {false, false, true, true, false, false}};
    for (int t = 1; t <= 3; ++t)
        for (int k = 0; k < 6; ++k) {
            // The estimate is the mean of the four distances across the branch minus the mean of
            // the two within the sides: 1/4 for each pair across and -1/2 for each pair on one
            // side.
            const double expected = sameSide[t - 1][k] ? -0.5 : 0.25;
            EXPECT_DOUBLE_EQ(s.interiorBranchCoefficient(t, kPairX[k], kPairY[k]), expected) << t << " " << k;
            EXPECT_DOUBLE_EQ(s.interiorBranchCoefficient(t, kPairY[k], kPairX[k]), expected) << t << " " << k;
        }
    EXPECT_EQ(s.interiorBranchCoefficient(1, 2, 2), 0.0);
    // Trees outside 1 to 3 give weight 0, as does a cluster paired with itself.
    EXPECT_EQ(s.interiorBranchCoefficient(0, 1, 0), 0.0);
    EXPECT_EQ(s.interiorBranchCoefficient(4, 1, 0), 0.0);
}

TEST(InteriorBranchCoefficient, RecoversTheInteriorBranchOfATree) {
    // Average distances of an additive four-cluster tree: the estimate is
    // its interior branch whatever the cluster sizes.
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> size(1, 999);
    std::uniform_real_distribution<double> length(0.01, 0.5);
    // The first two clusters of a row lie on one side of the interior branch, the last two on the
    // other: for tree 2 that is A and C against B and D.
    const int places[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};  // A, E, F, G
    for (int trial = 0; trial < 200; ++trial) {
        MFourCluster s;
        long n[4];
        for (long& v : n) v = size(rng);
        // The first trial has sizes equal in pairs, the case whose weights are checked by value
        // after the loop.
        if (trial == 0) n[0] = n[1] = 200, n[2] = n[3] = 300;
        setSizes(s, n[0], n[1], n[2], n[3]);
        const int t = 1 + trial % 3;
        double leaf[4];
        for (double& l : leaf) l = length(rng);
        const double interior = length(rng);
        int side[4];
        side[places[t - 1][0]] = side[places[t - 1][1]] = 0;
        side[places[t - 1][2]] = side[places[t - 1][3]] = 1;
        double b = 0;
        for (int k = 0; k < 6; ++k) {
            const int x = kPairX[k], y = kPairY[k];
            // A path between two clusters runs along both terminal branches and crosses the
            // interior one only when they lie on different sides.
            const double D = leaf[x] + leaf[y] + (side[x] != side[y] ? interior : 0);
            // The weight applies to sums over OTU pairs, so the average D is multiplied by both
            // sizes first. The terminal lengths must cancel for b to come out as the interior
            // length.
            b += s.interiorBranchCoefficient(t, x, y) * (D * n[x] * n[y]);
        }
        EXPECT_NEAR(b, interior, 1e-12) << "tree " << t << " sizes " << n[0] << " " << n[1] << " " << n[2] << " "
                                        << n[3];
    }
    MFourCluster s;
    setSizes(s, 200, 200, 300, 300);
    // For a pair on one side, -1/2 over the number of OTU pairs: 2 * 200 * 200 = 80000 and 2 * 300
    // * 300 = 180000.
    EXPECT_DOUBLE_EQ(s.interiorBranchCoefficient(1, 1, 0), -1.0 / 80000);
    EXPECT_DOUBLE_EQ(s.interiorBranchCoefficient(1, 3, 2), -1.0 / 180000);
}

const double kTreeOneDistances[6] = {0.1, 0.3, 0.3, 0.3, 0.3, 0.1};
const std::string kTreeMenu =
    "Choose a tree for estimating internal branch length and error\n"
    "          1.  ((A,B),(C,D)) \n"
    "          2.  ((A,C),(B,D)) \n"
    "          3.  ((A,D),(B,C)) \n"
    "          0.  Exit............  ";

// What the dialog shows after the last tree menu.
std::string afterMenu(const std::string& dialog) {
    // The last menu counts, since an invalid choice shows it again. If there is no menu, the text
    // comes back with a mark in front, so that a comparison fails and shows all of it.
    const std::string end = "Exit............  ";
    const auto at = dialog.rfind(end);
    return at == std::string::npos ? "(no menu) " + dialog : dialog.substr(at + end.size());
}

TEST_F(Statistics, InteriorBranchTreeOne) {
    // The branch is (4 * 0.3) / 4 - (0.1 + 0.1) / 2 = 0.2 with variance 0.75 * 0.0075 = 0.005625,
    // hence an error of 0.075. The ratio 2.667 falls in the row for 2.66 and gives 0.9922.
    Hand h = fourSingles(kTreeOneDistances, 0.0075);
    const AnalysisOutcome<InteriorBranchResult> r = interiorBranchTest(*h, 1);
    ASSERT_TRUE(r) << r.failure().text();
    EXPECT_EQ(r->tree, 1);
    EXPECT_NEAR(r->length, 0.2, 1e-15);
    EXPECT_NEAR(r->se, 0.075, 1e-15);  // Var = (4/16 + 2/4) v
    EXPECT_NEAR(r->cp, 0.9922, 1e-6);

    type("1\nk");
    trev::runInteriorBranch(*h, logName());
    const std::string line = "Interior Branch Length in ((A,B)(C,D)):      0.2 " + PM + "    0.075 (CP=0.992)\n";
    EXPECT_EQ(log(), kSinglesHead + line + kReportEnd);
    EXPECT_EQ(dialog, kTreeMenu + "Test Results\n" + kSinglesListing + line + "Press any key to continue...\n");
}

TEST_F(Statistics, InteriorBranchNotPositiveHasNoCP) {
    struct Case {
        int tree;
        double distances[6];
        std::string line;
    } cases[] = {
        {2,
         {0.1, 0.3, 0.3, 0.3, 0.3, 0.1},
         "Interior Branch Length in ((A,C)(B,D)):     -0.1 (std. err. =    0.075)\n"},
        {3,
         {0.1, 0.3, 0.3, 0.3, 0.3, 0.1},
         "Interior Branch Length in ((A,D)(B,C)):     -0.1 (std. err. =    0.075)\n"},
        {1,
         {0.25, 0.25, 0.25, 0.25, 0.25, 0.25},
         "Interior Branch Length in ((A,B)(C,D)):        0 (std. err. =    0.075)\n"},
    };
    // Trees 2 and 3 put a short pair across the branch: (0.1 + 0.3 + 0.3 + 0.1) / 4 - 0.3 = -0.1.
    // With six equal distances the length is exactly 0. In both situations the line shows the
    // standard error in place of a CP.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        Hand h = fourSingles(c.distances, 0.0075);
        const AnalysisOutcome<InteriorBranchResult> r = interiorBranchTest(*h, c.tree);
        ASSERT_TRUE(r) << r.failure().text();
        EXPECT_EQ(r->cp, 0);
        freshLog();
        type(std::to_string(c.tree) + "\nk");
        trev::runInteriorBranch(*h, logName());
        // The search text spans the end of the cluster list, the result line and the first
        // asterisks of the end mark, so nothing else may be printed in between.
        EXPECT_NE(log().find("D: west (1)\n" + c.line + "******"), std::string::npos) << log();
    }
}

TEST_F(Statistics, InteriorBranchTreeMenu) {
    const std::string invalid = "Error .... Invalid choice.. Press any key to continue\n";
    const char* const labels[4] = {"", "((A,B)(C,D))", "((A,C)(B,D))", "((A,D)(B,C))"};
    struct Case {
        const char* keys;
        int tree;  // 0: Exit, no test
        int invalidShown;
    } cases[] = {
        {"7\n1\n", 1, 1}, {"abc\n2\n", 2, 1}, {"-1\n9\n3\n", 3, 2}, {"0\n", 0, 0}, {"x\n0\n", 0, 1},
    };
    // An input that is no number, or a number outside 0 to 3, shows the error and the menu again,
    // so there is one menu more than there are errors: -1, 9, 3 gives two errors and three menus.
    // The choice 0 leaves without a test and without touching the log.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        dialog.clear();
        freshLog();
        Hand h = fourSingles(kTreeOneDistances, 0.0075);
        type(std::string(c.keys) + "k");  // the key for the wait at the end
        trev::runInteriorBranch(*h, logName());
        int menus = 0, errors = 0;
        for (auto at = dialog.find(kTreeMenu); at != std::string::npos; at = dialog.find(kTreeMenu, at + 1)) ++menus;
        for (auto at = dialog.find(invalid); at != std::string::npos; at = dialog.find(invalid, at + 1)) ++errors;
        EXPECT_EQ(menus, c.invalidShown + 1);
        EXPECT_EQ(errors, c.invalidShown);
        if (c.invalidShown) {
            EXPECT_NE(dialog.find(kTreeMenu + invalid), std::string::npos) << dialog;
        }
        if (c.tree == 0) {
            EXPECT_EQ(afterMenu(dialog), kTestError);
            EXPECT_FALSE(dir.exists("out.log"));
        } else {
            EXPECT_NE(log().find(std::string("Interior Branch Length in ") + labels[c.tree] + ": "), std::string::npos)
                << log();
        }
    }
}

TEST_F(Statistics, InteriorBranchZeroVariance) {
    Hand h = fourSingles(kTreeOneDistances, 0.0);
    const AnalysisOutcome<InteriorBranchResult> r = interiorBranchTest(*h, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure().kind, AnalysisFailure::NegativeVariance);
    EXPECT_TRUE(r.failure().interiorBranch);
    // A single variance is tested here, and it is reported in the first of the three places.
    EXPECT_EQ(r.failure().variance[0], 0);
    const std::string diagnostic =
        "The interior branch has variance 0: the distances have no variance\n" + zeroVarianceMatrix() + "v(12)=0\n";
    EXPECT_EQ(r.failure().text(), diagnostic);
    type("1\nk");
    trev::runInteriorBranch(*h, logName());
    EXPECT_EQ(afterMenu(dialog), diagnostic + kTestError);
    EXPECT_FALSE(dir.exists("out.log"));
}

TEST_F(Statistics, InteriorBranchWithLargeClusters) {
    // A and E of 200 OTUs; distances of an additive tree with interior 0.05.
    Hand h({200, 200, 150, 150});
    h.clusters({{0}, {1}, {2}, {3}});
    const double leaf[4] = {0.1, 0.2, 0.15, 0.05};
    for (int k = 0; k < 6; ++k) {
        const int x = kPairX[k], y = kPairY[k];
        const bool across = (x < 2) != (y < 2);
        // The average goes in and the sum is stored: for AB 0.1 + 0.2 = 0.3 over 40000 OTU pairs
        // is 12000.
        h.average(x, y, leaf[x] + leaf[y] + (across ? 0.05 : 0));
        // The variance of a sum over n_x n_y OTU pairs of distances of variance 1e-4.
        h.variance(x, y, 1e-4 * h->groupSize[x] * h->groupSize[y]);
    }
    const AnalysisOutcome<InteriorBranchResult> r = interiorBranchTest(*h, 1);
    ASSERT_TRUE(r) << r.failure().text();
    EXPECT_EQ(h->clusterSize[0], 200);
    EXPECT_NEAR(r->length, 0.05, 1e-12);
    // Var b = sum of c^2 var(d) with c_AB = -1/80000, c_CD = -1/45000 and
    // the four cross coefficients 1/(4 n_x n_y) for equal halves.
    double var = 0;
    for (int k = 0; k < 6; ++k) {
        const int x = kPairX[k], y = kPairY[k];
        const double nn = static_cast<double>(h->groupSize[x]) * h->groupSize[y];
        const bool across = (x < 2) != (y < 2);
        // The weights are written out by hand instead of taken from the state, so that the error
        // is checked independently. Here c * c * 1e-4 * nn adds up to about 2.57e-9, an error near
        // 5.07e-5.
        const double c = across ? 1 / (4 * nn) : -1 / (2 * nn);
        var += c * c * 1e-4 * nn;
    }
    EXPECT_NEAR(r->se, std::sqrt(var), 1e-15);
}

// ---------------------------------------------------------------------------
// Relative rate test.

Hand threeSingles(double dAB, double dAC, double dBC, double varAC, double varBC, double covACBC) {
    // The distance AB has a fixed variance, because the test compares D_AC with D_BC and AB
    // cancels from La - Lb. The variance of that difference is varAC + varBC - 2 * covACBC.
    Hand h({1, 1, 1}, {"north", "south", "east"});
    h->title = "Three populations";
    h.clusters({{0}, {1}, {2}});
    h.distance(1, 0, dAB);
    h.distance(2, 0, dAC);
    h.distance(2, 1, dBC);
    h.variance(1, 0, 0.01);
    h.variance(2, 0, varAC);
    h.variance(2, 1, varBC);
    h.covariance(2, 0, 2, 1, covACBC);
    return h;
}

const std::string kRateHead =
    "Three populations\nA: north (1)\nB: south (1)\nC: east (1)\n"
    "\n         La  \n       -----A\n   ---|\n  |    -----B\n  |      Lb  \n  |\n   --------C\n\n";

TEST_F(Statistics, RelativeRateEqualRates) {
    // La = (0.2 + 0.5 - 0.5) / 2 = 0.1 and Lb is the same. With a difference of exactly 0 the test
    // stops before forming Z, yet still reports that constancy is not rejected.
    Hand h = threeSingles(0.2, 0.5, 0.5, 0.01, 0.01, 0);
    const AnalysisOutcome<RelativeRateResult> r = relativeRateTest(*h);
    ASSERT_TRUE(r) << r.failure().text();
    EXPECT_NEAR(r->la, 0.1, 1e-15);
    EXPECT_NEAR(r->lb, 0.1, 1e-15);
    EXPECT_FALSE(r->tested);  // no Z, no CP
    EXPECT_EQ(r->cp, 0);
    EXPECT_FALSE(r->rejected);
    type("k");
    trev::runRelativeRate(*h, logName());
    const std::string body =
        "La =    0.1\nLb =    0.1\nLa - Lb =        0\nRate constancy is not rejected at 5% level.\n";
    EXPECT_EQ(log(), kRateHead + body + kReportEnd);
    // Cuts the title and the log's cluster list from the heading and keeps the blank line and the
    // drawing, which log and dialog have in common.
    EXPECT_EQ(dialog, "Relative Rate Test Results\nCluster A: north (1)\nCluster B: south (1)\nCluster C: east (1)\n" +
                          kRateHead.substr(kRateHead.find("\n\n") + 1) + body + "Press any key to continue...\n");
}

TEST_F(Statistics, RelativeRateBranchLengths) {
    // La = (0.2 + 0.6 - 0.4) / 2 = 0.2 and Lb = (0.2 + 0.4 - 0.6) / 2 = 0. The variances add, 0.01
    // + 0.01, as the covariance is 0.
    Hand h = threeSingles(0.2, 0.6, 0.4, 0.01, 0.01, 0);
    const AnalysisOutcome<RelativeRateResult> r = relativeRateTest(*h);
    ASSERT_TRUE(r) << r.failure().text();
    EXPECT_NEAR(r->la, 0.2, 1e-15);
    EXPECT_NEAR(r->lb, 0.0, 1e-15);
    EXPECT_NEAR(r->difference, 0.2, 1e-15);
    EXPECT_NEAR(r->se, std::sqrt(0.02), 1e-15);
}

TEST_F(Statistics, RelativeRateDecisionAtFivePercent) {
    struct Case {
        double dAC, dBC;
        std::string logLine, dialogLine;
        bool rejected;
    } cases[] = {
        {0.596, 0.4, "La - Lb =    0.196 " + PM + " 0.1 (Z = 1.96  rate constancy is rejected at 5% level).\n",
         "La - Lb =    0.196 " + PM + " 0.1 (Z = 1.96, rate constancy is rejected at 5% level).\n", true},
        {0.5959, 0.4, "La - Lb =   0.1959 " + PM + " 0.1 (Z = 1.959  rate constancy is NOT rejected at 5% level).\n",
         "La - Lb =   0.1959 " + PM + " 0.1 (Z = 1.959,\nrate constancy is NOT rejected at 5% level).\n", false},
        {0.4, 0.596, "La - Lb =   -0.196 " + PM + " 0.1 (Z = 1.96  rate constancy is rejected at 5% level).\n",
         "La - Lb =   -0.196 " + PM + " 0.1 (Z = 1.96, rate constancy is rejected at 5% level).\n", true},
    };
    // Z = 1.96 reaches the row whose CP lies just above 0.95 and rejects; 1.959 falls to 0.9488
    // and does not. The third case swaps the two distances: the difference is shown negative,
    // while Z is formed from its size and the decision is the same.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        dialog.clear();
        freshLog();
        // Var(D_AC - D_BC) = 0.006 + 0.006 - 2 * 0.001 = 0.01.
        Hand h = threeSingles(0.2, c.dAC, c.dBC, 0.006, 0.006, 0.001);
        const AnalysisOutcome<RelativeRateResult> r = relativeRateTest(*h);
        ASSERT_TRUE(r) << r.failure().text();
        EXPECT_NEAR(r->se, 0.1, 1e-15);
        EXPECT_NEAR(r->difference, c.dAC - c.dBC, 1e-15);
        EXPECT_TRUE(r->tested);
        EXPECT_NEAR(r->z, std::fabs(c.dAC - c.dBC) / 0.1, 1e-13);  // Z of |La - Lb|
        EXPECT_EQ(r->cp > 0.95, c.rejected);
        EXPECT_EQ(r->rejected, c.rejected);
        type("k");
        trev::runRelativeRate(*h, logName());
        EXPECT_NE(log().find("\n" + c.logLine + kReportEnd), std::string::npos) << log();
        EXPECT_NE(dialog.find("\n" + c.dialogLine + "Press any key"), std::string::npos) << dialog;
    }
}

// A result line longer than the dialog window goes on after the Z value on
// a row of its own, so that no word is cut at column 80; the log keeps the
// one line.
TEST_F(Statistics, RelativeRateLineIsNotCutInsideAWord) {
    struct Case {
        double dAC, dBC;
        std::string logLine, dialogLines;
    } cases[] = {
        // 83 columns on one line.
        {0.5123457, 0.4,
         "La - Lb = 0.112346 " + PM + " 0.1 (Z = 1.12346  rate constancy is NOT rejected at 5% level).\n",
         "La - Lb = 0.112346 " + PM + " 0.1 (Z = 1.12346,\nrate constancy is NOT rejected at 5% level).\n"},
        // 80 columns would fill the row: broken as well.
        {0.525, 0.4, "La - Lb =    0.125 " + PM + " 0.1 (Z = 1.25  rate constancy is NOT rejected at 5% level).\n",
         "La - Lb =    0.125 " + PM + " 0.1 (Z = 1.25,\nrate constancy is NOT rejected at 5% level).\n"},
        // 79 columns: fits.
        {0.55, 0.4, "La - Lb =     0.15 " + PM + " 0.1 (Z = 1.5  rate constancy is NOT rejected at 5% level).\n",
         "La - Lb =     0.15 " + PM + " 0.1 (Z = 1.5, rate constancy is NOT rejected at 5% level).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        dialog.clear();
        freshLog();
        // Sets the console up again for each case, so that the rows examined below do not hold
        // text from the case before.
        con::console().setup();
        Hand h = threeSingles(0.2, c.dAC, c.dBC, 0.006, 0.006, 0.001);
        type("k");
        // The limit is on the dialog's line alone: 79 columns stay whole, 80 are already broken.
        // The break comes after the comma that follows Z, where the log has two blanks and no
        // break.
        trev::runRelativeRate(*h, logName());
        EXPECT_NE(log().find("\n" + c.logLine + kReportEnd), std::string::npos) << log();
        EXPECT_NE(dialog.find("\n" + c.dialogLines + "Press any key"), std::string::npos) << dialog;
        // On the screen: each row ends at a blank or at the end of the text.
        for (int r = 6; r <= 24; ++r) {
            const std::string text = row(r);
            EXPECT_TRUE(text.back() == ' ' || text.find("rate constancy") == std::string::npos) << r << ": " << text;
        }
    }
}

TEST_F(Statistics, RelativeRateZeroVariance) {
    Hand h = threeSingles(0.2, 0.6, 0.3, 0, 0, 0);
    const AnalysisOutcome<RelativeRateResult> r = relativeRateTest(*h);
    // Unlike in the four-cluster and interior-branch tests, a variance of 0 is not a failure here.
    // La, Lb and their difference are still reported, se is -1 to say that there is none, and the
    // log is written.
    ASSERT_TRUE(r) << r.failure().text();
    EXPECT_EQ(r->se, -1);
    EXPECT_FALSE(r->tested);
    type("k");
    trev::runRelativeRate(*h, logName());
    EXPECT_NE(log().find("\nLa - Lb =      0.3\nVariance was slightly negative, so no further computation possible.\n" +
                         std::string(kReportEnd)),
              std::string::npos)
        << log();
}

TEST_F(Statistics, RelativeRateOverClustersOfSeveralGroups) {
    // A = {p1 (120), p2 (80)}, B = {p3 (200)}, C = {p4 (150), p5 (50)}, p6 in
    // no cluster.  Average distances D_AB 0.2, D_AC 0.5, D_BC 0.4.
    Hand h({120, 80, 200, 150, 50, 7});
    h.clusters({{0, 1}, {2}, {3, 4}});
    // Mirrors the clusters() call above, with -1 for p6, and has to be changed along with it.
    const int clusterOf[6] = {0, 0, 1, 2, 2, -1};
    const double average[3][3] = {{0, 0.2, 0.5}, {0.2, 0, 0.4}, {0.5, 0.4, 0}};
    const double sigma2 = 1e-4;
    double mAC = 0, mBC = 0;
    for (int a = 1; a < 6; ++a)
        for (int b = 0; b < a; ++b) {
            const int ca = clusterOf[a], cb = clusterOf[b];
            const double nn = static_cast<double>(h->groupSize[a]) * h->groupSize[b];
            if (ca < 0 || cb < 0 || ca == cb) {
                // Values far larger than the others, so that a pair counted by mistake would shift
                // the result well beyond the tolerance.
                h.distance(a, b, 50);  // inside a cluster or outside them: no part in the test
                h.variance(a, b, 3);
                continue;
            }
            h.average(a, b, average[ca][cb]);
            // A variance of 1e-4 for the average of each group pair, scaled by nn squared to that
            // of the sum. For p1 and p4, nn is 18000.
            h.variance(a, b, sigma2 * nn * nn);
            if ((ca == 2 && cb == 0) || (ca == 0 && cb == 2)) mAC += sigma2 * nn * nn;
            if ((ca == 2 && cb == 1) || (ca == 1 && cb == 2)) mBC += sigma2 * nn * nn;
        }
    const AnalysisOutcome<RelativeRateResult> r = relativeRateTest(*h);
    ASSERT_TRUE(r) << r.failure().text();
    EXPECT_EQ(h->clusterSize[0], 200);
    EXPECT_EQ(h->clusterSize[2], 200);
    EXPECT_NEAR(r->la, 0.15, 1e-14);
    EXPECT_NEAR(r->lb, 0.05, 1e-14);
    const double nA = 200, nB = 200, nC = 200;
    // The variances of the sums over the squared number of OTU pairs, 40000 * 40000: 52000 / 1.6e9
    // + 100000 / 1.6e9 = 9.5e-5, an error of about 0.0097.
    EXPECT_NEAR(r->se, std::sqrt(mAC / (nA * nA * nC * nC) + mBC / (nB * nB * nC * nC)), 1e-15);
}

// ---------------------------------------------------------------------------
// Between-cluster distances.

std::string entry(double mean, double se) {
    // The width of 6 is a minimum: 0.2 becomes 0.2000 and 12.5 becomes 12.5000, wider rather than
    // cut off.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%6.4f%s%6.4f ", mean, PM.c_str(), se);
    return buf;
}

std::string tableHead(const std::string& otus, const std::string& clusters, const std::string& listing) {
    return "Hand-made distances\nBetween cluster distances and their std. errors\nNo of OTUs..      " + otus +
           "\nNo of Clusters..  " + clusters + "\n" + listing + "\n";
}

TEST_F(Statistics, BetweenClustersNothingWithoutClusters) {
    Hand h({1, 1, 1, 1});
    h->clusterState = 0;
    const AnalysisOutcome<BetweenClusterResult> none = betweenClusterDistances(*h);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.failure().kind, AnalysisFailure::Clusters);
    // No text distinguishes the lack of any definition from a faulty one; the dialog then shows
    // only its closing line.
    EXPECT_EQ(none.failure().text(), "");
    // No clusters in force (a definition just refused or cancelled): the
    // command ends as a dropped definition does, not as a failed output.
    trev::runBetweenClusters(*h, logName());
    EXPECT_EQ(dialog, "Process terminated by the user\n");
    EXPECT_FALSE(dir.exists("out.log"));

    dialog.clear();
    h.clusters({{0}, {}, {2}});
    EXPECT_EQ(betweenClusterDistances(*h).failure().text(), "Group 2 has no populations\n");
    type("k");
    trev::runBetweenClusters(*h, logName());
    EXPECT_EQ(dialog, "Group 2 has no populations\n" + kBetweenError);
    EXPECT_FALSE(dir.exists("out.log"));

    dialog.clear();
    h.clusters({{0}, {1}});
    type("k");
    // The clusters are valid this time, so the failure comes from opening the log, and it ends
    // with the same closing lines as a refused definition.
    trev::runBetweenClusters(*h, dir.file("no-such-folder/out.log"));
    EXPECT_EQ(dialog, "Out file could not be created\n" + kBetweenError);
}

TEST_F(Statistics, BetweenClustersOneAndTwoClusters) {
    Hand h({2, 3, 1, 1});
    h.clusters({{0, 2}});
    const AnalysisOutcome<BetweenClusterResult> one = betweenClusterDistances(*h);
    ASSERT_TRUE(one) << one.failure().text();
    // All OTUs of the data are counted, also those in groups outside the clusters: 2 + 3 + 1 + 1 =
    // 7, while the one cluster holds 3.
    EXPECT_EQ(one->otus, 7);
    EXPECT_TRUE(one->table.empty());
    trev::runBetweenClusters(*h, logName());  // no wait after a table
    EXPECT_EQ(log(), tableHead("7", "1", "Cluster   1: p1+p3(3)\n") + " 1. \n");

    // One group of 2 and one of 3 OTUs: the weight is 6, not 1.
    h.distance(1, 0, 1.2);
    h.variance(1, 0, 0.0036);
    h.clusters({{0}, {1}});
    const AnalysisOutcome<BetweenClusterResult> two = betweenClusterDistances(*h);
    ASSERT_TRUE(two) << two.failure().text();
    ASSERT_EQ(two->table.size(), 1u);
    EXPECT_EQ(two->table[0].row, 2);
    EXPECT_EQ(two->table[0].column, 1);
    EXPECT_NEAR(two->table[0].distance, 0.2, 1e-15);
    EXPECT_TRUE(two->table[0].hasSe);
    EXPECT_NEAR(two->table[0].se, 0.01, 1e-15);
    freshLog();
    trev::runBetweenClusters(*h, logName());
    EXPECT_EQ(log(),
              tableHead("7", "2", "Cluster   1: p1(2)\nCluster   2: p2(3)\n") + " 1. \n 2. 0.2000" + PM + "0.0100 \n");

    // Running it again appends the table again.
    const std::string once = log();
    trev::runBetweenClusters(*h, logName());
    EXPECT_EQ(log(), once + once);
    // A table that succeeds goes to the log alone; nothing is shown in the dialog.
    EXPECT_EQ(dialog, "");
}

TEST_F(Statistics, BetweenClustersSumsOverGroupPairs) {
    // Clusters 1 = {p1, p2}, 2 = {p3}, 3 = {p4, p5}; p6 in none.
    Hand h({1, 2, 3, 1, 2, 4});
    h.clusters({{0, 1}, {2}, {3, 4}});
    // A positive definite covariance matrix L L' whose covariances are of the
    // size of its variances.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    const int n = h->pairCount;
    std::vector<std::vector<double>> L(n, std::vector<double>(n, 0));
    for (int p = 0; p < n; ++p) {
        h->groupDistance[p] = 0.5 + u(rng);
        // The ones on the diagonal keep L invertible, so the matrix below is positive definite and
        // every cell has a standard error.
        for (int q = 0; q <= p; ++q) L[p][q] = p == q ? 1 : u(rng);
    }
    for (int p = 0; p < n; ++p)
        for (int q = 0; q <= p; ++q) {
            double v = 0;
            for (int m = 0; m < n; ++m) v += L[p][m] * L[q][m] * 1e-2;
            h->pairCovariance[p][q] = v;
        }
    const std::vector<std::vector<int>> groups{{0, 1}, {2}, {3, 4}};
    struct Cell {
        double mean, se;
    };
    // Computes one cell the long way: W counts the OTU pairs, D adds the stored sums and S adds
    // the covariances over all ordered pairs of group pairs, so each covariance enters twice. J
    // has to be the higher cluster, since h.pair() is given its groups first.
    auto cell = [&](int J, int K) {
        std::vector<int> ps;
        double W = 0, D = 0, S = 0;
        for (int a : groups[J])
            for (int b : groups[K]) {
                ps.push_back(h.pair(a, b));
                W += static_cast<double>(h->groupSize[a]) * h->groupSize[b];
            }
        for (int p : ps) {
            D += h->groupDistance[p];
            for (int q : ps) S += h->covariance(p, q);
        }
        return Cell{D / W, std::sqrt(S) / W};
    };
    const AnalysisOutcome<BetweenClusterResult> r = betweenClusterDistances(*h);
    ASSERT_TRUE(r) << r.failure().text();
    EXPECT_EQ(r->otus, 13);
    // The lower triangle row by row, counted from 0; the result counts rows and columns from 1.
    const int rows[3][2] = {{1, 0}, {2, 0}, {2, 1}};
    ASSERT_EQ(r->table.size(), 3u);
    for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(e);
        const Cell c = cell(rows[e][0], rows[e][1]);
        EXPECT_EQ(r->table[e].row, rows[e][0] + 1);
        EXPECT_EQ(r->table[e].column, rows[e][1] + 1);
        EXPECT_NEAR(r->table[e].distance, c.mean, 1e-14);
        ASSERT_TRUE(r->table[e].hasSe);
        EXPECT_NEAR(r->table[e].se, c.se, 1e-14);
    }
    auto shown = [&](int J, int K) { return entry(cell(J, K).mean, cell(J, K).se); };
    trev::runBetweenClusters(*h, logName());
    EXPECT_EQ(log(), tableHead("13", "3", "Cluster   1: p1+p2(3)\nCluster   2: p3(3)\nCluster   3: p4+p5(3)\n") +
                         " 1. \n 2. " + shown(1, 0) + "\n 3. " + shown(2, 0) + shown(2, 1) + "\n");
}

TEST_F(Statistics, BetweenClustersLargeWeightsAndWideNumbers) {
    {
        Hand h({500, 500});
        h.distance(1, 0, 0.3 * 250000);
        // The weight is 500 * 500 = 250000, so an average error of 0.01 is a variance of 2500
        // squared for the sum.
        h.variance(1, 0, std::pow(0.01 * 250000, 2));
        h.clusters({{0}, {1}});
        trev::runBetweenClusters(*h, logName());
        EXPECT_NE(log().find("\n 1. \n 2. 0.3000" + PM + "0.0100 \n"), std::string::npos) << log();
    }
    {
        Hand h({250, 250, 250, 250});
        for (int a = 1; a < 4; ++a)
            for (int b = 0; b < a; ++b) h.average(a, b, 0.3);
        // Four group pairs of 62500 OTU pairs each, with sums of 18750, give 75000 / 250000 = 0.3.
        // No variance was set, and a variance of 0 still prints an error of 0.0000.
        h.clusters({{0, 1}, {2, 3}});
        freshLog();
        trev::runBetweenClusters(*h, logName());
        EXPECT_NE(log().find("No of OTUs..      1000\n"), std::string::npos);
        EXPECT_NE(log().find("\n 2. 0.3000" + PM + "0.0000 \n"), std::string::npos) << log();
    }
    {
        Hand h({1, 1, 1});
        h.distance(1, 0, 12.5);
        // The square of 12, so that both the distance and its error need more than the usual width
        // of a column.
        h.variance(1, 0, 144);
        h.distance(2, 0, 0.5);
        h.distance(2, 1, 0.25);
        h.clusters({{0}, {1}, {2}});
        freshLog();
        trev::runBetweenClusters(*h, logName());
        EXPECT_NE(log().find("\n 2. 12.5000" + PM + "12.0000 \n 3. 0.5000" + PM + "0.0000 0.2500" + PM + "0.0000 \n"),
                  std::string::npos)
            << log();
    }
}

TEST_F(Statistics, BetweenClustersNegativeVarianceSum) {
    // Cluster 2 = {p2, p3}: S = v + v + 2 c with c = -2 v is negative.
    Hand h({1, 1, 1, 1});
    h.clusters({{0}, {1, 2}, {3}});
    h.distance(1, 0, 0.4);
    h.distance(2, 0, 0.4);
    h.variance(1, 0, 0.01);
    h.variance(2, 0, 0.01);
    // The covariance is larger than the variances allow: S = 0.01 + 0.01 - 0.04 = -0.02. Such a
    // cell loses only its error and shows n/a, while the mean 0.4 and the other cells are still
    // given.
    h.covariance(1, 0, 2, 0, -0.02);
    h.distance(3, 0, 0.3);
    h.variance(3, 0, 0.04);
    h.distance(3, 1, 0.2);
    h.distance(3, 2, 0.3);
    h.variance(3, 1, 0.01);
    h.variance(3, 2, 0.01);
    const AnalysisOutcome<BetweenClusterResult> r = betweenClusterDistances(*h);
    ASSERT_TRUE(r) << r.failure().text();
    ASSERT_EQ(r->table.size(), 3u);
    EXPECT_FALSE(r->table[0].hasSe);
    EXPECT_TRUE(r->table[1].hasSe);
    trev::runBetweenClusters(*h, logName());
    // For clusters 3 and 2 the mean is (0.2 + 0.3) / 2 = 0.25 and the error sqrt(0.01 + 0.01) / 2
    // = 0.0707.
    EXPECT_NE(log().find("\n 1. \n 2. 0.4000" + PM + "   n/a \n 3. 0.3000" + PM + "0.2000 0.2500" + PM + "0.0707 \n"),
              std::string::npos)
        << log();
}

}  // namespace

namespace {

// Values beyond what a data file may hold (put in by hand): every test that
// would form a result that is not finite ends with the diagnostic, and
// nothing is written to the log.
TEST_F(Statistics, ResultsThatAreNotFiniteEndTheTest) {
    const double inf = std::numeric_limits<double>::infinity();
    // One infinite distance, that of A and C, is enough to spoil the differences and the branch
    // length.
    const double huge[6] = {0.1, inf, 0.1, 0.1, 0.1, 0.1};
    const std::string diagnostic = "Error: a result of the test is not a finite number\n";
    {
        Hand h = fourSingles(huge, 0.01);
        const AnalysisOutcome<FourClusterResult> r = fourClusterAnalysis(*h);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure().kind, AnalysisFailure::NotFinite);
        type("k");
        trev::runFourCluster(*h, logName(), 1.0f);
        EXPECT_EQ(dialog, diagnostic + kTestError);
    }
    {
        dialog.clear();
        Hand h = fourSingles(huge, 0.01);
        const AnalysisOutcome<InteriorBranchResult> r = interiorBranchTest(*h, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure().kind, AnalysisFailure::NotFinite);
        type("1\nk");
        trev::runInteriorBranch(*h, logName());
        EXPECT_EQ(afterMenu(dialog), diagnostic + kTestError);
    }
    {
        dialog.clear();
        // Each distance is finite, but the sum of two exceeds the largest double, about 1.8e308,
        // so the result overflows on the way.
        Hand h = threeSingles(1.7e308, 1.7e308, 1.7e308, 0.01, 0.01, 0);
        const AnalysisOutcome<RelativeRateResult> r = relativeRateTest(*h);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure().kind, AnalysisFailure::NotFinite);
        type("k");
        trev::runRelativeRate(*h, logName());
        EXPECT_EQ(dialog, diagnostic + "Error during test.\n" + kWait);
    }
    {
        dialog.clear();
        Hand h({1, 1, 1, 1});
        // Two finite variances that overflow when they are added for the cluster of groups 1 and
        // 2.
        h.variance(1, 0, 1.7e308);
        h.variance(2, 0, 1.7e308);
        h.clusters({{0}, {1, 2}});
        const AnalysisOutcome<BetweenClusterResult> r = betweenClusterDistances(*h);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure().kind, AnalysisFailure::NotFinite);
        type("k");
        trev::runBetweenClusters(*h, logName());
        EXPECT_EQ(dialog, diagnostic + kBetweenError);
    }
    // Checked once after the four tests: a log left by any of them would be found here.
    EXPECT_FALSE(dir.exists("out.log"));
}

}  // namespace
