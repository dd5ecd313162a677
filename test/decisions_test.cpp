// The decisions under the dialogs, the batch mode and the library: each
// takes its choices as arguments and returns a value or a failure with the
// program's message, and a failure leaves the state as it was.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/reports.h"
#include "cluster/cluster_definition.h"
#include "distance/method_choice.h"
#include "e2e_util.h"
#include "state/MFourCluster.h"

namespace {

// Hands out one shared stream that is emptied on each call, so reader output from an earlier test
// does not pile up. Being static, it outlives the call, and the three sinks below can all refer to
// the same object.
std::ostream& nowhere() {
    static std::ostringstream sink;
    sink.str("");
    return sink;
}

// The five hominoid sequences, one group each.
std::unique_ptr<MFourCluster> hominoids() {
    auto s = std::make_unique<MFourCluster>();
    const std::string text = e2e::readFile(e2e::sourcePath("examples/hominoid5_mtdna.txt"));
    // A refused file gives a null pointer, so each test asserts on the result before using it.
    if (!s->readDataText(text, ReaderSinks{nowhere(), nowhere(), nowhere()})) return nullptr;
    return s;
}

// Four valid clusters are set first, and every refused call is then checked against them. The
// failure's item is the zero-based index of the offending line, while the message counts clusters
// from one: an empty second line gives item 1 and "Cluster: 2". Item -1 means the list as a whole
// is at fault.
TEST(Decisions, ClusterLinesAreRefusedWithTheDialogsMessageAndChangeNothing) {
    auto s = hominoids();
    ASSERT_TRUE(s);
    ASSERT_TRUE(defineClusters(*s, {"1", "2", "3", "4+5"}));
    const auto before = s->cluster;
    struct Case {
        std::vector<std::string> lines;
        std::string message;
        int item;
    } cases[] = {
        {{"1", "2", "3", "9"}, "Invalid gp: 9\n", 3},
        {{"1", "0"}, "Invalid gp: 0\n", 1},
        {{"1-3", "2"}, "Duplicate gps: 2\n", 1},
        {{"1", ""}, "No gps in Cluster: 2\n", 1},
        {{"1,2"}, "Check the input at ,2\n", 0},
        {{"1P2"}, "Check the input at P2\n", 0},
        {{std::string(128, '1')}, "The cluster line is longer than 127 characters\n", 0},
        {{}, "No clusters are given\n", -1},
        {std::vector<std::string>(41, "1"), "At most 40 clusters can be given\n", -1},
    };
    // The size cases sit one past their limits: 128 characters against 127, and 41 lines against
    // 40. In "1-3" followed by "2", the range already holds group 2, so the second line is the
    // duplicate.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome<Done> r = defineClusters(*s, c.lines);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure().message, c.message);
        EXPECT_EQ(r.failure().item, c.item);
        EXPECT_EQ(s->clusterCount, 4);
        EXPECT_EQ(s->clusterState, 1);
        EXPECT_EQ(s->cluster[3].count, before[3].count);
        // Index 4 is the fifth group, which "4+5" placed in the fourth cluster, index 3.
        EXPECT_EQ(s->groupCluster[4], 3);
    }
    // The dialog's own letter is skipped by the scan, as the grammar reads it.
    ASSERT_TRUE(defineClusters(*s, {"1P", "2"}, 'P'));
    // A successful call replaces the earlier four clusters instead of adding to them.
    EXPECT_EQ(s->clusterCount, 2);
}

TEST(Decisions, MethodsAreCheckedAgainstTheDataAndTheGammaParameter) {
    auto s = hominoids();
    ASSERT_TRUE(s);
    struct Case {
        int code;
        double alpha;
        const char* message;  // nullptr: chosen
    } cases[] = {
        {30, 0, nullptr},
        {32, 0.5, nullptr},
        {99, 0, "Try again\n"},
        {32, 0, "Sorry, give a positive value\n"},
        {21, -1, "Sorry, give a positive value\n"},
        {21, 1e-320, "Sorry, give a positive value\n"},  // its inverse is not finite
        {21, std::numeric_limits<double>::infinity(), "Sorry, give a positive value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Reset for each case, so that a code left by an earlier choice cannot pass for this one
        // and a refusal can be seen to have stored nothing.
        s->distanceMethod = -1;
        const Outcome<MethodChoice> r = chooseMethod(*s, c.code, c.alpha);
        if (c.message == nullptr) {
            ASSERT_TRUE(r);
            EXPECT_EQ(s->distanceMethod, c.code);
            std::ostringstream record;
            writeMethodRecord(record, r.value());
            // Only codes 30 and 32 are accepted in the table, so two records cover it; the
            // parameter is written for 32 alone.
            EXPECT_EQ(record.str(), c.code == 32 ? "Dist type 32 with alpha = 0.5\n" : "Dist type 30\n");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.failure().message, c.message);
            EXPECT_EQ(s->distanceMethod, -1);
        }
    }
}

TEST(Decisions, AnalysesNeedTheirClustersAndTheirTree) {
    auto s = hominoids();
    ASSERT_TRUE(s);
    ASSERT_TRUE(chooseMethod(*s, 30, 0));
    ComputedMethod computed;
    ASSERT_TRUE(ensureDistances(*s, computed));

    EXPECT_EQ(fourClusterAnalysis(*s).failure().kind, AnalysisFailure::Clusters);  // none in force
    ASSERT_TRUE(defineClusters(*s, {"1", "2", "3"}));
    EXPECT_EQ(fourClusterAnalysis(*s).failure().text(), "The analysis needs 4 clusters; 3 are in force\n");
    // These two analyses accept the three clusters that the four-cluster analysis has just
    // refused.
    EXPECT_TRUE(relativeRateTest(*s));
    EXPECT_TRUE(betweenClusterDistances(*s));
    ASSERT_TRUE(defineClusters(*s, {"1", "2", "3", "4+5"}));
    // Four clusters have three unrooted trees, numbered from 1, so 0 and 4 lie just outside the
    // range.
    for (int tree : {0, 4, -1}) {
        const auto r = interiorBranchTest(*s, tree);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure().kind, AnalysisFailure::NoTree);
    }
    EXPECT_TRUE(interiorBranchTest(*s, 2));
}

TEST(Decisions, AReportNeverChangesItsResult) {
    auto s = hominoids();
    ASSERT_TRUE(s);
    ASSERT_TRUE(chooseMethod(*s, 20, 0));
    ComputedMethod computed;
    ASSERT_TRUE(ensureDistances(*s, computed));
    ASSERT_TRUE(defineClusters(*s, {"1", "2", "3", "4+5"}));
    const auto r = fourClusterAnalysis(*s);
    ASSERT_TRUE(r);
    // Copied before any report is written, to give the later comparisons an untouched reference.
    const FourClusterResult copy = r.value();
    std::ostringstream once, scaled;
    writeFourClusterReport(once, r.value(), 1.0f);
    writeFourClusterReport(scaled, r.value(), 2.5f);
    EXPECT_EQ(r->se, copy.se);
    EXPECT_EQ(r->cp, copy.cp);
    EXPECT_EQ(r->threeSValueCP, copy.threeSValueCP);
    // The scaled report is the first printout and a second one with larger errors.
    EXPECT_EQ(scaled.str().substr(0, once.str().size()), once.str());
    EXPECT_NE(scaled.str().substr(once.str().size()), once.str());
    // The distances are computed once for a method and its gamma parameter.
    const double first = s->groupDistance[0];
    // A distance cannot be negative, so -1 marks the stored value: it survives if the next call
    // reuses the sums and is overwritten if they are computed again.
    s->groupDistance[0] = -1;
    ASSERT_TRUE(ensureDistances(*s, computed));
    EXPECT_EQ(s->groupDistance[0], -1);
    // Another method and parameter no longer match what computed records, which forces a new
    // computation.
    ASSERT_TRUE(chooseMethod(*s, 21, 1.0));
    ASSERT_TRUE(ensureDistances(*s, computed));
    EXPECT_NE(s->groupDistance[0], -1);
    // For example, with p = 0.1 the Jukes-Cantor distance is about 0.107, and with a gamma
    // parameter of 1 it is about 0.115.
    EXPECT_GT(s->groupDistance[0], first);  // the gamma distance is the longer
}

}  // namespace
