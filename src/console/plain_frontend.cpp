// Plain front end: a transcript on standard output.  Progress lines of the
// status window are coalesced in time so that a long computation does not
// flood the output; the latest one is always written before anything else.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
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

void emit(std::string_view utf8) {
    PlainState& s = st();
    if (utf8.empty() || s.outputGone) return;
    // A reader of the transcript that went away ends the transcript, not the
    // session: the output log goes on being written.
    if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size()) s.outputGone = true;
    s.lastWasNewline = utf8.back() == '\n';
}

void flushStatus() {
    PlainState& s = st();
    emit(s.held);
    s.held.clear();
    emit(s.partial);
    s.partial.clear();
}

bool sameKind(const std::string& a, const std::string& b) {
    const auto digitA = a.find_first_of("0123456789"), digitB = b.find_first_of("0123456789");
    return digitA == digitB && a.compare(0, digitA, b, 0, digitB) == 0;
}

void statusWrite(std::string_view bytes) {
    PlainState& s = st();
    for (unsigned char c : bytes) {
        s.partial += cp437ToUtf8(c);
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
}

bool fill() {
    PlainState& s = st();
    if (s.inPos < s.inBuf.size()) return true;
    if (s.inEof) return false;
    flushStatus();
    std::fflush(stdout);
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n > 0) {
            s.inBuf.assign(buf, static_cast<std::size_t>(n));
            s.inPos = 0;
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        s.inEof = true;
        return false;
    }
}

}  // namespace

void installPlainFrontend() {
    std::signal(SIGPIPE, SIG_IGN);
    Console& c = console();
    c.hooks.onWrite = [](Win w, std::string_view bytes, bool fromStdout) {
        if (w == Status && !fromStdout) {
            statusWrite(bytes);
            return;
        }
        flushStatus();
        emit(toUtf8(bytes));
    };
    c.hooks.onClear = [](Win w) {
        flushStatus();
        if (w != Status && !st().lastWasNewline) emit("\n");
    };
    c.hooks.onClearScreen = [] {};
    InputSource src;
    src.next = [] {
        if (!fill()) return -1;
        PlainState& s = st();
        return static_cast<int>(static_cast<unsigned char>(s.inBuf[s.inPos++]));
    };
    src.peek = [] {
        if (!fill()) return -1;
        PlainState& s = st();
        return static_cast<int>(static_cast<unsigned char>(s.inBuf[s.inPos]));
    };
    src.waitKey = [] { return fill(); };
    keyboard().setSource(std::move(src));
    // The transcript shows what each read took, as a terminal would echo it.
    keyboard().setReadObserver([](const std::string& text) {
        flushStatus();
        emit(toUtf8(text));
        emit("\n");
    });
}

void flushPlainFrontend() {
    flushStatus();
    std::fflush(stdout);
}

}  // namespace con
