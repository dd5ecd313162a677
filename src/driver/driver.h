// The program driver: command line, start-up dialog, main menu and the
// analysis sequence of the F, I, R and W commands.
#pragma once

#include <string>

#include "distance/method_choice.h"
#include "driver/command_line.h"
#include "state/MFourCluster.h"

namespace trev {

// Scale factor of the four-cluster report's second printout (never below 1).
inline float reportMultiplier = 1.0f;
// How S writes the computation (--save-precision on the command line).
inline MFourCluster::SavePrecision savePrecision = MFourCluster::SavePrecision::Decimals;
// --p-values: each test's p-values, intervals and warnings after its lines,
// and Holm's adjusted p-values in the log at Q.
inline bool showPValues = false;

// Menu command codes.
enum Command : Int {
    None = 0,
    Distance = 2,
    FourCluster = 3,
    Interior = 4,
    Save = 5,
    BetweenClusters = 6,
    RelativeRate = 7,
    DivergenceTime = 8,
    Quit = 9
};
Int commandCode(char key);
Int mainMenu(bool isDistanceData);

// The one line the output log holds after start-up.
std::string logHeaderLine(const std::string& dataFileName);

// Step 3 of an analysis command: for sequence data, the distances and their
// covariances computed for the method in force unless they already are,
// with the progress line in the status window.  False when the computation
// failed (shown; nothing may then use the sums).
bool distancesOnScreen(MFourCluster& s, ComputedMethod& computed);

// At Q, the matrices that the command line asked of the session
// (--matrix, --group-matrix), for the method in force; each refusal said.
// "-" is written to standard output after the screen (terminal: the
// terminal's screen is closed first).
void writeSessionMatrices(MFourCluster& s, ComputedMethod& computed, const ExportRequest& e,
                          const std::string& dataFileName, const std::string& logFileName, bool terminal);

int runProgram(int argc, char** argv);
// The session on the front end already installed: start-up dialog, then the
// main menu until Q or the end of the keystrokes; ends through exitProgram.
[[noreturn]] void runSession();
// The same session run inside the calling process (the session fuzz target):
// every way out of it returns here with its exit status instead of ending
// the process.
int runSessionInProcess();
[[noreturn]] void exitProgram(int code);

}  // namespace trev
