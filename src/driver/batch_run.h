// The pieces of the batch mode (batch.h), shared by its files and by no one
// else:
//   batch_console.cpp    the console routed away and the scripted answers to
//                        the operations' questions;
//   batch_outputs.cpp    the output names checked and opened;
//   batch_analyses.cpp   each analysis run and its results;
//   batch.cpp            one run: the data read and checked, the log and the
//                        results opened, the method chosen, the steps in order.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "driver/command_line.h"
#include "driver/driver.h"
#include "driver/results_writer.h"

namespace trev::batch {

// ---- the console routed away (batch_console.cpp) -----------------------------
// Nothing is drawn: what the operations write to the dialog window and to
// standard output is kept, so that a failing operation's own message can be
// passed on; the status window keeps only its last complete line.
struct Capture {
    std::string dialog;
    std::size_t atLastRead = 0;  // size of dialog when the script was last read
    std::string statusLine, statusPartial;
};

Capture& capture();
void routeConsoleAway();

// The operations' own lines written since `from`, without the prompts to
// press a key (nobody is there to press one), joined by "; ".
std::string messageSince(std::size_t from, bool firstOnly);

// The operations of the interactive dialog run unchanged; the few answers
// they read (a menu key, the gamma parameter, cluster lines, a tree) come
// from this script.  A key wait finds a key pending at once.
void answer(std::string keys);

// ---- output names (batch_outputs.cpp) ----------------------------------------
// An existing regular file is replaced only with --force; a directory, a
// FIFO or a socket is never an output.  No output is the data file or
// another output, however spelled.
bool checkOutputs(const BatchRequest& r, std::string& error);

// An output opened for writing from its start; nullptr (error set) on failure.
std::FILE* openOutput(const std::string& name, std::string& error);

// ---- one run -----------------------------------------------------------------
const char* stepName(BatchStep::Kind k);
const char* dataTypeName(int t);

inline std::optional<double> valueOrNull(bool shown, double v) {
    if (!shown) return std::nullopt;
    return v;
}

class BatchRun {
public:
    explicit BatchRun(const BatchRequest& r) : r_(r) {}
    ~BatchRun() {
        if (results_ && results_ != stdout) std::fclose(results_);
    }
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;
    int run();

private:
    int usage(const std::string& message) const {
        std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
        return 2;
    }
    void writeResult(JsonObject& o) {
        if (!results_) return;
        const std::string line = o.str() + "\n";
        if (std::fwrite(line.data(), 1, line.size(), results_) != line.size() || std::fflush(results_) != 0)
            resultsLost_ = true;
    }
    // The steps of run().
    void prepareConsole();
    bool openResults(std::string& error);
    int reportUnreadableData(const std::string& dialogText);
    int checkAgainstData();
    bool writeLogHeader();
    bool chooseMethod();
    int finish();

    JsonObject common(const BatchStep& step) const;
    bool validateClusters(std::string& error) const;
    bool applyClusters(int set, int n);
    void runStep(const BatchStep& step);
    bool distances(std::string& error);
    // batch_analyses.cpp
    void fourCluster(JsonObject& o, std::string& error);
    void interiorBranch(const BatchStep& step, JsonObject& o, std::string& error);
    void relativeRate(JsonObject& o, std::string& error);
    void between(JsonObject& o, std::string& error);
    void save(const BatchStep& step, std::string& error);
    std::string clusterPairs(int clusters) const;
    bool reportWritten(bool written, std::string& error) const;

    const BatchRequest& r_;
    std::unique_ptr<MFourCluster> state_;
    ComputedMethod computed_;
    std::string distanceFailure_;  // the failed computation's message; it is not tried again
    BatchMethod method_;
    FileIdentity identity_;
    bool dataRead_ = false;
    std::FILE* results_ = nullptr;
    bool resultsLost_ = false;
    bool failed_ = false;
};

}  // namespace trev::batch
