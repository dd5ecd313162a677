// Cluster definition: the cluster line grammar and its validation, the
// four-cluster and the many-group specification at the keyboard, the group
// listing, the previous-choice display and the cluster check.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cluster/cluster_definition.h"
#include "cluster/cluster_lines.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "console_fixture.h"
#include "driver/dialogs.h"
#include "state/MFourCluster.h"

namespace {

using e2e::KeyboardRanOut;

// A distance file of the given populations: small distances, unit variances.
std::string distanceFileText(const std::vector<std::pair<std::string, int>>& pops) {
    // The header states the OTU total and the number of populations separately: {{"a", 2}, {"b",
    // 3}} gives 5 OTUs in 2 populations.
    int otus = 0;
    for (const auto& p : pops) otus += p.second;
    const int P = static_cast<int>(pops.size());
    std::ostringstream t;
    t << "Cluster test populations\ndistance\n" << otus << "  " << P << "  1\n";
    for (const auto& p : pops) t << "#{" << p.first << "}  " << p.second << '\n';
    // Lower triangle of the distances without its diagonal: row i holds i values, so P populations
    // give P(P-1)/2 of them.
    for (int i = 1; i < P; ++i) {
        for (int j = 0; j < i; ++j) t << "0.1 ";
        t << '\n';
    }
    // Lower triangle of the variance matrix with its diagonal, one row per population pair: row k
    // is k zeros (the covariances) and a 1 (the variance). Four populations give 6 rows, the last
    // of five zeros and a 1.
    for (int k = 0; k < P * (P - 1) / 2; ++k) {
        for (int m = 0; m < k; ++m) t << "0 ";
        t << "1\n";
    }
    return t.str();
}

// A state of n groups named g1..gn of one OTU each, read as a distance file.
std::unique_ptr<MFourCluster> groupsState(int n) {
    std::vector<std::pair<std::string, int>> pops;
    for (int i = 1; i <= n; ++i) pops.emplace_back(std::string("g").append(std::to_string(i)), 1);
    auto s = std::make_unique<MFourCluster>();
    // ADD_FAILURE rather than an ASSERT_ macro, which returns without a value and so does not
    // compile in a function that returns one. The test is marked failed, but the state is still
    // handed back.
    if (!s->readDataText(distanceFileText(pops), e2e::nullSinks())) ADD_FAILURE() << "distance text not read";
    return s;
}

// The stored order is kept and not sorted, because the tests pin the order in which a line's
// groups were taken.
std::vector<int> clusterGroups(const MFourCluster& s, int c) {  // 1-based, as the user types them
    std::vector<int> g;
    for (int i = 0; i < s.cluster[c].count; ++i) g.push_back(s.cluster[c].group[i] + 1);
    return g;
}

// A cluster definition that a failed specification must leave in place.
void plantDefinition(MFourCluster& s, int clusters) {
    // Cluster c gets group c alone, so cluster C reads back as group 3. clusterState and
    // groupCluster are not touched; a test that needs clusterState at 1 sets it itself.
    s.clusterCount = static_cast<Int>(clusters);
    for (int c = 0; c < clusters; ++c) {
        s.cluster[c].count = 1;
        s.cluster[c].group[0] = static_cast<Int>(c);
    }
}

// Fixture for the keyboard dialogs. The store behind previousClusterLines() outlives a single
// specification, which is what the P tests rely on, so it is emptied on both sides of a test to
// keep one test's lines from reaching the next.
class ClusterDialog : public e2e::ConsoleFixture {
protected:
    void SetUp() override { fresh(); }
    // A fresh screen, transcript, keyboard handler and line store.
    void fresh() {
        // The table loops call fresh() once per case with no TearDown between, so the base SetUp
        // has to bear being run repeatedly within one test.
        ConsoleFixture::SetUp();
        previousClusterLines() = PreviousClusterLines{};
    }
    void TearDown() override {
        ConsoleFixture::TearDown();
        previousClusterLines() = PreviousClusterLines{};
    }
    // Reads the next word the dialog left unread, which shows how much of the typed input a
    // specification consumed.
    static std::string nextWord() { return con::keyboard().readWord(kMaxClusterLine); }
};

// The size is compared first: with a tail longer than s the unsigned subtraction would wrap and
// compare would throw std::out_of_range.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------
// The line grammar and its validation, through the keyboard.

enum class Form { Four, Many };

// One row of the grammar table. An empty ok means the run must return 0, and message then tells a
// reported failure from a silent cancel. In the Four form the number of lines is also the number
// of clusters asked for, so a row types just the lines it needs.
struct LineCase {
    const char* what;
    // Size of the state built for the row, and so the highest group number a line may name.
    int groups;
    Form form;
    std::vector<std::string> lines;    // typed, one word each
    std::vector<std::vector<int>> ok;  // clusters stored (1-based), when the run succeeds
    std::string message;               // the failure message; empty: a silent 0
};

// Pads lines to an exact length: "1", 124 letters and "+2" make 127 characters, the longest
// accepted line; 125 letters make 128, which is refused.
std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// The ok lists follow the order in which the parser takes groups. A range takes its end first and
// then what lies between: "7+2-5" gives 7, 2, 5, 3, 4. In "2-4-6" the end of the first range
// starts the second: 2, 4, 3, 6, 5. The same order decides which duplicate is reported: with 4 and
// 6 taken, "2-8" takes 2, 8 and 3, then stops at 4.
const std::vector<LineCase>& lineCases() {
    static const std::vector<LineCase> cases = {
        {"tokens in line order, range fill after its end", 8, Form::Four, {"7+2-5"}, {{7, 2, 5, 3, 4}}, ""},
        {"range fill follows the end token", 8, Form::Four, {"2-4"}, {{2, 4, 3}}, ""},
        {"descending range adds nothing between", 8, Form::Four, {"4-2"}, {{4, 2}}, ""},
        {"separator at the end of the line", 8, Form::Four, {"3-"}, {{3}}, ""},
        {"leading plus is the sign of the first token", 8, Form::Four, {"+3"}, {{3}}, ""},
        {"second plus is the sign of the next token", 8, Form::Four, {"3++4"}, {{3, 4}}, ""},
        {"chained ranges", 8, Form::Four, {"2-4-6"}, {{2, 4, 3, 6, 5}}, ""},
        {"last group is valid", 8, Form::Four, {"8"}, {{8}}, ""},
        {"several clusters", 8, Form::Four, {"1+2", "3", "4-6", "8"}, {{1, 2}, {3}, {4, 6, 5}, {8}}, ""},
        {"P inside a line is skipped by the scan", 8, Form::Four, {"1" + repeated('P', 5) + "+2"}, {{1, 2}}, ""},
        {"a line of exactly 127 characters", 8, Form::Four, {"1" + repeated('P', 124) + "+2"}, {{1, 2}}, ""},

        {"bad character", 8, Form::Four, {"3+x"}, {}, "Check the input at x"},
        {"bad character shows the rest of the line", 8, Form::Four, {"1", "2x+4"}, {}, "Check the input at x+4"},
        {"D is not a four-cluster letter", 8, Form::Four, {"3D"}, {}, "Check the input at D"},
        {"P is not a many-group letter", 8, Form::Many, {"3+P"}, {}, "Check the input at P"},
        {"128 characters are too many",
         8,
         Form::Four,
         {"1" + repeated('P', 125) + "+2"},
         {},
         "The cluster line is longer than 127 characters"},

        {"0 cancels", 8, Form::Four, {"0"}, {}, ""},
        {"a leading zero cancels", 8, Form::Four, {"05"}, {}, ""},
        {"0 for C after two valid lines cancels", 8, Form::Four, {"1", "2", "0"}, {}, ""},
        {"0 cancels the many-group form", 8, Form::Many, {"1", "0"}, {}, ""},

        {"sign with no digits", 8, Form::Four, {"3+-"}, {}, "Invalid gp: 0"},
        {"letter token has no digits", 8, Form::Four, {"3+P"}, {}, "Invalid gp: 0"},
        {"lower-case letter token", 8, Form::Four, {"3+p"}, {}, "Invalid gp: 0"},
        {"negative number", 8, Form::Four, {"-5"}, {}, "Invalid gp: -5"},
        {"one past the last group", 8, Form::Four, {"9"}, {}, "Invalid gp: 9"},
        {"41 of 40 groups", 40, Form::Four, {"41"}, {}, "Invalid gp: 41"},
        {"40 of 40 groups", 40, Form::Four, {"40"}, {{40}}, ""},
        {"five digits", 8, Form::Four, {"3+99999"}, {}, "Invalid gp: 99999"},
        {"six digits shown as typed", 8, Form::Four, {"123456"}, {}, "Invalid gp: 123456"},
        {"25 digits shown as typed",
         8,
         Form::Four,
         {"3+1234567890123456789012345"},
         {},
         "Invalid gp: 1234567890123456789012345"},

        {"group taken twice in a line", 8, Form::Four, {"1+1"}, {}, "Duplicate gps: 1"},
        {"range end taken by an earlier cluster", 8, Form::Four, {"4", "2-4"}, {}, "Duplicate gps: 4"},
        {"range over a taken group", 8, Form::Four, {"3", "2-4"}, {}, "Duplicate gps: 3"},
        {"range over a taken group reports the first", 8, Form::Many, {"4+6", "2-8", "D"}, {}, "Duplicate gps: 4"},

        {"trailing D is skipped by the scan", 8, Form::Many, {"3D", "D"}, {{3}}, ""},
        {"D3 ends the input", 8, Form::Many, {"1", "D3"}, {{1}}, ""},
        {"D3 at the first prompt defines nothing", 8, Form::Many, {"D3"}, {}, ""},
    };
    return cases;
}

// Runs the whole table through the real dialogs. A successful row must store exactly its clusters;
// a failing one must leave the planted groups as they were and end with its message, or say
// nothing when it cancels.
TEST_F(ClusterDialog, LineGrammarAndValidation) {
    for (const LineCase& lc : lineCases()) {
        SCOPED_TRACE(lc.what);
        // The checks below look for text that must not appear, so the transcript of the previous
        // row has to be gone first.
        fresh();
        auto s = groupsState(lc.groups);
        // Four clusters are planted whatever the row types, so that a failed run which wrote part
        // of its result would show.
        plantDefinition(*s, 4);
        const auto before = s->cluster;
        std::string keys;
        for (const std::string& l : lc.lines) keys += l + "\n";
        // The extra word keeps input on hand for a run that stops to wait for a key.
        type(keys + "key\n");

        const Int n = static_cast<Int>(lc.lines.size());
        // The -1 sets no limit of its own on the lines; the many-group form then ends at D, at a
        // cancel or when there are as many clusters as groups.
        const Int result = lc.form == Form::Four ? trev::specifyClusters(*s, n) : trev::specifyManyGroups(*s, -1);

        if (!lc.ok.empty()) {
            EXPECT_EQ(result, 1) << dialog;
            EXPECT_EQ(s->clusterState, 1);
            EXPECT_EQ(s->clusterCount, static_cast<Int>(lc.ok.size()));
            // EXPECT does not stop the test, so a run that failed or stored another number of
            // clusters is left here, before clusters it did not define are compared.
            if (result != 1 || s->clusterCount != static_cast<Int>(lc.ok.size())) continue;
            // The inverse of ok: for each group the index of its cluster, or -1 for none. For
            // "7+2-5" groups 2, 3, 4, 5 and 7 belong to cluster 0, and groups 1, 6 and 8 stay at
            // -1.
            std::vector<int> owner(lc.groups, -1);
            for (std::size_t c = 0; c < lc.ok.size(); ++c) {
                EXPECT_EQ(clusterGroups(*s, static_cast<int>(c)), lc.ok[c]) << "cluster " << c;
                for (int g : lc.ok[c]) owner[g - 1] = static_cast<int>(c);
            }
            for (int g = 0; g < lc.groups; ++g) EXPECT_EQ(s->groupCluster[g], owner[g]) << "group " << g + 1;
            // A successful run returns without pausing for a key.
            EXPECT_EQ(dialog.find("Hit any key"), std::string::npos);
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s->clusterState, 0);
        // Nothing is stored unless every line is valid; the many-group form
        // drops the old definition at its start.
        EXPECT_EQ(s->clusterCount, lc.form == Form::Four ? 4 : 0);
        // The groups stay as planted in both forms: the many-group form resets the count to 0 but
        // leaves the cluster entries themselves alone.
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(s->cluster[c].count, before[c].count);
            EXPECT_EQ(s->cluster[c].group[0], before[c].group[0]);
        }
        // Lines are first read, then validated. Cancels, bad characters and over-long lines end
        // the run while reading, so no "Validating" line may appear; group numbers and duplicates
        // are judged in the second stage. rfind(..., 0) == 0 tests for a prefix.
        const bool atReading =
            lc.message.empty() || lc.message.rfind("Check", 0) == 0 || lc.message.rfind("The cluster line", 0) == 0;
        if (atReading) {
            EXPECT_EQ(dialog.find("Validating"), std::string::npos) << dialog;
        }
        if (lc.message.empty()) {
            EXPECT_EQ(dialog.find("Hit any key"), std::string::npos) << dialog;
        } else {
            EXPECT_TRUE(endsWith(dialog, lc.message + "\nHit any key to resume...")) << dialog;
        }
    }
}

// A token is read as a decimal integer: leading zeros do not change its
// value, however many of them are typed.
TEST_F(ClusterDialog, ZeroPaddedGroupNumberIsReadByItsValue) {
    for (const std::string zeros : {"00000", "00000000000000000", "000000000000000000", "0000000000000000000000"}) {
        // Traces the number of digits typed, the zeros and the final 2: 6 for the first string.
        SCOPED_TRACE(zeros.size() + 1);
        fresh();
        auto s = groupsState(8);
        // The padded number stands behind "3+" because a line that itself begins with 0 is a
        // cancel.
        type("3+" + zeros + "2\nkey\n");
        EXPECT_EQ(trev::specifyClusters(*s, 1), 1) << dialog;
        EXPECT_EQ(clusterGroups(*s, 0), (std::vector<int>{3, 2}));
    }
}

TEST_F(ClusterDialog, OverLongLineIsConsumedWhole) {
    auto s = groupsState(8);
    // A word of 203 characters, well past the limit: the reader has to discard the rest of it, or
    // the remainder would be taken for the next cluster's line.
    type("1" + repeated('P', 200) + "+2\nnext\n");
    EXPECT_EQ(trev::specifyClusters(*s, 4), 0);
    EXPECT_TRUE(
        endsWith(dialog, "Cluster A: The cluster line is longer than 127 characters\nHit any key to resume..."));
    EXPECT_EQ(nextWord(), "next");  // no tail of the long word is left to become another cluster
}

// The parser marks groups as it goes. "1+2-4+2" takes 1, 2, the range end 4 and the fill 3, then
// meets 2 again and stops. The groups come back 0-based in that order, the offending token as
// typed. After a failure taken still carries the marks of the failed line, so it cannot serve for
// a second try at the same groups.
TEST_F(ClusterDialog, ParsedGroupsAreMarkedEvenWhenTheLineFails) {
    std::vector<bool> taken(8, false);
    ClusterLineResult r = parseClusterLine("1+2-4+2", 8, taken);
    EXPECT_EQ(r.kind, ClusterLineResult::DuplicateGroup);
    EXPECT_EQ(r.shown, "2");
    EXPECT_EQ(r.groups, (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(taken, (std::vector<bool>{true, true, true, true, false, false, false, false}));
    // An empty line is a result of its own kind, not a cancel; P for a cluster with no stored line
    // leads to it.
    EXPECT_EQ(parseClusterLine("", 8, taken).kind, ClusterLineResult::NoGroups);
}

// ---------------------------------------------------------------------------
// The four-cluster specification.

TEST_F(ClusterDialog, FourClustersStoredWithTheirDialog) {
    auto s = groupsState(8);
    type("1+2\n3\n4-6\n7\n");
    ASSERT_EQ(trev::specifyClusters(*s, 4), 1);
    EXPECT_EQ(s->clusterState, 1);
    EXPECT_EQ(s->clusterCount, 4);
    EXPECT_EQ(clusterGroups(*s, 0), (std::vector<int>{1, 2}));
    EXPECT_EQ(clusterGroups(*s, 1), (std::vector<int>{3}));
    EXPECT_EQ(clusterGroups(*s, 2), (std::vector<int>{4, 6, 5}));
    EXPECT_EQ(clusterGroups(*s, 3), (std::vector<int>{7}));
    // 0-based cluster for each group: the range "4-6" gives groups 4, 5 and 6 to cluster 2, and
    // group 8, which no line names, stays at -1.
    const std::vector<Int> owners{0, 0, 1, 2, 2, 2, 3, -1};
    for (int g = 0; g < 8; ++g) EXPECT_EQ(s->groupCluster[g], owners[g]) << g;

    // The expected listing comes from the state's own writer, so this test pins the order of the
    // dialog; the layout of the listing is pinned by the GroupListing tests.
    std::ostringstream listing;
    s->writeGroupListing(listing);
    // Typed text is not part of the transcript, so the four prompts run together on one line. The
    // first "Validating" comes after the last prompt: nothing is validated until the four lines
    // are read.
    EXPECT_EQ(dialog, listing.str() +
                          "Specify 4 clusters in 4 lines (use + to add gps; - for range)\n"
                          "Cluster A: Cluster B: Cluster C: Cluster D: "
                          "Validating Cluster A: \nValidating Cluster B: \n"
                          "Validating Cluster C: \nValidating Cluster D: \n");
    // A four-cluster success keeps the lines as typed, not the groups they expand to, and sets the
    // flag that allows P.
    const PreviousClusterLines& prev = previousClusterLines();
    EXPECT_TRUE(prev.previousLinesSaved);
    EXPECT_EQ(prev.line[0], "1+2");
    EXPECT_EQ(prev.line[2], "4-6");
    EXPECT_EQ(prev.line[3], "7");
}

// "4-6" takes 4, 6 and 5, so the 5 typed for D is the duplicate. Clusters are validated from A on,
// so the failure is reported at D, although the range in C took the group.
TEST_F(ClusterDialog, RangeTakesAGroupThatALaterClusterNames) {
    auto s = groupsState(6);
    plantDefinition(*s, 4);
    type("1+2\n3\n4-6\n5\nkey\n");
    EXPECT_EQ(trev::specifyClusters(*s, 4), 0);
    EXPECT_TRUE(endsWith(dialog, "Validating Cluster D: \nDuplicate gps: 5\nHit any key to resume...")) << dialog;
    EXPECT_EQ(s->clusterState, 0);
    EXPECT_EQ(s->clusterCount, 4);
    EXPECT_EQ(clusterGroups(*s, 2), (std::vector<int>{3}));  // the planted definition
    // A refused definition puts no group in a cluster.
    for (int g = 0; g < 6; ++g) EXPECT_EQ(s->groupCluster[g], -1) << g;
    // A refused definition also leaves the line store empty, so P is not enabled by it.
    EXPECT_FALSE(previousClusterLines().previousLinesSaved);
    EXPECT_EQ(previousClusterLines().line[0], "");
}

TEST_F(ClusterDialog, PReusesTheLineOfTheLastSuccess) {
    auto s = groupsState(8);
    type("1\n2\n3+4\n5\n");
    ASSERT_EQ(trev::specifyClusters(*s, 4), 1);
    // The transcript alone is cleared; a call to fresh() here would also empty the line store that
    // P reads.
    dialog.clear();
    type("6\nP99\np\n7-8\n");  // what follows P is dropped
    ASSERT_EQ(trev::specifyClusters(*s, 4), 1);
    // A reused line is shown after its prompt with a line end, so the user sees what P stood for;
    // typed lines leave no such text in the transcript.
    EXPECT_NE(dialog.find("Cluster B: 2\nCluster C: 3+4\nCluster D: Validating"), std::string::npos) << dialog;
    EXPECT_EQ(clusterGroups(*s, 0), (std::vector<int>{6}));
    EXPECT_EQ(clusterGroups(*s, 1), (std::vector<int>{2}));
    EXPECT_EQ(clusterGroups(*s, 2), (std::vector<int>{3, 4}));
    EXPECT_EQ(clusterGroups(*s, 3), (std::vector<int>{7, 8}));
    EXPECT_EQ(previousClusterLines().line[1], "2");  // the replaced text is what is kept
    EXPECT_EQ(previousClusterLines().line[0], "6");
}

TEST_F(ClusterDialog, PBeforeAnySuccess) {
    auto s = groupsState(8);
    // P is refused as soon as it is read: the transcript ends at the prompt for B, and C is not
    // asked for.
    type("1\nP\nkey\n");
    EXPECT_EQ(trev::specifyClusters(*s, 4), 0);
    EXPECT_TRUE(endsWith(dialog, "Cluster B: Use P after first round\nHit any key to resume...")) << dialog;
    EXPECT_EQ(s->clusterState, 0);
}

TEST_F(ClusterDialog, ManyGroupSuccessDoesNotEnableP) {
    auto s = groupsState(8);
    type("1\n2\nD\n");
    // This success stores its lines but leaves previousLinesSaved false, and the P typed next is
    // refused although a line for A is there.
    ASSERT_EQ(trev::specifyManyGroups(*s, -1), 1);
    type("P\nkey\n");
    EXPECT_EQ(trev::specifyClusters(*s, 4), 0);
    EXPECT_TRUE(endsWith(dialog, "Use P after first round\nHit any key to resume..."));
}

// The three-cluster success enables P but leaves the line of D empty. P for D therefore passes the
// reading stage as an empty line and fails in validation, where the cluster is named by its
// 1-based number, 4.
TEST_F(ClusterDialog, PForClusterDWithoutStoredLine) {
    auto s = groupsState(8);
    type("1\n2\n3\n");
    ASSERT_EQ(trev::specifyClusters(*s, 3), 1);
    dialog.clear();
    type("P\nP\nP\nP\nkey\n");
    EXPECT_EQ(trev::specifyClusters(*s, 4), 0);
    EXPECT_NE(dialog.find("Cluster A: 1\nCluster B: 2\nCluster C: 3\nCluster D: \n"), std::string::npos) << dialog;
    EXPECT_TRUE(endsWith(dialog, "Validating Cluster D: \nNo gps in Cluster: 4\nHit any key to resume..."));
    EXPECT_EQ(s->clusterCount, 3);  // the three-cluster definition stays stored
}

TEST_F(ClusterDialog, MoreThanFourClustersRefusedWithoutWaiting) {
    auto s = groupsState(8);
    type("");  // any read or wait would run out of input
    // The refusal comes before the group listing is written, so the message is the whole
    // transcript.
    EXPECT_EQ(trev::specifyClusters(*s, 5), 0);
    EXPECT_EQ(dialog, "Atmost 4 clusters can be selected in this function\n");
}

// The name is followed by the size in a field of at least two digits, then by 25 minus the name's
// length in blanks, but at least one. "human" gets 20 blanks, a name of 23 characters 2, and names
// of 24 and 30 one each. A line ends after every second entry and once more after the last, hence
// the empty line for an even count.
TEST(GroupListing, FieldWidthsAndLineBreaks) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> groups;
        std::string expected;
    };
    const std::string name24(24, 'n'), name23(23, 'm'), name30(30, 'w');
    const std::vector<Case> cases = {
        {"one group", {{"human", 5}}, " 1: human ( 5)" + std::string(20, ' ') + "\n"},
        {"even count leaves an empty line",
         {{"human", 5}, {"chimp", 12}},
         " 1: human ( 5)" + std::string(20, ' ') + " 2: chimp (12)" + std::string(20, ' ') + "\n\n"},
        {"odd count",
         {{"a", 1}, {"bb", 2}, {"ccc", 150}},
         " 1: a ( 1)" + std::string(24, ' ') + " 2: bb ( 2)" + std::string(23, ' ') + "\n 3: ccc (150)" +
             std::string(22, ' ') + "\n"},
        {"long names get one blank",
         {{name23, 1}, {name24, 1}, {name30, 1}},
         " 1: " + name23 + " ( 1)  " + " 2: " + name24 + " ( 1) \n 3: " + name30 + " ( 1) \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each case: the loop below appends at groupCount and so relies on its
        // starting at 0.
        MFourCluster s;
        for (const auto& g : c.groups) {
            s.groupName[s.groupCount] = g.first;
            s.groupSize[s.groupCount] = static_cast<Int>(g.second);
            ++s.groupCount;
        }
        std::ostringstream out;
        s.writeGroupListing(out);
        EXPECT_EQ(out.str(), c.expected);
    }
    // Two-digit group numbers fill the field.
    MFourCluster s;
    s.groupCount = 10;
    // Groups 9 and 10 share the fifth line, so the search below also shows that 9 starts a line
    // and that "10:" takes no leading blank.
    for (int i = 0; i < 10; ++i) s.groupName[i] = "g", s.groupSize[i] = 1;
    std::ostringstream out;
    s.writeGroupListing(out);
    EXPECT_NE(out.str().find("\n 9: g ( 1)" + std::string(24, ' ') + "10: g ( 1)" + std::string(24, ' ') + "\n\n"),
              std::string::npos)
        << out.str();
}

// More than 16 groups go in columns, read across, as many as the widest
// entry leaves room for in 79 columns; 16 stay two to a line.
TEST(GroupListing, ManyGroupsInColumns) {
    // Builds the listing of n groups g1..gn of one OTU each; longName, when given, replaces the
    // last name and so sets the widest entry.
    auto listing = [](int n, const std::string& longName = "") {
        MFourCluster s;
        s.groupCount = static_cast<Int>(n);
        for (int i = 0; i < n; ++i) {
            // Appended, not "g" + ...: GCC 12 at -O3 warns of an overlapping copy there (a false -Wrestrict).
            s.groupName[i] = std::string("g").append(std::to_string(i + 1));
            s.groupSize[i] = 1;
        }
        if (!longName.empty()) s.groupName[n - 1] = longName;
        std::ostringstream out;
        s.writeGroupListing(out);
        return out.str();
    };
    std::vector<std::string> rows;
    std::istringstream in(listing(40));
    for (std::string r; std::getline(in, r);) rows.push_back(r);
    // Entries as wide as "40: g40 ( 1)" and a blank: 6 to a row.
    ASSERT_EQ(rows.size(), 7u) << listing(40);
    EXPECT_EQ(rows[0], " 1: g1 ( 1)   2: g2 ( 1)   3: g3 ( 1)   4: g4 ( 1)   5: g5 ( 1)   6: g6 ( 1)");
    EXPECT_EQ(rows[6], "37: g37 ( 1) 38: g38 ( 1) 39: g39 ( 1) 40: g40 ( 1)");
    for (const std::string& r : rows) EXPECT_LE(r.size(), 79u) << r;
    // 17 groups, one name of 30 characters: two columns of 39.
    const std::string wide = listing(17, std::string(30, 'w'));
    EXPECT_EQ(wide.substr(0, 40), " 1: g1 ( 1)" + std::string(29, ' '));
    // The 17th entry stands alone in the last row, and no padding follows the last entry of a row.
    EXPECT_NE(wide.find("\n17: " + std::string(30, 'w') + " ( 1)\n"), std::string::npos) << wide;
    // 16 groups: the listing of two to a line, its empty last line included.
    const std::string sixteen = listing(16);
    // The first entry takes 34 characters (11 and 23 blanks); the 35th is the leading blank of "
    // 2:".
    EXPECT_EQ(sixteen.substr(0, 35), " 1: g1 ( 1)" + std::string(23, ' ') + " ");
    EXPECT_EQ(sixteen.substr(sixteen.size() - 2), "\n\n");
}

// With 40 groups the listing stays on the screen while the four cluster
// lines are typed.
TEST_F(ClusterDialog, ListingOfFortyGroupsStaysWhileTheLinesAreTyped) {
    auto s = groupsState(40);
    // Each line echoed with its line end, as the terminal shows it.
    con::keyboard().setReadObserver([](const std::string& typed) { con::console().echo(typed + "\n"); });
    type("1\n2\n3\n");
    // Three lines are typed for four prompts, so the exception stops the dialog at the fourth
    // prompt and leaves the screen as the user would see it there.
    EXPECT_THROW(trev::specifyClusters(*s, 4), e2e::KeyboardRanOut);  // at the fourth line
    EXPECT_EQ(con::console().rowText(6).substr(0, 12), " 1: g1 ( 1) ");
    // The dialog starts at row 6. Seven rows of listing, one of instructions and three echoed
    // lines put the cursor on row 17; row 6 still holding group 1 shows that nothing scrolled
    // away.
    EXPECT_EQ(con::console().cursorRow(con::Dialog), 6 + 7 + 4) << "the listing's 7 rows, the prompt and 3 lines";
}

TEST_F(ClusterDialog, ListingOnScreenTwoEntriesARow) {
    auto s = groupsState(5);
    // Cancelling at the first prompt is enough, as the listing is written before the first line is
    // read.
    type("0\n");
    EXPECT_EQ(trev::specifyClusters(*s, 4), 0);
    // Two entries of 34 characters and 12 blanks fill the 80 columns of the screen row.
    EXPECT_EQ(con::console().rowText(6),
              " 1: g1 ( 1)" + std::string(23, ' ') + " 2: g2 ( 1)" + std::string(23, ' ') + std::string(12, ' '));
    EXPECT_EQ(con::console().rowText(8).substr(0, 34), " 5: g5 ( 1)" + std::string(23, ' '));
    // Five groups take rows 6 to 8; an odd count leaves no empty line, so the instructions follow
    // at once on row 9.
    EXPECT_EQ(con::console().rowText(9).substr(0, 7), "Specify");
}

// ---------------------------------------------------------------------------
// The many-group specification.

TEST_F(ClusterDialog, ManyGroupsEndedByD) {
    auto s = groupsState(6);
    // A count that differs from the result, so that the 3 below must have been set by this run.
    s->clusterCount = 4;
    type("1-3\n4+6\n5\nD\n");
    ASSERT_EQ(trev::specifyManyGroups(*s, -1), 1);
    EXPECT_EQ(s->clusterState, 1);
    ASSERT_EQ(s->clusterCount, 3);
    EXPECT_EQ(clusterGroups(*s, 0), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(clusterGroups(*s, 1), (std::vector<int>{4, 6}));
    EXPECT_EQ(clusterGroups(*s, 2), (std::vector<int>{5}));
    std::ostringstream listing;
    s->writeGroupListing(listing);
    // The D is typed at the fourth prompt, so that prompt appears, but it defines no cluster and
    // is not validated.
    EXPECT_EQ(dialog, listing.str() +
                          "Specify many groups in four lines (use + to separate gps; - for range)\n"
                          "Use '0' for cancelling the operation, D=for done\n"
                          "Cluster A: Cluster B: Cluster C: Cluster D: "
                          "Validating Cluster A: \nValidating Cluster B: \nValidating Cluster C: \n");
    EXPECT_EQ(previousClusterLines().line[0], "1-3");
    EXPECT_EQ(previousClusterLines().line[1], "4+6");
    EXPECT_EQ(previousClusterLines().line[2], "5");
    EXPECT_FALSE(previousClusterLines().previousLinesSaved);

    dialog.clear();
    // The stored lines are shown as typed, "1-3", not as the groups in their order 1, 3, 2.
    EXPECT_EQ(trev::showPreviousClusters(*s, -1), 1);
    EXPECT_EQ(dialog, listing.str() + "A: 1-3\nB: 4+6\nC: 5\n");
}

TEST_F(ClusterDialog, ManyGroupsCancelledOrEmpty) {
    for (const char* keys : {"D\n", "d\n", "0\n", "1\n2\n05\n"}) {
        SCOPED_TRACE(keys);
        auto s = groupsState(6);
        plantDefinition(*s, 4);
        // Set to 1 here because plantDefinition leaves it alone; the 0 expected below then shows
        // that the run itself cleared it.
        s->clusterState = 1;
        type(keys);
        EXPECT_EQ(trev::specifyManyGroups(*s, -1), 0);
        EXPECT_EQ(s->clusterState, 0);
        EXPECT_EQ(s->clusterCount, 0);
        EXPECT_EQ(dialog.find("Validating"), std::string::npos);
        EXPECT_EQ(dialog.find("Hit any key"), std::string::npos);
    }
}

TEST_F(ClusterDialog, ManyGroupsRejectedLeavesNoDefinition) {
    auto s = groupsState(6);
    plantDefinition(*s, 4);
    type("1+2\n2\nD\nkey\n");
    EXPECT_EQ(trev::specifyManyGroups(*s, -1), 0);
    EXPECT_TRUE(endsWith(dialog, "Validating Cluster B: \nDuplicate gps: 2\nHit any key to resume..."));
    // Unlike a failed four-cluster specification, which keeps the old count, a failed many-group
    // one ends with no clusters.
    EXPECT_EQ(s->clusterCount, 0);
    EXPECT_EQ(s->clusterState, 0);
    EXPECT_EQ(previousClusterLines().line[0], "");
}

TEST_F(ClusterDialog, ManyGroupsStopAtGroupCountOrMaxLines) {
    {
        auto s = groupsState(5);
        // With as many clusters as groups no group is left for another line, so the dialog stops
        // without waiting for D.
        type("1\n2\n3\n4\n5\nD\n");
        ASSERT_EQ(trev::specifyManyGroups(*s, -1), 1);
        EXPECT_EQ(s->clusterCount, 5);
        EXPECT_EQ(clusterGroups(*s, 4), (std::vector<int>{5}));
        EXPECT_EQ(nextWord(), "D");  // the input ended without reading a D line
    }
    {
        auto s = groupsState(5);
        type("1+2\n3\n4\nD\n");
        // The second argument limits the number of lines: two are read and the third, "4", stays
        // in the input.
        ASSERT_EQ(trev::specifyManyGroups(*s, 2), 1);
        EXPECT_EQ(s->clusterCount, 2);
        EXPECT_EQ(nextWord(), "4");
    }
}

TEST_F(ClusterDialog, ManyGroupsPromptsBeyondZ) {
    auto s = groupsState(30);
    std::string keys;
    for (int i = 1; i <= 28; ++i) keys += std::to_string(i) + "\n";
    type(keys + "D\n");
    ASSERT_EQ(trev::specifyManyGroups(*s, -1), 1);
    EXPECT_EQ(s->clusterCount, 28);
    EXPECT_NE(dialog.find("Cluster Z: Cluster [: Cluster \\: Cluster ]: Validating Cluster A: \n"), std::string::npos)
        << dialog;
    EXPECT_NE(dialog.find("Validating Cluster [: \nValidating Cluster \\: \n"), std::string::npos);
    EXPECT_EQ(clusterGroups(*s, 27), (std::vector<int>{28}));
    EXPECT_EQ(s->groupCluster[27], 27);
    EXPECT_EQ(s->groupCluster[28], -1);
}

// ---------------------------------------------------------------------------
// The previous-choice display and the cluster check.

TEST_F(ClusterDialog, ShowPreviousClustersOfAFourClusterRun) {
    auto s = groupsState(6);
    type("1+2\n3\n4-5\n6\n");
    ASSERT_EQ(trev::specifyClusters(*s, 4), 1);
    dialog.clear();
    std::ostringstream listing;
    s->writeGroupListing(listing);
    // A positive argument limits the display to that many clusters, here three of the four stored;
    // -1 shows the four.
    EXPECT_EQ(trev::showPreviousClusters(*s, 3), 1);
    EXPECT_EQ(dialog, listing.str() + "A: 1+2\nB: 3\nC: 4-5\n");
    dialog.clear();
    EXPECT_EQ(trev::showPreviousClusters(*s, -1), 1);
    EXPECT_EQ(dialog, listing.str() + "A: 1+2\nB: 3\nC: 4-5\nD: 6\n");
}

TEST_F(ClusterDialog, CheckClustersSizesAndPairIndices) {
    MFourCluster s;
    s.groupCount = 6;
    const Int sizes[6] = {3, 5, 7, 11, 13, 200};
    for (int g = 0; g < 6; ++g) s.groupSize[g] = sizes[g];
    const std::vector<std::vector<Int>> clusters{{0, 2}, {1}, {5, 3}, {4}};
    for (int c = 0; c < 4; ++c) {
        s.cluster[c].count = static_cast<Int>(clusters[c].size());
        for (std::size_t i = 0; i < clusters[c].size(); ++i) s.cluster[c].group[i] = clusters[c][i];
    }
    // A value that is no pair index, so entries checkClusters does not write can be told from
    // those it does.
    for (auto& row : s.clusterPairIndex) row.fill(-7);

    ASSERT_TRUE(checkClusters(s, 4));
    EXPECT_EQ(s.clusterState, 1);
    // A cluster's size is the sum of its groups' sizes, not the number of groups: A holds groups 0
    // and 2, so 3 + 7 = 10, and C holds 5 and 3, so 200 + 11 = 211.
    EXPECT_EQ(s.clusterSize[0], 10);
    EXPECT_EQ(s.clusterSize[1], 5);
    EXPECT_EQ(s.clusterSize[2], 211);
    EXPECT_EQ(s.clusterSize[3], 13);
    // For a < b the pair has the index b(b-1)/2 + a, written both ways round: clusters 2 and 3
    // give 3 + 2 = 5. The diagonal is not written.
    const int expected[4][4] = {{-7, 0, 1, 3}, {0, -7, 2, 4}, {1, 2, -7, 5}, {3, 4, 5, -7}};
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(s.clusterPairIndex[a][b], expected[a][b]) << a << "," << b;

    for (auto& row : s.clusterPairIndex) row.fill(-7);
    ASSERT_TRUE(checkClusters(s, 3));
    // The indices do not depend on the number of clusters, so the three pairs of A, B and C keep
    // the numbers they had among four.
    EXPECT_EQ(s.clusterPairIndex[1][0], 0);
    EXPECT_EQ(s.clusterPairIndex[0][2], 1);
    EXPECT_EQ(s.clusterPairIndex[2][1], 2);
    EXPECT_EQ(s.clusterPairIndex[3][0], -7);  // D is not one of three clusters

    // Beyond four clusters only the sizes are derived.
    for (auto& row : s.clusterPairIndex) row.fill(-7);
    s.cluster[4].count = 1;
    // Group 5 already belongs to cluster C, and the check still succeeds: it does not compare
    // clusters with one another. Duplicates are refused earlier, when the typed lines are
    // validated.
    s.cluster[4].group[0] = 5;
    ASSERT_TRUE(checkClusters(s, 5));
    EXPECT_EQ(s.clusterSize[4], 200);
    EXPECT_EQ(s.clusterPairIndex[1][0], -7);
}

TEST_F(ClusterDialog, CheckClustersFindsAnEmptyCluster) {
    MFourCluster s;
    s.groupCount = 4;
    for (int g = 0; g < 4; ++g) s.groupSize[g] = 2;
    s.cluster[0].count = 1;
    s.cluster[0].group[0] = 0;
    s.cluster[1].count = 0;
    // The empty cluster lies between two filled ones; the message names it by its 1-based number,
    // 2.
    s.cluster[2].count = 1;
    s.cluster[2].group[0] = 2;
    s.clusterState = 0;
    type("");  // no wait is allowed
    // The failure travels back in the Outcome and is not written to the dialog, which stays empty;
    // showing it is left to the caller.
    const Outcome<Done> checked = checkClusters(s, 3);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.failure().message, "Group 2 has no populations\n");
    EXPECT_EQ(dialog, "");
    EXPECT_EQ(s.clusterState, 0);
}

}  // namespace
