// Code page 437: the single-byte character set of the screen, the log and
// the data files, and its conversion to UTF-8 for transcripts, results and
// programs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The plus-minus sign that the reports write.
inline constexpr char kPlusMinusSign = '\xF1';

// UTF-8 text of one code page 437 byte (control bytes other than the glyphs
// the program uses are passed through).
std::string_view cp437ToUtf8(unsigned char c);
std::string toUtf8(std::string_view cp437);
// A control byte as text that shows it without acting on it: \x1b for ESC.
std::string escapedControl(unsigned char c);
// UTF-8 text for a transcript: control bytes other than the line end
// escaped, so that names read from a file cannot drive the reader's terminal.
std::string toTranscript(std::string_view cp437);

// The length of the UTF-8 character that starts text[at]; 0 when none starts
// there (a stray continuation byte, a cut, overlong or surrogate sequence).
std::size_t utf8CharLength(std::string_view text, std::size_t at);
// Code page 437 text of UTF-8 text: ASCII as it is, every other character as
// the byte of the upper half that shows it.  Nothing when a character has no
// place there, or the text is not UTF-8; then *unplaced (when given) holds
// that character, or the byte that is not UTF-8.
std::optional<std::string> utf8ToCp437(std::string_view utf8, std::string* unplaced = nullptr);
// UTF-8 text that a terminal shows without acting on it: control bytes
// (with keepLineEnds, the line end aside), the C1 controls and bytes that
// are no UTF-8 escaped as escapedControl writes them; for messages that
// quote names on standard output or standard error.
std::string escapedUtf8(std::string_view utf8, bool keepLineEnds = false);
