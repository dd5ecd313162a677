// Code page 437 as UTF-8.
#include "state/code_page.h"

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
    return std::string_view(kAscii[c].data(), 1);
}

std::string toUtf8(std::string_view cp437) {
    std::string s;
    s.reserve(cp437.size());
    for (unsigned char c : cp437) s += cp437ToUtf8(c);
    return s;
}

std::string escapedControl(unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string{'\\', 'x', kHex[c >> 4], kHex[c & 0x0F]};
}

std::string toTranscript(std::string_view cp437) {
    std::string s;
    s.reserve(cp437.size());
    for (unsigned char c : cp437) {
        if ((c < 0x20 && c != '\n' && c != 0x1F) || c == 0x7F)
            s += escapedControl(c);
        else
            s += cp437ToUtf8(c);
    }
    return s;
}
