// The program in a real terminal: a detached tmux session on a private
// socket, its screen read back with capture-pane, keys sent with send-keys.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"

namespace e2e {

// Runs a command without a shell; its standard output, and its exit status
// in *status (-1 when it could not be run).  A command that leaves a daemon
// behind (the tmux server) must not capture: the daemon would hold the pipe.
inline std::string runCommand(const std::vector<std::string>& args, int* status = nullptr, bool capture = true) {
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

inline std::string utf8Locale() {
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

inline std::string rstrip(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    return s;
}

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One tmux server on its own socket, with one session (80 x 25 unless told)
// running the program in a working folder holding the session data files.
class TerminalSession {
public:
    explicit TerminalSession(const std::string& locale, int cols = 80, int rows = 25) {
        static int counter = 0;
        socket_ = "trevcon-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        dir_.copyIn(sourcePath("test/sessions/data"), "data");
        dir_.write("tmux.conf", "set -g status off\nset -g remain-on-exit off\n");
        // The shell traps SIGINT so that it outlives a Ctrl-C that ends the
        // program and can still record the terminal modes.
        const std::string script = "trap : INT; " + quoted(program()) + "; echo EXIT=$?; stty -a > stty.txt; sleep 5";
        const std::string command =
            "LANG=" + locale + " LC_ALL=" + locale + " TERM=xterm-256color exec sh -c " + quoted(script);
        int st = 0;
        runCommand({"tmux", "-L", socket_, "-f", dir_.file("tmux.conf"), "new-session", "-d", "-x",
                    std::to_string(cols), "-y", std::to_string(rows), "-c", dir_.path(), command},
                   &st, false);
        started_ = st == 0;
        if (started_)
            socketPath_ = rstrip(runCommand({"tmux", "-L", socket_, "display-message", "-p", "#{socket_path}"}));
    }
    ~TerminalSession() {
        runCommand({"tmux", "-L", socket_, "kill-server"});
        if (!socketPath_.empty()) unlink(socketPath_.c_str());
    }

    bool started() const { return started_; }
    const TempDir& dir() const { return dir_; }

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
    // The rows as drawn, with the alternate character set read back as the
    // glyphs it stands for (a plain capture shows its letters, x for │).
    std::vector<std::string> screenWithCharset() {
        const std::string raw = runCommand({"tmux", "-L", socket_, "capture-pane", "-p", "-e"});
        std::vector<std::string> rows;
        std::string line;
        bool acs = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '\033') {  // an attribute sequence: not part of the text
                if (i + 1 < raw.size() && raw[i + 1] == '[') {
                    i += 2;
                    while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
                } else if (i + 2 < raw.size() && raw[i + 1] == '(') {
                    acs = raw[i + 2] == '0';
                    i += 2;
                }
            } else if (c == '\016' || c == '\017') {
                acs = c == '\016';
            } else if (c == '\n') {
                rows.push_back(rstrip(line));
                line.clear();
            } else if (acs) {
                switch (c) {
                    case 'x': line += "│"; break;
                    case 'q': line += "─"; break;
                    case 't': line += "├"; break;
                    case 'u': line += "┤"; break;
                    case 'g': line += "±"; break;
                    default: line += std::string("{acs ") + c + "}"; break;
                }
            } else {
                line += c;
            }
        }
        rows.resize(25);
        return rows;
    }
    void resize(int cols, int rows) {
        runCommand({"tmux", "-L", socket_, "resize-window", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    }
    // The program's process: the one child of the pane's shell.
    pid_t programPid() {
        const std::string shell = rstrip(runCommand({"tmux", "-L", socket_, "display-message", "-p", "#{pane_pid}"}));
        std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
        long pid = 0;
        children >> pid;
        return static_cast<pid_t>(pid);
    }
    // The cursor's row, from 1.
    int cursorRow() {
        return std::atoi(rstrip(runCommand({"tmux", "-L", socket_, "display-message", "-p", "#{cursor_y}"})).c_str()) +
               1;
    }
    void type(const std::string& text) { runCommand({"tmux", "-L", socket_, "send-keys", "-l", "--", text}); }
    void key(const std::string& name) { runCommand({"tmux", "-L", socket_, "send-keys", name}); }

    // Polls the screen until the predicate holds (at most 20 s: a loaded machine
    // running the suite in parallel can take seconds to draw a screen).
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& ok) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
        return waitFor([&](const std::vector<std::string>& s) { return hasText(s, text); });
    }
    static bool hasText(const std::vector<std::string>& screen, const std::string& text) {
        for (const auto& line : screen)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // The stty record the shell writes after the program.
    std::string sttyRecord() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    TempDir dir_;
    bool started_ = false;
};

}  // namespace e2e
