// Terminal front end: the console model drawn with ncurses.  Drawing is
// coalesced (a long run of progress lines redraws a few times a second);
// the screen is always brought up to date before the program waits for a key.
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/frontends.h"
#include "console/keyboard.h"

namespace con {

void flushPlainFrontend();

namespace {

using Clock = std::chrono::steady_clock;

struct TerminalState {
    bool active = false;
    bool utf8 = false;
    bool colors = false;
    short defaultBackground = -1;
    SCREEN* screen = nullptr;
    Clock::time_point lastDraw{};
    std::string line;      // typed text delivered to the program
    std::size_t pos = 0;
    int prefill = -1;      // key pressed at a wait, first of the next line
    bool eof = false;
};

TerminalState& ts() {
    static TerminalState& s = *new TerminalState;  // alive through the exit handlers
    return s;
}

const char* glyph(unsigned char c) {
    static char one[2];
    if (ts().utf8 && (c >= 0x80 || c == 0x1F)) {
        static std::string keep[256];
        if (keep[c].empty()) keep[c] = std::string(cp437ToUtf8(c));
        return keep[c].c_str();
    }
    switch (c) {
        case 0xB3: return "|";
        case 0xC3: case 0xB4: return "+";
        case 0xC4: return "-";
        case 0xF1: return "+";  // plus-minus where no UTF-8 is available
        case 0x1F: return "v";
        default: break;
    }
    one[0] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    one[1] = 0;
    return one;
}

// A text attribute of the console (foreground in the low four bits, the
// high one bright; background in the next three) as curses attributes.
attr_t cursesAttribute(unsigned char a) {
    if (!ts().colors) return (a & 0x08) ? A_BOLD : A_NORMAL;
    static constexpr short kColor[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                        COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    const int fg = a & 0x07, bg = (a >> 4) & 0x07;
    const short pair = static_cast<short>(1 + fg + 8 * bg);
    static bool made[65] = {};
    if (!made[pair]) {
        init_pair(pair, kColor[fg], bg == 0 ? ts().defaultBackground : kColor[bg]);
        made[pair] = true;
    }
    return COLOR_PAIR(pair) | ((a & 0x08) ? A_BOLD : A_NORMAL);
}

void draw() {
    TerminalState& s = ts();
    if (!s.active) return;
    Console& c = console();
    for (int row = 1; row <= kRows && row <= LINES; ++row)
        for (int col = 1; col <= kCols && col <= COLS; ++col) {
            attrset(cursesAttribute(c.attribute(row, col)));
            mvaddstr(row - 1, col - 1, glyph(c.cell(row, col)));
        }
    attrset(A_NORMAL);
    Win w = c.active();
    int cy = c.cursorRow(w), cx = c.cursorCol(w);
    if (cy <= LINES && cx <= COLS) move(cy - 1, cx - 1);
    refresh();
    s.lastDraw = Clock::now();
}

void maybeDraw() {
    if (Clock::now() - ts().lastDraw >= std::chrono::milliseconds(40)) draw();
}

int readKey() {
    draw();
    for (;;) {
        int ch = getch();
        if (ch != ERR) return ch;
    }
}

bool isEnter(int ch) { return ch == '\n' || ch == '\r' || ch == KEY_ENTER; }
bool isBackspace(int ch) { return ch == KEY_BACKSPACE || ch == 127 || ch == 8; }

// Edits one line at the active window's cursor; false at end of input.
bool editLine() {
    TerminalState& s = ts();
    if (s.eof) return false;
    Console& c = console();
    std::string typed;
    auto add = [&](int ch) {
        typed += static_cast<char>(ch);
        char b = static_cast<char>(ch);
        c.echo(std::string_view(&b, 1));
    };
    if (s.prefill >= 0) {
        add(s.prefill);
        s.prefill = -1;
    }
    for (;;) {
        int ch = readKey();
        if (ch == 4 && typed.empty()) {  // Ctrl-D on an empty line: end of input
            s.eof = true;
            return false;
        }
        if (isEnter(ch)) {
            c.echo("\n");
            s.line = typed + "\n";
            s.pos = 0;
            draw();
            return true;
        }
        if (isBackspace(ch)) {
            if (!typed.empty()) {
                typed.pop_back();
                c.eraseBack();
            }
            continue;
        }
        if (ch >= 0x20 && ch < 0x100 && ch != 0x7F) add(ch);
    }
}

bool fill() {
    TerminalState& s = ts();
    if (s.pos < s.line.size()) return true;
    return editLine();
}

void onSignal(int sig) {
    if (ts().active) endwin();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

bool installTerminalFrontend() {
    TerminalState& s = ts();
    std::setlocale(LC_ALL, "");
    s.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    s.screen = newterm(nullptr, stdout, stdin);
    if (!s.screen) return false;
    s.active = true;
    if (has_colors() && start_color() == OK) {
        if (use_default_colors() != OK) s.defaultBackground = COLOR_BLACK;
        s.colors = true;
    }
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    nonl();
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    std::signal(SIGQUIT, onSignal);

    Console& c = console();
    c.hooks.onWrite = [](Win, std::string_view, bool) { maybeDraw(); };
    c.hooks.onClear = [](Win) { maybeDraw(); };
    c.hooks.onClearScreen = [] { maybeDraw(); };
    InputSource src;
    src.next = [] {
        if (!fill()) return -1;
        TerminalState& t = ts();
        return static_cast<int>(static_cast<unsigned char>(t.line[t.pos++]));
    };
    src.peek = [] {
        if (!fill()) return -1;
        TerminalState& t = ts();
        return static_cast<int>(static_cast<unsigned char>(t.line[t.pos]));
    };
    src.waitKey = [] {
        TerminalState& t = ts();
        // Text typed ahead is a pending key; the line end left by the last
        // read is not (the next read skips it anyway).
        if (t.prefill >= 0) return true;
        if (t.line.find_first_not_of(" \t\r\n", t.pos) != std::string::npos) return true;
        if (t.eof) return false;
        int ch = readKey();
        if (ch == 4) {
            t.eof = true;
            return false;
        }
        if (ch >= 0x20 && ch < 0x100 && ch != 0x7F) t.prefill = ch;
        return true;
    };
    keyboard().setSource(std::move(src));
    draw();
    return true;
}

void shutdownFrontend() {
    TerminalState& s = ts();
    if (s.active) {
        draw();
        endwin();
        s.active = false;
        std::fflush(stdout);
        return;
    }
    flushPlainFrontend();
}

}  // namespace con
