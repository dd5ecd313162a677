/*
 * Starts a built program as a child process, feeds it scripted standard input and hands back its
 * exit status and output as text. One-shot runs share a helper that passes input and captured
 * output through dot files in the working folder, while the two-part run feeds a pipe so that a
 * test can act midway. Both poll for the child's end and kill it once a deadline passes. The
 * working folder must be an absolute path, because the child changes into it before opening files
 * whose names begin with it. A session adds a temporary folder holding its own copy of the
 * reference data.
 */
#include "e2e_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace e2e {

std::string program(const std::string& name) {
    // The environment variable takes precedence over the macro of the same name, which is fixed at
    // build time.
    const char* dir = std::getenv("TREV_BIN_DIR");
    return std::string(dir ? dir : TREV_BIN_DIR) + "/" + name;
}

std::string sourcePath(const std::string& relative) { return std::string(TREV_SOURCE_DIR) + "/" + relative; }

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "trev-e2e-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so tmpl holds the real folder name only
    // after this call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// The error_code overloads keep the destructor from throwing. Owner rights are restored on the top
// folder first, since a test that took them away would otherwise block the removal of its
// contents.
TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    fs::create_directories(fs::path(file(name)).parent_path());
    std::ofstream f(file(name), std::ios::binary);
    f << content;
}

std::string TempDir::read(const std::string& name) const { return readFile(file(name)); }

bool TempDir::exists(const std::string& name) const { return fs::exists(file(name)); }

void TempDir::copyIn(const std::string& from, const std::string& name) const {
    fs::copy(from, file(name), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Copies keep the modes of their source, which may be read-only. The top folder needs owner
    // rights before the iterator can enter it; entries below gain only read and write and keep
    // their execute bits.
    fs::permissions(file(name), fs::perms::owner_all, fs::perm_options::add);
    if (fs::is_directory(file(name)))
        for (auto& e : fs::recursive_directory_iterator(file(name)))
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace {

// Where a run's standard output goes: a capture file (with standard error),
// a given file, or a pipe whose reader has gone.
struct StdoutTarget {
    enum Kind { Captured, File, GonePipe } kind = Captured;
    // Read only when kind is File.
    std::string path;
};

Run runProgram(const std::string& programPath, const std::vector<std::string>& args, const std::string& input,
               const std::string& dir, const StdoutTarget& target, int timeoutSeconds) {
    Run result;
    const std::string inPath = dir + "/.stdin", outPath = dir + "/.stdout", errPath = dir + "/.stderr";
    {
        // The inner block closes the stream, so the whole input is on disk before the child opens
        // it.
        std::ofstream in(inPath, std::ios::binary);
        in << input;
    }
    int gone[2] = {-1, -1};
    if (target.kind == StdoutTarget::GonePipe) {
        if (pipe(gone) != 0) throw std::runtime_error("pipe failed");
        close(gone[0]);  // nobody reads this pipe
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Every failure before the program starts ends with status 127, which the caller sees as
        // an ordinary exit status. _exit leaves out the exit handlers and stream buffers copied
        // from the test process.
        if (chdir(dir.c_str()) != 0) _exit(127);
        int in = open(inPath.c_str(), O_RDONLY);
        // A given file is opened without O_CREAT or O_TRUNC, so it must already exist.
        int out = target.kind == StdoutTarget::Captured ? open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                  : target.kind == StdoutTarget::File   ? open(target.path.c_str(), O_WRONLY)
                                                        : gone[1];
        // When captured, both streams share one descriptor and thus one file offset, so their text
        // lands in the order written instead of overwriting each other.
        int err =
            target.kind == StdoutTarget::Captured ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(programPath.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(programPath.c_str(), argv.data());
        _exit(127);
    }
    if (gone[1] >= 0) close(gone[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            // The blocking wait after the kill reaps the child, so no zombie is left and the
            // output files are read after it has ended.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Death by a signal or by the timeout leaves exitStatus at -1.
    if (!result.timedOut && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (target.kind == StdoutTarget::Captured) {
        result.stdoutText = readFile(outPath);
        std::remove(outPath.c_str());
    } else {
        result.stderrText = readFile(errPath);
        std::remove(errPath.c_str());
    }
    std::remove(inPath.c_str());
    return result;
}

}  // namespace

Run run(const std::string& programPath, const std::vector<std::string>& args, const std::string& input,
        const std::string& dir, int timeoutSeconds) {
    return runProgram(programPath, args, input, dir, StdoutTarget{}, timeoutSeconds);
}

Run runWithStdout(const std::string& programPath, const std::string& input, const std::string& dir,
                  const std::string& stdoutPath, int timeoutSeconds, const std::vector<std::string>& args) {
    StdoutTarget target{stdoutPath.empty() ? StdoutTarget::GonePipe : StdoutTarget::File, stdoutPath};
    return runProgram(programPath, args, input, dir, target, timeoutSeconds);
}

Run runInTwoParts(const std::string& programPath, const std::string& dir, const std::string& first,
                  const std::function<bool()>& ready, const std::function<void()>& between, const std::string& second,
                  int timeoutSeconds) {
    Run result;
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string outPath = dir + "/.piped-stdout";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // While the child held its own copy of the write end, it would never see the end of its
        // input.
        close(fds[1]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(127);
        dup2(fds[0], 0);
        dup2(out, 1);
        dup2(out, 2);
        close(fds[0]);
        close(out);
        execl(programPath.c_str(), programPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);  // the program may end before it has read everything
    // Writes may be partial: if 4 of 10 bytes are taken, the next write starts at offset 4 with 6
    // left. Once the program has gone, write fails and the rest is dropped.
    auto send = [&](const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool exited = false;
    send(first);
    for (;;) {
        if (ready()) {
            between();
            send(second);
            break;
        }
        // This wait reaps the child, so exited must be set to keep the second loop from waiting on
        // the same pid again.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        // If ready() never holds in time, second is not sent; the later loop then kills the
        // program unless it has just ended.
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Closing the write end signals the end of input, letting a program that still waits for keys
    // finish.
    close(fds[1]);
    while (!exited) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!result.timedOut && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    result.stdoutText = readFile(outPath);
    std::remove(outPath.c_str());
    return result;
}

Session::Session() { dir.copyIn(sourcePath("test/sessions/data"), "data"); }

Run Session::run(const std::string& prog, const std::string& input, const std::vector<std::string>& args) const {
    // The qualified name is needed because the member run hides the free function.
    return e2e::run(program(prog), args, input, dir.path(), 30);
}

Run Session::runKeys(const std::string& prog, const std::vector<std::string>& tokens,
                     const std::vector<std::string>& args) const {
    return run(prog, keys(tokens), args);
}

std::string keys(const std::vector<std::string>& tokens) {
    std::string s;
    // Tokens "a" and "b" give "a\nb\n"; an empty token is a bare Enter.
    for (const auto& t : tokens) s += t + "\n";
    return s;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Matches do not overlap: "aa" occurs twice in "aaaa". The part must not be empty, since the
// search advances by its length.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
    return n;
}

std::string logHeader(const std::string& dataFile) {
    return "This output file is generated to store results from the analysis of " + dataFile + " file.\n";
}

}  // namespace e2e
