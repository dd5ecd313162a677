// The F, I, R and W commands on the screen: each runs its decision, shows
// the diagnostic of a failure, or writes its report to the dialog window
// and appends it to the output log in the frame of a test report.
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include "analyses/analyses.h"
#include "analyses/bootstrap.h"
#include "analyses/reports.h"
#include "cluster/cluster_definition.h"
#include "cluster/cluster_lines.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "distance/method_choice.h"
#include "driver/dialogs.h"
#include "driver/driver.h"
#include "state/code_page.h"

namespace trev {

SessionBootstrap& sessionBootstrap() {
    static SessionBootstrap b;
    return b;
}

bool openReport(const MFourCluster& s, std::ofstream& log, const std::string& logFileName, const char* heading, int k) {
    std::ostream& dlg = con::dialog();
    con::console().clear(con::Dialog);
    dlg << heading << '\n';
    log.open(logFileName, std::ios::app | std::ios::out);
    if (!log.is_open()) {
        dlg << "Error....Could not open the output file.\n";
        return false;
    }
    writeReportHeading(log, s, k);
    writeClusterListing(dlg, s, k);
    return true;
}

Int closeReport(std::ofstream& log) {
    log << kReportEnd;
    log.close();
    std::ostream& dlg = con::dialog();
    if (log.fail()) dlg << "Error....The results could not be written completely to the output file.\n";
    dlg << "Press any key to continue...\n";
    con::keyboard().waitKey();
    return log.fail() ? 0 : 1;
}

namespace {

// A test that gave no numbers: its diagnostic, then the command's own line.
void showFailure(const AnalysisFailure& f, const char* line) {
    std::ostream& dlg = con::dialog();
    writeAnalysisFailure(dlg, f);
    dlg << line;
    con::waitForKey();
}

// An analysis that gave its numbers, noted in the session's record with
// the lines of its clusters.
template <class Result, class Bootstrap = FourClusterBootstrap>
void record(MFourCluster& s, const Result& r, const std::optional<Bootstrap>& bootstrap = std::nullopt) {
    output::AnalysisRecord a = output::analysisRecord(s, r);
    if (bootstrap) a.bootstrap = *bootstrap;
    const PreviousClusterLines& previous = previousClusterLines();
    if (previous.previousLinesSaved)
        for (int c = 0; c < s.clusterCount; ++c) a.clusterLines.push_back(toUtf8(previous.line[c]));
    output::addAnalysis(sessionRecord(), std::move(a));
}

const char* const kTestError = "Error during test. Press any key to continue..\n";

// With --p-values, the inference's lines after a test's own: the log's as
// written, the dialog window's broken between words where a line is wider
// than the window.
template <class Result>
void writeInference(std::ostream& log, const Result& r, void (*write)(std::ostream&, const Result&)) {
    if (!showPValues) return;
    std::ostringstream text;
    write(text, r);
    con::dialog() << con::wrapWords(text.str());
    log << text.str();
}

// The bootstrap of an analysis that gave its numbers, when the command line
// asked for one: the replicates drawn (or taken from the session's cache)
// with their progress line in the status window, then summarised by
// summarise(replicates).  None without --bootstrap; none with failure set
// to the message when the replicates could not be drawn.
template <class Summarise>
auto sessionBootstrapOf(const MFourCluster& s, Summarise&& summarise, std::string& failure)
    -> std::optional<decltype(summarise(std::declval<const BootstrapReplicates&>()))> {
    SessionBootstrap& sb = sessionBootstrap();
    if (sb.replicates <= 0) return std::nullopt;
    BootstrapPlan plan;
    plan.replicates = sb.replicates;
    plan.seed = sb.seed;
    con::console().clear(con::Status);
    std::ostream& st = con::status();
    // The line when the tenth of the replicates done changes, or after a
    // quarter of a second.
    int tenth = -1;
    auto last = std::chrono::steady_clock::now();
    const auto drawn = ensureBootstrap(s, sb.cache, plan, 0, [&](int done, int total) {
        const int t = total > 0 ? static_cast<int>(10LL * done / total) : 0;
        const auto now = std::chrono::steady_clock::now();
        if (t == tenth && now - last < std::chrono::milliseconds(250)) return;
        tenth = t;
        last = now;
        st << "Bootstrap: replicate " << done << " of " << total << '\n';
    });
    con::console().clear(con::Status);
    if (!drawn) {
        failure = distanceFailureMessage(drawn.failure());
        if (failure.empty()) failure = "The bootstrap could not be run.\n";
        return std::nullopt;
    }
    return summarise(*drawn.value());
}

// A bootstrap that could not be run: its message after the analytical
// lines in the dialog window (the log keeps the analytical lines alone).
void showBootstrapFailure(const std::string& failure) {
    if (!failure.empty()) con::dialog() << con::wrapWords("The bootstrap could not be run: " + failure);
}

// The tree menu of the interior-branch test: 1 to 3, or 0 for Exit.
int chooseTree() {
    std::ostream& dlg = con::dialog();
    con::Keyboard& kb = con::keyboard();
    for (;;) {
        con::console().clear(con::Dialog);
        dlg << "Choose a tree for estimating internal branch length and error\n"
            << "          1.  ((A,B),(C,D)) \n"
            << "          2.  ((A,C),(B,D)) \n"
            << "          3.  ((A,D),(B,C)) \n"
            << "          0.  Exit............  ";
        long long choice = -1;
        const bool number = kb.readInt(choice);
        if (!number) kb.discardLine();
        if (number && choice >= 0 && choice <= 3) return static_cast<int>(choice);
        dlg << "Error .... Invalid choice.. Press any key to continue\n";
        kb.waitKey();
    }
}

}  // namespace

void runFourCluster(MFourCluster& s, const std::string& logFileName, float multiplier) {
    con::console().clear(con::Dialog);
    const AnalysisOutcome<FourClusterResult> r = fourClusterAnalysis(s);
    if (!r) return showFailure(r.failure(), kTestError);
    std::string failure;
    const auto boot = sessionBootstrapOf(
        s, [&](const BootstrapReplicates& b) { return fourClusterBootstrap(s, r.value(), b); }, failure);
    std::ofstream log;
    if (!openReport(s, log, logFileName, "Test Results", 4)) return;
    writeFourClusterReport(con::dialog(), r.value(), multiplier);
    writeFourClusterReport(log, r.value(), multiplier);
    writeInference(log, r.value(), writeFourClusterInference);
    if (boot) {
        writeFourClusterBootstrap(con::dialog(), *boot);
        writeFourClusterBootstrap(log, *boot);
    }
    showBootstrapFailure(failure);
    closeReport(log);
    record(s, r.value(), boot);
}

void runInteriorBranch(MFourCluster& s, const std::string& logFileName) {
    con::console().clear(con::Dialog);
    if (const Outcome<Done> checked = checkClusters(s, 4); !checked) {
        con::dialog() << checked.failure().message;
        return showFailure(AnalysisFailure{}, kTestError);
    }
    const int tree = chooseTree();
    if (tree == 0) return showFailure(AnalysisFailure{}, kTestError);
    const AnalysisOutcome<InteriorBranchResult> r = interiorBranchTest(s, tree);
    if (!r) return showFailure(r.failure(), kTestError);
    std::string failure;
    const auto boot = sessionBootstrapOf(
        s, [&](const BootstrapReplicates& b) { return interiorBranchBootstrap(s, r.value(), b); }, failure);
    std::ofstream log;
    if (!openReport(s, log, logFileName, "Test Results", 4)) return;
    writeInteriorBranchReport(con::dialog(), r.value());
    writeInteriorBranchReport(log, r.value());
    writeInference(log, r.value(), writeInteriorBranchInference);
    if (boot) {
        writeInteriorBranchBootstrap(con::dialog(), *boot);
        writeInteriorBranchBootstrap(log, *boot);
    }
    showBootstrapFailure(failure);
    closeReport(log);
    record(s, r.value(), boot);
}

void runRelativeRate(MFourCluster& s, const std::string& logFileName) {
    con::console().clear(con::Dialog);
    const AnalysisOutcome<RelativeRateResult> r = relativeRateTest(s);
    if (!r) return showFailure(r.failure(), "Error during test.\n");
    std::string failure;
    const auto boot = sessionBootstrapOf(
        s, [&](const BootstrapReplicates& b) { return relativeRateBootstrap(s, r.value(), b); }, failure);
    std::ofstream log;
    if (!openReport(s, log, logFileName, "Relative Rate Test Results", 3)) return;
    writeRelativeRateReport(con::dialog(), r.value(), true);
    writeRelativeRateReport(log, r.value(), false);
    writeInference(log, r.value(), writeRelativeRateInference);
    if (boot) {
        writeRelativeRateBootstrap(con::dialog(), *boot);
        writeRelativeRateBootstrap(log, *boot);
    }
    showBootstrapFailure(failure);
    closeReport(log);
    record(s, r.value(), boot);
}

void runBetweenClusters(MFourCluster& s, const std::string& logFileName) {
    const char* const kError = "Error during distance output.  Press any key to continue...\n";
    con::console().clear(con::Dialog);
    // A new definition that was refused or cancelled (the refusal already
    // shown and waited for) leaves no clusters: the command ends as it does
    // when the first definition is dropped, not as a failed output.
    if (s.clusterState != 1) {
        con::dialog() << "Process terminated by the user\n";
        return;
    }
    con::console().clear(con::Dialog);  // the cluster check's
    const AnalysisOutcome<BetweenClusterResult> r = betweenClusterDistances(s);
    if (!r) return showFailure(r.failure(), kError);
    std::ofstream log(logFileName, std::ios::app | std::ios::out);
    std::ostream& dlg = con::dialog();
    if (!log.is_open()) {
        dlg << "Out file could not be created\n";
        return showFailure(AnalysisFailure{}, kError);
    }
    writeBetweenClusterTable(log, s, r.value());
    log.close();
    if (log.fail()) {
        dlg << "Error....The table could not be written completely to the output file.\n";
        return showFailure(AnalysisFailure{}, kError);
    }
    record(s, r.value());
}

}  // namespace trev
