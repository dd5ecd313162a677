/*
 * Steps through a text held in memory with one moving offset, pos_, and loads such a text from a
 * file or from standard input. The character, line, word and number readers advance pos_, while
 * peek, nextToken and line leave it alone. A number reader passes the blanks first but moves over
 * the number only when it was read, so after NotANumber the offending text is still next for
 * nextToken. The loaders gather the bytes in a local string and hand it over only after a complete
 * read, so a failure leaves the caller's text as it was.
 */
#include "input/text_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "state/decimal_scanner.h"

namespace {
bool isBlank(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

int TextScanner::peek() const {
    if (pos_ >= t_.size()) return -1;
    if (t_[pos_] == '\r') return '\n';
    // Without the cast a byte 0xFF could come out as -1 and pass for the end of the text.
    return static_cast<unsigned char>(t_[pos_]);
}

int TextScanner::get() {
    if (pos_ >= t_.size()) return -1;
    if (t_[pos_] == '\r') {
        // The pair goes in one step: in "a\r\nb" the second call returns '\n' and leaves pos_ on
        // b.
        pos_ += pos_ + 1 < t_.size() && t_[pos_ + 1] == '\n' ? 2 : 1;
        return '\n';
    }
    return static_cast<unsigned char>(t_[pos_++]);
}

void TextScanner::skipLine() {
    for (;;) {
        int c = get();
        if (c < 0 || c == '\n') return;
    }
}

void TextScanner::skipBlanks() {
    while (pos_ < t_.size() && isBlank(static_cast<unsigned char>(t_[pos_]))) ++pos_;
}

std::string TextScanner::readWord() {
    skipBlanks();
    std::size_t start = pos_;
    while (pos_ < t_.size() && !isBlank(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    return std::string(t_.substr(start, pos_ - start));
}

std::string TextScanner::readLine(std::size_t maxKeep) {
    std::string s;
    for (;;) {
        int c = get();
        if (c < 0 || c == '\n') break;
        if (s.size() < maxKeep) s += static_cast<char>(c);
    }
    return s;
}

TextScanner::Num TextScanner::readInteger(long long& v) {
    skipBlanks();
    if (atEnd()) return Num::End;
    std::size_t p = pos_;
    bool negative = false;
    if (t_[p] == '+' || t_[p] == '-') {
        negative = t_[p] == '-';
        ++p;
    }
    if (p >= t_.size() || !isDigit(static_cast<unsigned char>(t_[p]))) return Num::NotANumber;
    long long value = 0;
    // Below cap, ten times the value plus a digit still fits in a long long. From cap on, further
    // digits are passed over without being added, so a very long number stays huge and cannot wrap
    // round to a small or negative one.
    const long long cap = std::numeric_limits<long long>::max() / 10 - 10;
    while (p < t_.size() && isDigit(static_cast<unsigned char>(t_[p]))) {
        if (value < cap) value = value * 10 + (t_[p] - '0');
        ++p;
    }
    // The number ends at the first character that is no digit: "12abc" gives 12 and Ok, with a as
    // the next character.
    pos_ = p;
    v = negative ? -value : value;
    return Num::Ok;
}

TextScanner::Num TextScanner::readReal(double& v) {
    skipBlanks();
    if (atEnd()) return Num::End;
    DecimalScanner number;
    std::size_t p = pos_;
    while (p < t_.size() && number.take(static_cast<unsigned char>(t_[p]))) ++p;
    if (!number.complete()) return Num::NotANumber;  // no digits, or an exponent without digits
    const double value = number.value();
    if (!std::isfinite(value)) return Num::NotANumber;
    pos_ = p;
    v = value;
    return Num::Ok;
}

std::string TextScanner::nextToken() const {
    std::size_t p = pos_;
    while (p < t_.size() && isBlank(static_cast<unsigned char>(t_[p]))) ++p;
    // At most 40 characters are copied, so a message stays short even when the text has no blanks.
    // At the end of the text the token is empty.
    std::size_t start = p;
    while (p < t_.size() && !isBlank(static_cast<unsigned char>(t_[p])) && p - start < 40) ++p;
    return std::string(t_.substr(start, p - start));
}

std::size_t TextScanner::line() const {
    std::size_t n = 1;
    // A carriage return counts only when no line feed follows, so the pair counts once, at its
    // line feed. The text is scanned from its start at each call.
    for (std::size_t i = 0; i < pos_ && i < t_.size(); ++i)
        if (t_[i] == '\n' || (t_[i] == '\r' && (i + 1 >= t_.size() || t_[i + 1] != '\n'))) ++n;
    return n;
}

LoadResult loadDataFile(const std::string& name, std::string& text) {
    // The kind is known before the file is opened, so that opening never
    // blocks (a FIFO) or touches a device; the open descriptor is checked
    // again in case the name changed in between.
    struct stat st {};
    if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return LoadResult::NotFound;
    if (!S_ISREG(st.st_mode)) return LoadResult::NotRegular;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxDataFileBytes) return LoadResult::TooLarge;
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LoadResult::NotFound;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return LoadResult::NotRegular;
    }
    std::string data;
    char buf[65536];
    LoadResult result = LoadResult::Loaded;
    try {
        // The size is only a hint for the allocation: the loop below reads to the end whatever the
        // file holds by then.
        data.reserve(static_cast<std::size_t>(st.st_size));
    } catch (const std::exception&) {
        close(fd);
        return LoadResult::OutOfMemory;
    }
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is no failure and is made again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = LoadResult::NotFound;
            break;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > kMaxDataFileBytes) {  // grown while read
            result = LoadResult::TooLarge;
            break;
        }
        try {
            data.append(buf, static_cast<std::size_t>(n));
        } catch (const std::exception&) {
            result = LoadResult::OutOfMemory;
            break;
        }
    }
    close(fd);
    if (result == LoadResult::Loaded) text = std::move(data);
    return result;
}

bool loadTextFile(const std::string& name, std::string& text) { return loadDataFile(name, text) == LoadResult::Loaded; }

LoadResult loadStandardInput(std::string& text) {
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LoadResult::NotFound;
        if (n == 0) break;
        // A pipe has no size to ask for beforehand, so the limit is checked against what has been
        // gathered before each block is added.
        if (data.size() + static_cast<std::size_t>(n) > kMaxDataFileBytes) return LoadResult::TooLarge;
        // Piped data of the size trev486 reads may not fit in memory.
        try {
            data.append(buf, static_cast<std::size_t>(n));
        } catch (const std::exception&) {
            return LoadResult::OutOfMemory;
        }
    }
    text = std::move(data);
    return LoadResult::Loaded;
}
