#include "driver/driver.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "console/console.h"
#include "console/frontends.h"
#include "console/keyboard.h"
#include "distance/method_choice.h"
#include "driver/batch.h"
#include "driver/command_line.h"
#include "driver/dialogs.h"
#include "driver/holm_block.h"
#include "driver/report_outputs.h"
#include "driver/results_writer.h"
#include "input/file_safety.h"
#include "input/text_scanner.h"
#include "trevanta_version.h"

namespace trev {

namespace {

MFourCluster* analysisState = nullptr;
bool terminalMode = false;
std::string logFileName;
ExportRequest sessionExports;  // the outputs written when the session ends
ModelRequest sessionModels;    // the base frequencies and the deletion of the command line

constexpr std::size_t kFileNameMax = 255;

void memoryLine() { con::status() << "Memory available " << con::memoryFigure() << '\n'; }

// Reads a file name at the keyboard; false (with a message) when too long.
bool readFileName(std::string& name) {
    bool tooLong = false;
    name = con::keyboard().readWord(kFileNameMax, &tooLong);
    if (tooLong) {
        con::dialog() << "\nThe file name is longer than " << kFileNameMax << " characters\n";
        return false;
    }
    return true;
}

// In the terminal the message is also left on standard error, as every
// message of the last screen is when the program ends.
void endOfInput() {
    con::dialog() << "\nEnd of input: no more keystrokes to read, the program stops.\n";
    exitProgram(0);
}

const char* const kMenuLines[][2] = {
    {"D", "Choose the distance estimation method"},
    {"F", "Conduct the four-cluster analysis"},
    {"I", "Conduct the interior-branch test"},
    {"R", "Conduct the relative rate test"},
    {"T", "Estimate time of divergence \xF1 std. error"},
    {"W", "Write average between cluster distances \xF1 std. error"},
    {"S", "Save computation to a file for later use"},
    {"Q", "Quit..."},
};

// Step 1 to 3 of an analysis command: method, clusters, distances.  False
// when the command is dropped.
bool prepareAnalysis(MFourCluster& s, Int code, ComputedMethod& computed) {
    std::ostream& out = con::out();
    if (s.dataType != kDistanceData && s.distanceMethod < 0) {
        if (selectDistanceMethod(s, false, logFileName) == 0) {
            out << "You must select a distance estimation method first.\n";
            memoryLine();
            return false;
        }
    }
    if (code == BetweenClusters) {
        if (s.clusterState == 1) {
            out << "Your previous choice of cluster is \n";
            showPreviousClusters(s, -1);
            out << "Do you want to modify... Y/N...\n";
            char c = con::keyboard().readChar();
            if (c == 'Y' || c == 'y') specifyManyGroups(s, -1);
        } else if (specifyManyGroups(s, -1) == 0) {
            con::dialog() << "Process terminated by the user\n";
            return false;
        }
    } else {
        const Int n = code == RelativeRate ? 3 : 4;
        if (s.clusterState == 1 && s.clusterCount == n) {
            out << "Your previous choice of cluster is \n";
            showPreviousClusters(s, n);
            out << "Do you want to modify... Y/N...\n";
            char c = con::keyboard().readChar();
            if (c == 'Y' || c == 'y') {
                specifyClusters(s, n);
                if (s.clusterState == 0) {
                    out << "Test aborted by user\n";
                    return false;
                }
            }
        } else {
            specifyClusters(s, n);
            if (s.clusterState == 0) {
                out << "Test aborted by user\n";
                return false;
            }
        }
    }
    if (!distancesOnScreen(s, computed)) {
        memoryLine();
        return false;
    }
    return true;
}

// The output log, created with its header line.  The data file is never
// taken for the log, a FIFO or a socket is never opened, and an earlier file
// of that name is kept as NAME~ (said on the screen).  False with the
// message when the log cannot be created; reason is then the system's
// reason, or empty when the name itself was refused.
bool createLog(const std::string& name, const std::string& dataFileName, const std::string& header,
               std::string& reason) {
    std::ostream& dlg = con::dialog();
    if (files::sameFile(name, dataFileName)) {
        dlg << "The output file is the data file: the data file is never overwritten\n";
        return false;
    }
    if (files::isFifoOrSocket(name)) {
        dlg << "The output file is a FIFO or a socket: only a file or a device is written\n";
        return false;
    }
    // Every report opens the log again by its name: its lines would land
    // over what the stream itself writes there (the transcript).
    if (files::standardStreamOf(name) >= 0 && files::kindOf(name) == files::Kind::Regular) {
        dlg << "The output file is this program's standard output or standard error: give a file of its own\n";
        return false;
    }
    const std::string backup = files::backupName(name);
    if (files::kindOf(name) == files::Kind::Regular && files::sameFile(backup, dataFileName)) {
        dlg << "The earlier " << files::resolveLinks(name) << " cannot be kept as " << backup
            << ": that is the data file\n";
        return false;
    }
    const files::WriteReport written = files::writeWhole(name, header, files::Earlier::Keep);
    if (written.result != files::WriteResult::Written) {
        const char* why = std::strerror(written.error ? written.error : EIO);
        reason = written.keepFailed
                     ? "The earlier " + files::resolveLinks(name) + " could not be kept as " + backup + ": " + why
                     : name + ": " + why;
        return false;
    }
    if (!written.keptAs.empty()) dlg << "The earlier " << written.earlier << " is kept as " << written.keptAs << '\n';
    return true;
}

// At Q with --p-values: Holm's adjusted p-values of the session's tests at
// the end of the log (a write that fails is said on the screen).
void appendHolmBlock(const std::string& name) {
    const std::string text = holmBlockText(sessionRecord());
    if (text.empty()) return;
    std::ofstream log(name, std::ios::app | std::ios::out);
    if (log.is_open()) log << text;
    log.close();
    if (log.fail()) con::dialog() << "Error....The adjusted p-values could not be written completely to the output file.\n";
}

void runTest(MFourCluster& s, Int code) {
    switch (code) {
        case FourCluster: runFourCluster(s, logFileName, reportMultiplier); break;
        case Interior: runInteriorBranch(s, logFileName); break;
        case RelativeRate: runRelativeRate(s, logFileName); break;
        case BetweenClusters: runBetweenClusters(s, logFileName); break;
        default: break;
    }
}

}  // namespace

std::string logHeaderLine(const std::string& dataFileName) {
    return "This output file is generated to store results from the analysis of " + dataFileName + " file.\n";
}

Int commandCode(char key) {
    switch (std::toupper(static_cast<unsigned char>(key))) {
        case 'D': return Distance;
        case 'F': return FourCluster;
        case 'I': return Interior;
        case 'S': return Save;
        case 'W': return BetweenClusters;
        case 'R': return RelativeRate;
        case 'T': return DivergenceTime;
        case 'Q': return Quit;
        default: return None;
    }
}

Int mainMenu(bool isDistanceData) {
    con::showBanner();
    std::ostream& dlg = con::dialog();
    dlg << "Main menu\n---------\n";
    for (const auto& line : kMenuLines) {
        if (isDistanceData && (line[0][0] == 'D' || line[0][0] == 'S')) continue;
        std::string text = std::string("  ") + line[0] + "   " + line[1];
        text.resize(62, ' ');
        dlg << text << con::kVertical << '\n';
    }
    return commandCode(con::keyboard().readChar());
}

namespace {

// A session run in-process ends by unwinding to runSessionInProcess.
struct SessionEnd {
    int code;
};
bool inProcess = false;

}  // namespace

void exitProgram(int code) {
    if (inProcess) throw SessionEnd{code};
    delete analysisState;
    analysisState = nullptr;
    con::shutdownFrontend();
    std::exit(code);
}

int runProgram(int argc, char** argv) {
    // A file size limit makes a write fail, reported as any other failed
    // write, instead of ending the program with the output half written.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine cl = parseCommandLine(argc, argv);
    switch (cl.mode) {
        case CommandLine::Help: std::fputs(usageText().c_str(), stdout); return 0;
        case CommandLine::Version: std::fputs(versionLine().c_str(), stdout); return 0;
        case CommandLine::UsageError:
            std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", programName(), cl.error.c_str(),
                         programName());
            return 2;
        case CommandLine::Batch:
            reportMultiplier = cl.multiplier;
            files::removeTemporariesOnSignal();
            return runBatch(cl.batch);
        case CommandLine::Interactive: break;
    }
    reportMultiplier = cl.multiplier;
    showPValues = cl.batch.pValues;
    if (cl.batch.exports.fullPrecision) savePrecision = MFourCluster::SavePrecision::Full;

    // Standard output takes one output after the session's screen.
    if (const ExportRequest& e = cl.batch.exports;
        (e.matrixFile == "-") + (e.treesFile == "-") + (e.reportFile == "-") > 1) {
        std::fprintf(stderr, "%s: two outputs name - (standard output); name a file for one\n", programName());
        return 2;
    }
    sessionExports = cl.batch.exports;
    sessionModels = cl.batch.models;
    sessionBootstrap().replicates = cl.batch.bootstrap.replicates;
    sessionBootstrap().seed = cl.batch.bootstrap.seed;
    terminalMode = isatty(0) && isatty(1) && con::installTerminalFrontend();
    if (!terminalMode) con::installPlainFrontend();
    // Every way out, the few that bypass exitProgram included, restores the
    // terminal and writes what the transcript still holds.
    std::atexit([] { con::shutdownFrontend(); });
    runSession();
}

int runSessionInProcess() {
    inProcess = true;
    int code = 0;
    try {
        runSession();
    } catch (const SessionEnd& end) {
        code = end.code;
    }
    inProcess = false;
    delete analysisState;
    analysisState = nullptr;
    return code;
}

void runSession() {
    ComputedMethod computed;
    sessionBootstrap().cache = BootstrapCache{};  // replicates of this session's data only
    con::keyboard().setEndOfInput(endOfInput);

    analysisState = new (std::nothrow) MFourCluster;
    if (!analysisState) {
        con::dialog() << "Not enough memory\n";
        exitProgram(0);
    }
    MFourCluster& s = *analysisState;
    con::console().setup();
    con::console().setAttribute(con::Title, 0x0B);   // bright cyan banner
    con::console().setAttribute(con::Status, 0x0E);  // yellow status lines
    con::showBanner();
    // Labelled as every later memory line is, not a bare number.
    memoryLine();

    std::ostream& dlg = con::dialog();
    std::string dataFileName;
    dlg << "Give the input data file name : ";
    if (!readFileName(dataFileName)) {
        dlg << "Could not prepare data\n";
        exitProgram(0);
    }
    // A transcript appended to the data file (">> data.txt") would change it.
    if (con::transcriptIsDataFile(dataFileName)) {
        dlg << "Standard output is the data file: the transcript is never written into it\n"
            << "Could not prepare data\n";
        exitProgram(0);
    }
    if (const ReadOutcome read = readDataFileOnScreen(s, dataFileName); !read) {
        if (read.kind == ReadOutcome::Refused) dlg << "Could not prepare data\n";
        exitProgram(0);
    }
    if (s.dataType == kDistanceData && (sessionModels.hasBaseFrequencies || sessionModels.hasDeletion)) {
        dlg << "--base-frequencies and --deletion apply to sequence data only: the data file holds distances\n"
            << "Could not prepare data\n";
        exitProgram(2);
    }
    if (s.dataType == kDistanceData && sessionBootstrap().replicates > 0) {
        dlg << "--bootstrap needs sequence data: " << dataFileName << " holds distances\n"
            << "Could not prepare data\n";
        exitProgram(2);
    }
    if (sessionModels.allBaseFrequencies) s.baseFrequencyMode = MFourCluster::BaseFrequencyMode::All;
    if (sessionModels.completeDeletion)
        if (const Outcome<Done> deleted = applyCompleteDeletion(s); !deleted) {
            dlg << deleted.failure().message << "Could not prepare data\n";
            exitProgram(0);
        }
    output::RunRecord& run = sessionRecord();
    run = output::RunRecord{};
    run.program = programName();
    run.version = TREVANTA_VERSION;
    run.pValues = showPValues;
    run.data = output::dataIdentity(s, dataFileName);
    if (const FileIdentity id = identifyFile(dataFileName, kMaxDataFileBytes); id.ok) {
        run.data.size = id.size;
        run.data.sha256 = id.sha256;
    }
    dlg << "Write output to file          : ";
    std::string whyNot;
    if (!readFileName(logFileName) || !createLog(logFileName, dataFileName, logHeaderLine(dataFileName), whyNot)) {
        dlg << "Could not create output file\n";
        if (!whyNot.empty()) dlg << whyNot << '\n';
        exitProgram(0);
    }
    con::waitForKey();
    con::console().clear(con::Status);

    for (;;) {
        Int code = mainMenu(s.dataType == kDistanceData);
        switch (code) {
            case None: break;
            case Quit:
                if (showPValues) appendHolmBlock(logFileName);
                writeSessionMatrices(s, computed, sessionExports, dataFileName, logFileName, terminalMode);
                con::status() << "Memory available " << con::memoryFigure() << " Bye bye..\n";
                writeSessionOutputs(sessionExports, SessionFiles{dataFileName, logFileName}, terminalMode);
                writeSessionFiguresAndReport(sessionExports, sessionRecord(), dataFileName, logFileName,
                                             reportMultiplier, terminalMode);
                exitProgram(1);
            case Save:
                if (computed.method > 0) {
                    saveComputation(s, dataFileName, logFileName);
                } else {
                    dlg << "No computation in memory.  Press a key to continue\n";
                    con::waitForKey();
                }
                memoryLine();
                break;
            case DivergenceTime:
                dlg << "Estimation of time of divergence can be conducted using the present program.\n"
                    << "Methodology for this purpose is outlined in the program manual.\n";
                con::waitForKey();
                break;
            case Distance:
                selectDistanceMethod(s, s.distanceMethod > 0, logFileName);
                memoryLine();
                break;
            default:
                if (prepareAnalysis(s, code, computed)) runTest(s, code);
                break;
        }
    }
}

}  // namespace trev
