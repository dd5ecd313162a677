// Code page 437: the single-byte character set of the screen, the log and
// the data files, and its conversion to UTF-8 for transcripts, results and
// programs.
#pragma once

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
