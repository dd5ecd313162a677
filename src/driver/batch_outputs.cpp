// The batch mode's outputs: the log, the results and the saved computations,
// checked before anything is written, then written whole and put in place
// at the end of the run.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "distance/methods.h"
#include "driver/batch_run.h"
#include "input/file_safety.h"
#include "output/matrices.h"
#include "output/output_names.h"
#include "state/code_page.h"

namespace trev::batch {

namespace {

// One output name with the option it came from. The option text goes into messages only, so it may
// carry a remark such as "--group-matrix (standard errors)".
struct Output {
    std::string name;  // "-": standard output
    std::string option;
    bool isStdout() const { return name == "-"; }
    // Written through standard output or standard error, never replaced.
    bool isStream() const { return isStdout() || files::standardStreamOf(name) >= 0; }
    std::string named() const { return option + " " + name + (isStdout() ? " (standard output)" : ""); }
};

// "-" has no path to compare, so it is matched through descriptor 1. With "--log out.txt --results
// - > out.txt" the two outputs meet in one file and the clash is found although the names differ.
bool sameTarget(const Output& a, const Output& b) {
    if (a.isStdout() && b.isStdout()) return true;
    if (a.isStdout()) return files::isDescriptorOf(1, b.name);
    if (b.isStdout()) return files::isDescriptorOf(1, a.name);
    return files::sameFile(a.name, b.name);
}

// Whether descriptors 0 and 1 reach one regular file ("<> data.txt").
bool stdinIsStdout() {
    // Device and inode together identify a file. The regular-file test matters because a terminal
    // on both descriptors also has one device and inode, and that is no clash.
    struct stat in {}, out {};
    return fstat(0, &in) == 0 && fstat(1, &out) == 0 && S_ISREG(in.st_mode) && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

// Whether an output would write into the data: the data file, or for "-"
// the file standard input is redirected from.
bool isData(const Output& o, const std::string& dataFile) {
    // The option in this temporary Output is never read; it only lets sameTarget compare the data
    // file like an output.
    if (dataFile != "-") return sameTarget(o, Output{dataFile, "--data"});
    return o.isStdout() ? stdinIsStdout() : files::isDescriptorOf(0, o.name);
}

}  // namespace

// Gathers each output the run was asked for into one list, then tests every entry against the
// data, the partition file, the earlier entries and what already stands under its name. Nothing is
// opened here; openOutput repeats the --force test once it holds the output.
bool checkOutputs(const BatchRequest& r, std::string& error) {
    const ExportRequest& e = r.exports;
    if (e.groupMatrixFile == "-") {
        error = "--group-matrix writes two files (the means and their standard errors): name a file, not -";
        return false;
    }
    if (e.figuresDir == "-") {
        error = "--figures needs a folder, not -";
        return false;
    }
    // The order of the list counts: the loop knows the figures' folder by its being the last
    // entry, so a new output has to be added before it.
    std::vector<Output> outputs{{r.logFile, "--log"}};
    if (r.hasResults) outputs.push_back({r.resultsFile, "--results"});
    for (const BatchStep& s : r.steps)
        if (s.kind == BatchStep::Save) outputs.push_back({s.file, "--save"});
    if (!e.matrixFile.empty()) outputs.push_back({e.matrixFile, "--matrix"});
    if (!e.groupMatrixFile.empty()) {
        outputs.push_back({e.groupMatrixFile, "--group-matrix"});
        // The standard errors' file is an entry of its own and so passes every check. With
        // --group-matrix g.csv it is g-se.csv, which then clashes with a --matrix g-se.csv.
        outputs.push_back({output::standardErrorFileName(e.groupMatrixFile), "--group-matrix (standard errors)"});
    }
    if (!e.treesFile.empty()) outputs.push_back({e.treesFile, "--trees"});
    if (!e.reportFile.empty()) outputs.push_back({e.reportFile, "--report"});
    if (!e.figuresDir.empty()) outputs.push_back({e.figuresDir, "--figures"});
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        // Standard output too: "--results - >> data.txt" would write into it.
        if (isData(o, r.dataFile)) {
            error = o.named() + " is the data file; choose another name";
            return false;
        }
        // Nor the partition file, an input as well.
        if (!r.partitionsFile.empty() && sameTarget(o, Output{r.partitionsFile, "--partitions"})) {
            error = o.named() + " is the partition file of --partitions; choose another name";
            return false;
        }
        // Comparing with earlier entries only takes each pair once and keeps an entry from being
        // compared with itself.
        for (std::size_t j = 0; j < i; ++j)
            if (sameTarget(o, outputs[j])) {
                error = o.named() + " is also the file of " + outputs[j].option + "; choose another name";
                return false;
            }
        // A stream is written through, so neither the kind of its file nor --force matters. The
        // clash tests above still apply to it.
        if (o.isStream()) continue;
        // The last entry is the folder only when --figures was given; otherwise it is an ordinary
        // file and goes on to the switch below.
        if (&o == &outputs.back() && !e.figuresDir.empty()) {
            // The folder of the figures: made when missing, written into when there.
            const files::Kind kind = files::kindOf(o.name);
            if (kind != files::Kind::Directory && kind != files::Kind::Missing) {
                error = o.named() + " is not a folder";
                return false;
            }
            // A folder already there needs no --force, unlike an existing regular file.
            continue;
        }
        // Kinds without a case, a missing file among them, are accepted.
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
    // "-" stands for descriptor 1 and has no file to stage, so it is opened as a stream and skips
    // the exists test below.
    const files::StagedOutput::Opened opened = name == "-" ? out.openStream(1) : out.open(name);
    switch (opened) {
        case files::StagedOutput::Opened::Ok:
            // Checked again under the lock: a run that ended meanwhile may
            // have left the file.
            if (!force && name != "-" && files::standardStreamOf(name) < 0 &&
                files::kindOf(name) == files::Kind::Regular) {
                // The output is already open at this point, so it is given up before the refusal;
                // the caller gets false and has nothing to undo.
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
    // Reached by the failed openings only, each of which has set error above.
    return false;
}

std::string lockedMessage(const std::string& option, const std::string& name, const std::string& lockPath) {
    return option + " " + name + ": another run is writing this file (it holds the lock " + lockPath +
           "); try again when that run has ended";
}

// ---- the matrices -------------------------------------------------------------

bool BatchRun::writeMatrix(files::StagedOutput& out, const char* option, const std::string& name,
                           const std::string& text) {
    // A true result means that the text is written but still staged; the caller puts it in place
    // through commitAll.
    std::string error;
    if (!openOutput(out, option, name, r_.force, error)) {
        std::fprintf(stderr, "%s: %s\n", programName(), error.c_str());
        return false;
    }
    if (out.write(text)) return true;
    // Said before abandon(), so the reason printed does not depend on what abandon() leaves in
    // out.
    std::fprintf(stderr, "%s: %s %s could not be written completely (%s); the file is left as it was before the run\n",
                 programName(), option, name.c_str(), std::strerror(out.error()));
    out.abandon();
    return false;
}

namespace {

// The staged outputs put in place, all or (after any failure) none.
bool commitAll(std::initializer_list<files::StagedOutput*> outs, bool written) {
    // After a failed write this also reaches outputs that were never opened or were abandoned
    // already, so abandon() has to accept both.
    for (files::StagedOutput* o : outs)
        if (!written) o->abandon();
    if (!written) return false;
    bool ok = true;
    // commit() stands left of && so that one failure does not keep the next output from being
    // tried.
    for (files::StagedOutput* o : outs) ok = o->commit() && ok;
    if (!ok) std::fprintf(stderr, "%s: a matrix could not be put in place\n", programName());
    return ok;
}

}  // namespace

bool BatchRun::writeMatrices() {
    const ExportRequest& e = r_.exports;
    // Without data, or with neither matrix asked for, there is nothing to do, and that counts as
    // success.
    if (!dataRead_ || (e.matrixFile.empty() && e.groupMatrixFile.empty())) return true;
    const output::MatrixFormat format = output::matrixFormatOf(e.matrixFormat).value_or(output::MatrixFormat::Phylip);
    // The data's names may hold anything: messages escape them.
    auto refused = [](const char* option, const std::string& name, const std::string& why) {
        std::fprintf(stderr, "%s: %s %s: %s; nothing written\n", programName(), option, name.c_str(),
                     escapedUtf8(why).c_str());
        return false;
    };
    bool ok = true;
    // A failure here only clears ok; the group matrix below is still made.
    if (!e.matrixFile.empty()) {
        const Outcome<output::DistanceMatrix> m = output::otuDistanceMatrix(*state_);
        if (!m) {
            ok = refused("--matrix", e.matrixFile, firstLine(m.failure().message));
        } else if (const Outcome<std::string> text = output::formatMatrix(m.value(), format); !text) {
            ok = refused("--matrix", e.matrixFile, text.failure().message);
        } else {
            // The write is evaluated as an argument, so it has ended before commitAll decides
            // between putting in place and abandoning.
            ok = commitAll({&matrix_}, writeMatrix(matrix_, "--matrix", e.matrixFile, text.value())) && ok;
        }
    }
    if (!e.groupMatrixFile.empty()) {
        const std::string seFile = output::standardErrorFileName(e.groupMatrixFile);
        std::string error;
        // A distance file brings its distances with it; for sequence data they must be computed
        // before the group means can be taken.
        if (state_->dataType != kDistanceData && !distances(error)) return refused("--group-matrix", e.groupMatrixFile, error);
        const output::GroupMatrices g = output::groupDistanceMatrices(*state_);
        // Both texts are made before either file is opened, so a matrix that cannot be formatted
        // leaves both files untouched.
        const Outcome<std::string> means = output::formatMatrix(g.mean, format);
        const Outcome<std::string> errors = output::formatMatrix(g.se, format);
        // Both files or neither.
        if (!means) return refused("--group-matrix", e.groupMatrixFile, means.failure().message);
        if (!errors) return refused("--group-matrix", seFile, errors.failure().message);
        // When the means cannot be written, && skips the standard errors and commitAll abandons
        // both outputs.
        const bool written = writeMatrix(groupMatrix_, "--group-matrix", e.groupMatrixFile, means.value()) &&
                             writeMatrix(groupMatrixSe_, "--group-matrix", seFile, errors.value());
        ok = commitAll({&groupMatrix_, &groupMatrixSe_}, written) && ok;
    }
    return ok;
}

}  // namespace trev::batch
