// The two front ends behind the console model.
#pragma once

namespace con {

// Plain: window and standard-output writes go to standard output in program
// order as UTF-8, keyboard reads come from standard input.
void installPlainFrontend();

// Real terminal (ncurses): the 80 x 25 screen drawn in the terminal, typed
// text echoed with backspace editing.  False when the terminal cannot be set up.
bool installTerminalFrontend();

// Called on every way out of the program: pending output written, the
// terminal restored.
void shutdownFrontend();

}  // namespace con
