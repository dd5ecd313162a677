// The program in a real 80 x 25 terminal (a detached tmux session on a
// private socket): the screen as drawn, typed-ahead keys, line editing and
// the terminal modes after the program ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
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
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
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
    // The memory figure: a bare number on the first status row.
    EXPECT_FALSE(s[23].empty());
    EXPECT_EQ(s[23].find_first_not_of("0123456789"), std::string::npos) << s[23];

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
    ASSERT_TRUE(t.waitForRow(17, "Hit any key to resume...")) << t.dump();
    EXPECT_EQ(t.screen()[15], "You must select a distance estimation method first.");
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

}  // namespace
