// Code page 437 as UTF-8.
#include "state/code_page.h"

#include <algorithm>
#include <array>

namespace {

// Sixteen code points a row, as the code page is drawn.
// clang-format off
constexpr std::string_view kUpperHalf[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};
// clang-format on

}  // namespace

// The view returned points to static storage, so it stays valid after the call. Bytes from 0x80 up
// index the table, so 0xE1 takes entry 97, the sharp s.
std::string_view cp437ToUtf8(unsigned char c) {
    // Each ASCII byte as text of its own, filled once before any use, so
    // that threads may convert at the same time.
    static constexpr auto kAscii = [] {
        std::array<std::array<char, 2>, 128> a{};
        for (int b = 0; b < 128; ++b) a[b][0] = static_cast<char>(b);
        return a;
    }();
    if (c >= 0x80) return kUpperHalf[c - 0x80];
    if (c == 0x1F) return "▼";
    // The length is given as 1 so that a zero byte yields one character and not an empty view.
    return std::string_view(kAscii[c].data(), 1);
}

std::string toUtf8(std::string_view cp437) {
    std::string s;
    // A lower bound only, since characters of the upper half take two or three bytes in UTF-8.
    s.reserve(cp437.size());
    // The unsigned loop variable keeps bytes from 0x80 up from turning negative where char is
    // signed.
    for (unsigned char c : cp437) s += cp437ToUtf8(c);
    return s;
}

// Two hex digits are written even for small values: 0x1B gives \x1b and 0x09 gives \x09.
std::string escapedControl(unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string{'\\', 'x', kHex[c >> 4], kHex[c & 0x0F]};
}

std::string toTranscript(std::string_view cp437) {
    std::string s;
    s.reserve(cp437.size());
    for (unsigned char c : cp437) {
        // Line feeds pass unchanged and 0x1F goes on to its triangle; a tab is escaped.
        if ((c < 0x20 && c != '\n' && c != 0x1F) || c == 0x7F)
            s += escapedControl(c);
        else
            s += cp437ToUtf8(c);
    }
    return s;
}

// Returns the byte length of the character starting at the given position, or 0 when the bytes
// there are not valid UTF-8. The position must be inside the text, as its byte is read unchecked.
std::size_t utf8CharLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    std::size_t n = 0;
    // Only the second byte's range ever narrows. For example, E0 80 80 is refused because 80 is
    // below A0.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards cannot start a character.
        return 0;
    }
    // Has to precede the loop, which would read past the end of a character cut short.
    if (at + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[at + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
    }
    return n;
}

// All or nothing: the first character without a place in the code page ends the conversion, and
// unplaced, when given, receives it.
std::optional<std::string> utf8ToCp437(std::string_view utf8, std::string* unplaced) {
    std::string s;
    s.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = utf8CharLength(utf8, i);
        if (n == 1) {
            s += utf8[i++];
            continue;
        }
        // For malformed input this is the single offending byte, so unplaced still has something
        // to report.
        const std::string_view c = utf8.substr(i, n == 0 ? 1 : n);
        int byte = -1;
        // With n at 0 the search does not run, so byte stays -1 and the input is refused.
        // Otherwise entry b stands for byte 0x80 + b.
        for (int b = 0; n > 0 && b < 128 && byte < 0; ++b)
            if (kUpperHalf[b] == c) byte = 0x80 + b;
        if (byte < 0) {
            if (unplaced) *unplaced = std::string(c);
            return std::nullopt;
        }
        s += static_cast<char>(byte);
        i += n;
    }
    return s;
}

std::string escapedUtf8(std::string_view utf8, bool keepLineEnds) {
    std::string s;
    s.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = utf8CharLength(utf8, i);
        // The C1 controls (U+0080 to U+009F) act on some terminals as ESC
        // sequences do.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
        const bool control = n == 1 && ((c < 0x20 && !(keepLineEnds && c == '\n')) || c == 0x7F);
        // Escaping goes byte by byte, so U+009B, stored as C2 9B, becomes \xc2\x9b.
        if (n == 0 || c1 || control) {
            for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k)
                s += escapedControl(static_cast<unsigned char>(utf8[i + k]));
        } else {
            s.append(utf8.substr(i, n));
        }
        // A malformed byte has length 0 but still moves the loop on by one; without that it would
        // never end.
        i += std::max<std::size_t>(n, 1);
    }
    return s;
}
