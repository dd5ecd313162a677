/*
 * Keeps a character screen in memory, divided into three windows that share edge rows. Text sent
 * to a window's stream passes through an unbuffered stream buffer to write, which places it byte
 * by byte with put and then tells the hooks; standard output takes the same path into whichever
 * window was active last. Each cell records the window that wrote it, and each row a bit mask of
 * such windows, so that clearing and scrolling can tell their texts apart. setup has to follow a
 * reset, since it gives the windows their rectangles. Word wrapping, the banner and a figure for
 * free memory complete the code.
 */
#include "console/console.h"

#include <malloc.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "console/keyboard.h"
#include "state/types.h"
#include "trevanta_version.h"

namespace con {

namespace {

// A window's stream: unbuffered, every character goes to the model at once.
class WindowBuf : public std::streambuf {
public:
    WindowBuf(Console& c, int target) : console_(c), target_(target) {}

protected:
    // No buffer area is ever set, so single characters arrive here one at a time. not_eof keeps a
    // call with eof from being reported as a failure.
    int_type overflow(int_type ch) override {
        if (ch != traits_type::eof()) {
            char c = static_cast<char>(ch);
            send(std::string_view(&c, 1));
        }
        return traits_type::not_eof(ch);
    }
    // A whole run goes on in one piece, so the write hook is called once for it and not once per
    // character.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        send(std::string_view(s, static_cast<std::size_t>(n)));
        return n;
    }

private:
    void send(std::string_view bytes) {
        if (target_ < 3)
            console_.write(static_cast<Win>(target_), bytes);
        else
            console_.writeStdout(bytes);
    }
    Console& console_;
    int target_;
};

}  // namespace

// The buffers come first because the streams are built on them, and reset comes last because it
// uses the streams.
Console::Console() {
    for (int i = 0; i < 4; ++i) bufs_[i] = std::make_unique<WindowBuf>(*this, i);
    for (int i = 0; i < 3; ++i) streams_[i] = std::make_unique<std::ostream>(bufs_[i].get());
    out_ = std::make_unique<std::ostream>(bufs_[3].get());
    reset();
}

void Console::reset() {
    for (auto& r : cells_) r.fill(' ');
    for (auto& r : attrs_) r.fill(kDefaultAttr);
    for (auto& r : owner_) r.fill(kNoOwner);
    rowOwners_.fill(0);
    unread_ = false;
    for (auto& w : win_) w = Window{};
    active_ = Dialog;
    for (auto& s : streams_) {
        s->clear();
        s->precision(6);
        s->width(0);
        s->flags(std::ios::dec | std::ios::skipws);
    }
    out_->clear();
    out_->precision(6);
    out_->flags(std::ios::dec | std::ios::skipws);
}

void Console::setup() {
    clearScreen();
    win_[Title].rect = Rect{1, 1, kCols, 6};
    win_[Status].rect = Rect{1, 24, kCols, kRows};
    // The dialog window lies between the other two and shares their edge rows.
    win_[Dialog].rect = Rect{1, win_[Title].rect.bottom, kCols, win_[Status].rect.top};
    for (auto& w : win_) w.x = w.y = 0;
    // Dialog is cleared last because clear makes its window the active one.
    clear(Title);
    clear(Status);
    clear(Dialog);
}

// Blanks cells whoever owns them. The row masks are zeroed for the whole row, so the rectangle
// must span the full width.
void Console::blank(const Rect& r) {
    for (int row = r.top; row <= r.bottom; ++row) {
        for (int col = r.left; col <= r.right; ++col) {
            cells_[row - 1][col - 1] = ' ';
            attrs_[row - 1][col - 1] = kDefaultAttr;
            owner_[row - 1][col - 1] = kNoOwner;
        }
        rowOwners_[row - 1] = 0;
    }
}

// The window cursors and the active window stay as they are; setup zeroes the cursors itself.
void Console::clearScreen() {
    blank(Rect{1, 1, kCols, kRows});
    unread_ = false;
    if (hooks.onClearScreen) hooks.onClearScreen();
}

void Console::clear(Win w) {
    active_ = w;
    const Rect& r = win_[w].rect;
    const unsigned char bit = static_cast<unsigned char>(1u << w);
    for (int row = r.top; row <= r.bottom; ++row) {
        for (int col = r.left; col <= r.right; ++col) {
            unsigned char& owner = owner_[row - 1][col - 1];
            if (owner != kNoOwner && owner != w) continue;  // another window's text stays
            cells_[row - 1][col - 1] = ' ';
            attrs_[row - 1][col - 1] = kDefaultAttr;
            owner = kNoOwner;
        }
        rowOwners_[row - 1] &= static_cast<unsigned char>(~bit);
    }
    win_[w].x = win_[w].y = 0;
    if (w == Dialog) unread_ = false;
    if (hooks.onClear) hooks.onClear(w);
}

// Makes a row wholly available to w: text of other windows on it is blanked across the full width.
// This matters on the shared edge rows, where the window that writes last takes the row.
void Console::claimRow(Win w, int row) {
    const unsigned char bit = static_cast<unsigned char>(1u << w);
    if ((rowOwners_[row - 1] & ~bit) == 0) return;
    for (int col = 1; col <= kCols; ++col) {
        unsigned char& owner = owner_[row - 1][col - 1];
        if (owner == kNoOwner || owner == w) continue;
        cells_[row - 1][col - 1] = ' ';
        attrs_[row - 1][col - 1] = kDefaultAttr;
        owner = kNoOwner;
    }
    rowOwners_[row - 1] &= bit;
}

void Console::scrollWindow(Win w) {
    const Rect& r = win_[w].rect;
    // Claiming every row first blanks another window's text on a shared edge row; otherwise the
    // scroll would carry it into this window.
    for (int row = r.top; row <= r.bottom; ++row) claimRow(w, row);
    for (int row = r.top; row < r.bottom; ++row) {
        for (int col = r.left; col <= r.right; ++col) {
            // Rows count from 1 and the arrays from 0, so index row is the line below row.
            cells_[row - 1][col - 1] = cells_[row][col - 1];
            attrs_[row - 1][col - 1] = attrs_[row][col - 1];
            owner_[row - 1][col - 1] = owner_[row][col - 1];
        }
        rowOwners_[row - 1] = rowOwners_[row];
    }
    for (int col = r.left; col <= r.right; ++col) {
        cells_[r.bottom - 1][col - 1] = ' ';
        attrs_[r.bottom - 1][col - 1] = kDefaultAttr;
        owner_[r.bottom - 1][col - 1] = kNoOwner;
    }
    rowOwners_[r.bottom - 1] = 0;
}

void Console::put(Win id, unsigned char c) {
    Window& w = win_[id];
    const int width = w.rect.right - w.rect.left + 1;
    const int height = w.rect.bottom - w.rect.top + 1;
    auto newline = [&] {
        w.x = 0;
        if (++w.y >= height) {
            scrollWindow(id);
            w.y = height - 1;
        }
    };
    if (c == '\n') {
        newline();
        return;
    }
    if (c == '\r') {
        w.x = 0;
        return;
    }
    const int row = w.rect.top + w.y, col = w.rect.left + w.x;
    claimRow(id, row);
    cells_[row - 1][col - 1] = c;
    attrs_[row - 1][col - 1] = w.attr;
    owner_[row - 1][col - 1] = static_cast<unsigned char>(id);
    rowOwners_[row - 1] |= static_cast<unsigned char>(1u << id);
    // Filling the last column moves to the next row at once, so a '\n' right after a full line
    // leaves an empty row.
    if (++w.x >= width) newline();
}

// Also makes w the active window, so later standard output and echoed keys land in it. The hook
// runs after the cells are updated; its last argument is true only for standard output.
void Console::write(Win w, std::string_view bytes) {
    active_ = w;
    for (unsigned char c : bytes) put(w, c);
    if (w == Dialog && !bytes.empty()) unread_ = true;
    if (hooks.onWrite) hooks.onWrite(w, bytes, false);
}

void Console::writeStdout(std::string_view bytes) {
    for (unsigned char c : bytes) put(active_, c);
    if (active_ == Dialog && !bytes.empty()) unread_ = true;
    if (hooks.onWrite) hooks.onWrite(active_, bytes, true);
}

void Console::echo(std::string_view bytes) {
    for (unsigned char c : bytes) put(active_, c);
}

// Steps back over a wrap too: from column 0 it goes to the last column of the row above. At the
// window's first cell it does nothing.
void Console::eraseBack() {
    Window& w = win_[active_];
    const int width = w.rect.right - w.rect.left + 1;
    if (w.x > 0) {
        --w.x;
    } else if (w.y > 0) {
        --w.y;
        w.x = width - 1;
    } else {
        return;
    }
    cells_[w.rect.top + w.y - 1][w.rect.left + w.x - 1] = ' ';
}

std::string Console::rowText(int row) const {
    return std::string(reinterpret_cast<const char*>(cells_[row - 1].data()), kCols);
}

// For a display with fewer rows than the model, row kRows - 1 shows the model's last row when that
// holds text and its own row otherwise; the rows above are unchanged.
int Console::shownRow(int row, int rows) const {
    if (rows >= kRows || row < kRows - 1) return row;
    const auto& last = cells_[kRows - 1];
    const bool lastHoldsText = std::any_of(last.begin(), last.end(), [](unsigned char c) { return c != ' '; });
    return lastHoldsText ? kRows : kRows - 1;
}

Console& console() {
    static Console& instance = *new Console;  // alive through the exit handlers
    return instance;
}

void showBanner() {
    Console& c = console();
    // Clearing the dialog below would wipe a message not yet read.
    if (c.unreadMessage()) waitForKey();
    c.clear(Title);
    std::ostream& t = c.stream(Title);
    const std::string rule(69, kHorizontal);
    auto line = [&](char left, const std::string& content, char right) {
        t << "  " << left << content << right << "  \n";
    };
    std::string first = std::string(4, ' ') + kTriangle + "TREVANTA: A Program for Phylogenetic Hypothesis Testing" +
                        kTriangle + std::string(8, ' ');
    std::string second = std::string(13, ' ') + "Version " TREVANTA_VERSION;
    // Pads or cuts to the 69 columns of the rule, so the right border lines up whatever the length
    // of the version.
    second.resize(69, ' ');
    line(kVertical, first, kVertical);
    line(kVertical, second, kVertical);
    line(kLeftTee, rule, kRightTee);
    line(kVertical, " Read the accompanying manual for the program description and usage. ", kVertical);
    line(kLeftTee, rule, kRightTee);
    c.clear(Dialog);
}

void waitForKey() {
    dialog() << "Hit any key to resume...";
    keyboard().waitKey();
}

std::string wrapWords(std::string_view text, int width) {
    // A line of `width` characters fills its row, and its newline would
    // leave an empty row: lines hold at most width - 1.
    const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 1;
    std::string out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        while (line.size() > room) {
            // The search includes position room itself, so a line may be exactly room long: with
            // width 11, "alpha beta gamma" breaks at the blank at 10 into "alpha beta" and
            // "gamma".
            const std::size_t blank = line.find_last_of(' ', room);
            // A word too long for the line is not split; it goes out with the rest of its line
            // unwrapped.
            if (blank == std::string_view::npos || blank == 0) break;
            out.append(line.substr(0, blank)).push_back('\n');
            line.remove_prefix(blank + 1);
        }
        out.append(line);
        if (end < text.size()) out.push_back('\n');
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

#if TREV_INT_BITS != 16
namespace {
// The file gives its figures in kB, hence the factor 1024. A missing field or an unreadable file
// gives 0.
std::uint64_t meminfoField(const std::string& name) {
    std::ifstream f("/proc/meminfo");
    std::string key, unit;
    std::uint64_t value = 0;
    while (f >> key >> value) {
        std::getline(f, unit);
        if (key == name + ":") return value * 1024;
    }
    return 0;
}
}  // namespace
#endif

std::uint64_t memoryFigure() {
#if TREV_INT_BITS == 16
    // fordblks is the free space inside the heap that malloc already holds, not the free memory of
    // the machine.
    struct mallinfo2 mi = mallinfo2();
    return static_cast<std::uint64_t>(mi.fordblks);
#else
    std::uint64_t avail = meminfoField("MemAvailable");
    std::uint64_t swap = meminfoField("SwapFree");
    // Without a MemAvailable figure both numbers are taken from sysinfo, which counts in units of
    // mem_unit bytes.
    if (avail == 0) {
        struct sysinfo si {};
        if (sysinfo(&si) == 0) {
            avail = static_cast<std::uint64_t>(si.freeram) * si.mem_unit;
            swap = static_cast<std::uint64_t>(si.freeswap) * si.mem_unit;
        }
    }
    return avail + swap;
#endif
}

}  // namespace con
