// Terminal front end: the console model drawn with ncurses.  Drawing is
// coalesced (a long run of progress lines redraws a few times a second);
// the screen is always brought up to date before the program waits for a key.
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
    std::string line;  // typed text delivered to the program
    std::size_t pos = 0;
    int prefill = -1;  // key pressed at a wait, first of the next line
    bool eof = false;
    bool tooSmall = false;
    int resizedRows = -1, resizedCols = -1;  // the size last drawn for after a resize
    std::string messages;  // dialog text since the user last waited at the keyboard
};

TerminalState& ts() {
    static TerminalState& s = *new TerminalState;  // alive through the exit handlers
    return s;
}

// What a signal handler may touch: the terminal modes of the shell and the
// bytes that reset the screen, prepared beforehand.
volatile std::sig_atomic_t resetArmed = 0;
struct termios shellModes;
char resetBytes[256];
std::size_t resetLength = 0;

void appendCapability(const char* name) {
    const char* cap = tigetstr(const_cast<char*>(name));
    if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return;
    const std::size_t n = std::strlen(cap);
    if (resetLength + n > sizeof resetBytes) return;
    std::memcpy(resetBytes + resetLength, cap, n);
    resetLength += n;
}

// The screen reset a signal handler writes: cursor to the bottom row, normal
// attributes, visible cursor, keypad off, the normal screen back.
void prepareReset() {
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    resetLength = 0;
    const char* cup = tigetstr(const_cast<char*>("cup"));
    if (cup != nullptr && cup != reinterpret_cast<const char*>(-1)) {
        const char* moved = tiparm(cup, LINES > 0 ? LINES - 1 : 0, 0);
        if (moved && std::strlen(moved) < sizeof resetBytes / 2) {
            std::memcpy(resetBytes, moved, std::strlen(moved));
            resetLength = std::strlen(moved);
        }
    }
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) appendCapability(name);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Async-signal-safe: write(2), tcsetattr(3) and the default action again.
void onSignal(int sig) {
    if (resetArmed) {
        std::size_t done = 0;
        while (done < resetLength) {
            ssize_t n = ::write(1, resetBytes + done, resetLength - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        tcsetattr(1, TCSANOW, &shellModes);
    }
    // Installed with SA_RESETHAND | SA_NODEFER: the default action ends the
    // process with this signal, as the shell expects.
    raise(sig);
}

// The alternate character set for the code page 437 glyphs it has, in a
// locale that is not UTF-8; 0 where it has none.
chtype acsGlyph(unsigned char c) {
    switch (c) {
        case 0xB3: return ACS_VLINE;
        case 0xC4: return ACS_HLINE;
        case 0xC3: return ACS_LTEE;
        case 0xB4: return ACS_RTEE;
        case 0xC2: return ACS_TTEE;
        case 0xC1: return ACS_BTEE;
        case 0xC5: return ACS_PLUS;
        case 0xDA: return ACS_ULCORNER;
        case 0xBF: return ACS_URCORNER;
        case 0xC0: return ACS_LLCORNER;
        case 0xD9: return ACS_LRCORNER;
        case 0xF1: return ACS_PLMINUS;
        case 0xF8: return ACS_DEGREE;
        case 0xF2: return ACS_GEQUAL;
        case 0xF3: return ACS_LEQUAL;
        case 0xE3: return ACS_PI;
        case 0x9C: return ACS_STERLING;
        case 0xFA:
        case 0xF9: return ACS_BULLET;
        case 0xB0: return ACS_BOARD;
        case 0xB1: return ACS_CKBOARD;
        case 0xDB: return ACS_BLOCK;
        case 0x1F: return ACS_DARROW;
        default: return 0;
    }
}

// One cell drawn at the cursor, one column wide.
void drawCell(unsigned char c, attr_t attr) {
    if (ts().utf8 && (c >= 0x80 || c == 0x1F)) {
        static std::string keep[256];
        if (keep[c].empty()) keep[c] = std::string(cp437ToUtf8(c));
        attrset(attr);
        addstr(keep[c].c_str());
        return;
    }
    if (chtype g = acsGlyph(c)) {
        addch(g | attr);
        return;
    }
    addch(static_cast<chtype>((c >= 0x20 && c < 0x7F) ? c : '?') | attr);
}

// A text attribute of the console (foreground in the low four bits, the
// high one bright; background in the next three) as curses attributes.
attr_t cursesAttribute(unsigned char a) {
    if (!ts().colors) return (a & 0x08) ? A_BOLD : A_NORMAL;
    static constexpr short kColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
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

// A terminal smaller than the console shows one line asking for more room
// instead of a screen cut off without a word.
void drawTooSmall() {
    erase();
    const std::string notice = "Enlarge the terminal to " + std::to_string(kCols) + " x " + std::to_string(kMinRows) +
                               " (now " + std::to_string(COLS) + " x " + std::to_string(LINES) + ")";
    attrset(A_BOLD);
    mvaddnstr(0, 0, notice.c_str(), COLS);
    attrset(A_NORMAL);
    move(0, 0);
    refresh();
}

void draw() {
    TerminalState& s = ts();
    if (!s.active) return;
    s.lastDraw = Clock::now();
    s.tooSmall = LINES < kMinRows || COLS < kCols;
    if (s.tooSmall) {
        drawTooSmall();
        return;
    }
    Console& c = console();
    const int rows = std::min(LINES, kRows);
    for (int row = 1; row <= rows; ++row) {
        const int shown = c.shownRow(row, rows);
        move(row - 1, 0);
        for (int col = 1; col <= kCols; ++col) drawCell(c.cell(shown, col), cursesAttribute(c.attribute(shown, col)));
    }
    attrset(A_NORMAL);
    Win w = c.active();
    move(std::min(c.cursorRow(w), rows) - 1, c.cursorCol(w) - 1);
    refresh();
}

void maybeDraw() {
    if (Clock::now() - ts().lastDraw >= std::chrono::milliseconds(40)) draw();
}

// Whether the terminal's size differs from the one curses draws for; if so,
// curses takes the new size.
bool sizeChanged() {
    struct winsize ws {};
    if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    if (ws.ws_row == LINES && ws.ws_col == COLS) return false;
    resizeterm(ws.ws_row, ws.ws_col);
    return true;
}

// The next key.  A resize is not a key: the screen is drawn again for the
// new size, once per size, and the wait goes on; while the terminal is too
// small, keys are not taken (what is typed could not be seen).
int readKey() {
    ts().messages.clear();  // from here on the user has seen the screen
    draw();
    for (;;) {
        int ch = getch();
        if (ch == ERR) {
            // A resize signal that arrives just before curses blocks in its
            // read is only seen with the next key: the wait is cut into short
            // ones and the terminal's size asked for after each.
            if (!sizeChanged()) continue;
            ch = KEY_RESIZE;
        }
        if (ch == KEY_RESIZE) {
            // Curses may report a size taken up here once more (resizeterm
            // queues a KEY_RESIZE of its own): drawn twice, the screen
            // would be cleared again after it was whole.
            TerminalState& t = ts();
            if (LINES == t.resizedRows && COLS == t.resizedCols) continue;
            t.resizedRows = LINES;
            t.resizedCols = COLS;
            prepareReset();
            clearok(curscr, TRUE);
            draw();
            continue;
        }
        if (ts().tooSmall) continue;
        return ch;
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

// Text of the console for standard error: UTF-8 glyphs where the locale has
// them, plain ASCII stand-ins otherwise; control bytes escaped.
std::string forStandardError(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += '\n';
        } else if (c < 0x20 || c == 0x7F) {
            out += escapedControl(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (ts().utf8) {
            out += cp437ToUtf8(c);
        } else {
            switch (c) {
                case 0xF1: out += "+/-"; break;
                case 0xB3: out += '|'; break;
                case 0xC4: out += '-'; break;
                default: out += '?'; break;
            }
        }
    }
    return out;
}

}  // namespace

bool installTerminalFrontend() {
    TerminalState& s = ts();
    std::setlocale(LC_ALL, "");
    s.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (tcgetattr(1, &shellModes) != 0) return false;  // the descriptor curses sets the modes on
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
    timeout(250);
    prepareReset();
    resetArmed = 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);

    Console& c = console();
    c.hooks.onWrite = [](Win w, std::string_view bytes, bool) {
        if (w == Dialog) ts().messages.append(bytes);
        maybeDraw();
    };
    c.hooks.onClear = [](Win w) {
        if (w == Dialog) ts().messages.clear();
        maybeDraw();
    };
    c.hooks.onClearScreen = [] { maybeDraw(); };
    InputSource src = Keyboard::fromBuffer(ts().line, ts().pos, fill);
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
        resetArmed = 0;
        endwin();
        s.active = false;
        std::fflush(stdout);
        // The messages of the last screen (a start-up failure, the end of
        // input) are left where the shell shows them once the screen is gone.
        if (!s.messages.empty()) {
            std::string text = forStandardError(s.messages);
            while (!text.empty() && text.front() == '\n') text.erase(0, 1);
            if (!text.empty() && text.back() != '\n') text += '\n';
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
            s.messages.clear();
        }
        return;
    }
    flushPlainFrontend();
}

}  // namespace con
