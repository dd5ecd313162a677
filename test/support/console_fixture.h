// The console model and the keyboard in unit tests: a fresh 80 x 25 screen,
// keystrokes from a string, a keyboard that throws when its keys run out
// (where the program would end), the dialog window captured as text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/keyboard.h"
#include "state/MFourCluster.h"

namespace e2e {

// Thrown by the keyboard at the end of its scripted keystrokes.
struct KeyboardRanOut : std::runtime_error {
    KeyboardRanOut() : std::runtime_error("the keyboard input ran out") {}
};

// The keyboard reads these keystrokes next.
inline void type(std::string keys) { con::keyboard().setSource(con::Keyboard::fromString(std::move(keys))); }
// From now on the end of the keystrokes throws KeyboardRanOut.
inline void keyboardRunsOut() {
    con::keyboard().setEndOfInput([] { throw KeyboardRanOut(); });
}

// A stream that drops everything, and reader sinks made of it.
inline std::ostream& nullStream() {
    static std::ostream null(nullptr);
    return null;
}
inline ReaderSinks nullSinks() { return ReaderSinks{nullStream(), nullStream(), nullStream()}; }

// Everything written to the dialog window while it lives.
class DialogCapture {
public:
    DialogCapture() : saved_(con::console().hooks.onWrite) {
        con::console().hooks.onWrite = [this](con::Win w, std::string_view bytes, bool) {
            if (w == con::Dialog) text_ += bytes;
        };
    }
    ~DialogCapture() { con::console().hooks.onWrite = saved_; }
    DialogCapture(const DialogCapture&) = delete;
    DialogCapture& operator=(const DialogCapture&) = delete;
    const std::string& text() {
        con::dialog().flush();
        return text_;
    }

private:
    std::function<void(con::Win, std::string_view, bool)> saved_;
    std::string text_;
};

// A fresh screen with its windows laid out, no front end, the dialog window
// collected in dialog, a keyboard that throws KeyboardRanOut at its end.
class ConsoleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dialog.clear();
        con::console().reset();
        con::console().setup();
        con::console().hooks = {};
        con::console().hooks.onWrite = [this](con::Win w, std::string_view bytes, bool) {
            if (w == con::Dialog) dialog.append(bytes);
        };
        e2e::type("");
        keyboardRunsOut();
        con::keyboard().setReadObserver(nullptr);
    }
    void TearDown() override {
        con::console().hooks = {};
        con::console().reset();
        con::keyboard().setSource({});
        con::keyboard().setEndOfInput({});
        con::keyboard().setReadObserver(nullptr);
    }
    static void type(std::string keys) { e2e::type(std::move(keys)); }
    static std::string row(int r) { return con::console().rowText(r); }

    std::string dialog;  // everything written to the dialog window, in order
};

}  // namespace e2e
