// The batch mode's outputs: the log, the results and the saved computations,
// checked before anything is written, then written whole and put in place
// at the end of the run.
#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/batch_run.h"
#include "input/file_safety.h"

namespace trev::batch {

namespace {

struct Output {
    std::string name;  // "-": standard output
    std::string option;
    bool isStdout() const { return name == "-"; }
    // Written through standard output or standard error, never replaced.
    bool isStream() const { return isStdout() || files::standardStreamOf(name) >= 0; }
    std::string named() const { return option + " " + name + (isStdout() ? " (standard output)" : ""); }
};

bool sameTarget(const Output& a, const Output& b) {
    if (a.isStdout() && b.isStdout()) return true;
    if (a.isStdout()) return files::isDescriptorOf(1, b.name);
    if (b.isStdout()) return files::isDescriptorOf(1, a.name);
    return files::sameFile(a.name, b.name);
}

}  // namespace

bool checkOutputs(const BatchRequest& r, std::string& error) {
    std::vector<Output> outputs{{r.logFile, "--log"}};
    if (r.hasResults) outputs.push_back({r.resultsFile, "--results"});
    for (const BatchStep& s : r.steps)
        if (s.kind == BatchStep::Save) outputs.push_back({s.file, "--save"});
    const Output data{r.dataFile, "--data"};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        // Standard output too: "--results - >> data.txt" would write into it.
        if (sameTarget(o, data)) {
            error = o.named() + " is the data file; choose another name";
            return false;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (sameTarget(o, outputs[j])) {
                error = o.named() + " is also the file of " + outputs[j].option + "; choose another name";
                return false;
            }
        if (o.isStream()) continue;
        switch (files::kindOf(o.name)) {
            case files::Kind::Directory: error = o.named() + " is a directory"; return false;
            case files::Kind::FifoOrSocket: error = o.named() + " is a FIFO or a socket; name a file"; return false;
            case files::Kind::Regular:
                if (!r.force) {
                    error = o.named() + " exists; give --force to replace it";
                    return false;
                }
                break;
            default: break;
        }
    }
    return true;
}

bool openOutput(files::StagedOutput& out, const std::string& option, const std::string& name, bool force,
                std::string& error) {
    const files::StagedOutput::Opened opened = name == "-" ? out.openStream(1) : out.open(name);
    switch (opened) {
        case files::StagedOutput::Opened::Ok:
            // Checked again under the lock: a run that ended meanwhile may
            // have left the file.
            if (!force && name != "-" && files::standardStreamOf(name) < 0 &&
                files::kindOf(name) == files::Kind::Regular) {
                out.abandon();
                error = option + " " + name + " exists; give --force to replace it";
                return false;
            }
            return true;
        case files::StagedOutput::Opened::Locked: error = lockedMessage(option, name, out.lockPath()); break;
        case files::StagedOutput::Opened::SpecialFile:
            error = option + " " + name + " is a FIFO or a socket; name a file";
            break;
        case files::StagedOutput::Opened::CannotCreate:
            error = option + " " + name + " could not be created: " + std::strerror(out.error());
            break;
    }
    return false;
}

std::string lockedMessage(const std::string& option, const std::string& name, const std::string& lockPath) {
    return option + " " + name + ": another run is writing this file (it holds the lock " + lockPath +
           "); try again when that run has ended";
}

}  // namespace trev::batch
