// The figures and the HTML report put in place at the end of a run.
#include "driver/report_outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/frontends.h"

#include "input/file_safety.h"
#include "output/figures.h"
#include "output/html_report.h"

namespace trev {

// An empty folder name means that no figures were asked for, which passes and leaves error
// untouched.
bool checkFiguresOption(const ExportRequest& e, std::string& error) {
    return e.figuresDir.empty() || output::checkFiguresFolder(e.figuresDir, error);
}

namespace {

// Stages the text and commits it only as the last step; each false return has first sent its
// reason to tell.
bool writeReport(const std::string& name, const std::string& text, const ReportTargets& t,
                 const std::function<void(const std::string&)>& tell) {
    const std::string what = "--report " + name;
    // Compared before anything is opened, since the commit would put the report in the place of
    // the data file or the log. "-" names no file and skips this.
    if (name != "-")
        for (const std::string& in : t.inputs)
            if (files::sameFile(name, in)) {
                tell(what + " is an input of the run (" + in + "); the report is not written");
                return false;
            }
    files::StagedOutput out;
    switch (name == "-" ? out.openStream(1) : out.open(name)) {
        case files::StagedOutput::Opened::Ok: break;
        case files::StagedOutput::Opened::Locked:
            tell(what + ": another run is writing this file (it holds the lock " + out.lockPath() +
                 "); the report is not written");
            return false;
        case files::StagedOutput::Opened::SpecialFile:
            tell(what + " is a FIFO or a socket; name a file");
            return false;
        case files::StagedOutput::Opened::CannotCreate:
            // With no error number recorded, EIO stands in, as strerror(0) would describe a
            // success.
            tell(what + " could not be created: " + std::strerror(out.error() ? out.error() : EIO));
            return false;
    }
    // The commit runs only after a complete write, so a partial text never replaces an earlier
    // report.
    if (!out.write(text) || !out.commit(t.keepEarlier ? files::Earlier::Keep : files::Earlier::Replace)) {
        tell(what + " could not be written completely (" + std::strerror(out.error() ? out.error() : EIO) +
             "); the file is left as it was before the run");
        return false;
    }
    if (!out.keptAs().empty()) tell("The earlier " + out.earlier() + " is kept as " + out.keptAs());
    return true;
}

}  // namespace

bool writeFiguresAndReport(const ExportRequest& e, const output::RunRecord& run, const ReportTargets& targets,
                           const std::function<void(const std::string&)>& tell) {
    bool ok = true;
    if (!e.figuresDir.empty()) {
        std::string error;
        // A failure here is remembered but does not stop the report below.
        if (!output::writeFigures(run, e.figuresDir, targets.inputs, error)) {
            tell(error);
            ok = false;
        }
    }
    // writeReport stands left of the && so that it runs even when the figures failed; with ok
    // first, the report would be skipped.
    if (!e.reportFile.empty()) ok = writeReport(e.reportFile, output::htmlReport(run, targets.multiplier), targets, tell) && ok;
    return ok;
}

void writeSessionFiguresAndReport(const ExportRequest& e, const output::RunRecord& run, const std::string& dataFile,
                                  const std::string& logFile, float multiplier, bool terminal) {
    const ReportTargets targets{{dataFile, logFile}, multiplier, true};
    // After an output to standard output the screen is gone (or its
    // transcript ended): messages go to standard error.
    bool screen = e.treesFile != "-" && e.matrixFile != "-";
    // screen is captured by reference: setting it to false further down sends later messages to
    // standard error.
    auto tell = [&screen](const std::string& line) {
        if (screen)
            con::dialog() << line << '\n';
        else
            std::fprintf(stderr, "%s: %s\n", programName(), line.c_str());
    };
    // The work is split in two passes. Figures and a report to a named file go first, while
    // messages can still reach the dialog window; a report to "-" is taken out of this copy and
    // left for the second pass.
    ExportRequest files = e;
    if (e.reportFile == "-") files.reportFile.clear();
    writeFiguresAndReport(files, run, targets, tell);
    if (e.reportFile != "-") return;
    if (terminal) {
        con::shutdownFrontend();
        // The dialog window is gone from here on, so a failure of the second pass must not be
        // written to it.
        screen = false;
    } else {
        // Output still buffered for the transcript has to go out first, or the report could land
        // in the middle of it.
        con::flushPlainFrontend();
    }
    // A fresh request holds only the report, so the figures are not written a second time.
    ExportRequest report;
    report.reportFile = "-";
    writeFiguresAndReport(report, run, targets, tell);
}

}  // namespace trev
