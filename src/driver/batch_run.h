// The pieces of the batch mode (batch.h), shared by its files and by no one
// else.  The batch calls the decisions directly and writes the log with the
// reports' formatters; it draws nothing and reads no keyboard.
//   batch_outputs.cpp    the output names checked and opened;
//   batch_analyses.cpp   each analysis run and its results;
//   batch_loci.cpp       the steps once more on each locus of --partitions,
//                        and the loci's concordance;
//   batch.cpp            one run: the data read and checked, the log and the
//                        results opened, the method chosen, the steps in order.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "distance/bootstrap.h"
#include "driver/command_line.h"
#include "driver/driver.h"
#include "driver/results_writer.h"
#include "input/file_safety.h"
#include "input/partitions.h"
#include "output/run_record.h"
#include "state/outcome.h"

namespace trev::batch {

// ---- output names (batch_outputs.cpp) ----------------------------------------
// An existing regular file is replaced only with --force; a directory, a
// FIFO or a socket is never an output, unless it is the program's own
// standard output or standard error, which is written through.  No output
// is the data file or another output, however spelled ("-" is standard
// output).
bool checkOutputs(const BatchRequest& r, std::string& error);

// The output of an option opened: a file written to a temporary beside it
// under its lock, a device or a standard stream ("-": standard output);
// false with the message on failure, a lock held by another run included.
bool openOutput(files::StagedOutput& out, const std::string& option, const std::string& name, bool force,
                std::string& error);
// The message for an output whose lock another run holds.
std::string lockedMessage(const std::string& option, const std::string& name, const std::string& lockPath);

// ---- one run -----------------------------------------------------------------
const char* stepName(BatchStep::Kind k);
const char* dataTypeName(int t);

inline std::optional<double> valueOrNull(bool shown, double v) {
    if (!shown) return std::nullopt;
    return v;
}

// One locus of --partitions (batch_loci.cpp): its data, made from the data
// file as read, and what the run computed on it.  While its steps run it is
// swapped with the run's own (BatchRun::swapLocus).
struct LocusRun {
    Locus locus;
    std::unique_ptr<MFourCluster> state;
    ComputedMethod computed;
    std::string distanceFailure;
    BootstrapCache bootstrapCache;
    // The loci its bootstrap resamples within: none, its sites are one
    // locus, as in a run on its own file.
    std::vector<std::vector<int>> bootstrapLoci;
    // Why the locus has no data to analyse (its data could not be made, a
    // complete deletion left no site, the method could not be put in
    // force); empty when it has.
    std::string failure;
    int sitesLeft = 0;  // after a complete deletion; 0 without one
    bool made = false;  // its data made (state or failure set)
};

class BatchRun {
public:
    explicit BatchRun(const BatchRequest& r) : r_(r) {}
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;
    int run();
    // What the run did, for the outputs put in place when it ends.
    const output::RunRecord& record() const { return record_; }

private:
    int usage(const std::string& message) const {
        std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
        return 2;
    }
    // One JSON line, written whole or not at all.
    void writeResult(const Json& o) {
        ++resultLines_;
        if (results_.isOpen()) results_.write(jsonLine(o));
    }
    // The run's last line of the results: Holm's adjusted p-values of its
    // tests, one family per locus, each test by the line of its analysis.
    Json multipleTestingJson() const;
    // Text appended to the output log; false when it could not be.
    bool appendLog(const std::string& text) { return log_.write(text); }
    // The steps of run().
    bool openResults(std::string& error);
    bool openTrees(std::string& error);
    bool lockSaves(std::string& error);
    int reportUnreadableData(const std::string& dialogText);
    int checkAgainstData();
    bool applyModels();
    bool writeLogHeader();
    bool chooseMethod();
    int finish();
    // batch_data.cpp: the data file read ("-": standard input) and its
    // identity (size, SHA-256) taken from the bytes read.
    bool readData(ReaderSinks sinks);
    // batch_outputs.cpp: the matrices made and put in place when the run
    // ends; false (said on standard error) when one could not be.
    bool writeMatrices();
    bool writeMatrix(files::StagedOutput& out, const char* option, const std::string& name, const std::string& text);

    Json common(const BatchStep& step) const;
    bool validateClusters(std::string& error) const;
    bool applyClusters(int set, std::string& error);
    void runStep(const BatchStep& step);
    bool distances(std::string& error);
    // batch_analyses.cpp
    void fourCluster(Json& o, std::string& error);
    void interiorBranch(const BatchStep& step, Json& o, std::string& error);
    void relativeRate(Json& o, std::string& error);
    void between(Json& o, std::string& error);
    void save(const BatchStep& step, std::string& error);
    // The replicates of the method in force for the bootstrap the command
    // line asks for (through bootstrapCache_, over bootstrapLoci_); null,
    // with error set, when they could not be drawn.
    const BootstrapReplicates* bootstrap(std::string& error);
    // A test report appended to the output log in its frame (heading of k
    // clusters, the lines of write(log), the closing line); error set when
    // the log could not be written.
    template <class Write>
    bool appendReport(int k, Write&& write, std::string& error);

    // batch_loci.cpp: --partitions.  The partition file read before the
    // models are applied (0, or the exit status of a run that cannot go on);
    // the loci the concatenation's bootstrap resamples within; a locus's
    // data made and its models and method put in force; each locus's steps,
    // then the concordance tables.
    int readLoci();
    void makeLocus(LocusRun& l);
    void prepareLoci();
    void prepareLocus(LocusRun& l);
    void runLoci();
    void swapLocus(LocusRun& l, bool in);
    void locusStep(LocusRun& l, const BatchStep& step);
    LocusConcordance locusConcordance(const LocusRun& l, int tree);
    void writeConcordance(const BatchStep& step, int tree, std::vector<LocusConcordance> loci);
    std::vector<LocusRun> loci_;
    const LocusRun* currentLocus_ = nullptr;  // the locus whose steps run; null for the whole data
    int locusThreads_ = 0;  // the distances' threads for the locus in force (0: the command line's)

    const BatchRequest& r_;
    std::unique_ptr<MFourCluster> state_;
    ComputedMethod computed_;
    std::string distanceFailure_;  // the failed computation's message; it is not tried again
    BatchMethod method_;
    FileIdentity identity_;
    bool dataRead_ = false;
    bool progressShown_ = false;         // the last progress line of the computation,
    int progressR_ = 0, progressQ_ = 0;  // for a failure that has no message
    // Put in place when the run ends (finish); left as they were when it
    // ends without.
    files::StagedOutput log_, results_;
    files::StagedOutput trees_;  // --trees: written from the record when the run ends
    files::StagedOutput matrix_, groupMatrix_, groupMatrixSe_;
    std::vector<std::unique_ptr<files::OutputLock>> saveLocks_;
    // --bootstrap: the replicates, shared by the analyses of the run, and the
    // loci the concatenation resamples within (each the data file's 0-based
    // sites; empty without --partitions).
    BootstrapCache bootstrapCache_;
    std::vector<std::vector<int>> bootstrapLoci_;
    bool failed_ = false;
    output::RunRecord record_;
    // The lines of the results written so far, and the 1-based line of
    // each recorded analysis (by its index in record_.analyses).
    int resultLines_ = 0;
    std::vector<int> analysisLines_;
};

}  // namespace trev::batch
