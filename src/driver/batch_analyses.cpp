// The analyses of the batch mode: each runs as at the keyboard, writes its
// report to the output log and fills the fields of its result.
#include <array>
#include <cmath>
#include <sstream>

#include "analyses/report_values.h"
#include "driver/batch_run.h"
#include "input/file_safety.h"

namespace trev::batch {

// Whether the report was written to the output log; error set when not.
bool BatchRun::reportWritten(bool written, std::string& error) const {
    if (!written) error = "the report could not be written to the output log " + r_.logFile;
    return written;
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
    if (!reportWritten(s.fourClusterReport(r_.logFile, std::ios::app, reportMultiplier), error)) return;
    static const int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    std::vector<std::string> diffs;
    for (int x = 0; x < 3; ++x) {
        // Appended piece by piece: GCC 12 at -O3 takes "[" + std::to_string(...)
        // for an overlapping copy (a false -Wrestrict).
        std::string trees = "[";
        trees.append(std::to_string(kTrees[x][0])).append(",").append(std::to_string(kTrees[x][1])).append("]");
        JsonObject d;
        d.raw("trees", trees).number("difference", v[x]).number("se", e[x]).number("cp", sDifferenceCP(v[x], e[x]));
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
    if (!reportWritten(s.interiorBranchReport(r_.logFile, std::ios::app), error)) return;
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
    if (!reportWritten(s.relativeRateReport(r_.logFile, std::ios::app), error)) return;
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

}  // namespace trev::batch
