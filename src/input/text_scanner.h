// A reader's view of a data file held in memory.  The file is read as text:
// a carriage return in front of a line feed belongs to the line end.  Only
// the true end of the text is the end of the file; every other byte value is
// an ordinary character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TextScanner {
public:
    explicit TextScanner(std::string_view text) : t_(text) {}

    bool atEnd() const { return pos_ >= t_.size(); }
    int peek() const;
    int get();
    void skipLine();        // up to and including the next line feed
    void skipBlanks();      // blanks, tabs and line ends
    std::string readWord(); // after blanks, up to the next blank
    // The title line: at most maxKeep characters kept, the rest of the line dropped.
    std::string readLine(std::size_t maxKeep);

    enum class Num { Ok, End, NotANumber };
    // Decimal integer with optional sign; values beyond the 64-bit range
    // saturate (so they are always out of any valid range).
    Num readInteger(long long& v);
    // Decimal real: optional sign, digits, optional fraction and exponent.
    // A value that is not finite is not a number.
    Num readReal(double& v);
    // The next blank-delimited text, for messages about what was found.
    std::string nextToken() const;
    std::size_t line() const;  // line number of the current position, from 1

private:
    std::string_view t_;
    std::size_t pos_ = 0;
};

// Reads a whole file; false when it cannot be opened.
bool loadTextFile(const std::string& name, std::string& text);
