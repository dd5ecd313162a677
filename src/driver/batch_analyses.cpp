// The analyses of the batch mode: each decision run on the clusters in
// force, its report appended to the output log by the reports' formatters,
// and the fields of its result.
#include <array>
#include <cmath>
#include <sstream>

#include "analyses/analyses.h"
#include "analyses/reports.h"
#include "distance/fast_engine.h"
#include "driver/batch_run.h"
#include "input/file_safety.h"
#include "state/code_page.h"

namespace trev::batch {

namespace {

// Average distances between the clusters of each pair with their variances.
std::string clusterPairsJson(const std::vector<ClusterPairAverage>& pairs) {
    std::vector<std::string> items;
    for (const ClusterPairAverage& a : pairs) {
        JsonObject p;
        p.text("clusters", a.clusters).number("distance", a.distance).number("variance", a.variance);
        items.push_back(p.str());
    }
    return jsonArray(items);
}

std::string failureLine(const AnalysisFailure& f) { return toUtf8(firstLine(f.text())); }

}  // namespace

template <class Write>
bool BatchRun::appendReport(int k, Write&& write, std::string& error) {
    std::ostringstream log;
    writeReportHeading(log, *state_, k);
    write(log);
    log << kReportEnd;
    if (appendLog(log.str())) return true;
    error = "the report could not be written to the output log " + r_.logFile;
    return false;
}

void BatchRun::fourCluster(JsonObject& o, std::string& error) {
    const AnalysisOutcome<FourClusterResult> outcome = fourClusterAnalysis(*state_);
    if (!outcome) {
        error = "the four-cluster analysis failed: " + failureLine(outcome.failure());
        return;
    }
    const FourClusterResult& r = outcome.value();
    if (!appendReport(
            4, [&](std::ostream& log) { writeFourClusterReport(log, r, reportMultiplier); }, error))
        return;
    output::addAnalysis(record_, output::analysisRecord(*state_, r));
    static const int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    std::vector<std::string> diffs;
    for (int x = 0; x < 3; ++x) {
        // Appended piece by piece: GCC 12 at -O3 takes "[" + std::to_string(...)
        // for an overlapping copy (a false -Wrestrict).
        std::string trees = "[";
        trees.append(std::to_string(kTrees[x][0])).append(",").append(std::to_string(kTrees[x][1])).append("]");
        JsonObject d;
        d.raw("trees", trees).number("difference", r.difference[x]).number("se", r.se[x]).number("cp", r.cp[x]);
        diffs.push_back(d.str());
    }
    o.raw("cluster_pairs", clusterPairsJson(r.clusterPairs)).raw("s_differences", jsonArray(diffs));
    if (r.bestTree != 0)
        o.integer("best_tree", r.bestTree);
    else
        o.null("best_tree");
    // -2 marks a probability that is not formed.
    o.number("three_s_values_cp", valueOrNull(r.bestTree != 0 && r.threeSValueCP != -2, r.threeSValueCP));
}

void BatchRun::interiorBranch(const BatchStep& step, JsonObject& o, std::string& error) {
    const AnalysisOutcome<InteriorBranchResult> outcome = interiorBranchTest(*state_, step.tree);
    if (!outcome) {
        error = "the interior-branch test failed: " + failureLine(outcome.failure());
        return;
    }
    const InteriorBranchResult& r = outcome.value();
    if (!appendReport(
            4, [&](std::ostream& log) { writeInteriorBranchReport(log, r); }, error))
        return;
    output::addAnalysis(record_, output::analysisRecord(*state_, r));
    // The report shows a CP only for a positive branch length.
    o.raw("cluster_pairs", clusterPairsJson(r.clusterPairs))
        .integer("tree", step.tree)
        .number("interior_branch", r.length)
        .number("se", r.se)
        .number("cp", valueOrNull(r.length > 0, r.cp));
}

void BatchRun::relativeRate(JsonObject& o, std::string& error) {
    const AnalysisOutcome<RelativeRateResult> outcome = relativeRateTest(*state_);
    if (!outcome) {
        error = "the relative rate test failed: " + failureLine(outcome.failure());
        return;
    }
    const RelativeRateResult& r = outcome.value();
    if (!appendReport(
            3, [&](std::ostream& log) { writeRelativeRateReport(log, r, false); }, error))
        return;
    output::addAnalysis(record_, output::analysisRecord(*state_, r));
    // A negative variance: no error, Z or CP; a zero difference: no Z or CP.
    o.raw("cluster_pairs", clusterPairsJson(r.clusterPairs))
        .number("la", r.la)
        .number("lb", r.lb)
        .number("difference", r.difference)
        .number("se", valueOrNull(r.se >= 0, r.se))
        .number("z", valueOrNull(r.tested, r.z))
        .number("cp", valueOrNull(r.tested, r.cp));
    if (r.se < 0)
        o.null("rate_constancy_rejected");
    else
        o.boolean("rate_constancy_rejected", r.rejected);
}

void BatchRun::between(JsonObject& o, std::string& error) {
    const char* const kFailed = "the between-cluster distances could not be written: ";
    const AnalysisOutcome<BetweenClusterResult> outcome = betweenClusterDistances(*state_);
    if (!outcome) {
        error = kFailed + failureLine(outcome.failure());
        return;
    }
    const BetweenClusterResult& r = outcome.value();
    std::ostringstream log;
    writeBetweenClusterTable(log, *state_, r);
    if (!appendLog(log.str())) {
        error = std::string(kFailed) + "Error....The table could not be written completely to the output file.";
        return;
    }
    output::addAnalysis(record_, output::analysisRecord(*state_, r));
    std::vector<std::string> rows;
    for (const BetweenClusterEntry& e : r.table) {
        JsonObject row;
        row.integer("row", e.row)
            .integer("column", e.column)
            .number("distance", e.distance)
            .number("se", valueOrNull(e.hasSe, e.se));
        rows.push_back(row.str());
    }
    o.integer("otus", r.otus).raw("table", jsonArray(rows));
}

void BatchRun::save(const BatchStep& step, std::string& error) {
    MFourCluster& s = *state_;
    if (s.dataType == kDistanceData) {
        error = "no computation to save: the data file holds distances";
        return;
    }
    if (!distances(error)) return;
    // Formatted on the threads the distances were computed on.
    std::string text;
    const auto precision =
        r_.exports.fullPrecision ? MFourCluster::SavePrecision::Full : MFourCluster::SavePrecision::Decimals;
    if (!s.computationText(text, precision, r_.threads > 0 ? r_.threads : distanceThreadCount())) {
        error = "not enough memory to write " + step.file;
        return;
    }
    // Written whole through a temporary file: a failure leaves no half file.
    switch (files::replaceFile(step.file, text)) {
        case files::WriteResult::Written: break;
        case files::WriteResult::SpecialFile: error = step.file + " is a FIFO or a socket; name a file"; break;
        case files::WriteResult::CannotCreate: error = step.file + " could not be created"; break;
        case files::WriteResult::Incomplete: error = step.file + " could not be written completely"; break;
    }
}

}  // namespace trev::batch
