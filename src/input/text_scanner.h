// A reader's view of a data file held in memory.  The file is read as text:
// a line ends at a line feed, a carriage return and line feed, or a carriage
// return alone (each read as one '\n').  Only the true end of the text is the
// end of the file; every other byte value is an ordinary character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/types.h"

class TextScanner {
public:
    explicit TextScanner(std::string_view text) : t_(text) {}

    bool atEnd() const { return pos_ >= t_.size(); }
    int peek() const;
    int get();
    void skipLine();         // up to and including the next line feed
    void skipBlanks();       // blanks, tabs and line ends
    std::string readWord();  // after blanks, up to the next blank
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
    // The offset of the next character in the text, and a move to one.
    std::size_t position() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos < t_.size() ? pos : t_.size(); }
    std::string_view text() const { return t_; }

private:
    std::string_view t_;
    std::size_t pos_ = 0;
};

// The largest data file read.  trevanta: far beyond any file within its
// limits (1000 OTUs of 32000 sites), small enough to hold in memory at once.
// trev486: room for its limits (20000 OTUs of 10,000,000 sites, 2 x 10^11
// residues) with their names and line ends; such a file is mapped and read
// a part at a time, never held whole, and the memory the sequences need is
// checked before they are read.
#if TREV_INT_BITS == 16
inline constexpr std::uintmax_t kMaxDataFileBytes = std::uintmax_t{256} << 20;
#else
inline constexpr std::uintmax_t kMaxDataFileBytes = std::uintmax_t{256} << 30;
#endif

// Reads a whole data file.  Only a regular file is read (never a FIFO or a
// device, which could block or never end), and only up to kMaxDataFileBytes.
// OutOfMemory: the text does not fit in the memory the program can have.
enum class LoadResult { Loaded, NotFound, NotRegular, TooLarge, OutOfMemory };
LoadResult loadDataFile(const std::string& name, std::string& text);
// The same, true when the file was loaded.
bool loadTextFile(const std::string& name, std::string& text);
// Standard input read to its end, whatever it is (a pipe, a file), by the
// rules of loadDataFile: at most kMaxDataFileBytes (TooLarge beyond), and
// NotFound when it cannot be read (closed).  The caller decides first
// whether a terminal may be read.  For the name "-" of the batch mode and
// the importer; a session reads its keys from standard input.
LoadResult loadStandardInput(std::string& text);
