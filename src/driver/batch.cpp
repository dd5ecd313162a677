// One batch run: the data file read and checked against the command line,
// the output log and the results opened, the method chosen as in the method
// menu, then each analysis in the order given.
#include "driver/batch.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "cluster/cluster_definition.h"
#include "cluster/cluster_lines.h"
#include "distance/method_choice.h"
#include "driver/batch_run.h"
#include "driver/holm_block.h"
#include "driver/report_outputs.h"
#include "input/text_scanner.h"
#include "output/test_family.h"
#include "output/trees_file.h"
#include "state/code_page.h"
#include "trevanta_version.h"

namespace trev::batch {

const char* stepName(BatchStep::Kind k) {
    switch (k) {
        case BatchStep::FourCluster: return "four-cluster";
        case BatchStep::InteriorBranch: return "interior-branch";
        case BatchStep::RelativeRate: return "relative-rate";
        case BatchStep::Between: return "between";
        case BatchStep::Save: return "save";
    }
    return "";
}

const char* dataTypeName(int t) { return t == 0 ? "nucleotide" : t == 1 ? "protein" : "distance"; }

Json BatchRun::common(const BatchStep& step) const {
    Json o;
    o["schema_version"] = kResultsSchemaVersion;
    o["program"] = programName();
    o["version"] = TREVANTA_VERSION;
    Json data;
    data["file"] = r_.dataFile;
    data["size"] = identity_.ok ? Json(identity_.size) : Json(nullptr);
    data["sha256"] = identity_.ok ? Json(identity_.sha256) : Json(nullptr);
    const std::optional<int> sites = dataRead_ ? output::sitesCompared(*state_) : std::nullopt;
    data["sites_compared"] = sites ? Json(*sites) : Json(nullptr);
    o["data"] = data;
    o["title"] = dataRead_ ? Json(toUtf8(state_->title)) : Json(nullptr);
    o["data_type"] = dataRead_ ? Json(dataTypeName(state_->dataType)) : Json(nullptr);
    if (method_.code > 0) {
        Json m;
        m["code"] = method_.code;
        m["name"] = method_.name;
        // How the distances were estimated beyond the method: the base
        // frequencies (null for a method without them) and the deletion,
        // with the sites a complete one left.
        const MethodInfo* info = findMethod(methodDataType(state_->dataType), method_.code);
        if (info != nullptr && info->usesBaseFrequencies())
            m["base_frequencies"] =
                state_->baseFrequencyMode == MFourCluster::BaseFrequencyMode::All ? "all" : "pair";
        else
            m["base_frequencies"] = nullptr;
        const bool complete = state_->sitesBeforeDeletion > 0;
        m["deletion"] = complete ? "complete" : "pairwise";
        m["sites_left"] = complete ? Json(static_cast<int>(state_->siteCount)) : Json(nullptr);
        o["method"] = m;
    } else {
        o["method"] = nullptr;
    }
    o["alpha"] = jsonNumber(valueOrNull(r_.hasAlpha, r_.alpha));
    o["analysis"] = stepName(step.kind);
    // With --partitions every line names its locus (null for the whole data).
    if (!r_.partitionsFile.empty())
        o["locus"] = currentLocus_ != nullptr ? Json(toUtf8(currentLocus_->locus.name)) : Json(nullptr);
    if (step.kind == BatchStep::Save) {
        o["file"] = step.file;
    } else if (step.clusters >= 0) {
        Json clusters = Json::array(), sizes = Json::array();
        if (dataRead_) {
            const MFourCluster& s = *state_;
            for (int c = 0; c < s.clusterCount; ++c) {
                Json names = Json::array();
                long long size = 0;
                for (int i = 0; i < s.cluster[c].count; ++i) {
                    names.push_back(toUtf8(s.groupName[s.cluster[c].group[i]]));
                    size += s.groupSize[s.cluster[c].group[i]];
                }
                clusters.push_back(names);
                sizes.push_back(size);
            }
        }
        o["cluster_lines"] = r_.clusterSets[step.clusters];
        const bool known = dataRead_ && !clusters.empty();
        o["clusters"] = known ? clusters : Json(nullptr);
        o["cluster_sizes"] = known ? sizes : Json(nullptr);
    }
    return o;
}

bool BatchRun::validateClusters(std::string& error) const {
    const MFourCluster& s = *state_;
    for (const std::vector<std::string>& set : r_.clusterSets) {
        std::vector<bool> taken(s.groupCount, false);
        for (std::size_t c = 0; c < set.size(); ++c) {
            const ClusterLineResult res = parseClusterLine(set[c], s.groupCount, taken);
            const std::string which =
                std::string("--clusters: cluster ") + static_cast<char>('A' + c) + " '" + set[c] + "': ";
            switch (res.kind) {
                case ClusterLineResult::Ok: break;
                case ClusterLineResult::InvalidGroup:
                    error = which + "no group " + res.shown + " (the data file has " + std::to_string(s.groupCount) +
                            " groups)";
                    return false;
                case ClusterLineResult::DuplicateGroup:
                    error = which + "group " + res.shown + " is already in a cluster";
                    return false;
                case ClusterLineResult::NoGroups: error = which + "no groups"; return false;
            }
        }
    }
    return true;
}

// The clusters of one --clusters put in force.
bool BatchRun::applyClusters(int set, std::string& error) {
    const Outcome<Done> defined = defineClusters(*state_, r_.clusterSets[set]);
    if (!defined) error = "the clusters could not be put in force: " + toUtf8(firstLine(defined.failure().message));
    return static_cast<bool>(defined);
}

bool BatchRun::distances(std::string& error) {
    if (!distanceFailure_.empty()) {
        error = distanceFailure_;
        return false;
    }
    const auto computed = ensureDistances(
        *state_, computed_,
        [this](int r, int q) {
            progressShown_ = true;
            progressR_ = r;
            progressQ_ = q;
        },
        locusThreads_ > 0 ? locusThreads_ : r_.threads);
    if (computed) return true;
    distanceFailure_ =
        distanceFailureReason(computed.failure(), progressShown_ ? progressLine(*state_, progressR_, progressQ_) : "");
    error = distanceFailure_;
    return false;
}

void BatchRun::runStep(const BatchStep& step) {
    std::string error;
    Json extra = Json::object();
    const std::size_t recorded = record_.analyses.size();
    if (!dataRead_) {
        error = "the data file could not be read";
    } else if (step.kind == BatchStep::Save) {
        save(step, error);
    } else {
        if (applyClusters(step.clusters, error) && distances(error)) {
            switch (step.kind) {
                case BatchStep::FourCluster: fourCluster(extra, error); break;
                case BatchStep::InteriorBranch: interiorBranch(step, extra, error); break;
                case BatchStep::RelativeRate: relativeRate(extra, error); break;
                case BatchStep::Between: between(extra, error); break;
                case BatchStep::Save: break;
            }
        }
    }
    if (record_.analyses.size() > recorded) record_.analyses.back().clusterLines = r_.clusterSets[step.clusters];
    Json o = common(step);
    if (error.empty()) {
        o.update(extra);
        o["error"] = nullptr;
        writeResult(o);
        analysisLines_.resize(record_.analyses.size(), resultLines_);
        return;
    }
    failed_ = true;
    // The message may quote the data's names: escaped, as the transcript shows them.
    const std::string locus = currentLocus_ != nullptr ? "locus " + toUtf8(currentLocus_->locus.name) + ": " : "";
    std::fprintf(stderr, "%s: %s--%s: %s\n", programName(), escapedUtf8(locus).c_str(), stepName(step.kind),
                 escapedUtf8(error).c_str());
    o["error"] = error;
    writeResult(o);
    analysisLines_.resize(record_.analyses.size(), resultLines_);
}

Json BatchRun::multipleTestingJson() const {
    BatchStep none;
    none.kind = BatchStep::Between;
    Json o = common(none);
    o["analysis"] = "multiple-testing";
    o.erase("locus");  // the families name theirs
    o["method_adjustment"] = "holm";
    Json families = Json::array();
    for (const output::TestFamily& f : output::testFamilies(record_)) {
        Json family;
        family["locus"] = f.locus.empty() ? Json(nullptr) : Json(f.locus);
        Json tests = Json::array();
        for (const output::FamilyTest& t : f.tests) {
            Json test;
            test["line"] = t.analysis < analysisLines_.size() ? Json(analysisLines_[t.analysis]) : Json(nullptr);
            test["analysis"] = t.kind;
            test["cluster_lines"] = record_.analyses[t.analysis].clusterLines;
            test["test"] = t.test;
            test["p"] = jsonNumber(t.p);
            test["p_holm"] = jsonNumber(t.adjusted);
            tests.push_back(test);
        }
        family["tests"] = tests;
        families.push_back(family);
    }
    o["families"] = families;
    o["error"] = nullptr;
    return o;
}

bool BatchRun::openResults(std::string& error) {
    if (!r_.hasResults) return true;
    return openOutput(results_, "--results", r_.resultsFile, r_.force, error);
}

bool BatchRun::openTrees(std::string& error) {
    if (r_.exports.treesFile.empty()) return true;
    return openOutput(trees_, "--trees", r_.exports.treesFile, r_.force, error);
}

// Each save's file locked for the whole run, as the log and the results
// are; one that cannot be locked for another reason fails at its step.
bool BatchRun::lockSaves(std::string& error) {
    for (const BatchStep& s : r_.steps) {
        if (s.kind != BatchStep::Save || files::standardStreamOf(s.file) >= 0) continue;
        const files::Kind kind = files::kindOf(s.file);
        if (kind != files::Kind::Regular && kind != files::Kind::Missing) continue;
        saveLocks_.push_back(std::make_unique<files::OutputLock>());
        if (saveLocks_.back()->acquire(s.file) == files::OutputLock::Status::Busy) {
            error = lockedMessage("--save", s.file, saveLocks_.back()->path());
            return false;
        }
    }
    return true;
}

// The reader's messages on standard error and as the error of every step.
int BatchRun::reportUnreadableData(const std::string& dialogText) {
    std::string error;
    std::string why = toUtf8(dialogText);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    for (std::size_t p; (p = why.find('\n')) != std::string::npos;) why.replace(p, 1, "; ");
    std::fprintf(stderr, "%s: the data file %s could not be read: %s\n", programName(), r_.dataFile.c_str(),
                 escapedUtf8(why).c_str());
    if (!openResults(error)) {
        std::fprintf(stderr, "%s: %s\n", programName(), error.c_str());
        return 1;
    }
    for (const BatchStep& step : r_.steps) {
        Json o = common(step);
        o["error"] = "the data file could not be read: " + why;
        writeResult(o);
    }
    finish();
    return 1;
}

// What only the data can tell: the method fits its type, the clusters its
// groups.  0, or the usage error's exit status.
int BatchRun::checkAgainstData() {
    const MFourCluster& s = *state_;
    const bool matrices = !r_.exports.matrixFile.empty() || !r_.exports.groupMatrixFile.empty();
    if (s.dataType == kDistanceData) {
        if (!r_.method.empty()) return usage("--method does not apply: " + r_.dataFile + " holds distances");
        if (r_.models.hasBaseFrequencies)
            return usage("--base-frequencies does not apply: " + r_.dataFile + " holds distances");
        if (r_.models.hasDeletion) return usage("--deletion does not apply: " + r_.dataFile + " holds distances");
        if (r_.bootstrap.replicates > 0)
            return usage("--bootstrap needs sequence data: " + r_.dataFile + " holds distances");
        // Known only now, the data read: a failure of the run, not of its command line.
        if (!r_.exports.matrixFile.empty()) {
            std::fprintf(stderr,
                         "%s: --matrix %s: %s holds distances between groups, not sequences, so it has no matrix "
                         "per OTU (--group-matrix writes the groups'); nothing written\n",
                         programName(), r_.exports.matrixFile.c_str(), r_.dataFile.c_str());
            return 1;
        }
    } else if (!r_.method.empty()) {
        method_ = resolveMethod(r_.method, s.dataType);
        if (method_.code == 0)
            return usage("method " + r_.method + " is not a method for " + dataTypeName(s.dataType) + " data");
    } else if (!r_.steps.empty() || matrices) {
        return usage(std::string("--method is needed for ") + dataTypeName(s.dataType) + " data");
    }
    std::string error;
    if (!validateClusters(error)) return usage(error);
    return 0;
}

// The base frequencies and the deletion of the command line put in force,
// before anything is computed.
bool BatchRun::applyModels() {
    MFourCluster& s = *state_;
    if (s.dataType == kDistanceData) return true;
    if (r_.models.allBaseFrequencies) s.baseFrequencyMode = MFourCluster::BaseFrequencyMode::All;
    if (!r_.models.completeDeletion) return true;
    const Outcome<Done> deleted = applyCompleteDeletion(s);
    if (!deleted) {
        std::fprintf(stderr, "%s: --deletion complete: %s\n", programName(),
                     escapedUtf8(firstLine(deleted.failure().message)).c_str());
        return false;
    }
    return true;
}

// The output log begun with its header line, as an interactive session
// starts it.
bool BatchRun::writeLogHeader() {
    std::string error;
    if (!openOutput(log_, "--log", r_.logFile, r_.force, error)) {
        std::fprintf(stderr, "%s: %s\n", programName(), error.c_str());
        return false;
    }
    if (!appendLog(logHeaderLine(r_.dataFile))) {
        std::fprintf(stderr, "%s: the output log %s could not be written: %s\n", programName(), r_.logFile.c_str(),
                     std::strerror(log_.error()));
        return false;
    }
    return true;
}

// The method put in force and recorded in the output log, as the method
// menu records it.
bool BatchRun::chooseMethod() {
    if (method_.code <= 0) return true;
    const Outcome<MethodChoice> chosen = ::chooseMethod(*state_, method_.code, r_.hasAlpha ? r_.alpha : 0.0);
    if (!chosen) {
        std::fprintf(stderr, "%s: the distance method could not be chosen\n", programName());
        return false;
    }
    std::ostringstream record;
    writeMethodRecord(record, chosen.value());
    record_.method = output::methodInForce(*state_);
    if (!appendLog(record.str())) {
        std::fprintf(stderr, "%s: the output log %s could not be written: %s\n", programName(), r_.logFile.c_str(),
                     std::strerror(log_.error()));
        return false;
    }
    return true;
}

// The log and the results put in place, each only when it was written
// completely (an earlier file is otherwise left as it was); the exit status
// of the whole run.
int BatchRun::finish() {
    // Holm's adjustment over the tests that ran, after every other line and
    // after the last report (a log that cannot be written is reported below).
    if (r_.pValues && log_.isOpen()) appendLog(holmBlockText(record_));
    if (results_.isOpen()) writeResult(multipleTestingJson());
    bool lost = !writeMatrices();
    // The figures and the report, from what the run recorded.
    std::vector<std::string> inputs{r_.dataFile, r_.logFile};
    if (r_.hasResults) inputs.push_back(r_.resultsFile);
    if (dataRead_ && !writeFiguresAndReport(r_.exports, record_, ReportTargets{inputs, reportMultiplier, false},
                                            [](const std::string& line) {
                                                std::fprintf(stderr, "%s: %s\n", programName(),
                                                             escapedUtf8(line).c_str());
                                            }))
        lost = true;
    if (log_.isOpen() && !log_.commit()) {
        lost = true;
        std::fprintf(stderr,
                     "%s: the output log %s could not be written completely (%s); the file is left as it "
                     "was before the run\n",
                     programName(), r_.logFile.c_str(), std::strerror(log_.error()));
    }
    if (trees_.isOpen() && !(trees_.write(output::treesText(record_)) && trees_.commit())) {
        lost = true;
        if (r_.exports.treesFile == "-")
            std::fprintf(stderr, "%s: the trees could not be written completely\n", programName());
        else
            std::fprintf(stderr,
                         "%s: the trees could not be written completely to %s (%s); the file is left as it was "
                         "before the run\n",
                         programName(), r_.exports.treesFile.c_str(), std::strerror(trees_.error()));
    }
    if (results_.isOpen() && !results_.commit()) {
        lost = true;
        if (r_.resultsFile == "-")
            std::fprintf(stderr, "%s: the results could not be written completely\n", programName());
        else
            std::fprintf(stderr,
                         "%s: the results could not be written completely to %s (%s); the file is left as it was "
                         "before the run\n",
                         programName(), r_.resultsFile.c_str(), std::strerror(results_.error()));
    }
    saveLocks_.clear();
    return lost || failed_ ? 1 : 0;
}

int BatchRun::run() {
    std::string error;
    // A --figures that names no usable folder fails the run before it starts.
    if (!checkFiguresOption(r_.exports, error)) {
        std::fprintf(stderr, "%s: %s\n", programName(), escapedUtf8(error).c_str());
        return 1;
    }
    if (!checkOutputs(r_, error)) return usage(error);
    // A reader of the results that goes away ends the results, not the run:
    // the output log is written to the end and the loss is reported.
    std::signal(SIGPIPE, SIG_IGN);

    state_.reset(new (std::nothrow) MFourCluster);
    if (!state_) {
        std::fprintf(stderr, "%s: not enough memory\n", programName());
        return 1;
    }
    std::ostringstream dialogText, statusText, stdoutText;
    dataRead_ = readData(ReaderSinks{dialogText, statusText, stdoutText, nullptr});
    if (!dataRead_) return reportUnreadableData(dialogText.str() + stdoutText.str());
    if (const int status = checkAgainstData(); status != 0) return status;
    // The loci's data are made from the data as read, before any deletion.
    if (const int status = readLoci(); status != 0) return status;
    if (!applyModels()) return 1;
    prepareLoci();
    // What the run did, from here on recorded for the outputs written at its end.
    record_.program = programName();
    record_.version = TREVANTA_VERSION;
    record_.pValues = r_.pValues;
    record_.data = output::dataIdentity(*state_, r_.dataFile);
    if (identity_.ok) {
        record_.data.size = identity_.size;
        record_.data.sha256 = identity_.sha256;
    }
    // Nothing is put in place when a run stops here.
    if (!writeLogHeader()) return 1;
    if (!openResults(error) || !openTrees(error) || !lockSaves(error)) {
        std::fprintf(stderr, "%s: %s\n", programName(), error.c_str());
        return 1;
    }
    if (!chooseMethod()) return 1;
    for (const BatchStep& step : r_.steps) runStep(step);
    runLoci();
    return finish();
}

}  // namespace trev::batch

namespace trev {

int runBatch(const BatchRequest& request) {
    batch::BatchRun run(request);
    return run.run();
}

}  // namespace trev
