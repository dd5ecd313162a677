// The console: a model of the 80 x 25 text screen with its three windows.
// Every window is an output stream bound to a rectangle, with its own
// cursor and attribute, wrapping at its right edge and scrolling inside its
// rectangle.  The screen cells hold code page 437 bytes; the front ends
// (plain transcript or real terminal) are told of every change through hooks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "state/code_page.h"

class MFourCluster;

namespace con {

enum Win { Title = 0, Dialog = 1, Status = 2 };

struct Rect {
    int left, top, right, bottom;  // 1-based, inclusive
};

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;
// The fewest terminal rows the screen is drawn in (the usual default
// terminal of 80 x 24): see Console::shownRow.
inline constexpr int kMinRows = 24;
inline constexpr unsigned char kDefaultAttr = 0x07;

// Code page 437 bytes the program writes.
inline constexpr char kPlusMinus = kPlusMinusSign;
inline constexpr char kVertical = '\xB3';
inline constexpr char kLeftTee = '\xC3';
inline constexpr char kRightTee = '\xB4';
inline constexpr char kHorizontal = '\xC4';
inline constexpr char kTriangle = '\x1F';

// The conversions of code page 437 text (state/code_page.h).
using ::cp437ToUtf8;
using ::escapedControl;
using ::toTranscript;
using ::toUtf8;

struct Hooks {
    // Bytes written to a window (fromStdout: written through the program's
    // standard output, shown at the active window's cursor).
    std::function<void(Win, std::string_view, bool fromStdout)> onWrite;
    std::function<void(Win)> onClear;
    std::function<void()> onClearScreen;
};

class Console {
public:
    Console();

    // Blank screen, no windows laid out, default rectangles, active dialog.
    void reset();
    // Window set-up: clear the screen; rectangles title, status, then the
    // dialog window between them; clear title, status and dialog.
    void setup();
    void clearScreen();
    void clear(Win w);
    void write(Win w, std::string_view bytes);
    void writeStdout(std::string_view bytes);
    // Line editing of typed text on the active window.
    void echo(std::string_view bytes);
    void eraseBack();

    Win active() const { return active_; }
    Rect rect(Win w) const { return win_[w].rect; }
    int cursorRow(Win w) const { return win_[w].rect.top + win_[w].y; }   // absolute, 1-based
    int cursorCol(Win w) const { return win_[w].rect.left + win_[w].x; }  // absolute, 1-based
    void setAttribute(Win w, unsigned char attr) { win_[w].attr = attr; }
    // The dialog holds text written since the last keyboard read or wait
    // (a message the user may not have seen yet).
    bool unreadMessage() const { return unread_; }
    void markRead() { unread_ = false; }
    unsigned char cell(int row, int col) const { return cells_[row - 1][col - 1]; }
    unsigned char attribute(int row, int col) const { return attrs_[row - 1][col - 1]; }
    std::string rowText(int row) const;  // the 80 bytes of a row, blanks included
    // The row of the screen that a terminal of `rows` rows shows on its row
    // `row` (both from 1).  With all 25 rows, the same.  With 24, rows 1 to
    // 23 are the same and the last one shows the two rows that the status
    // window shares with the dialog window as one: row 24, where the dialog's
    // last line and the latest status line stand, or row 25 while it holds
    // text (a status line not yet ended).  So 80 x 24 shows the same windows.
    int shownRow(int row, int rows) const;

    std::ostream& stream(Win w) { return *streams_[w]; }
    std::ostream& out() { return *out_; }

    Hooks hooks;

private:
    struct Window {
        Rect rect{1, 1, kCols, kRows};
        int x = 0, y = 0;  // cursor, relative
        unsigned char attr = kDefaultAttr;
    };
    void put(Win w, unsigned char c);
    void scrollWindow(Win w);
    void blank(const Rect& r);
    void claimRow(Win w, int row);

    // The windows share their edge rows.  Each cell remembers the window
    // that wrote it: clearing a window blanks only its own text there, and
    // a window that writes or scrolls into a shared row takes the whole row.
    static constexpr unsigned char kNoOwner = 0xFF;

    std::array<std::array<unsigned char, kCols>, kRows> cells_{};
    std::array<std::array<unsigned char, kCols>, kRows> attrs_{};
    std::array<std::array<unsigned char, kCols>, kRows> owner_{};
    std::array<unsigned char, kRows> rowOwners_{};  // a bit for each window with text in the row
    bool unread_ = false;
    std::array<Window, 3> win_{};
    Win active_ = Dialog;
    std::array<std::unique_ptr<std::streambuf>, 4> bufs_;
    std::array<std::unique_ptr<std::ostream>, 3> streams_;
    std::unique_ptr<std::ostream> out_;
};

// The process-wide console and its streams.
Console& console();
inline std::ostream& title() { return console().stream(Title); }
inline std::ostream& dialog() { return console().stream(Dialog); }
inline std::ostream& status() { return console().stream(Status); }
inline std::ostream& out() { return console().out(); }

// The banner in the title window; clears the dialog window afterwards.  A
// message in the dialog that no keyboard read or wait has followed is first
// given a wait, so that the new screen does not erase it unseen.
void showBanner();
// "Hit any key to resume..." and a wait for a pending key (not consumed).
void waitForKey();
// Text for a window `width` columns wide: each line that would reach the
// right edge is broken at its last blank before it, so that no word is cut
// in two (a word longer than a whole line still wraps).
std::string wrapWords(std::string_view text, int width = kCols);
// The memory figure: trevanta, the free bytes of the process heap;
// trev486, available physical memory plus free swap.  Added in 64 bits.
std::uint64_t memoryFigure();

}  // namespace con
