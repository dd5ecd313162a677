// The analyses of the batch mode: each decision run on the clusters in
// force, its report appended to the output log by the reports' formatters,
// and the fields of its result.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

#include "analyses/analyses.h"
#include "analyses/bootstrap.h"
#include "analyses/inference.h"
#include "analyses/reports.h"
#include "distance/fast_engine.h"
#include "distance/method_choice.h"
#include "driver/batch_run.h"
#include "input/file_safety.h"
#include "state/code_page.h"

namespace trev::batch {

namespace {

// Average distances between the clusters of each pair with their variances.
Json clusterPairsJson(const std::vector<ClusterPairAverage>& pairs) {
    // Starting from an explicit array keeps the field a list, [] when there are no pairs.
    Json items = Json::array();
    for (const ClusterPairAverage& a : pairs) {
        Json p;
        p["clusters"] = a.clusters;
        p["distance"] = jsonNumber(a.distance);
        p["variance"] = jsonNumber(a.variance);
        items.push_back(p);
    }
    return items;
}

// The covariances of those averages, one row per pair in the same order.
Json covarianceJson(const std::vector<std::vector<double>>& m) {
    // Entry [i][j] belongs to pairs i and j of the "cluster_pairs" list written beside it, so
    // neither list may be reordered alone.
    Json rows = Json::array();
    for (const std::vector<double>& row : m) {
        Json r = Json::array();
        for (double v : row) r.push_back(jsonNumber(v));
        rows.push_back(r);
    }
    return rows;
}

// Only the first line of the failure text is kept, converted to UTF-8, because it ends up inside a
// one-line "error" field.
std::string failureLine(const AnalysisFailure& f) { return toUtf8(firstLine(f.text())); }

// A two-sided p-value's fields: "p" and "ci95" [low, high].
void normalTestJson(Json& o, const NormalTest& t) {
    // The fields go into the caller's object rather than a nested one: fourCluster passes one
    // object per tree difference, the other tests pass the result line itself.
    o["p"] = jsonNumber(t.p);
    o["ci95"] = {jsonNumber(t.low), jsonNumber(t.high)};
}

// The warnings of an analysis: what passed its limit, the group pair's
// names (UTF-8, as the clusters' are) and the log's line.
Json warningsJson(const MFourCluster& s, const std::vector<InferenceWarning>& warnings) {
    Json items = Json::array();
    for (const InferenceWarning& w : warnings) {
        Json o;
        o["kind"] = warningKindName(w.kind);
        // The names are optional: a warning without a group pair gets a null "groups", so the key
        // is present either way.
        const auto names = output::warningGroupNames(s, w);
        o["groups"] = names ? Json{(*names)[0], (*names)[1]} : Json(nullptr);
        // An infinite condition number (a matrix not positive definite) is null.
        o["value"] = jsonNumber(w.value);
        o["limit"] = jsonNumber(w.limit);
        o["message"] = toUtf8(w.text);
        items.push_back(o);
    }
    return items;
}

// The bootstrap's object in the results: what the replicates were, then the
// analysis' own fields.
Json bootstrapRunJson(const BootstrapRun& run) {
    // The common start of the three bootstrapJson overloads; each adds its own fields to the
    // object returned here.
    Json o;
    o["replicates"] = run.replicates;
    o["seed"] = run.seed;
    o["defined"] = run.defined;
    o["excluded"] = run.excluded;
    return o;
}

Json bootstrapValueJson(const BootstrapValue& v) {
    Json o;
    o["se"] = jsonNumber(v.se);
    o["cp"] = jsonNumber(v.cp);
    return o;
}

Json bootstrapJson(const FourClusterBootstrap& b) {
    // Index x of the difference array stands for this pair of trees: 0 is tree 1 against 2, 1 is 1
    // against 3, 2 is 2 against 3. fourCluster writes its "s_differences" in the same order, so
    // the two lists can be read side by side.
    static const int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    Json o = bootstrapRunJson(b.run);
    Json diffs = Json::array();
    for (int x = 0; x < 3; ++x) {
        Json d;
        d["trees"] = {kTrees[x][0], kTrees[x][1]};
        // Merged in, so "se" and "cp" stand next to "trees" in the same object.
        d.update(bootstrapValueJson(b.difference[x]));
        diffs.push_back(d);
    }
    o["s_differences"] = diffs;
    // With no defined replicate a share would be a fraction of nothing, so the tree shares and the
    // no-tree share are written as null instead of a number.
    const bool any = b.run.defined > 0;
    Json shares = Json::array();
    for (double share : b.treeShare) shares.push_back(jsonNumber(valueOrNull(any, share)));
    o["tree_share"] = shares;
    o["no_tree_share"] = jsonNumber(valueOrNull(any, b.noTreeShare));
    return o;
}

Json bootstrapJson(const InteriorBranchBootstrap& b) {
    Json o = bootstrapRunJson(b.run);
    o["interior_branch"] = bootstrapValueJson(b.length);
    return o;
}

Json bootstrapJson(const RelativeRateBootstrap& b) {
    Json o = bootstrapRunJson(b.run);
    o["difference"] = bootstrapValueJson(b.difference);
    return o;
}

// The line of the replicates drawn so far on standard error, when it is a
// terminal: rewritten in place a few times a second, cleared at the end.
class StderrProgress {
public:
    // Asked once, at construction. When standard error is redirected, callback() hands out an
    // empty function, width_ stays 0 and the destructor writes nothing.
    StderrProgress() : shown_(isatty(STDERR_FILENO) != 0) {}
    // Not copyable: the callback points at this object, and a copy would clear the line a second
    // time.
    StderrProgress(const StderrProgress&) = delete;
    StderrProgress& operator=(const StderrProgress&) = delete;
    ~StderrProgress() {
        // Overwrites the line with width_ blanks and returns the cursor to its start, so the next
        // message begins on a clean line.
        if (width_ > 0) std::fprintf(stderr, "\r%*s\r", width_, "");
    }
    // The function returned captures this object, so it must not be called after the object is
    // gone; bootstrap() keeps both within one call.
    BootstrapProgress callback() {
        if (!shown_) return {};
        return [this](int done, int total) {
            const auto now = std::chrono::steady_clock::now();
            // The first call draws at once because width_ is still 0; later ones are dropped until
            // 250 ms have passed, at most about four redraws a second however fast the replicates
            // come.
            if (width_ > 0 && now - last_ < std::chrono::milliseconds(250)) return;
            last_ = now;
            // fprintf counts the leading carriage return, which takes no column, hence the minus
            // one: "replicate 10 of 500" gives 31 characters written and a width of 30.
            width_ = std::fprintf(stderr, "\rBootstrap: replicate %d of %d", done, total) - 1;
            std::fflush(stderr);
        };
    }

private:
    bool shown_;
    int width_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

// Draws the replicates for the data in force, or returns null with the reason in `error`. The
// state, the cache and the loci are members that swapLocus exchanges, so the same call serves the
// whole data and a single locus.
const BootstrapReplicates* BatchRun::bootstrap(std::string& error) {
    BootstrapPlan plan;
    plan.replicates = r_.bootstrap.replicates;
    plan.seed = r_.bootstrap.seed;
    // For the whole data these are the kept sites of each locus, as prepareLoci collected them;
    // without a partition file the list is not filled there.
    plan.loci = bootstrapLoci_;
    StderrProgress progress;
    const auto drawn = ensureBootstrap(*state_, bootstrapCache_, plan, r_.threads, progress.callback());
    if (drawn) return drawn.value();
    // The message may span several lines, but the error must fit on one: trailing newlines are
    // dropped first, so that "a\nb\n" becomes "a; b" and not "a; b; ".
    std::string why = distanceFailureMessage(drawn.failure());
    while (!why.empty() && why.back() == '\n') why.pop_back();
    for (std::size_t p; (p = why.find('\n')) != std::string::npos;) why.replace(p, 1, "; ");
    // Without a reason the sentence stands alone, with no dangling colon.
    error = "the bootstrap could not be run" + (why.empty() ? std::string() : ": " + toUtf8(why));
    return nullptr;
}

// Frames what `write` produces between the report heading and the end mark. `k` goes to the
// heading: 4 for the four-cluster and interior-branch reports, 3 for the relative rate test.
template <class Write>
bool BatchRun::appendReport(int k, Write&& write, std::string& error) {
    // The report is built in memory and handed to the log in one piece, so nothing reaches the log
    // before the whole frame is formatted.
    std::ostringstream log;
    writeReportHeading(log, *state_, k);
    write(log);
    log << kReportEnd;
    if (appendLog(log.str())) return true;
    error = "the report could not be written to the output log " + r_.logFile;
    return false;
}

// The order decides what survives a failure. A failed analysis leaves no report; a failed log
// write leaves no record and no result fields; a failed bootstrap still leaves the analytical
// report and the record, but `o` gets no fields and the step ends with an error.
void BatchRun::fourCluster(Json& o, std::string& error) {
    const AnalysisOutcome<FourClusterResult> outcome = fourClusterAnalysis(*state_);
    if (!outcome) {
        error = "the four-cluster analysis failed: " + failureLine(outcome.failure());
        return;
    }
    const FourClusterResult& r = outcome.value();
    // The bootstrap's lines follow the analysis' own in its frame; when the
    // replicates cannot be drawn the analytical lines still stand.
    std::optional<FourClusterBootstrap> boot;
    // Kept apart from `error`, so that a failed bootstrap does not stop the report and is only
    // passed on once the record is made.
    std::string bootError;
    if (r_.bootstrap.replicates > 0)
        if (const BootstrapReplicates* b = bootstrap(bootError)) boot = fourClusterBootstrap(*state_, r, *b);
    if (!appendReport(
            4,
            [&](std::ostream& log) {
                writeFourClusterReport(log, r, reportMultiplier);
                if (r_.pValues) writeFourClusterInference(log, r);
                if (boot) writeFourClusterBootstrap(log, *boot);
            },
            error))
        return;
    output::addAnalysis(record_, output::analysisRecord(*state_, r));
    // The entry just added. It is completed in place here, and locusStep later marks the same last
    // entry with the locus name, so a step should add its record once and last.
    output::AnalysisRecord& rec = record_.analyses.back();
    if (boot) rec.bootstrap = *boot;
    if (!bootError.empty()) {
        error = bootError;
        return;
    }
    static const int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    const std::array<double, 3> cpExact = output::exactCps(r);
    Json diffs = Json::array();
    for (int x = 0; x < 3; ++x) {
        Json d;
        d["trees"] = {kTrees[x][0], kTrees[x][1]};
        d["difference"] = jsonNumber(r.difference[x]);
        d["se"] = jsonNumber(r.se[x]);
        d["cp"] = jsonNumber(r.cp[x]);
        // The same probability in double precision.
        d["cp_exact"] = jsonNumber(cpExact[x]);
        // Signed S(tree i) - S(tree j), as "difference" is.
        normalTestJson(d, r.test[x]);
        diffs.push_back(d);
    }
    o["cluster_pairs"] = clusterPairsJson(r.clusterPairs);
    o["s_differences"] = diffs;
    o["best_tree"] = r.bestTree != 0 ? Json(r.bestTree) : Json(nullptr);
    // -2 marks a probability that is not formed.
    o["three_s_values_cp"] = jsonNumber(valueOrNull(r.bestTree != 0 && r.threeSValueCP != -2, r.threeSValueCP));
    // The chi-square carries no mark of its own: it is null whenever its probability was not
    // formed.
    o["three_s_values_chi_square"] = jsonNumber(valueOrNull(r.threeSValueP != -2, r.threeSChiSquare));
    o["three_s_values_p"] = jsonNumber(valueOrNull(r.threeSValueP != -2, r.threeSValueP));
    o["warnings"] = warningsJson(*state_, r.warnings);
    o["cluster_pair_covariance"] = covarianceJson(rec.clusterPairCovariance);
    Json sValues = Json::array(), newick = Json::array();
    // Both lists are filled in one pass, so "s_values" and "newick" match entry by entry.
    for (const ClusterTree& t : rec.trees) {
        sValues.push_back(jsonNumber(t.sValue));
        newick.push_back(t.newick);
    }
    o["s_values"] = sValues;
    o["newick"] = newick;
    o["bootstrap"] = boot ? bootstrapJson(*boot) : Json(nullptr);
}

namespace {

// The tree of a test in the results: its Newick text and its length.
void treeJson(Json& o, const output::AnalysisRecord& rec) {
    // Both keys are written even without a tree, so a reader of the results finds the same fields
    // in either case.
    if (rec.trees.empty()) {
        o["s_value"] = nullptr;
        o["newick"] = nullptr;
        return;
    }
    o["s_value"] = jsonNumber(rec.trees.front().sValue);
    o["newick"] = rec.trees.front().newick;
}

}  // namespace

// Follows the same order as fourCluster, but tests the one tree named by the step instead of
// comparing all three.
void BatchRun::interiorBranch(const BatchStep& step, Json& o, std::string& error) {
    const AnalysisOutcome<InteriorBranchResult> outcome = interiorBranchTest(*state_, step.tree);
    if (!outcome) {
        error = "the interior-branch test failed: " + failureLine(outcome.failure());
        return;
    }
    const InteriorBranchResult& r = outcome.value();
    std::optional<InteriorBranchBootstrap> boot;
    std::string bootError;
    if (r_.bootstrap.replicates > 0)
        if (const BootstrapReplicates* b = bootstrap(bootError)) boot = interiorBranchBootstrap(*state_, r, *b);
    if (!appendReport(
            4,
            [&](std::ostream& log) {
                writeInteriorBranchReport(log, r);
                if (r_.pValues) writeInteriorBranchInference(log, r);
                if (boot) writeInteriorBranchBootstrap(log, *boot);
            },
            error))
        return;
    output::addAnalysis(record_, output::analysisRecord(*state_, r));
    output::AnalysisRecord& rec = record_.analyses.back();
    if (boot) rec.bootstrap = *boot;
    if (!bootError.empty()) {
        error = bootError;
        return;
    }
    // The report shows a CP only for a positive branch length.
    o["cluster_pairs"] = clusterPairsJson(r.clusterPairs);
    o["tree"] = step.tree;
    o["interior_branch"] = jsonNumber(r.length);
    o["se"] = jsonNumber(r.se);
    // Only this field depends on the sign: a length of -0.01 gives a null "cp" while the length
    // and its error are still written.
    o["cp"] = jsonNumber(valueOrNull(r.length > 0, r.cp));
    o["cp_exact"] = jsonNumber(output::exactCp(r));
    normalTestJson(o, r.test);
    o["p_one_sided"] = jsonNumber(r.pOneSided);
    o["warnings"] = warningsJson(*state_, r.warnings);
    o["cluster_pair_covariance"] = covarianceJson(rec.clusterPairCovariance);
    treeJson(o, rec);
    o["bootstrap"] = boot ? bootstrapJson(*boot) : Json(nullptr);
}

// The same sequence as the other two tests, framed with a heading for 3. Which fields are null
// depends on three separate conditions: the sign of the error, `tested` and `hasTest`.
void BatchRun::relativeRate(Json& o, std::string& error) {
    const AnalysisOutcome<RelativeRateResult> outcome = relativeRateTest(*state_);
    if (!outcome) {
        error = "the relative rate test failed: " + failureLine(outcome.failure());
        return;
    }
    const RelativeRateResult& r = outcome.value();
    std::optional<RelativeRateBootstrap> boot;
    std::string bootError;
    if (r_.bootstrap.replicates > 0)
        if (const BootstrapReplicates* b = bootstrap(bootError)) boot = relativeRateBootstrap(*state_, r, *b);
    if (!appendReport(
            3,
            [&](std::ostream& log) {
                writeRelativeRateReport(log, r, false);
                if (r_.pValues) writeRelativeRateInference(log, r);
                if (boot) writeRelativeRateBootstrap(log, *boot);
            },
            error))
        return;
    output::addAnalysis(record_, output::analysisRecord(*state_, r));
    output::AnalysisRecord& rec = record_.analyses.back();
    if (boot) rec.bootstrap = *boot;
    if (!bootError.empty()) {
        error = bootError;
        return;
    }
    // A negative variance: no error, Z or CP; a zero difference: no Z or CP.
    o["cluster_pairs"] = clusterPairsJson(r.clusterPairs);
    o["la"] = jsonNumber(r.la);
    o["lb"] = jsonNumber(r.lb);
    o["difference"] = jsonNumber(r.difference);
    o["se"] = jsonNumber(valueOrNull(r.se >= 0, r.se));
    o["z"] = jsonNumber(valueOrNull(r.tested, r.z));
    o["cp"] = jsonNumber(valueOrNull(r.tested, r.cp));
    o["cp_exact"] = jsonNumber(output::exactCp(r));
    // Null, not false, when the error is negative: no decision was reached, which differs from
    // constancy not being rejected.
    o["rate_constancy_rejected"] = r.se < 0 ? Json(nullptr) : Json(r.rejected);
    // Null without a positive standard error.
    if (r.hasTest) {
        normalTestJson(o, r.test);
    } else {
        // The same two keys normalTestJson would have written.
        o["p"] = nullptr;
        o["ci95"] = nullptr;
    }
    o["warnings"] = warningsJson(*state_, r.warnings);
    o["cluster_pair_covariance"] = covarianceJson(rec.clusterPairCovariance);
    treeJson(o, rec);
    o["bootstrap"] = boot ? bootstrapJson(*boot) : Json(nullptr);
}

// Has no bootstrap and no inference lines, and its table goes to the log without the heading and
// end mark of appendReport. The record and the result fields follow only once the log has taken
// the table.
void BatchRun::between(Json& o, std::string& error) {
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
    Json rows = Json::array();
    for (const BetweenClusterEntry& e : r.table) {
        Json row;
        row["row"] = e.row;
        row["column"] = e.column;
        row["distance"] = jsonNumber(e.distance);
        // Decided entry by entry, so one table can mix numbers and nulls.
        row["se"] = jsonNumber(valueOrNull(e.hasSe, e.se));
        rows.push_back(row);
    }
    o["otus"] = r.otus;
    o["table"] = rows;
}

// Adds nothing to the log, the record or the result fields: an empty `error` is the only sign of
// success. runLoci skips this step, so it runs on the whole data only.
void BatchRun::save(const BatchStep& step, std::string& error) {
    MFourCluster& s = *state_;
    if (s.dataType == kDistanceData) {
        error = "no computation to save: the data file holds distances";
        return;
    }
    // The distances must be in place before they can be formatted; on failure the call has already
    // filled `error`.
    if (!distances(error)) return;
    // Formatted on the threads the distances were computed on.
    std::string text;
    const auto precision =
        r_.exports.fullPrecision ? MFourCluster::SavePrecision::Full : MFourCluster::SavePrecision::Decimals;
    // A thread count of 0 means none was requested, and distanceThreadCount() then supplies it.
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
