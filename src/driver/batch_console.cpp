// The batch mode's console: nothing is drawn, what the operations write is
// kept for their messages, and the keys they read come from a script.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "console/console.h"
#include "console/keyboard.h"
#include "driver/batch_run.h"

namespace trev::batch {

Capture& capture() {
    static Capture& c = *new Capture;  // alive through the exit handlers
    return c;
}

void routeConsoleAway() {
    con::Console& c = con::console();
    c.hooks.onWrite = [](con::Win w, std::string_view bytes, bool fromStdout) {
        Capture& cap = capture();
        if (w != con::Status || fromStdout) {
            cap.dialog.append(bytes);
            return;
        }
        for (char ch : bytes) {
            if (ch == '\n') {
                if (!cap.statusPartial.empty()) cap.statusLine = cap.statusPartial;
                cap.statusPartial.clear();
            } else {
                cap.statusPartial += ch;
            }
        }
    };
    c.hooks.onClear = nullptr;
    c.hooks.onClearScreen = nullptr;
}

// The operations' own lines written since `from`, without the prompts to
// press a key (nobody is there to press one), joined by "; ".
std::string messageSince(std::size_t from, bool firstOnly) {
    std::string text = capture().dialog.substr(std::min(from, capture().dialog.size()));
    for (const char* prompt : {"Hit any key to resume...", "Press any key to continue...",
                               "Error during test. Press any key to continue..", "Error during test."}) {
        for (std::size_t p; (p = text.find(prompt)) != std::string::npos;) text.erase(p, std::strlen(prompt));
    }
    std::istringstream in(text);
    std::string line, joined;
    while (std::getline(in, line)) {
        const auto b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        line = line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
        if (!joined.empty()) joined += "; ";
        joined += line;
        if (firstOnly) break;
    }
    return con::toUtf8(joined);
}

void answer(std::string keys) {
    con::InputSource src = con::Keyboard::fromString(std::move(keys));
    src.next = [next = std::move(src.next)] {
        const int c = next();
        if (c >= 0) capture().atLastRead = capture().dialog.size();  // a menu or prompt ends here
        return c;
    };
    src.waitKey = [] { return true; };
    con::keyboard().setSource(std::move(src));
}

}  // namespace trev::batch
