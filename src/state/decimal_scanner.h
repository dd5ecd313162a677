// The one grammar of a decimal number, for every reader of numbers (data
// files, the keyboard, the command line): an optional sign, digits with an
// optional fraction (at least one digit in all), then an optional exponent
// ('e' or 'E', an optional sign, digits).  No hexadecimal, no "inf" or
// "nan", no locale.
//
// The scanner is fed one character at a time, so that a reader of a stream
// consumes exactly the characters the number takes.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

class DecimalScanner {
public:
    // Offers the next character (negative at the end of the input): true
    // when it continues the number, and the caller then consumes it.
    bool take(int c) {
        const bool digit = c >= '0' && c <= '9';
        switch (state_) {
            case Start:
                if (c == '+' || c == '-') return accept(c, Sign);
                [[fallthrough]];
            case Sign:
                if (digit) return accept(c, Whole, true);
                if (c == '.') return accept(c, Fraction);
                return false;
            case Whole:
                if (digit) return accept(c, Whole, true);
                if (c == '.') return accept(c, Fraction);
                [[fallthrough]];
            case Fraction:
                if (digit) return accept(c, Fraction, true);
                if ((c == 'e' || c == 'E') && digits_) {
                    mantissa_ = text_.size();
                    return accept(c, ExponentMark);
                }
                return false;
            case ExponentMark:
                if (c == '+' || c == '-') return accept(c, ExponentSign);
                [[fallthrough]];
            case ExponentSign:
            case Exponent:
                if (digit) return accept(c, Exponent);
                return false;
        }
        return false;
    }

    // A whole number was taken: digits, and no exponent left without digits.
    bool complete() const { return digits_ && state_ != ExponentMark && state_ != ExponentSign; }
    // Digits were taken (the mantissa is a number, whatever follows).
    bool hasDigits() const { return digits_; }
    // The characters taken.
    const std::string& text() const { return text_; }
    // The value of the number taken, or of its mantissa when an exponent was
    // left without digits; 0 without digits.  Beyond the range of a double
    // it is infinite.
    double value() const {
        if (!digits_) return 0;
        const std::string number = complete() ? text_ : text_.substr(0, mantissa_);
        return std::strtod(number.c_str(), nullptr);
    }

    // The number a whole text holds: false unless all of it is one number.
    static bool parseWhole(std::string_view text, double& value) {
        DecimalScanner d;
        for (char c : text)
            if (!d.take(static_cast<unsigned char>(c))) return false;
        if (!d.complete()) return false;
        value = d.value();
        return true;
    }

private:
    enum State { Start, Sign, Whole, Fraction, ExponentMark, ExponentSign, Exponent };
    bool accept(int c, State next, bool digit = false) {
        text_ += static_cast<char>(c);
        state_ = next;
        digits_ = digits_ || digit;
        return true;
    }

    State state_ = Start;
    bool digits_ = false;
    std::string text_;
    std::size_t mantissa_ = 0;
};
