/*
 * Turns a stream of bytes into words, characters and numbers, whatever front end supplies the
 * bytes. Each formatted read first skips blanks, which also marks the console's messages as read,
 * then peeks at a byte before consuming it, so the byte that ends a word or number stays for the
 * next read. What was taken is reported to the observer, even when a number turns out malformed.
 * End of input while skipping blanks or waiting for a key ends the program.
 */
#include "console/keyboard.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "console/console.h"
#include "state/decimal_scanner.h"

namespace con {

namespace {
bool isBlank(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

InputSource Keyboard::fromString(std::string text) {
    auto data = std::make_shared<std::string>(std::move(text));
    auto pos = std::make_shared<std::size_t>(0);
    InputSource s;
    // Position and text are shared by the three closures, so they stay in step even when the
    // source is copied.
    s.next = [data, pos]() -> int {
        if (*pos >= data->size()) return -1;
        // Through unsigned char, byte 0xFF reads as 255 and not as the end mark -1.
        return static_cast<unsigned char>((*data)[(*pos)++]);
    };
    s.peek = [data, pos]() -> int {
        if (*pos >= data->size()) return -1;
        return static_cast<unsigned char>((*data)[*pos]);
    };
    s.waitKey = [data, pos] { return *pos < data->size(); };
    return s;
}

InputSource Keyboard::fromBuffer(const std::string& buffer, std::size_t& pos, const std::function<bool()>& fill) {
    InputSource s;
    s.next = [&buffer, &pos, fill] {
        // fill() has to run before the index is used, as it may replace the buffer and reset pos.
        if (!fill()) return -1;
        return static_cast<int>(static_cast<unsigned char>(buffer[pos++]));
    };
    s.peek = [&buffer, &pos, fill] {
        if (!fill()) return -1;
        return static_cast<int>(static_cast<unsigned char>(buffer[pos]));
    };
    return s;
}

int Keyboard::next() { return src_.next ? src_.next() : -1; }
int Keyboard::peek() { return src_.peek ? src_.peek() : -1; }

void Keyboard::endOfInput() {
    if (endOfInput_) endOfInput_();
    std::_Exit(0);  // the handler ends the program; this is only a safeguard
}

void Keyboard::skipBlanks() {
    console().markRead();
    for (;;) {
        int c = peek();
        if (c < 0) endOfInput();
        if (!isBlank(c)) return;
        next();
    }
}

std::string Keyboard::readWord(std::size_t maxLen, bool* tooLong) {
    skipBlanks();
    std::string w;
    bool longer = false;
    for (;;) {
        int c = peek();
        if (c < 0 || isBlank(c)) break;
        next();
        // With maxLen 4, "abcdef" returns "abcd" and the observer is told "abcd...".
        if (w.size() < maxLen)
            w += static_cast<char>(c);
        else
            longer = true;
    }
    if (tooLong) *tooLong = longer;
    taken(longer ? w + "..." : w);
    return w;
}

char Keyboard::readChar() {
    skipBlanks();
    char c = static_cast<char>(next());
    taken(std::string(1, c));
    return c;
}

bool Keyboard::readInt(long long& value) {
    skipBlanks();
    bool negative = false;
    std::string text;
    int c = peek();
    if (c == '+' || c == '-') {
        negative = c == '-';
        text += static_cast<char>(c);
        next();
        c = peek();
    }
    // No blanks are skipped after the sign, so "- 5" fails with the sign consumed and value
    // unchanged.
    if (!isDigit(c)) {
        taken(text);
        return false;
    }
    long long v = 0;
    const long long limit = std::numeric_limits<long long>::max() / 10 - 10;
    while (isDigit(c = peek())) {
        next();
        text += static_cast<char>(c);
        // Below limit, v * 10 + 9 cannot overflow; from there on digits are consumed but not
        // added.
        if (v < limit) v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    taken(text);
    return true;
}

bool Keyboard::readDouble(double& value) {
    skipBlanks();
    DecimalScanner number;
    while (number.take(peek())) next();
    taken(number.text());
    if (!number.complete()) return false;  // "1e" is not a number
    value = number.value();
    return true;
}

void Keyboard::discardLine() {
    for (;;) {
        // End of input just returns here, without calling the handler.
        int c = next();
        if (c < 0 || c == '\n') return;
    }
}

void Keyboard::waitKey() {
    console().markRead();
    bool pending = src_.waitKey ? src_.waitKey() : peek() >= 0;
    if (!pending) endOfInput();
}

Keyboard& keyboard() {
    static Keyboard& instance = *new Keyboard;  // alive through the exit handlers
    return instance;
}

}  // namespace con
