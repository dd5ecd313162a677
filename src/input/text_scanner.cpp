#include "input/text_scanner.h"

#include <charconv>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace {
bool isBlank(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

int TextScanner::peek() const {
    if (pos_ >= t_.size()) return -1;
    if (t_[pos_] == '\r' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '\n') return '\n';
    return static_cast<unsigned char>(t_[pos_]);
}

int TextScanner::get() {
    if (pos_ >= t_.size()) return -1;
    if (t_[pos_] == '\r' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '\n') {
        pos_ += 2;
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
    const long long cap = std::numeric_limits<long long>::max() / 10 - 10;
    while (p < t_.size() && isDigit(static_cast<unsigned char>(t_[p]))) {
        if (value < cap) value = value * 10 + (t_[p] - '0');
        ++p;
    }
    pos_ = p;
    v = negative ? -value : value;
    return Num::Ok;
}

TextScanner::Num TextScanner::readReal(double& v) {
    skipBlanks();
    if (atEnd()) return Num::End;
    std::size_t p = pos_;
    auto digitAt = [&](std::size_t i) { return i < t_.size() && isDigit(static_cast<unsigned char>(t_[i])); };
    if (t_[p] == '+' || t_[p] == '-') ++p;
    bool digits = false;
    while (digitAt(p)) ++p, digits = true;
    if (p < t_.size() && t_[p] == '.') {
        ++p;
        while (digitAt(p)) ++p, digits = true;
    }
    if (!digits) return Num::NotANumber;
    if (p < t_.size() && (t_[p] == 'e' || t_[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < t_.size() && (t_[q] == '+' || t_[q] == '-')) ++q;
        if (!digitAt(q)) return Num::NotANumber;
        while (digitAt(q)) ++q;
        p = q;
    }
    std::string text(t_.substr(pos_, p - pos_));
    double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return Num::NotANumber;
    pos_ = p;
    v = value;
    return Num::Ok;
}

std::string TextScanner::nextToken() const {
    std::size_t p = pos_;
    while (p < t_.size() && isBlank(static_cast<unsigned char>(t_[p]))) ++p;
    std::size_t start = p;
    while (p < t_.size() && !isBlank(static_cast<unsigned char>(t_[p])) && p - start < 40) ++p;
    return std::string(t_.substr(start, p - start));
}

std::size_t TextScanner::line() const {
    std::size_t n = 1;
    for (std::size_t i = 0; i < pos_ && i < t_.size(); ++i)
        if (t_[i] == '\n') ++n;
    return n;
}

bool loadTextFile(const std::string& name, std::string& text) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) return false;
    std::ifstream f(name, std::ios::binary);
    if (!f.is_open()) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) return false;
    text = std::move(ss).str();
    return true;
}
