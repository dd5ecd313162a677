// Code page 437 as UTF-8.
#include "state/code_page.h"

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
    static char ascii[128][2];
    if (c >= 0x80) return kUpperHalf[c - 0x80];
    if (c == 0x1F) return "▼";
    ascii[c][0] = static_cast<char>(c);
    return std::string_view(ascii[c], 1);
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
