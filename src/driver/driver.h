// The program driver: command line, start-up dialog, main menu and the
// analysis sequence of the F, I, R and W commands.
#pragma once

#include <string>

#include "state/MFourCluster.h"

namespace trev {

// Scale factor of the four-cluster report's second printout (never below 1).
inline float reportMultiplier = 1.0f;

// The command line: the switch word and the multiplier behind it.
float parseReportMultiplier(int argc, const char* const* argv);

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

// When distances must be computed again for the method in force.
struct ComputedMethod {
    Int method = -1;     // last successful computation; -1 = none valid
    double gamma = 0.0;  // its gamma parameter, for the gamma methods
    bool current(const MFourCluster& s) const;
    void set(const MFourCluster& s);
    void invalidate() { method = -1; }
};

// The one line the output log holds after start-up.
std::string logHeaderLine(const std::string& dataFileName);

// Step 3 of an analysis command: for sequence data, the distances and their
// covariances computed for the method in force unless they already are.
// False when the computation failed (nothing may then use the sums).
bool ensureDistances(MFourCluster& s, ComputedMethod& computed);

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
