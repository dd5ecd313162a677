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

#include "e2e_util.h"

namespace {

// Runs a command without a shell; its standard output, and its exit status
// in *status (-1 when it could not be run).  A command that leaves a daemon
// behind (the tmux server) must not capture: the daemon would hold the pipe.
std::string runCommand(const std::vector<std::string>& args, int* status = nullptr, bool capture = true) {
    int fds[2];
    if (pipe(fds) != 0) {
        if (status) *status = -1;
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 2);
        }
        dup2(capture ? fds[1] : devnull, 1);
        close(fds[1]);
        unsetenv("TMUX");
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) st = -1;
    if (status) *status = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string utf8Locale() {
    int st = 0;
    std::istringstream in(runCommand({"locale", "-a"}, &st));
    if (st != 0) return {};
    std::string best;
    for (std::string name; std::getline(in, name);) {
        std::string lower;
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("utf8") == std::string::npos && lower.find("utf-8") == std::string::npos) continue;
        if (lower.rfind("c.", 0) == 0) return name;
        if (best.empty()) best = name;
    }
    return best;
}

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

std::string rstrip(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    return s;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One tmux server on its own socket, with one 80 x 25 session running the
// program in a working folder holding the session data files.
class TerminalSession {
public:
    TerminalSession(const std::string& locale) {
        static int counter = 0;
        socket_ = "trevcon-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        dir_.copyIn(e2e::sourcePath("test/sessions/data"), "data");
        dir_.write("tmux.conf", "set -g status off\nset -g remain-on-exit off\n");
        // The shell traps SIGINT so that it outlives a Ctrl-C that ends the
        // program and can still record the terminal modes.
        const std::string script = "trap : INT; " + quoted(e2e::program()) +
                                   "; echo EXIT=$?; stty -a > stty.txt; sleep 5";
        const std::string command = "LANG=" + locale + " LC_ALL=" + locale +
                                    " TERM=xterm-256color exec sh -c " + quoted(script);
        int st = 0;
        runCommand({"tmux", "-L", socket_, "-f", dir_.file("tmux.conf"), "new-session", "-d", "-x", "80", "-y",
                    "25", "-c", dir_.path(), command},
                   &st, false);
        started_ = st == 0;
        if (started_) socketPath_ = rstrip(runCommand({"tmux", "-L", socket_, "display-message", "-p", "#{socket_path}"}));
    }
    ~TerminalSession() {
        runCommand({"tmux", "-L", socket_, "kill-server"});
        if (!socketPath_.empty()) unlink(socketPath_.c_str());
    }

    bool started() const { return started_; }
    const e2e::TempDir& dir() const { return dir_; }

    std::string size() {
        return rstrip(runCommand({"tmux", "-L", socket_, "display-message", "-p", "#{pane_width}x#{pane_height}"}));
    }
    // The 25 rows of the pane, trailing blanks removed.
    std::vector<std::string> screen() {
        std::istringstream in(runCommand({"tmux", "-L", socket_, "capture-pane", "-p"}));
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);) rows.push_back(rstrip(line));
        rows.resize(25);
        return rows;
    }
    std::string dump() {
        std::string s;
        int r = 1;
        for (const auto& line : screen()) s += std::to_string(r++) + "|" + line + "\n";
        return s;
    }
    void type(const std::string& text) { runCommand({"tmux", "-L", socket_, "send-keys", "-l", text}); }
    void key(const std::string& name) { runCommand({"tmux", "-L", socket_, "send-keys", name}); }

    // Polls the screen until the predicate holds (at most 5 s).
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& ok) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            if (ok(screen())) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool waitForRow(int row, const std::string& text) {
        return waitFor([&](const std::vector<std::string>& s) { return s[row - 1] == text; });
    }
    bool waitForText(const std::string& text) {
        return waitFor([&](const std::vector<std::string>& s) {
            for (const auto& line : s)
                if (line.find(text) != std::string::npos) return true;
            return false;
        });
    }
    // The stty record the shell writes after the program.
    std::string sttyRecord() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            std::string s = dir_.exists("stty.txt") ? dir_.read("stty.txt") : "";
            if (s.find('\n') != std::string::npos) return s;
            if (std::chrono::steady_clock::now() > deadline) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    std::string socket_;
    std::string socketPath_;
    e2e::TempDir dir_;
    bool started_ = false;
};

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

    t.type("0");
    t.key("Enter");
    ASSERT_TRUE(t.waitForRow(6, "Main menu")) << t.dump();
    t.type("Q");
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
