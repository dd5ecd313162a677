// The program in a real 80 x 25 terminal (a detached tmux session on a
// private socket): the screen as drawn, typed-ahead keys, line editing and
// the terminal modes after the program ends.  Then the plain transcript that
// the program writes when its standard output is no terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "terminal_session.h"

namespace {

using e2e::rstrip;
using e2e::runCommand;
using e2e::TerminalSession;
using e2e::utf8Locale;

// The characters of a UTF-8 line, one string each.
std::vector<std::string> columns(const std::string& line) {
    std::vector<std::string> cols;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t n = 1;
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        cols.push_back(line.substr(i, n));
        i += n;
    }
    return cols;
}

bool hasFlag(const std::string& stty, const std::string& flag) {
    std::string s = stty;
    for (char& c : s)
        if (c == ';' || c == '\n') c = ' ';
    std::istringstream in(s);
    for (std::string w; in >> w;)
        if (w == flag) return true;
    return false;
}

void expectCanonicalWithEcho(const std::string& stty) {
    EXPECT_TRUE(hasFlag(stty, "icanon")) << stty;
    EXPECT_TRUE(hasFlag(stty, "echo")) << stty;
    EXPECT_FALSE(hasFlag(stty, "-icanon")) << stty;
    EXPECT_FALSE(hasFlag(stty, "-echo")) << stty;
}

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        int st = 0;
        runCommand({"tmux", "-V"}, &st);
        if (st != 0) GTEST_SKIP() << "tmux is not available";
        locale_ = utf8Locale();
        if (locale_.empty()) GTEST_SKIP() << "no UTF-8 locale";
    }
    std::string locale_;
};

const std::string kPrompt = "Give the input data file name :";

// The menu line as drawn: key and text padded to column 62, the vertical
// line in column 63.
std::string menuLine(const std::string& key, const std::string& text) {
    std::string line = "  " + key + "   " + text;
    line += std::string(62 - columns(line).size(), ' ');
    return line + "│";
}

TEST_F(TerminalTest, ScreenTypeAheadEditingAndQuit) {
    TerminalSession t(locale_);
    ASSERT_TRUE(t.started());
    ASSERT_EQ(t.size(), "80x25");
    ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();

    const std::string rule = [] {
        std::string r;
        for (int i = 0; i < 69; ++i) r += "─";
        return r;
    }();
    std::vector<std::string> s = t.screen();
    EXPECT_EQ(s[0], "  │    ▼TREVANTA: A Program for Phylogenetic Hypothesis Testing▼        │");
    EXPECT_EQ(s[1], "  │             Version 2.0                                             │");
    EXPECT_EQ(s[2], "  ├" + rule + "┤");
    EXPECT_EQ(s[3], "  │ Read the accompanying manual for the program description and usage. │");
    EXPECT_EQ(s[4], "  ├" + rule + "┤");
    // The memory line on the first status row, labelled from the start.
    EXPECT_TRUE(std::regex_match(s[23], std::regex("Memory available [0-9]+"))) << s[23];

    // A wrong name typed and erased again with Backspace.
    t.type("data/wrong.txt");
    ASSERT_TRUE(t.waitForRow(6, kPrompt + " data/wrong.txt")) << t.dump();
    for (int i = 0; i < 14; ++i) t.key("BSpace");
    ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();
    t.type("data/nuc_small.txt");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("Write output to file          :")) << t.dump();
    t.type("out.log");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("Hit any key to resume...")) << t.dump();

    // F typed at the wait is the first key at the main menu.
    t.type("F");
    ASSERT_TRUE(t.waitForRow(6, "Main menu")) << t.dump();
    s = t.screen();
    EXPECT_EQ(s[7], menuLine("D", "Choose the distance estimation method"));
    EXPECT_EQ(s[8], menuLine("F", "Conduct the four-cluster analysis"));
    EXPECT_EQ(s[11], menuLine("T", "Estimate time of divergence ± std. error"));
    EXPECT_EQ(s[12], menuLine("W", "Write average between cluster distances ± std. error"));
    EXPECT_EQ(s[14], menuLine("Q", "Quit..."));
    EXPECT_EQ(columns(s[12]).size(), 63u);
    EXPECT_EQ(s[15], "F");  // the pending key, echoed on the input line
    t.key("Enter");
    ASSERT_TRUE(t.waitForRow(6, "Choose distance estimation method")) << t.dump();

    // Going back without a method: the message waits for a key, and the
    // memory line stays in the status window.
    t.type("0");
    t.key("Enter");
    ASSERT_TRUE(t.waitForRow(22, "Hit any key to resume...")) << t.dump();
    EXPECT_EQ(t.screen()[20], "You must select a distance estimation method first.");
    EXPECT_EQ(t.screen()[23].rfind("Memory available ", 0), 0u) << t.dump();
    t.type("Q");
    ASSERT_TRUE(t.waitForRow(6, "Main menu")) << t.dump();
    EXPECT_EQ(t.screen()[23].rfind("Memory available ", 0), 0u) << t.dump();
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("EXIT=1")) << t.dump();
    expectCanonicalWithEcho(t.sttyRecord());
    EXPECT_EQ(t.dir().read("out.log"),
              "This output file is generated to store results from the analysis of data/nuc_small.txt file.\n");
}

TEST_F(TerminalTest, CtrlCRestoresTheTerminal) {
    TerminalSession t(locale_);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();
    t.type("data/nuc");
    ASSERT_TRUE(t.waitForRow(6, kPrompt + " data/nuc")) << t.dump();
    t.key("C-c");
    ASSERT_TRUE(t.waitForText("EXIT=130")) << t.dump();
    expectCanonicalWithEcho(t.sttyRecord());
}

// SIGTERM and SIGHUP at a wait: the program ends by the signal, the normal
// screen is back and the terminal modes are the shell's again.
TEST_F(TerminalTest, TerminationSignalsRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP}) {
        TerminalSession t(locale_);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();
        t.type("data/nuc_small.txt");
        t.key("Enter");
        t.type("out.log");
        t.key("Enter");
        ASSERT_TRUE(t.waitForText("Hit any key to resume...")) << t.dump();
        const pid_t pid = t.programPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        ASSERT_TRUE(t.waitForText("EXIT=" + std::to_string(128 + sig))) << sig << "\n" << t.dump();
        EXPECT_FALSE(t.hasText(t.screen(), "Hit any key")) << "the program's screen is gone\n" << t.dump();
        expectCanonicalWithEcho(t.sttyRecord());
        EXPECT_EQ(t.dir().read("out.log"), e2e::logHeader("data/nuc_small.txt"));
    }
}

// A failure at start-up ends the program at once; its messages are left on
// the shell's screen (standard error, after the terminal is restored).
TEST_F(TerminalTest, StartUpFailuresLeaveTheirMessagesOnTheShellScreen) {
    const struct {
        const char* dataFile;
        const char* logFile;
        std::vector<std::string> messages;
    } cases[] = {
        {"data/nuc_smal.txt", nullptr, {"Data file not found", "Could not prepare data"}},
        {"seqs.fasta",
         nullptr,
         {"Data type (nucleotide/protein/distance) must be in the file", "Could not prepare data"}},
        {"data/nuc_small.txt", "nofolder/out.log", {"Could not create output file"}},
    };
    for (const auto& c : cases) {
        TerminalSession t(locale_);
        ASSERT_TRUE(t.started());
        t.dir().write("seqs.fasta", ">human\nGCAAAGGACT\n>chimp\nGCAAAAGACT\n");
        ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();
        t.type(c.dataFile);
        t.key("Enter");
        if (c.logFile) {
            ASSERT_TRUE(t.waitForText("Write output to file          :")) << t.dump();
            t.type(c.logFile);
            t.key("Enter");
        }
        ASSERT_TRUE(t.waitForText("EXIT=0")) << c.dataFile << "\n" << t.dump();
        const std::vector<std::string> s = t.screen();
        std::size_t row = 0;
        for (const auto& m : c.messages) {
            while (row < s.size() && s[row] != m) ++row;
            EXPECT_LT(row, s.size()) << m << "\n" << t.dump();
        }
        EXPECT_FALSE(t.hasText(s, "TREVANTA")) << "the program's screen is gone\n" << t.dump();
        expectCanonicalWithEcho(t.sttyRecord());
    }
}

// A rejected entry of every dialog stays on the screen with a wait before
// the menu comes back; a key (Enter here) goes on.
TEST_F(TerminalTest, RejectedEntriesWaitBeforeTheMenuComesBack) {
    struct Step {
        std::vector<std::string> lines;  // typed, each ended by Enter
        std::vector<std::string> shown;  // on the screen together with the wait
        int waits;                       // Enter presses to get back to the menu
    };
    const std::vector<Step> steps = {
        {{"S"}, {"No computation in memory.  Press a key to continue"}, 1},
        {{"D", "5", "abc"}, {"Sorry, give a positive value"}, 1},
        {{"D", "5", "0"}, {"Sorry, give a positive value"}, 1},
        {{"D", "5", "-1"}, {"Sorry, give a positive value"}, 1},
        {{"D", "5", "0,5"}, {"Sorry, give a positive value"}, 1},
        {{"D", "E"}, {"Try again"}, 1},
        {{"F", "E"}, {"Try again", "You must select a distance estimation method first."}, 1},
        {{"D", "2"}, {}, 0},
        {{"F", "9", "1", "2", "3"}, {"Invalid gp: 9"}, 2},  // then "Test aborted by user", with its own wait
        {{"W", "x"}, {"Check the input at x"}, 2},
        {{"I", "1", "2", "3", "4", "7"}, {"Error .... Invalid choice.. Press any key to continue"}, 1},
        {{"0"}, {"Error during test. Press any key to continue.."}, 1},
        {{"S", "nofolder/saved.txt"}, {"Out file could not be created"}, 1},
    };
    TerminalSession t(locale_);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();
    t.type("data/nuc_small.txt");
    t.key("Enter");
    t.type("out.log");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("Hit any key to resume...")) << t.dump();
    t.key("Enter");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        ASSERT_TRUE(t.waitForRow(
            6, st.lines[0] == "0" ? "Choose a tree for estimating internal branch length and error" : "Main menu"))
            << "step " << i << "\n"
            << t.dump();
        for (const auto& line : st.lines) {
            t.type(line);
            t.key("Enter");
        }
        for (int w = 0; w < st.waits; ++w) {
            ASSERT_TRUE(t.waitFor([&](const std::vector<std::string>& s) {
                // The wait's text ends the cursor's row or the row above it.
                const int r = t.cursorRow();
                for (int k = std::max(r - 2, 0); k < r; ++k)
                    if (s[k].find("Hit any key to resume...") != std::string::npos ||
                        s[k].find("Press any key to continue") != std::string::npos)
                        return true;
                return false;
            })) << "step "
                << i << ", wait " << w << "\n"
                << t.dump();
            const std::vector<std::string> shown = t.screen();
            if (w == 0) {
                for (const auto& m : st.shown)
                    EXPECT_TRUE(t.hasText(shown, m)) << "step " << i << ": " << m << "\n" << t.dump();
            } else {
                EXPECT_TRUE(t.hasText(shown, "Test aborted by user") ||
                            t.hasText(shown, "Process terminated by the user"))
                    << "step " << i << "\n"
                    << t.dump();
            }
            t.key("Enter");
        }
    }
    ASSERT_TRUE(t.waitForRow(6, "Main menu")) << t.dump();
    t.type("Q");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("EXIT=1")) << t.dump();
}

// A resize is not a key: the screen is drawn again and the wait goes on.
TEST_F(TerminalTest, ResizeAtAWaitIsNotAKey) {
    TerminalSession t(locale_);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();
    t.type("data/nuc_small.txt");
    t.key("Enter");
    t.type("out.log");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("Hit any key to resume...")) << t.dump();
    const std::vector<std::string> before = t.screen();
    t.resize(100, 30);
    ASSERT_TRUE(t.waitFor([](const std::vector<std::string>&) { return true; }));
    ASSERT_TRUE(t.waitFor([&](const std::vector<std::string>& s) { return t.size() == "100x30" && s == before; }))
        << t.size() << "\n"
        << t.dump();
    t.resize(80, 25);
    ASSERT_TRUE(t.waitFor([&](const std::vector<std::string>& s) { return t.size() == "80x25" && s == before; }))
        << t.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(t.screen(), before) << t.dump();
    t.type("Q");
    ASSERT_TRUE(t.waitForRow(6, "Main menu")) << t.dump();
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("EXIT=1")) << t.dump();
}

// The usual default terminal, 80 x 24, shows the same windows: rows 1 to 23
// as they are, and on its last row what the dialog and the status windows
// share there: the memory line, or the dialog's last line when the dialog
// has grown down to it.
TEST_F(TerminalTest, DefaultTerminalOf80x24ShowsTheSameWindows) {
    TerminalSession t(locale_, 80, 24);
    ASSERT_TRUE(t.started());
    ASSERT_EQ(t.size(), "80x24");
    // Forty OTUs in forty groups, so that the dialog fills all its rows.
    std::string data = "Forty groups\ndna\n40 12\n";
    for (int i = 0; i < 40; ++i) {
        std::string row = "ACGTACGTACGT";
        row[i % 12] = "ACGT"[(i / 12 + 1) % 4];
        row[(i * 5 + 3) % 12] = "TGCA"[i % 4];
        data += "#o" + std::to_string(i + 1) + " {g" + std::to_string(i + 1) + "}\n" + row + "\n";
    }
    t.dir().write("forty.txt", data);
    ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();
    std::vector<std::string> s = t.screen();
    EXPECT_EQ(s[0], "  │    ▼TREVANTA: A Program for Phylogenetic Hypothesis Testing▼        │");
    EXPECT_TRUE(std::regex_match(s[23], std::regex("Memory available [0-9]+"))) << t.dump();
    t.type("forty.txt");
    t.key("Enter");
    t.type("out.log");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("Hit any key to resume...")) << t.dump();
    t.key("Enter");
    ASSERT_TRUE(t.waitForRow(6, "Main menu")) << t.dump();
    EXPECT_EQ(t.screen()[14], menuLine("Q", "Quit..."));
    // W with the p distance: the listing in 7 rows, the two lines of the
    // prompt, then the cluster lines, the tenth typed on the last row.
    t.type("W");
    t.key("Enter");
    ASSERT_TRUE(t.waitForRow(6, "Choose distance estimation method")) << t.dump();
    t.type("2");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("Use '0' for cancelling the operation, D=for done")) << t.dump();
    EXPECT_EQ(t.screen()[5].substr(0, 11), " 1: g1 ( 1)") << t.dump();
    for (int i = 1; i <= 9; ++i) {
        t.type(std::to_string(i));
        t.key("Enter");
    }
    t.type("10");
    ASSERT_TRUE(t.waitForRow(24, "Cluster J: 10")) << t.dump();
    EXPECT_EQ(t.cursorRow(), 24);
    EXPECT_EQ(t.screen()[5].substr(0, 11), " 1: g1 ( 1)") << "the listing is still there\n" << t.dump();
    t.key("Enter");
    t.type("D");
    t.key("Enter");
    ASSERT_TRUE(t.waitForRow(6, "Main menu")) << t.dump();
    t.type("Q");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("EXIT=1")) << t.dump();
    expectCanonicalWithEcho(t.sttyRecord());
    EXPECT_NE(t.dir().read("out.log").find("No of Clusters..  10\n"), std::string::npos) << t.dir().read("out.log");
}

// A terminal smaller than 80 x 24 shows one line asking for room and takes
// no key until the console fits; then the screen is drawn whole.
TEST_F(TerminalTest, SmallTerminalAsksForRoomAndWaits) {
    TerminalSession t(locale_, 60, 20);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitForRow(1, "Enlarge the terminal to 80 x 24 (now 60 x 20)")) << t.dump();
    for (int r = 2; r <= 20; ++r) EXPECT_EQ(t.screen()[r - 1], "") << t.dump();
    t.type("ignored");
    t.resize(80, 23);
    ASSERT_TRUE(t.waitForRow(1, "Enlarge the terminal to 80 x 24 (now 80 x 23)")) << t.dump();
    t.resize(79, 24);
    ASSERT_TRUE(t.waitForRow(1, "Enlarge the terminal to 80 x 24 (now 79 x 24)")) << t.dump();
    t.resize(80, 24);
    ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();
    EXPECT_EQ(t.screen()[0], "  │    ▼TREVANTA: A Program for Phylogenetic Hypothesis Testing▼        │");
    t.type("data/nuc_small.txt");
    ASSERT_TRUE(t.waitForRow(6, kPrompt + " data/nuc_small.txt")) << t.dump();
}

// Without UTF-8 the frames and the plus-minus sign come from the terminal's
// alternate character set, one cell each.
TEST_F(TerminalTest, FramesAndPlusMinusWithoutUtf8UseTheAlternateCharacterSet) {
    TerminalSession t("C");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitForRow(6, kPrompt)) << t.dump();
    const std::string rule = [] {
        std::string r;
        for (int i = 0; i < 69; ++i) r += "─";
        return r;
    }();
    std::vector<std::string> s = t.screenWithCharset();
    EXPECT_EQ(s[0], "  │    vTREVANTA: A Program for Phylogenetic Hypothesis Testingv        │");
    EXPECT_EQ(s[2], "  ├" + rule + "┤");
    EXPECT_EQ(s[4], "  ├" + rule + "┤");
    t.type("data/nuc_small.txt");
    t.key("Enter");
    t.type("out.log");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("Hit any key to resume...")) << t.dump();
    t.key("Enter");
    ASSERT_TRUE(t.waitForRow(6, "Main menu")) << t.dump();
    s = t.screenWithCharset();
    EXPECT_EQ(s[11], menuLine("T", "Estimate time of divergence ± std. error"));
    EXPECT_EQ(s[12], menuLine("W", "Write average between cluster distances ± std. error"));
    EXPECT_EQ(columns(s[12]).size(), 63u);
}

// ---- plain transcript -------------------------------------------------------

// A transcript that cannot be written is said once on standard error; the
// session goes on and its output log is the reference one, byte for byte.
TEST(PlainTranscript, OneThatCannotBeWrittenIsSaidOnceAndTheLogIsWhole) {
    const std::string keysText = e2e::readFile(e2e::sourcePath("test/sessions/nuc_session.keys"));
    const std::string expectedLog = e2e::readFile(e2e::sourcePath("test/sessions/nuc_session.log"));
    for (const std::string out : {"/dev/full", ""}) {
        if (!out.empty() && access(out.c_str(), W_OK) != 0) continue;
        e2e::TempDir dir;
        dir.copyIn(e2e::sourcePath("test/sessions/data"), "data");
        e2e::Run r = e2e::runWithStdout(e2e::program(), keysText, dir.path(), out);
        EXPECT_EQ(r.exitStatus, 1) << out << r.stderrText;
        EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1) << out << "\n" << r.stderrText;
        EXPECT_EQ(r.stderrText.rfind("The transcript could not be written to standard output", 0), 0u) << r.stderrText;
        EXPECT_EQ(dir.read("out.log"), expectedLog) << out;
    }
}

// Control bytes of names read from a data file are shown escaped in the
// transcript (\x1b), so that showing the transcript runs no terminal
// sequence; the output log keeps the names as they are.
TEST(PlainTranscript, ControlBytesOfNamesAreEscaped) {
    e2e::TempDir dir;
    std::string data = e2e::readFile(e2e::sourcePath("test/sessions/data/nuc_small.txt"));
    data.replace(data.find("{Apes}"), 6, "{Ap\033[2Jes}");
    data.replace(data.find("{mice}"), 6, "{mi\007ce}");
    dir.write("esc.txt", data);
    e2e::Run r = e2e::run(e2e::program(), {}, e2e::keys({"esc.txt", "out.log", "D", "2", "W", "1", "3", "4", "D", "Q"}),
                          dir.path());
    ASSERT_EQ(r.exitStatus, 1) << r.stdoutText;
    EXPECT_TRUE(e2e::contains(r.stdoutText, "ap\\x1b[2jes")) << r.stdoutText;
    EXPECT_TRUE(e2e::contains(r.stdoutText, "mi\\x07ce")) << r.stdoutText;
    for (unsigned char c : r.stdoutText) EXPECT_TRUE(c >= 0x20 || c == '\n') << static_cast<int>(c);
    EXPECT_TRUE(e2e::contains(dir.read("out.log"), "ap\033[2jes(1)")) << dir.read("out.log");
}

}  // namespace
