// Keyboard input: the formatted reads of the program (a word, a character,
// a number; each skips blanks and newlines first) over a byte source.  A
// command key consumes one character and leaves the rest of the typed line.
// End of input at any read calls the end-of-input handler, which ends the
// program; a read never returns without data and never waits in a loop.
#pragma once

#include <functional>
#include <string>

namespace con {

struct InputSource {
    std::function<int()> next;      // consume one byte; -1 at end of input
    std::function<int()> peek;      // the next byte without consuming it; -1 at end
    std::function<bool()> waitKey;  // block until a key is pending (nothing consumed); false at end of input
};

class Keyboard {
public:
    void setSource(InputSource s) { src_ = std::move(s); }
    void setEndOfInput(std::function<void()> f) { endOfInput_ = std::move(f); }
    // Told of the text every read has taken (a transcript shows it).
    void setReadObserver(std::function<void(const std::string&)> f) { observer_ = std::move(f); }
    // A source reading the given text (tests and scripted use).
    static InputSource fromString(std::string text);
    // A source over buffer from pos, which fill() refills when it is used up
    // (false at end of input); both must outlive the source.  Its waitKey is
    // the caller's to set.
    static InputSource fromBuffer(const std::string& buffer, std::size_t& pos, const std::function<bool()>& fill);

    // One blank-free word; tooLong is set when it had more than maxLen
    // characters (the whole word is consumed, the result holds its start).
    std::string readWord(std::size_t maxLen, bool* tooLong = nullptr);
    // One character after blanks and newlines.
    char readChar();
    // A decimal integer with an optional sign.  False (nothing but the
    // sign consumed) when no digit follows; out-of-range values saturate.
    bool readInt(long long& value);
    // A decimal floating-point number, as a text-to-double conversion reads it.
    bool readDouble(double& value);
    // Drop the rest of the current line, its line end included.
    void discardLine();
    // Wait until a key is pending without consuming it.
    void waitKey();

private:
    int next();
    int peek();
    void skipBlanks();
    [[noreturn]] void endOfInput();

    void taken(const std::string& text) {
        if (observer_) observer_(text);
    }

    InputSource src_;
    std::function<void()> endOfInput_;
    std::function<void(const std::string&)> observer_;
};

Keyboard& keyboard();

}  // namespace con
