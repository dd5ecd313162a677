// The figures and the HTML report put in place at the end of a run.
#include "driver/report_outputs.h"

#include <cerrno>
#include <cstring>

#include "input/file_safety.h"
#include "output/figures.h"
#include "output/html_report.h"

namespace trev {

bool checkFiguresOption(const ExportRequest& e, std::string& error) {
    return e.figuresDir.empty() || output::checkFiguresFolder(e.figuresDir, error);
}

namespace {

bool writeReport(const std::string& name, const std::string& text, const ReportTargets& t,
                 const std::function<void(const std::string&)>& tell) {
    const std::string what = "--report " + name;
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
            tell(what + " could not be created: " + std::strerror(out.error() ? out.error() : EIO));
            return false;
    }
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
        if (!output::writeFigures(run, e.figuresDir, targets.inputs, error)) {
            tell(error);
            ok = false;
        }
    }
    if (!e.reportFile.empty()) ok = writeReport(e.reportFile, output::htmlReport(run, targets.multiplier), targets, tell) && ok;
    return ok;
}

}  // namespace trev
