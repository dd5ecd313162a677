#include "driver/batch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <sstream>

#include "analyses/report_values.h"
#include "cluster/cluster_lines.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "driver/driver.h"
#include "driver/results_writer.h"
#include "input/file_safety.h"
#include "trevanta_version.h"

namespace trev {

namespace {

// ---- the console routed away ---------------------------------------------
// Nothing is drawn: what the operations write to the dialog window and to
// standard output is kept, so that a failing operation's own message can be
// passed on; the status window keeps only its last complete line.
struct Capture {
    std::string dialog;
    std::size_t atLastRead = 0;  // size of dialog when the script was last read
    std::string statusLine, statusPartial;
};

Capture& capture() {
    static Capture& c = *new Capture;  // alive through the exit handlers
    return c;
}

void routeConsoleAway() {
    con::Console& c = con::console();
    c.hooks.onWrite = [](con::Win w, std::string_view bytes, bool fromStdout) {
        Capture& cap = capture();
        if (w != con::Status || fromStdout) {
            cap.dialog.append(bytes);
            return;
        }
        for (char ch : bytes) {
            if (ch == '\n') {
                if (!cap.statusPartial.empty()) cap.statusLine = cap.statusPartial;
                cap.statusPartial.clear();
            } else {
                cap.statusPartial += ch;
            }
        }
    };
    c.hooks.onClear = nullptr;
    c.hooks.onClearScreen = nullptr;
}

// The operations' own lines written since `from`, without the prompts to
// press a key (nobody is there to press one), joined by "; ".
std::string messageSince(std::size_t from, bool firstOnly) {
    std::string text = capture().dialog.substr(std::min(from, capture().dialog.size()));
    for (const char* prompt : {"Hit any key to resume...", "Press any key to continue...",
                               "Error during test. Press any key to continue..", "Error during test."}) {
        for (std::size_t p; (p = text.find(prompt)) != std::string::npos;) text.erase(p, std::strlen(prompt));
    }
    std::istringstream in(text);
    std::string line, joined;
    while (std::getline(in, line)) {
        const auto b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        line = line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
        if (!joined.empty()) joined += "; ";
        joined += line;
        if (firstOnly) break;
    }
    return con::toUtf8(joined);
}

// ---- answers to the operations' questions ------------------------------------
// The operations of the interactive dialog run unchanged; the few answers
// they read (a menu key, the gamma parameter, cluster lines, a tree) come
// from this script.  A key wait finds a key pending at once.
void answer(std::string keys) {
    auto data = std::make_shared<std::string>(std::move(keys));
    auto pos = std::make_shared<std::size_t>(0);
    con::InputSource src;
    src.next = [data, pos]() -> int {
        if (*pos >= data->size()) return -1;
        capture().atLastRead = capture().dialog.size();  // a menu or prompt ends here
        return static_cast<unsigned char>((*data)[(*pos)++]);
    };
    src.peek = [data, pos]() -> int {
        if (*pos >= data->size()) return -1;
        return static_cast<unsigned char>((*data)[*pos]);
    };
    src.waitKey = [] { return true; };
    con::keyboard().setSource(std::move(src));
}

// ---- output names -------------------------------------------------------------
struct Output {
    std::string name;
    std::string option;
};

// An existing regular file is replaced only with --force; a directory, a
// FIFO or a socket is never an output.  No output is the data file or
// another output, however spelled.
bool checkOutputs(const BatchRequest& r, std::string& error) {
    std::vector<Output> outputs{{r.logFile, "--log"}};
    if (r.hasResults && r.resultsFile != "-") outputs.push_back({r.resultsFile, "--results"});
    for (const BatchStep& s : r.steps)
        if (s.kind == BatchStep::Save) outputs.push_back({s.file, "--save"});
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        const std::string named = o.option + " " + o.name;
        if (files::sameFile(o.name, r.dataFile)) {
            error = named + " is the data file; choose another name";
            return false;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (files::sameFile(o.name, outputs[j].name)) {
                error = named + " is also the file of " + outputs[j].option + "; choose another name";
                return false;
            }
        switch (files::kindOf(o.name)) {
            case files::Kind::Directory:
                error = named + " is a directory";
                return false;
            case files::Kind::FifoOrSocket:
                error = named + " is a FIFO or a socket; name a file";
                return false;
            case files::Kind::Regular:
                if (!r.force) {
                    error = named + " exists; give --force to replace it";
                    return false;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

// An output opened for writing from its start; nullptr (error set) on failure.
std::FILE* openOutput(const std::string& name, std::string& error) {
    const int fd = files::openOutput(name, true);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!f) {
        error = name + " could not be created: " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
    }
    return f;
}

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

std::string jsonArray(const std::vector<std::string>& items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
    return s + "]";
}

std::optional<double> valueOrNull(bool shown, double v) {
    if (!shown) return std::nullopt;
    return v;
}

// ---- one run ------------------------------------------------------------------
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
    JsonObject common(const BatchStep& step) const;
    bool validateClusters(std::string& error) const;
    bool applyClusters(int set, int n);
    void runStep(const BatchStep& step);
    bool distances(std::string& error);
    void fourCluster(JsonObject& o, std::string& error);
    void interiorBranch(const BatchStep& step, JsonObject& o, std::string& error);
    void relativeRate(JsonObject& o, std::string& error);
    void between(JsonObject& o, std::string& error);
    void save(const BatchStep& step, std::string& error);
    std::string clusterPairs(int clusters) const;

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

JsonObject BatchRun::common(const BatchStep& step) const {
    JsonObject o;
    o.text("program", programName()).text("version", TREVANTA_VERSION);
    JsonObject data;
    data.text("file", r_.dataFile);
    if (identity_.ok)
        data.integer("size", static_cast<long long>(identity_.size)).text("sha256", identity_.sha256);
    else
        data.null("size").null("sha256");
    o.raw("data", data.str());
    if (dataRead_) {
        o.text("title", con::toUtf8(state_->title)).text("data_type", dataTypeName(state_->dataType));
    } else {
        o.null("title").null("data_type");
    }
    if (method_.code > 0) {
        JsonObject m;
        m.integer("code", method_.code).text("name", method_.name);
        o.raw("method", m.str());
    } else {
        o.null("method");
    }
    o.number("alpha", valueOrNull(r_.hasAlpha, r_.alpha));
    o.text("analysis", stepName(step.kind));
    if (step.kind == BatchStep::Save) {
        o.text("file", step.file);
    } else if (step.clusters >= 0) {
        std::vector<std::string> clusters, sizes, lines;
        for (const std::string& l : r_.clusterSets[step.clusters]) lines.push_back(jsonString(l));
        if (dataRead_) {
            const MFourCluster& s = *state_;
            for (int c = 0; c < s.clusterCount; ++c) {
                std::vector<std::string> names;
                long long size = 0;
                for (int i = 0; i < s.cluster[c].count; ++i) {
                    names.push_back(jsonString(con::toUtf8(s.groupName[s.cluster[c].group[i]])));
                    size += s.groupSize[s.cluster[c].group[i]];
                }
                clusters.push_back(jsonArray(names));
                sizes.push_back(std::to_string(size));
            }
        }
        o.raw("cluster_lines", jsonArray(lines));
        if (dataRead_ && !clusters.empty()) {
            o.raw("clusters", jsonArray(clusters)).raw("cluster_sizes", jsonArray(sizes));
        } else {
            o.null("clusters").null("cluster_sizes");
        }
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
                case ClusterLineResult::Ok:
                    break;
                case ClusterLineResult::InvalidGroup:
                    error = which + "no group " + res.shown + " (the data file has " + std::to_string(s.groupCount) +
                            " groups)";
                    return false;
                case ClusterLineResult::DuplicateGroup:
                    error = which + "group " + res.shown + " is already in a cluster";
                    return false;
                case ClusterLineResult::NoGroups:
                    error = which + "no groups";
                    return false;
            }
        }
    }
    return true;
}

// The clusters of one --clusters put in force by the specification itself.
bool BatchRun::applyClusters(int set, int n) {
    MFourCluster& s = *state_;
    const std::vector<std::string>& lines = r_.clusterSets[set];
    std::string keys;
    for (const std::string& l : lines) keys += l + "\n";
    if (n > 0) {
        answer(keys);
        s.specifyClusters(static_cast<Int>(n));
    } else {
        if (static_cast<int>(lines.size()) < s.groupCount) keys += "D\n";
        answer(keys);
        s.specifyManyGroups(-1);
    }
    answer("");
    return s.clusterState == 1;
}

bool BatchRun::distances(std::string& error) {
    if (!distanceFailure_.empty()) {
        error = distanceFailure_;
        return false;
    }
    const std::size_t mark = capture().dialog.size();
    if (ensureDistances(*state_, computed_)) return true;
    std::string why = messageSince(mark, false);
    // A computation that fails without a message leaves its last progress line.
    if (why.empty() && !capture().statusLine.empty())
        why = "the computation stopped at: " + con::toUtf8(capture().statusLine);
    distanceFailure_ = "the distances could not be computed" + (why.empty() ? std::string() : ": " + why);
    error = distanceFailure_;
    return false;
}

// Average distances between the clusters of each pair with their variances.
std::string BatchRun::clusterPairs(int clusters) const {
    const MFourCluster& s = *state_;
    const ClusterPairSums cs = buildClusterPairSums(s, clusters);
    std::vector<std::string> items;
    for (int a = 1; a < clusters; ++a)
        for (int b = 0; b < a; ++b) {
            const int k = s.clusterPairIndex[a][b];
            const double n = static_cast<double>(s.clusterSize[a]) * s.clusterSize[b];
            JsonObject p;
            p.text("clusters", std::string{static_cast<char>('A' + b), static_cast<char>('A' + a)})
                .number("distance", cs.d[k] / n)
                .number("variance", cs.m[k][k] / n / n);
            items.push_back(p.str());
        }
    return jsonArray(items);
}

void BatchRun::fourCluster(JsonObject& o, std::string& error) {
    MFourCluster& s = *state_;
    const std::size_t mark = capture().dialog.size();
    if (!s.fourClusterStatistics()) {
        error = "the four-cluster analysis failed: " + messageSince(mark, true);
        return;
    }
    // The numbers of the report's first printout, taken before the report
    // (its second printout scales the errors by the report multiplier).
    const std::array<double, 3> v = s.testValue, e = s.testError;
    const int best = bestFourClusterTree(v);
    const double three = best != 0 ? threeSValueProbability(s) : -2;
    const std::string pairs = clusterPairs(4);
    if (!s.fourClusterReport(r_.logFile, std::ios::app, reportMultiplier)) {
        error = "the report could not be written to the output log " + r_.logFile;
        return;
    }
    static const int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    std::vector<std::string> diffs;
    for (int x = 0; x < 3; ++x) {
        // Appended piece by piece: GCC 12 at -O3 takes "[" + std::to_string(...)
        // for an overlapping copy (a false -Wrestrict).
        std::string trees = "[";
        trees.append(std::to_string(kTrees[x][0])).append(",").append(std::to_string(kTrees[x][1])).append("]");
        JsonObject d;
        d.raw("trees", trees)
            .number("difference", v[x])
            .number("se", e[x])
            .number("cp", sDifferenceCP(v[x], e[x]));
        diffs.push_back(d.str());
    }
    o.raw("cluster_pairs", pairs).raw("s_differences", jsonArray(diffs));
    if (best != 0)
        o.integer("best_tree", best);
    else
        o.null("best_tree");
    // -2 marks a correlation too close to 1 for the probability.
    o.number("three_s_values_cp", valueOrNull(best != 0 && three != -2, three));
}

void BatchRun::interiorBranch(const BatchStep& step, JsonObject& o, std::string& error) {
    MFourCluster& s = *state_;
    const std::size_t mark = capture().dialog.size();
    answer(std::to_string(step.tree) + "\n");
    const Int ok = s.interiorBranchTest();
    answer("");
    if (!ok) {
        // What follows the tree menu.
        error = "the interior-branch test failed: " + messageSince(std::max(mark, capture().atLastRead), true);
        return;
    }
    const double b = s.testValue[0], se = s.testError[0];
    const std::string pairs = clusterPairs(4);
    if (!s.interiorBranchReport(r_.logFile, std::ios::app)) {
        error = "the report could not be written to the output log " + r_.logFile;
        return;
    }
    // The report shows a CP only for a positive branch length.
    o.raw("cluster_pairs", pairs)
        .integer("tree", step.tree)
        .number("interior_branch", b)
        .number("se", se)
        .number("cp", valueOrNull(b > 0, s.testCP[0]));
}

void BatchRun::relativeRate(JsonObject& o, std::string& error) {
    MFourCluster& s = *state_;
    const std::size_t mark = capture().dialog.size();
    if (!s.relativeRateTest()) {
        error = "the relative rate test failed: " + messageSince(mark, true);
        return;
    }
    const double la = s.rateLa, lb = s.rateLb, diff = s.testValue[0], se = s.testError[0];
    const std::string pairs = clusterPairs(3);
    if (!s.relativeRateReport(r_.logFile, std::ios::app)) {
        error = "the report could not be written to the output log " + r_.logFile;
        return;
    }
    // A negative variance: no error, Z or CP; a zero difference: no Z or CP.
    const bool tested = se >= 0 && diff != 0;
    o.raw("cluster_pairs", pairs)
        .number("la", la)
        .number("lb", lb)
        .number("difference", diff)
        .number("se", valueOrNull(se >= 0, se))
        .number("z", valueOrNull(tested, std::fabs(diff) / se))
        .number("cp", valueOrNull(tested, s.testCP[0]));
    if (se < 0)
        o.null("rate_constancy_rejected");
    else
        o.boolean("rate_constancy_rejected", tested && s.testCP[0] > 0.95);
}

void BatchRun::between(JsonObject& o, std::string& error) {
    MFourCluster& s = *state_;
    const std::size_t mark = capture().dialog.size();
    if (!s.writeBetweenClusterDistances(r_.logFile, std::ios::app)) {
        error = "the between-cluster distances could not be written: " + messageSince(mark, true);
        return;
    }
    std::vector<std::string> rows;
    for (int J = 1; J < s.clusterCount; ++J)
        for (int K = 0; K < J; ++K) {
            const BetweenClusterSums sums = betweenClusterSums(s, J, K);
            JsonObject row;
            row.integer("row", J + 1)
                .integer("column", K + 1)
                .number("distance", sums.distance / sums.pairs)
                .number("se", valueOrNull(sums.variance >= 0, std::sqrt(sums.variance) / sums.pairs));
            rows.push_back(row.str());
        }
    o.integer("otus", s.otuCount).raw("table", jsonArray(rows));
}

void BatchRun::save(const BatchStep& step, std::string& error) {
    MFourCluster& s = *state_;
    if (s.dataType == 2) {
        error = "no computation to save: the data file holds distances";
        return;
    }
    if (!distances(error)) return;
    std::ostringstream text;
    s.writeComputation(text);
    // Written whole through a temporary file: a failure leaves no half file.
    switch (files::replaceFile(step.file, text.str())) {
        case files::WriteResult::Written: break;
        case files::WriteResult::SpecialFile: error = step.file + " is a FIFO or a socket; name a file"; break;
        case files::WriteResult::CannotCreate: error = step.file + " could not be created"; break;
        case files::WriteResult::Incomplete: error = step.file + " could not be written completely"; break;
    }
}

void BatchRun::runStep(const BatchStep& step) {
    std::string error;
    JsonObject extra;
    if (!dataRead_) {
        error = "the data file could not be read";
    } else if (step.kind == BatchStep::Save) {
        save(step, error);
    } else {
        const int n = step.kind == BatchStep::Between ? -1 : step.kind == BatchStep::RelativeRate ? 3 : 4;
        if (!applyClusters(step.clusters, n)) {
            error = "the clusters could not be put in force: " + messageSince(0, true);
        } else if (distances(error)) {
            switch (step.kind) {
                case BatchStep::FourCluster: fourCluster(extra, error); break;
                case BatchStep::InteriorBranch: interiorBranch(step, extra, error); break;
                case BatchStep::RelativeRate: relativeRate(extra, error); break;
                case BatchStep::Between: between(extra, error); break;
                case BatchStep::Save: break;
            }
        }
    }
    JsonObject o = common(step);
    if (error.empty()) {
        o.merge(extra).null("error");
        writeResult(o);
        return;
    }
    failed_ = true;
    std::fprintf(stderr, "%s: --%s: %s\n", programName(), stepName(step.kind), error.c_str());
    o.text("error", error);
    writeResult(o);
}

int BatchRun::run() {
    std::string error;
    if (!checkOutputs(r_, error)) return usage(error);
    if (r_.threads > 0) ::setenv("TREVANTA_THREADS", std::to_string(r_.threads).c_str(), 1);

    // A reader of the results that goes away ends the results, not the run:
    // the output log is written to the end and the loss is reported.
    std::signal(SIGPIPE, SIG_IGN);
    routeConsoleAway();
    con::keyboard().setEndOfInput([] {
        std::fprintf(stderr, "%s: internal error: an operation asked for input in batch mode\n", programName());
        std::fflush(nullptr);
        std::_Exit(1);
    });
    answer("");

    state_.reset(new (std::nothrow) MFourCluster);
    if (!state_) {
        std::fprintf(stderr, "%s: not enough memory\n", programName());
        return 1;
    }
    MFourCluster& s = *state_;
    identity_ = identifyFile(r_.dataFile);
    std::ostringstream dialogText, statusText, stdoutText;
    dataRead_ = static_cast<bool>(s.readDataFile(r_.dataFile, ReaderSinks{dialogText, statusText, stdoutText, nullptr}));

    auto openResults = [&]() -> bool {
        if (!r_.hasResults) return true;
        results_ = r_.resultsFile == "-" ? stdout : openOutput(r_.resultsFile, error);
        return results_ != nullptr;
    };

    if (!dataRead_) {
        std::string why = con::toUtf8(dialogText.str() + stdoutText.str());
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        for (std::size_t p; (p = why.find('\n')) != std::string::npos;) why.replace(p, 1, "; ");
        std::fprintf(stderr, "%s: the data file %s could not be read: %s\n", programName(), r_.dataFile.c_str(),
                     why.c_str());
        if (openResults()) {
            for (const BatchStep& step : r_.steps) {
                JsonObject o = common(step);
                o.text("error", "the data file could not be read: " + why);
                writeResult(o);
            }
        } else {
            std::fprintf(stderr, "%s: --results %s\n", programName(), error.c_str());
        }
        return 1;
    }

    // What only the data can tell: the method fits its type, the clusters its groups.
    if (s.dataType == 2) {
        if (!r_.method.empty()) return usage("--method does not apply: " + r_.dataFile + " holds distances");
    } else if (!r_.method.empty()) {
        method_ = resolveMethod(r_.method, s.dataType);
        if (method_.code == 0)
            return usage("method " + r_.method + " is not a method for " + dataTypeName(s.dataType) + " data");
    } else if (!r_.steps.empty()) {
        return usage(std::string("--method is needed for ") + dataTypeName(s.dataType) + " data");
    }
    if (!validateClusters(error)) return usage(error);

    {
        std::FILE* log = openOutput(r_.logFile, error);
        if (!log) {
            std::fprintf(stderr, "%s: --log %s\n", programName(), error.c_str());
            return 1;
        }
        const std::string header = logHeaderLine(r_.dataFile);
        const bool written = std::fwrite(header.data(), 1, header.size(), log) == header.size();
        if (std::fclose(log) != 0 || !written) {
            std::fprintf(stderr, "%s: the output log %s could not be written\n", programName(), r_.logFile.c_str());
            return 1;
        }
    }
    if (!openResults()) {
        std::fprintf(stderr, "%s: --results %s\n", programName(), error.c_str());
        return 1;
    }
    if (method_.code > 0) {
        // The method chosen in the method menu, as at the keyboard.
        std::string keys(1, method_.menuKey);
        keys += '\n';
        if (isGammaMethodCode(method_.code)) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.17g\n", r_.alpha);
            keys += buf;
        }
        answer(keys);
        const Int chosen = s.selectDistanceMethod(false, r_.logFile);
        answer("");
        if (!chosen) {
            std::fprintf(stderr, "%s: the distance method could not be chosen\n", programName());
            return 1;
        }
    }
    for (const BatchStep& step : r_.steps) runStep(step);
    if (results_ && results_ != stdout && std::fclose(results_) != 0) resultsLost_ = true;
    results_ = nullptr;
    if (resultsLost_) {
        std::fprintf(stderr, "%s: the results could not be written completely\n", programName());
        return 1;
    }
    return failed_ ? 1 : 0;
}

}  // namespace

int runBatch(const BatchRequest& request) {
    BatchRun run(request);
    return run.run();
}

}  // namespace trev
