// The console model: window layout, banner bytes, scrolling, clearing,
// wrapping, per-window cursors and stream state; the key wait; the report
// frame shared by the test reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/frontends.h"
#include "console/keyboard.h"
#include "console_fixture.h"
#include "driver/dialogs.h"
#include "e2e_util.h"
#include "state/MFourCluster.h"

namespace {

std::string padded(const std::string& s) {
    std::string r = s;
    r.resize(con::kCols, ' ');
    return r;
}

std::string blankRow() { return std::string(con::kCols, ' '); }

using ConsoleTest = e2e::ConsoleFixture;

TEST_F(ConsoleTest, WindowRectanglesShareTheEdgeRows) {
    const con::Console& c = con::console();
    auto expectRect = [](con::Rect r, int left, int top, int right, int bottom) {
        EXPECT_EQ(r.left, left);
        EXPECT_EQ(r.top, top);
        EXPECT_EQ(r.right, right);
        EXPECT_EQ(r.bottom, bottom);
    };
    expectRect(c.rect(con::Title), 1, 1, 80, 6);
    expectRect(c.rect(con::Dialog), 1, 6, 80, 24);
    expectRect(c.rect(con::Status), 1, 24, 80, 25);
    // Set-up clears the dialog window last: it is active, at its top left.
    EXPECT_EQ(c.active(), con::Dialog);
    EXPECT_EQ(c.cursorRow(con::Dialog), 6);
    EXPECT_EQ(c.cursorCol(con::Dialog), 1);
    EXPECT_EQ(c.cursorRow(con::Status), 24);
    for (int r = 1; r <= con::kRows; ++r) EXPECT_EQ(row(r), blankRow()) << "row " << r;
}

TEST_F(ConsoleTest, BannerFillsRowsOneToFiveWithCodePage437Bytes) {
    const std::string rule(69, '\xC4');
    const std::string expected[5] = {
        "  \xB3    \x1F"
        "TREVANTA: A Program for Phylogenetic Hypothesis Testing\x1F        \xB3  ",
        "  \xB3             Version 2.0                                             \xB3  ",
        "  \xC3" + rule + "\xB4  ",
        "  \xB3 Read the accompanying manual for the program description and usage. \xB3  ",
        "  \xC3" + rule + "\xB4  ",
    };
    con::dialog() << "left over";
    type("x\n");  // the left-over text is a message: it gets a wait first
    con::showBanner();
    for (int r = 1; r <= 5; ++r) {
        ASSERT_EQ(expected[r - 1].size(), 75u) << "expected line " << r;
        EXPECT_EQ(row(r), padded(expected[r - 1])) << "row " << r;
    }
    // The dialog window is cleared afterwards and left active at row 6.
    EXPECT_EQ(row(6), blankRow());
    EXPECT_EQ(con::console().active(), con::Dialog);
    EXPECT_EQ(con::console().cursorRow(con::Dialog), 6);
    EXPECT_EQ(con::console().cursorCol(con::Dialog), 1);
}

TEST_F(ConsoleTest, GlyphsOfTheBannerAndMenusInUtf8) {
    EXPECT_EQ(con::toUtf8("\xB3\xC3\xB4\xC4\x1F\xF1"), "│├┤─▼±");
    EXPECT_EQ(con::toUtf8("plain text\n"), "plain text\n");
}

TEST_F(ConsoleTest, LongListingScrollsTheDialogRowsOnly) {
    con::showBanner();
    std::string banner[5];
    for (int r = 1; r <= 5; ++r) banner[r - 1] = row(r);
    con::status() << "first status line\nsecond status line";
    const int n = 40;
    for (int i = 1; i <= n; ++i) con::dialog() << "listing line " << i << '\n';

    for (int r = 1; r <= 5; ++r) EXPECT_EQ(row(r), banner[r - 1]) << "title row " << r;
    EXPECT_EQ(row(25), padded("second status line"));
    // The last newline scrolled the window: the bottom row (24) is blank and
    // the lines above it are the latest ones, in order.
    EXPECT_EQ(row(24), blankRow());
    for (int r = 6; r <= 23; ++r) EXPECT_EQ(row(r), padded("listing line " + std::to_string(n - (24 - r) + 1))) << r;
    EXPECT_EQ(con::console().cursorRow(con::Dialog), 24);
    EXPECT_EQ(con::console().cursorCol(con::Dialog), 1);
}

TEST_F(ConsoleTest, StatusWindowScrollsInRowsTwentyFourAndFive) {
    con::showBanner();
    for (int r = 6; r <= 23; ++r) con::dialog() << "dialog " << r << '\n';
    const std::string above = row(23);
    for (int i = 1; i <= 3; ++i) con::status() << "Memory available " << i << '\n';
    con::status() << "Memory available 4";
    EXPECT_EQ(row(24), padded("Memory available 3"));
    EXPECT_EQ(row(25), padded("Memory available 4"));
    EXPECT_EQ(row(23), above);
    EXPECT_EQ(row(5).substr(0, 3), "  \xC3");
}

// What a terminal of 24 rows shows on its last row: the shared row 24
// (memory line, or the dialog's last line), or the status window's second
// row while a status line stands there unended.  25 rows and more show
// every row as it is.
TEST_F(ConsoleTest, TwentyFourRowsShowTheSharedRowsAsOne) {
    con::Console& c = con::console();
    auto shown = [&](int rows) {
        std::vector<int> v;
        for (int r = 1; r <= std::min(rows, con::kRows); ++r) v.push_back(c.shownRow(r, rows));
        return v;
    };
    std::vector<int> all(con::kRows);
    for (int r = 1; r <= con::kRows; ++r) all[r - 1] = r;
    std::vector<int> first24(all.begin(), all.begin() + 24);
    con::status() << "Memory available 123\n";
    EXPECT_EQ(shown(24), first24);
    EXPECT_EQ(shown(25), all);
    EXPECT_EQ(shown(40), all);
    con::status() << "Computing covariances: Sequences 4, Current Pair 2,1";
    std::vector<int> withLast = first24;
    withLast[23] = 25;
    EXPECT_EQ(shown(24), withLast);
    EXPECT_EQ(row(25), padded("Computing covariances: Sequences 4, Current Pair 2,1"));
    con::status() << '\n';
    EXPECT_EQ(shown(24), first24);
    EXPECT_EQ(row(24), padded("Computing covariances: Sequences 4, Current Pair 2,1"));
}

// Long lines broken between words before the right edge; a word longer
// than a line is left to wrap; lines that fit and their ends stay.
TEST(WrapWords, BreaksBetweenWordsBeforeTheEdge) {
    const std::string word(30, 'w');
    struct Case {
        std::string text, wrapped;
        int width;
    };
    const Case cases[] = {
        {"short line\nanother\n", "short line\nanother\n", 80},
        {"one two three four", "one two\nthree four", 11},
        {"one two three", "one two\nthree", 8},
        {"one two three", "one\ntwo\nthree", 7},
        {word + " " + word + " " + word, word + " " + word + "\n" + word, 80},
        {std::string(79, 'x'), std::string(79, 'x'), 80},
        {std::string(79, 'x') + " y", std::string(79, 'x') + "\ny", 80},
        {std::string(100, 'x') + " y", std::string(100, 'x') + " y", 80},
        {"", "", 80},
    };
    for (const Case& c : cases) EXPECT_EQ(con::wrapWords(c.text, c.width), c.wrapped) << c.text;
}

// Row 24 belongs to the dialog and the status window alike: the memory line
// there survives the clearing of the dialog (each new menu), and the dialog
// takes the whole row when its own text reaches it.
TEST_F(ConsoleTest, StatusLineInTheSharedRowOutlivesTheDialogClear) {
    con::Console& c = con::console();
    con::status() << "Memory available 123\n";
    c.clear(con::Dialog);
    con::showBanner();
    EXPECT_EQ(row(24), padded("Memory available 123"));
    for (int r = 6; r <= 23; ++r) con::dialog() << "line " << r << '\n';
    EXPECT_EQ(row(24), padded("Memory available 123"));
    con::dialog() << "Cluster A: ";
    EXPECT_EQ(row(24), padded("Cluster A: "));
    // A scroll carries no status text up into the dialog rows.
    c.clear(con::Dialog);
    con::status() << "Memory available 456\n";
    for (int r = 6; r <= 24; ++r) con::dialog() << "line " << r << '\n';
    EXPECT_EQ(row(23), padded("line 24"));
    EXPECT_EQ(row(24), blankRow());
    con::status() << "next";
    c.clear(con::Dialog);
    EXPECT_EQ(row(24), blankRow());
    EXPECT_EQ(row(25), padded("next"));
}

TEST_F(ConsoleTest, ClearingBlanksExactlyTheRectangleAndHomesTheCursor) {
    con::Console& c = con::console();
    con::showBanner();
    con::status() << "\nbottom row";
    c.setAttribute(con::Dialog, 0x1E);
    for (int r = 6; r <= 23; ++r) con::dialog() << "dialog row " << r << '\n';
    con::dialog() << "dialog row 24";
    ASSERT_EQ(c.attribute(6, 1), 0x1E);
    const std::string row5 = row(5);

    c.clear(con::Dialog);
    for (int r = 6; r <= 24; ++r) {
        EXPECT_EQ(row(r), blankRow()) << "row " << r;
        EXPECT_EQ(c.attribute(r, 1), con::kDefaultAttr) << "row " << r;
    }
    EXPECT_EQ(row(5), row5);
    EXPECT_EQ(row(25), padded("bottom row"));
    EXPECT_EQ(c.cursorRow(con::Dialog), 6);
    EXPECT_EQ(c.cursorCol(con::Dialog), 1);

    con::dialog() << "more";
    c.clear(con::Status);
    EXPECT_EQ(c.active(), con::Status);
    EXPECT_EQ(row(24), blankRow());
    EXPECT_EQ(row(25), blankRow());
    EXPECT_EQ(row(6), padded("more"));
    EXPECT_EQ(c.cursorRow(con::Status), 24);
    EXPECT_EQ(c.cursorCol(con::Status), 1);
}

TEST_F(ConsoleTest, TextWrapsAtColumnEighty) {
    con::dialog() << std::string(85, 'x');
    EXPECT_EQ(row(6), std::string(80, 'x'));
    EXPECT_EQ(row(7), padded(std::string(5, 'x')));
    EXPECT_EQ(con::console().cursorRow(con::Dialog), 7);
    EXPECT_EQ(con::console().cursorCol(con::Dialog), 6);
}

TEST_F(ConsoleTest, EachWindowKeepsItsOwnCursorAndAttribute) {
    con::Console& c = con::console();
    c.setAttribute(con::Status, 0x70);
    con::dialog() << "abc";
    con::status() << "12";
    con::dialog() << "def";
    con::status() << "34";
    EXPECT_EQ(row(6), padded("abcdef"));
    EXPECT_EQ(row(24), padded("1234"));
    EXPECT_EQ(c.cursorCol(con::Dialog), 7);
    EXPECT_EQ(c.cursorCol(con::Status), 5);
    EXPECT_EQ(c.attribute(6, 1), con::kDefaultAttr);
    EXPECT_EQ(c.attribute(24, 1), 0x70);
    // Standard output is shown at the cursor of the active window.
    con::out() << "S";
    con::dialog() << "g";
    con::out() << "D";
    EXPECT_EQ(row(24), padded("1234S"));
    EXPECT_EQ(row(6), padded("abcdefgD"));
}

TEST_F(ConsoleTest, PrecisionStaysWidthAppliesOnce) {
    con::dialog() << std::setprecision(3) << 3.14159 << ' ' << 2.71828 << ' ' << std::setw(6) << 1 << 2 << ' ';
    con::dialog() << 0.5 << ' ' << 1234567.0;
    EXPECT_EQ(row(6), padded("3.14 2.72      12 0.5 1.23e+06"));
    con::status() << 3.14159;
    EXPECT_EQ(row(24), padded("3.14159"));
    con::dialog() << '\n' << 1.0 / 3;
    EXPECT_EQ(row(7), padded("0.333"));
}

TEST_F(ConsoleTest, WaitForKeyLeavesThePendingKey) {
    type("F\n");
    con::waitForKey();
    EXPECT_EQ(row(6), padded("Hit any key to resume..."));
    EXPECT_EQ(con::console().cursorRow(con::Dialog), 6);  // no newline
    EXPECT_EQ(con::console().cursorCol(con::Dialog), 25);
    EXPECT_EQ(con::keyboard().readChar(), 'F');
}

// A message that no read or wait has followed is not erased by the next
// menu unseen: the banner waits first.  Text that a read or wait followed,
// or that went to the status window, needs no wait.
TEST_F(ConsoleTest, BannerWaitsOnlyForAnUnreadMessage) {
    std::string transcript;
    con::console().hooks.onWrite = [&](con::Win w, std::string_view b, bool) {
        if (w == con::Dialog) transcript += b;
    };
    type("F\n");
    con::dialog() << "Sorry, give a positive value\n";
    con::showBanner();
    EXPECT_EQ(transcript, "Sorry, give a positive value\nHit any key to resume...");
    transcript.clear();
    con::dialog() << "Choose a tree";
    EXPECT_EQ(con::keyboard().readChar(), 'F');  // the key is not consumed by the wait
    transcript.clear();
    con::status() << "Memory available 1\n";
    con::out() << "x";  // standard output shown in the status window
    con::showBanner();
    EXPECT_EQ(transcript, "");
    type("");
    EXPECT_THROW(con::waitForKey(), e2e::KeyboardRanOut);  // a wait counts as read
    con::showBanner();
    EXPECT_EQ(transcript, "Hit any key to resume...");
}

TEST_F(ConsoleTest, WaitForKeyAtEndOfInputCallsTheHandler) { EXPECT_THROW(con::waitForKey(), e2e::KeyboardRanOut); }

// The plain transcript is held in a buffer between reads; a terminating
// signal writes what it holds, the progress line held back included, before
// the program ends by that signal.
TEST(PlainFrontend, TerminatingSignalsWriteTheHeldTranscript) {
    const std::string text = [] {
        std::string t;
        for (int i = 0; i < 400; ++i)
            t += "report line " + std::to_string(i) +
                 " 0.00108417\xF1"
                 "0.000629662\n";
        return t;
    }();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            con::installPlainFrontend();
            con::dialog() << text;
            // Two progress lines at once: the second is held back to be
            // coalesced with the next, and must not be lost either.
            con::status() << "Computing pair 1\nComputing pair 2\n";
            raise(sig);
            _exit(0);  // not reached: the signal ends the process
        }
        close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << sig << " status " << st;
        EXPECT_EQ(out, con::toUtf8(text) + "Computing pair 1\nComputing pair 2\n") << sig;
    }
}

// ---- report frame ---------------------------------------------------------

class ReportFrameTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        s.title = "Five populations, hand-made state";
        const char* names[] = {"Apes", "Monkeys", "Mice", "Rats", "Birds"};
        for (int g = 0; g < 5; ++g) s.groupName[g] = names[g];
        s.groupCount = 5;
        setCluster(0, {3, 0}, 3);  // stored order, not sorted
        setCluster(1, {1}, 2);
        setCluster(2, {2}, 1);
        setCluster(3, {4}, 12);
        s.clusterCount = 4;
        s.clusterState = 1;
    }
    void setCluster(int c, std::initializer_list<int> groups, int size) {
        s.cluster[c].count = static_cast<Int>(groups.size());
        int i = 0;
        for (int g : groups) s.cluster[c].group[i++] = static_cast<Int>(g);
        s.clusterSize[c] = static_cast<Int>(size);
    }
    MFourCluster s;
    e2e::TempDir dir;
};

TEST_F(ReportFrameTest, ListsClustersOnScreenAndInTheLog) {
    const std::string path = dir.file("out.log");
    dir.write("out.log", "header line\n");
    for (int k : {4, 3}) {
        SCOPED_TRACE(k);
        type("x");
        std::ofstream log;
        ASSERT_TRUE(trev::openReport(s, log, path, "Test Results", k));
        EXPECT_EQ(row(6), padded("Test Results"));
        EXPECT_EQ(row(7), padded("Cluster A: Rats+Apes (3)"));
        EXPECT_EQ(row(8), padded("Cluster B: Monkeys (2)"));
        EXPECT_EQ(row(9), padded("Cluster C: Mice (1)"));
        EXPECT_EQ(row(10), padded(k == 4 ? "Cluster D: Birds (12)" : ""));
        log << "result line\n";
        EXPECT_EQ(trev::closeReport(log), 1);
        EXPECT_EQ(row(7 + k), padded("Press any key to continue..."));
        // The key that ended the wait is still there for the next read.
        EXPECT_EQ(con::keyboard().readChar(), 'x');
    }
    const std::string block = "Five populations, hand-made state\nA: Rats+Apes (3)\nB: Monkeys (2)\nC: Mice (1)\n";
    EXPECT_EQ(dir.read("out.log"), "header line\n" + block + "D: Birds (12)\nresult line\n******------*******\n" +
                                       block + "result line\n******------*******\n");
}

TEST_F(ReportFrameTest, UnopenableLogIsReportedAndNothingWritten) {
    std::filesystem::create_directory(dir.file("a_folder"));
    for (const std::string& path : {dir.file("missing/out.log"), dir.file("a_folder")}) {
        SCOPED_TRACE(path);
        std::ofstream log;
        EXPECT_FALSE(trev::openReport(s, log, path, "Relative Rate Test Results", 3));
        EXPECT_EQ(row(6), padded("Relative Rate Test Results"));
        EXPECT_EQ(row(7), padded("Error....Could not open the output file."));
        EXPECT_EQ(row(8), blankRow());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(ReportFrameTest, ReportsReturnAtOnceWhenTheLogCannotBeOpened) {
    // Distances with positive variances, so that every test gives its numbers.
    const int sizes[5] = {1, 2, 1, 2, 12};
    for (int g = 0; g < 5; ++g) s.groupSize[g] = static_cast<Int>(sizes[g]);
    const int clusterOf[5] = {0, 1, 2, 0, 3};
    for (int g = 0; g < 5; ++g) s.groupCluster[g] = static_cast<Int>(clusterOf[g]);
    ASSERT_TRUE(s.preparePairStorage(e2e::nullStream()));
    for (int k = 0; k < s.pairCount; ++k) {
        s.groupDistance[k] = 0.1 * (k + 1);
        s.pairCovariance[k][k] = 0.01;
    }
    // The only key is the tree of the interior-branch test: a wait would
    // call the end-of-input handler.
    type("1\n");
    const std::string path = dir.file("missing/out.log");
    trev::runFourCluster(s, path, 1.0f);
    EXPECT_EQ(row(6), padded("Test Results"));
    EXPECT_EQ(row(7), padded("Error....Could not open the output file."));
    trev::runInteriorBranch(s, path);
    EXPECT_EQ(row(6), padded("Test Results"));
    EXPECT_EQ(row(7), padded("Error....Could not open the output file."));
    s.clusterCount = 3;
    s.groupCluster[4] = -1;
    trev::runRelativeRate(s, path);
    EXPECT_EQ(row(6), padded("Relative Rate Test Results"));
    EXPECT_EQ(row(7), padded("Error....Could not open the output file."));
}

TEST_F(ReportFrameTest, FailedWriteOfTheLogIsShown) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    type("x");
    std::ofstream log;
    ASSERT_TRUE(trev::openReport(s, log, "/dev/full", "Test Results", 4));
    log << "result line\n";
    trev::closeReport(log);
    const std::string msg = "Error....The results could not be written";
    EXPECT_EQ(row(11).substr(0, msg.size()), msg) << row(11);
    EXPECT_EQ(row(12), padded("Press any key to continue..."));
}

}  // namespace
