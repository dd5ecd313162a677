// The loci of a batch run (--partitions): every analysis step run once more
// on each locus's data, as a run on a file holding only the locus's sites
// runs it, its results marked with the locus; then for each four-cluster
// step the concordance of the loci.  The whole data (the concatenation) is
// analysed first, exactly as without loci.
#include <algorithm>
#include <sstream>
#include <utility>

#include "analyses/analyses.h"
#include "analyses/concordance.h"
#include "analyses/reports.h"
#include "distance/method_choice.h"
#include "driver/batch_run.h"
#include "state/code_page.h"

namespace trev::batch {

namespace {

// The pairs of OTUs x sites below which a locus's distances are computed
// on one thread (unless --threads says how many): the threads would take
// longer to start than the work.  It changes no result.
constexpr double kOneThreadLocusPairSites = 1 << 24;

// A reader's messages as one line: its lines joined by "; ".
std::string oneLine(const std::string& text) {
    std::string why = text;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    for (std::size_t p; (p = why.find('\n')) != std::string::npos;) why.replace(p, 1, "; ");
    return why;
}

}  // namespace

// The partition file read for the data as read.  A locus's data are made
// when its steps run, one locus at a time; with a complete deletion all of
// them now, from the data before the deletion changes it.
int BatchRun::readLoci() {
    if (r_.partitionsFile.empty()) return 0;
    const MFourCluster& whole = *state_;
    if (whole.dataType == kDistanceData)
        return usage("--partitions needs sequence data: " + r_.dataFile + " holds distances");
    Outcome<std::vector<Locus>> read = readPartitionFile(r_.partitionsFile, whole.siteCount);
    if (!read) return usage(escapedUtf8(firstLine(read.failure().message)));
    loci_.clear();
    loci_.reserve(read.value().size());
    for (Locus& locus : read.value()) loci_.emplace_back().locus = std::move(locus);
    if (r_.models.completeDeletion)
        for (LocusRun& l : loci_) makeLocus(l);
    return 0;
}

// The locus's data from the data file as read (the run's state before any
// deletion).
void BatchRun::makeLocus(LocusRun& l) {
    l.made = true;
    l.state.reset(new (std::nothrow) MFourCluster);
    if (!l.state) {
        l.failure = "not enough memory for the locus's data";
        return;
    }
    std::ostringstream dialog, status, out;
    const ReadOutcome made = locusData(*state_, l.locus, *l.state, ReaderSinks{dialog, status, out, nullptr});
    if (made.kind == ReadOutcome::OutOfMemory)
        l.failure = "not enough memory for the locus's data";
    else if (!made)
        l.failure = "the locus's data could not be made: " + toUtf8(oneLine(dialog.str() + out.str()));
    if (!l.failure.empty()) l.state.reset();
}

// The concatenation's bootstrap resamples within the loci: their sites the
// whole data's complete deletion kept.
void BatchRun::prepareLoci() {
    if (loci_.empty()) return;
    const MFourCluster& whole = *state_;
    bootstrapLoci_.clear();
    for (const LocusRun& l : loci_) {
        std::vector<int> kept;
        kept.reserve(l.locus.sites.size());
        for (int site : l.locus.sites)
            if (whole.siteColumn.empty() || whole.siteColumn[site] != MFourCluster::kDeletedSite) kept.push_back(site);
        if (!kept.empty()) bootstrapLoci_.push_back(std::move(kept));
    }
}

// The models of the command line and the method put in force on a locus's
// data as on the whole data; a locus they leave without data fails alone.
void BatchRun::prepareLocus(LocusRun& l) {
    if (!l.made) makeLocus(l);
    if (!l.failure.empty()) return;
    MFourCluster& s = *l.state;
    if (r_.models.allBaseFrequencies) s.baseFrequencyMode = MFourCluster::BaseFrequencyMode::All;
    if (r_.models.completeDeletion) {
        const Outcome<Done> deleted = applyCompleteDeletion(s);
        if (!deleted)
            l.failure = "--deletion complete: " + toUtf8(firstLine(deleted.failure().message));
        else
            l.sitesLeft = static_cast<int>(s.siteCount);
    }
    if (l.failure.empty() && method_.code > 0 && !::chooseMethod(s, method_.code, r_.hasAlpha ? r_.alpha : 0.0))
        l.failure = "the distance method could not be chosen";
    if (!l.failure.empty()) l.state.reset();
}

// The locus's state made the run's, and the run's kept in the locus (in),
// or back again.  A locus resamples its own sites as a run on its own file.
void BatchRun::swapLocus(LocusRun& l, bool in) {
    std::swap(state_, l.state);
    std::swap(computed_, l.computed);
    std::swap(distanceFailure_, l.distanceFailure);
    std::swap(bootstrapCache_, l.bootstrapCache);
    std::swap(bootstrapLoci_, l.bootstrapLoci);
    progressShown_ = false;
    const double otus = state_->otuCount;
    const bool small = static_cast<double>(l.locus.sites.size()) * otus * otus / 2 < kOneThreadLocusPairSites;
    locusThreads_ = in && r_.threads == 0 && small ? 1 : 0;
}

// One step on the locus in force; a locus without data gives the step's
// line with the reason.
void BatchRun::locusStep(LocusRun& l, const BatchStep& step) {
    if (l.failure.empty()) {
        const std::size_t recorded = record_.analyses.size();
        runStep(step);
        // The record's names are UTF-8, as its other names are.
        if (record_.analyses.size() > recorded) record_.analyses.back().locus = toUtf8(l.locus.name);
        return;
    }
    // The whole data's clusters stand for the locus's: its groups are the same.
    std::string ignored;
    applyClusters(step.clusters, ignored);
    Json o = common(step);
    o["data"]["sites_compared"] = nullptr;
    o["error"] = l.failure;
    failed_ = true;
    std::fprintf(stderr, "%s: locus %s: --%s: %s\n", programName(), escapedUtf8(toUtf8(l.locus.name)).c_str(),
                 stepName(step.kind), escapedUtf8(l.failure).c_str());
    writeResult(o);
}

// The locus's row of the concordance table of a four-cluster step, the
// locus in force with the step's clusters.
LocusConcordance BatchRun::locusConcordance(const LocusRun& l, int tree) {
    LocusConcordance c;
    c.locus = l.locus.name;
    c.sites = static_cast<int>(l.locus.sites.size());
    if (!l.failure.empty()) {
        c.error = l.failure;
        return c;
    }
    std::string error;
    if (!distances(error)) {
        c.error = error;
        return c;
    }
    const AnalysisOutcome<FourClusterResult> four = fourClusterAnalysis(*state_);
    if (!four) {
        c.error = "the four-cluster analysis failed: " + toUtf8(firstLine(four.failure().text()));
        return c;
    }
    const FourClusterResult& r = four.value();
    c.bestTree = r.bestTree;
    if (r.bestTree != 0) {
        const std::array<int, 2> d = bestTreeDifferences(r.bestTree);
        c.bestTreeCp = std::min(r.cp[d[0]], r.cp[d[1]]);
    }
    const AnalysisOutcome<InteriorBranchResult> branch = interiorBranchTest(*state_, tree);
    if (branch) {
        c.interiorBranch = branch.value().length;
        c.interiorBranchSe = branch.value().se;
    }
    return c;
}

// The concordance of a four-cluster step: the table after the loci in the
// output log, its line in the results and the record.
void BatchRun::writeConcordance(const BatchStep& step, int tree, std::vector<LocusConcordance> loci) {
    ConcordanceTable t = concordanceTable(std::move(loci), tree);
    std::string error;
    applyClusters(step.clusters, error);
    Json o = common(step);
    o["analysis"] = "concordance";
    if (error.empty()) {
        // In the frame of a test report: the title and the clusters first.
        std::ostringstream log;
        writeReportHeading(log, *state_, 4);
        writeConcordanceTable(log, t);
        log << kReportEnd;
        if (!appendLog(log.str())) error = "the table could not be written to the output log " + r_.logFile;
    }
    o["tree"] = t.tree;
    Json rows = Json::array();
    for (const LocusConcordance& l : t.loci) {
        Json row;
        const bool ok = l.error.empty();
        const bool named = ok && l.bestTree >= 1 && l.bestTree <= 3;
        row["locus"] = toUtf8(l.locus);
        row["sites"] = l.sites;
        row["best_tree"] = named ? Json(l.bestTree) : Json(nullptr);
        row["cp"] = jsonNumber(valueOrNull(named, l.bestTreeCp));
        row["interior_branch"] = jsonNumber(l.interiorBranch);
        row["se"] = jsonNumber(l.interiorBranchSe);
        row["error"] = ok ? Json(nullptr) : Json(l.error);
        rows.push_back(row);
    }
    o["loci"] = rows;
    o["prefer"] = t.prefer;
    o["prefer_cp95"] = t.preferCp95;
    o["no_tree"] = t.noTree;
    o["failed"] = t.failed;
    if (error.empty()) {
        o["error"] = nullptr;
    } else {
        failed_ = true;
        std::fprintf(stderr, "%s: --four-cluster: concordance: %s\n", programName(), escapedUtf8(error).c_str());
        o["error"] = error;
    }
    for (LocusConcordance& l : t.loci) l.locus = toUtf8(l.locus);
    record_.concordance.push_back(std::move(t));
    writeResult(o);
}

// Each locus in the partition file's order: a line in the output log, then
// every analysis step (not --save: the saved computation is the whole
// data's) on its data; then the concordance table of each four-cluster step.
void BatchRun::runLoci() {
    if (loci_.empty() || !dataRead_) return;
    if (std::none_of(r_.steps.begin(), r_.steps.end(), [](const BatchStep& s) { return s.kind != BatchStep::Save; }))
        return;
    // The tree each table shows the loci's interior branch of: the whole
    // data's best tree of the step (1 when it names none).
    std::vector<int> tree(r_.steps.size(), 0);
    for (std::size_t i = 0; i < r_.steps.size(); ++i) {
        if (r_.steps[i].kind != BatchStep::FourCluster) continue;
        tree[i] = 1;
        std::string error;
        if (!applyClusters(r_.steps[i].clusters, error) || !distances(error)) continue;
        const AnalysisOutcome<FourClusterResult> four = fourClusterAnalysis(*state_);
        if (four && four.value().bestTree != 0) tree[i] = four.value().bestTree;
    }
    std::vector<std::vector<LocusConcordance>> concordance(r_.steps.size());
    for (LocusRun& l : loci_) {
        prepareLocus(l);
        std::ostringstream line;
        line << "Locus " << l.locus.name << ": " << l.locus.sites.size() << " sites";
        if (l.sitesLeft > 0) line << ", " << l.sitesLeft << " left by the complete deletion";
        line << '\n';
        // A log that cannot be written is reported when the run ends.
        appendLog(line.str());
        const bool swapped = l.failure.empty();
        if (swapped) swapLocus(l, true);
        currentLocus_ = &l;
        for (std::size_t i = 0; i < r_.steps.size(); ++i) {
            const BatchStep& step = r_.steps[i];
            if (step.kind == BatchStep::Save) continue;
            locusStep(l, step);
            if (step.kind == BatchStep::FourCluster) concordance[i].push_back(locusConcordance(l, tree[i]));
        }
        if (swapped) {
            swapLocus(l, false);
            l.state.reset();  // done with: its memory given back
        }
        currentLocus_ = nullptr;
    }
    for (std::size_t i = 0; i < r_.steps.size(); ++i)
        if (r_.steps[i].kind == BatchStep::FourCluster)
            writeConcordance(r_.steps[i], tree[i], std::move(concordance[i]));
}

}  // namespace trev::batch
