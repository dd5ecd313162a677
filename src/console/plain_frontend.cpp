// Plain front end: a transcript on standard output.  Progress lines of the
// status window are coalesced in time so that a long computation does not
// flood the output; the latest one is always written before anything else.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/frontends.h"
#include "console/keyboard.h"

namespace con {

namespace {

using Clock = std::chrono::steady_clock;

struct PlainState {
    bool lastWasNewline = true;
    std::string held;     // latest complete status line not yet written
    std::string partial;  // status text after the last newline
    Clock::time_point lastStatus{};
    std::string inBuf;
    std::size_t inPos = 0;
    bool inEof = false;
    bool outputGone = false;
};

PlainState& st() {
    static PlainState& s = *new PlainState;  // alive through the exit handlers
    return s;
}

// The transcript's own buffer, written with write(2), and a copy of the
// status text held back, so that a signal handler can write both.  While
// the program changes them (busy) the handler only records the signal; the
// program writes them and ends by that signal as soon as it is done.
constexpr std::size_t kOutSize = 16384;
char outBuf[kOutSize];
volatile std::sig_atomic_t outLength = 0;
char heldBuf[1024];
volatile std::sig_atomic_t heldLength = 0;
volatile std::sig_atomic_t busy = 0;
volatile std::sig_atomic_t pendingSignal = 0;
volatile std::sig_atomic_t outGone = 0;
// Where the transcript goes: standard output, or standard error when
// standard output is the data file.
volatile std::sig_atomic_t outFd = 1;
// Set while standard output is a regular file whose identity with the data
// file is not yet known: the transcript is then written only when its
// buffer is full (never before the data file is named) or at the end.
volatile std::sig_atomic_t heldForDataFile = 0;

void writeAll(const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(outFd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR && !pendingSignal) {
            continue;
        } else {
            if (w < 0 && errno != EINTR) outGone = 1;
            return;
        }
    }
}

// Writes what the transcript holds and ends the process by the signal's
// default action, as the shell expects.  Async-signal-safe: write(2),
// signal, sigprocmask and raise only.
[[noreturn]] void endWithSignal(int sig) {
    if (!outGone) writeAll(outBuf, static_cast<std::size_t>(outLength));
    if (!outGone) writeAll(heldBuf, static_cast<std::size_t>(heldLength));
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    _exit(128 + sig);
}

void onSignal(int sig) {
    if (busy) {
        pendingSignal = sig;
        return;
    }
    endWithSignal(sig);
}

// A stretch in which the buffers change; a signal that came meanwhile ends
// the program when the last one is over.
struct Busy {
    Busy() { busy = busy + 1; }
    ~Busy() {
        busy = busy - 1;
        if (busy == 0 && pendingSignal) endWithSignal(pendingSignal);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

// One line on standard error, once, when the transcript cannot be written.
void reportLostTranscript(int error) {
    PlainState& s = st();
    if (s.outputGone) return;
    s.outputGone = true;
    std::string line = "The transcript could not be written to standard output (";
    line += std::strerror(error);
    line += "); the session goes on and the output file is still written.\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

void flushOut() {
    if (outLength == 0) return;
    Busy b;
    errno = 0;
    if (!outGone) writeAll(outBuf, static_cast<std::size_t>(outLength));
    const int error = errno;
    if (!pendingSignal) outLength = 0;  // an interrupted write is finished by the signal's way out
    if (outGone) reportLostTranscript(error ? error : EIO);
}

void emit(std::string_view utf8) {
    PlainState& s = st();
    if (utf8.empty()) return;
    s.lastWasNewline = utf8.back() == '\n';
    if (s.outputGone) return;
    // A reader of the transcript that went away ends the transcript, not the
    // session: the output log goes on being written.
    Busy b;
    while (!utf8.empty()) {
        if (static_cast<std::size_t>(outLength) == kOutSize) flushOut();
        if (s.outputGone) return;
        const std::size_t n = std::min(utf8.size(), kOutSize - static_cast<std::size_t>(outLength));
        std::memcpy(outBuf + outLength, utf8.data(), n);
        outLength = static_cast<std::sig_atomic_t>(outLength + static_cast<std::sig_atomic_t>(n));
        utf8.remove_prefix(n);
    }
}

// The copy of the held status text that a signal handler writes.
void mirrorHeld() {
    PlainState& s = st();
    Busy b;
    const std::string text = s.held + s.partial;
    const std::size_t n = std::min(text.size(), sizeof heldBuf);
    std::memcpy(heldBuf, text.data(), n);
    heldLength = static_cast<std::sig_atomic_t>(n);
}

void flushStatus() {
    PlainState& s = st();
    if (s.held.empty() && s.partial.empty()) return;
    Busy b;
    emit(s.held);
    s.held.clear();
    emit(s.partial);
    s.partial.clear();
    heldLength = 0;
}

bool sameKind(const std::string& a, const std::string& b) {
    const auto digitA = a.find_first_of("0123456789"), digitB = b.find_first_of("0123456789");
    return digitA == digitB && a.compare(0, digitA, b, 0, digitB) == 0;
}

void statusWrite(std::string_view bytes) {
    PlainState& s = st();
    Busy b;
    for (unsigned char c : bytes) {
        s.partial += toTranscript(std::string_view(reinterpret_cast<const char*>(&c), 1));
        if (c != '\n') continue;
        auto now = Clock::now();
        if (now - s.lastStatus >= std::chrono::milliseconds(100)) {
            emit(s.held);
            emit(s.partial);
            s.held.clear();
            s.lastStatus = now;
        } else {
            // A held line gives way only to the next line of the same kind
            // (the same text up to its first digit); any other line, such as
            // the memory line after a failed computation, follows it.
            if (!s.held.empty() && !sameKind(s.held, s.partial)) emit(s.held);
            s.held.swap(s.partial);
        }
        s.partial.clear();
    }
    mirrorHeld();
}

bool fill() {
    PlainState& s = st();
    if (s.inPos < s.inBuf.size()) return true;
    if (s.inEof) return false;
    flushStatus();
    if (!heldForDataFile) flushOut();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n > 0) {
            s.inBuf.assign(buf, static_cast<std::size_t>(n));
            s.inPos = 0;
            return true;
        }
        if (n < 0 && errno == EINTR) {
            if (pendingSignal) endWithSignal(pendingSignal);
            continue;
        }
        s.inEof = true;
        return false;
    }
}

}  // namespace

void installPlainFrontend() {
    std::signal(SIGPIPE, SIG_IGN);
    struct stat out {};
    if (fstat(1, &out) == 0 && S_ISREG(out.st_mode)) heldForDataFile = 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    Console& c = console();
    c.hooks.onWrite = [](Win w, std::string_view bytes, bool fromStdout) {
        if (w == Status && !fromStdout) {
            statusWrite(bytes);
            return;
        }
        flushStatus();
        emit(toTranscript(bytes));
    };
    c.hooks.onClear = [](Win w) {
        flushStatus();
        if (w != Status && !st().lastWasNewline) emit("\n");
    };
    c.hooks.onClearScreen = [] {};
    InputSource src = Keyboard::fromBuffer(st().inBuf, st().inPos, fill);
    src.waitKey = [] { return fill(); };
    keyboard().setSource(std::move(src));
    // The transcript shows what each read took, as a terminal would echo it.
    keyboard().setReadObserver([](const std::string& text) {
        flushStatus();
        emit(toTranscript(text));
        emit("\n");
    });
}

void flushPlainFrontend() {
    flushStatus();
    flushOut();
}

bool transcriptIsDataFile(const std::string& dataFileName) {
    if (!heldForDataFile) return false;  // not a regular file, so never a data file
    Busy b;
    heldForDataFile = 0;
    auto isDataFile = [&](int fd) {
        struct stat of {};
        struct stat data {};
        return fstat(fd, &of) == 0 && stat(dataFileName.c_str(), &data) == 0 && of.st_dev == data.st_dev &&
               of.st_ino == data.st_ino;
    };
    if (!isDataFile(1)) return false;
    if (isDataFile(2)) {
        outGone = 1;
        st().outputGone = true;
        outLength = 0;
    } else {
        outFd = 2;
    }
    return true;
}

}  // namespace con
