// The figures (--figures DIR) and the HTML report (--report FILE) of a run,
// written from its record when it ends: in batch mode when the analyses
// are done, in a session when it ends with Q.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "output/run_record.h"

namespace trev {

// The folder of --figures checked before the run: an existing folder that
// may be written to, or one that can be made.  False with the message.
bool checkFiguresOption(const ExportRequest& e, std::string& error);

struct ReportTargets {
    std::vector<std::string> inputs;  // never written: the data file, the log
    float multiplier = 1.0f;          // the report multiplier the log's lines were written with
    bool keepEarlier = false;         // an earlier report kept as NAME~ (a session), else replaced
};

// The figures, then the report ("-": standard output), each file written
// to a temporary beside it and renamed into place when whole.  Each
// failure's message goes to `tell`; false after any.
bool writeFiguresAndReport(const ExportRequest& e, const output::RunRecord& run, const ReportTargets& targets,
                           const std::function<void(const std::string&)>& tell);

// The same at the end of a session (Q): messages in the dialog window
// while the screen is up; a report to standard output written after the
// transcript, the terminal's screen closed first.
void writeSessionFiguresAndReport(const ExportRequest& e, const output::RunRecord& run, const std::string& dataFile,
                                  const std::string& logFile, float multiplier, bool terminal);

}  // namespace trev
