// The distance matrices of a session started with --matrix or
// --group-matrix, written when it ends with Q: for the method in force then,
// each file written whole (an earlier one kept as NAME~, as S keeps it).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/frontends.h"
#include "distance/methods.h"
#include "driver/driver.h"
#include "input/file_safety.h"
#include "output/matrices.h"
#include "output/output_names.h"
#include "state/code_page.h"

namespace trev {

namespace {

// Writes the per-OTU matrix and the group matrix with its standard errors, each only if the
// session's ExportRequest names a file for it. For each request, writeSessionMatrices collects the
// first obstacle as a problem text, and an empty text means go ahead. fileProblem vets the names
// against the data file and the log, writeFile does the output, and say reports the result. The
// per-OTU matrix comes first, and its failure does not stop the group matrix.
struct SessionFiles {
    // Both members are references, so the strings passed to writeSessionMatrices must outlive this
    // struct, which is used only within that call.
    const std::string& data;
    const std::string& log;
};

// A line of the dialog window and, since the screen goes when the session
// ends, of standard error.
void say(const std::string& utf8) {
    // Text that has no code page 437 form is shown escaped instead of being lost; standard error
    // gets the escaped form in either case.
    con::dialog() << con::wrapWords(utf8ToCp437(utf8).value_or(escapedUtf8(utf8)) + "\n");
    std::fprintf(stderr, "%s: %s\n", programName(), escapedUtf8(utf8).c_str());
}

// The file's problem before it is written; "" when it may be.
std::string fileProblem(const std::string& name, const SessionFiles& f) {
    // Standard output has no name to compare and no earlier file to keep.
    if (name == "-") return "";
    if (files::sameFile(name, f.data)) return name + " is the data file: it is never overwritten";
    // A character device may be matrix and log at once, as when both are /dev/null.
    if (files::kindOf(name) != files::Kind::CharDevice && files::sameFile(name, f.log))
        return name + " is the output log: it is only appended to";
    // Only an existing regular file is checked for its backup: keeping matrix.txt as its NAME~
    // must not displace the data file or the log.
    if (files::kindOf(name) == files::Kind::Regular) {
        const std::string backup = files::backupName(name);
        if (files::sameFile(backup, f.data) || files::sameFile(backup, f.log))
            return "the earlier " + name + " cannot be kept as " + backup + ", which is an input or the log";
    }
    return "";
}

bool writeFile(const std::string& name, const std::string& text, bool terminal) {
    if (name == "-") {
        // After the screen: the transcript written out, or the terminal's
        // screen closed.
        if (terminal)
            con::shutdownFrontend();
        else
            con::flushPlainFrontend();
        files::StagedOutput out;
        // Success needs all three steps; a failed commit counts as a failed write.
        if (out.openStream(1) == files::StagedOutput::Opened::Ok && out.write(text) && out.commit()) return true;
        // Printed directly, not through say, because the terminal's screen may already be closed
        // here.
        std::fprintf(stderr, "%s: standard output could not be written completely\n", programName());
        return false;
    }
    const files::WriteReport w = files::writeWhole(name, text, files::Earlier::Keep);
    switch (w.result) {
        case files::WriteResult::Written: return true;
        case files::WriteResult::SpecialFile: say(name + " is a FIFO or a socket: only a file or a device is written"); break;
        case files::WriteResult::CannotCreate:
            // An error number of 0 would read as success, so EIO stands in for it.
            say(name + " could not be created: " + std::strerror(w.error ? w.error : EIO));
            break;
        case files::WriteResult::Incomplete: say(name + " could not be written completely"); break;
    }
    // Each failure has been reported by now, so callers add no message of their own.
    return false;
}

}  // namespace

void writeSessionMatrices(MFourCluster& s, ComputedMethod& computed, const ExportRequest& e,
                          const std::string& dataFileName, const std::string& logFileName, bool terminal) {
    if (e.matrixFile.empty() && e.groupMatrixFile.empty()) return;
    const SessionFiles f{dataFileName, logFileName};
    // A format name that is not recognised falls back to Phylip.
    const output::MatrixFormat format = output::matrixFormatOf(e.matrixFormat).value_or(output::MatrixFormat::Phylip);
    const bool sequences = s.dataType != kDistanceData;
    const bool method = findMethod(s.dataType, s.distanceMethod) != nullptr;
    con::console().clear(con::Dialog);
    if (!e.matrixFile.empty()) {
        const Outcome<output::DistanceMatrix> m = output::otuDistanceMatrix(s);
        const Outcome<std::string> text =
            m ? output::formatMatrix(m.value(), format) : Outcome<std::string>(Failure{firstLine(m.failure().message)});
        std::string problem = fileProblem(e.matrixFile, f);
        // A matrix that could not be made or formatted takes precedence over a problem with the
        // file name.
        if (!text) problem = text.failure().message;
        if (!problem.empty())
            say("The matrix " + e.matrixFile + " is not written: " + problem);
        else if (writeFile(e.matrixFile, text.value(), terminal) && e.matrixFile != "-")
            say("The matrix per OTU is written to " + e.matrixFile);
    }
    if (!e.groupMatrixFile.empty()) {
        const std::string seFile = output::standardErrorFileName(e.groupMatrixFile);
        std::string problem = fileProblem(e.groupMatrixFile, f);
        if (problem.empty()) problem = fileProblem(seFile, f);
        // Distance data needs no method, so this check and the computation below apply to
        // sequences only. The computation comes last, run only when nothing else stands in the
        // way.
        if (problem.empty() && sequences && !method) problem = "no distance method is chosen";
        // The distances of the method in force, computed now when the last
        // analysis used another.
        if (problem.empty() && sequences && !distancesOnScreen(s, computed))
            problem = "the distances could not be computed";
        if (problem.empty()) {
            const output::GroupMatrices g = output::groupDistanceMatrices(s);
            const Outcome<std::string> means = output::formatMatrix(g.mean, format);
            const Outcome<std::string> errors = output::formatMatrix(g.se, format);
            // Both texts are formatted before either file is written, so a formatting failure
            // leaves both files untouched.
            if (!means) problem = means.failure().message;
            else if (!errors) problem = errors.failure().message;
            else if (writeFile(e.groupMatrixFile, means.value(), false) && writeFile(seFile, errors.value(), false))
                say("The group matrix is written to " + e.groupMatrixFile + ", its standard errors to " + seFile);
        }
        // A failed write leaves problem empty, since writeFile has already reported it.
        if (!problem.empty()) say("The group matrix " + e.groupMatrixFile + " is not written: " + problem);
    }
}

}  // namespace trev
