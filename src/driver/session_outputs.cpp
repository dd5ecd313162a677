// The outputs of a session named on its command line, written when it ends
// with Q from what the session recorded.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/frontends.h"
#include "driver/dialogs.h"
#include "input/file_safety.h"
#include "output/trees_file.h"

namespace trev {

output::RunRecord& sessionRecord() {
    static output::RunRecord record;
    return record;
}

namespace {

// Where a message goes: the dialog window while the screen is up, else
// standard error.
void tell(bool screen, const std::string& line) {
    if (screen)
        con::dialog() << line << '\n';
    else
        std::fprintf(stderr, "%s: %s\n", programName(), line.c_str());
}

// One output written whole: a file through a temporary renamed over it (an
// earlier one kept as NAME~, as the log's is), "-" through standard output.
// Never the data file or the log.
void writeWhole(const char* option, const std::string& name, const std::string& text, const SessionFiles& f,
                bool screen) {
    const std::string what = std::string(option) + " " + name;
    if (name != "-" && (files::sameFile(name, f.dataFile) || files::sameFile(name, f.logFile))) {
        tell(screen, what + " is the " + (files::sameFile(name, f.dataFile) ? "data file" : "output log") +
                         ": it is not written");
        return;
    }
    if (name != "-" && files::kindOf(name) == files::Kind::Regular &&
        files::sameFile(files::backupName(name), f.dataFile)) {
        tell(screen, what + ": the earlier file cannot be kept as " + files::backupName(name) +
                         ": that is the data file; it is not written");
        return;
    }
    files::StagedOutput out;
    const files::StagedOutput::Opened opened = name == "-" ? out.openStream(1) : out.open(name);
    switch (opened) {
        case files::StagedOutput::Opened::Ok: break;
        case files::StagedOutput::Opened::Locked:
            tell(screen, what + " is being written by another run (" + out.lockPath() + "); it is not written");
            return;
        case files::StagedOutput::Opened::SpecialFile:
            tell(screen, what + " is a FIFO or a socket; it is not written");
            return;
        case files::StagedOutput::Opened::CannotCreate:
            tell(screen, what + " could not be created: " + std::strerror(out.error() ? out.error() : EIO));
            return;
    }
    out.write(text);
    if (!out.commit(files::Earlier::Keep)) {
        tell(screen, what + " could not be written completely: " + std::strerror(out.error() ? out.error() : EIO) +
                         "; the file is left as it was");
        return;
    }
    if (!out.keptAs().empty()) tell(screen, "The earlier " + out.earlier() + " is kept as " + out.keptAs());
}

}  // namespace

void writeSessionOutputs(const ExportRequest& e, const SessionFiles& f, bool terminal) {
    const output::RunRecord& run = sessionRecord();
    // Files first, their messages on the screen; standard output last, once
    // the transcript before it is out (and the terminal's screen is gone).
    struct Output {
        const char* option;
        const std::string& name;
        std::string (*text)(const output::RunRecord&);
    };
    const Output outputs[] = {{"--trees", e.treesFile, output::treesText}};
    for (const Output& o : outputs)
        if (!o.name.empty() && o.name != "-") writeWhole(o.option, o.name, o.text(run), f, true);
    bool screen = true;
    for (const Output& o : outputs) {
        if (o.name != "-") continue;
        if (terminal) {
            con::shutdownFrontend();
            screen = false;
        } else {
            con::flushPlainFrontend();
        }
        writeWhole(o.option, o.name, o.text(run), f, screen);
    }
}

}  // namespace trev
