// What a decision returns: its value, or the failure with the message the
// program shows for it.  The decisions take their choices as arguments and
// never read the keyboard or write the screen; the dialogs, the batch mode
// and the library show or pass on the failure as each needs.
#pragma once

#include <optional>
#include <string>
#include <utility>

// A failure: the message shown for it (whole lines, each ended by a newline;
// empty when the program shows none) and, when the decision took a list,
// the index of the item that failed.
struct Failure {
    std::string message;
    int item = -1;
};

// The value of a decision that has nothing to return but its success.
struct Done {};

template <class T, class F = Failure>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}        // NOLINT(google-explicit-constructor)
    Outcome(F failure) : failure_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

    explicit operator bool() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    T& value() { return *value_; }
    const T* operator->() const { return &*value_; }
    const F& failure() const { return failure_; }

private:
    std::optional<T> value_;
    F failure_{};
};

// The first line of a failure's message without its end and surrounding
// blanks: the reason a batch run or the library gives in one line.
inline std::string firstLine(const std::string& message) {
    std::size_t from = 0;
    while (from < message.size()) {
        std::size_t end = message.find('\n', from);
        if (end == std::string::npos) end = message.size();
        const std::string line = message.substr(from, end - from);
        const auto b = line.find_first_not_of(" \t\r");
        if (b != std::string::npos) return line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
        from = end + 1;
    }
    return "";
}
