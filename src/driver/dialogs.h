// The interactive dialogs: each gathers keystrokes, calls its decision and
// shows the result or the failure in the windows, and appends to the output
// log what the session records.  Return values are the menu's success flags
// (above 0 for success).
#pragma once

#include <fstream>
#include <string>

#include "distance/bootstrap.h"
#include "driver/command_line.h"
#include "output/run_record.h"
#include "state/MFourCluster.h"

namespace trev {

// The data file read with its messages in the dialog, status and standard
// output windows.
ReadOutcome readDataFileOnScreen(MFourCluster& s, const std::string& fileName);

// The method menu and the gamma parameter; the choice recorded in the log.
Int selectDistanceMethod(MFourCluster& s, bool previousMayBeReused, const std::string& logFileName);

// The distances for the method in force, with the progress line of each
// current pair in the status window; 1 on success, 0 on failure (shown).
Int computeDistancesOnScreen(MFourCluster& s);

// The four-cluster specification (n lines, P for the previous line) and the
// many-group specification (lines until D, at most maxLines when above 0).
Int specifyClusters(MFourCluster& s, Int n);
Int specifyManyGroups(MFourCluster& s, Int maxLines);
// The group listing and the lines of the previous specification (n < 0: as
// many as are in force).
Int showPreviousClusters(MFourCluster& s, Int n);

// The frame of a test report on the screen and in the log: the heading, the
// output log opened for appending (false, with the message shown, when it
// cannot be), the data title and the cluster listing; at the end the closing
// line, the log closed (a failed write shown; 0 returned) and a wait.
bool openReport(const MFourCluster& s, std::ofstream& log, const std::string& logFileName, const char* heading, int k);
Int closeReport(std::ofstream& log);

// The tests and their reports, the dialog window and the output log, as the
// F, I, R and W commands run them.  multiplier: the report multiplier of
// the command line.
void runFourCluster(MFourCluster& s, const std::string& logFileName, float multiplier);
void runInteriorBranch(MFourCluster& s, const std::string& logFileName);
void runRelativeRate(MFourCluster& s, const std::string& logFileName);
void runBetweenClusters(MFourCluster& s, const std::string& logFileName);

// The bootstrap a session's command line asked for (--bootstrap N --seed
// S; replicates 0: none), run after each F, I and R that gave its numbers,
// with the replicates kept between the analyses (drawn again only when the
// method or gamma changed).
struct SessionBootstrap {
    int replicates = 0;
    std::uint64_t seed = 1;
    BootstrapCache cache;
};
SessionBootstrap& sessionBootstrap();

// The S command: asks for a file name and writes the computation there.
// The data file and the output log are never overwritten.
bool saveComputation(const MFourCluster& s, const std::string& dataFileName, const std::string& logFileName);

// What the session did: its data and each analysis that gave its numbers,
// recorded by the dialogs above, for the outputs written when it ends.
output::RunRecord& sessionRecord();

// The outputs the command line named for the session (--trees, ...),
// written from sessionRecord() when it ends with Q; never the data file or
// the log.  Failures are shown in the dialog window (on standard error once
// the terminal's screen is gone for an output to standard output).
struct SessionFiles {
    std::string dataFile, logFile;
};
void writeSessionOutputs(const ExportRequest& e, const SessionFiles& f, bool terminal);

}  // namespace trev
