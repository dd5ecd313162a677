// The two front ends behind the console model.
#pragma once

#include <string>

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

// What the plain front end holds of the transcript, written out.
void flushPlainFrontend();

// Whether the transcript (standard output) is the data file of that name.
// While standard output is a regular file, the plain front end holds the
// transcript back until this is asked, so that none of it is written before
// the answer is known.  When it is the data file, the transcript held and
// all that follows goes to standard error instead (or nowhere, when that is
// the data file too).  False for the terminal front end.
bool transcriptIsDataFile(const std::string& dataFileName);

}  // namespace con
