// The batch mode's outputs: the log, the results and the saved computations,
// checked before anything is written and opened from their start.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/batch_run.h"
#include "input/file_safety.h"

namespace trev::batch {

namespace {

struct Output {
    std::string name;
    std::string option;
};

}  // namespace

bool checkOutputs(const BatchRequest& r, std::string& error) {
    std::vector<Output> outputs{{r.logFile, "--log"}};
    if (r.hasResults && r.resultsFile != "-") outputs.push_back({r.resultsFile, "--results"});
    for (const BatchStep& s : r.steps)
        if (s.kind == BatchStep::Save) outputs.push_back({s.file, "--save"});
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        const std::string named = o.option + " " + o.name;
        if (files::sameFile(o.name, r.dataFile)) {
            error = named + " is the data file; choose another name";
            return false;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (files::sameFile(o.name, outputs[j].name)) {
                error = named + " is also the file of " + outputs[j].option + "; choose another name";
                return false;
            }
        switch (files::kindOf(o.name)) {
            case files::Kind::Directory: error = named + " is a directory"; return false;
            case files::Kind::FifoOrSocket: error = named + " is a FIFO or a socket; name a file"; return false;
            case files::Kind::Regular:
                if (!r.force) {
                    error = named + " exists; give --force to replace it";
                    return false;
                }
                break;
            default: break;
        }
    }
    return true;
}

// An output opened for writing from its start; nullptr (error set) on failure.
std::FILE* openOutput(const std::string& name, std::string& error) {
    const int fd = files::openOutput(name, true);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!f) {
        error = name + " could not be created: " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
    }
    return f;
}

}  // namespace trev::batch
