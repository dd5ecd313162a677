// The analyses of the library: the clusters put in force, the distances
// computed, the decision run and recorded as the batch records it, and its
// numbers as the batch mode's results give them (null there is an empty
// optional here).
#include "analyses/analyses.h"
#include "analyses/bootstrap.h"
#include "analyses/concordance.h"
#include "analyses/inference.h"
#include "cluster/cluster_definition.h"
#include "library/analysis_records.h"
#include "output/run_record.h"
#include "output/test_family.h"
#include "state/code_page.h"

#include <cmath>
#include <type_traits>

namespace trevanta {

namespace {

// Strips spaces and tabs only, from both ends; inner blanks stay. "  a b\t" starts at 2 and ends
// at 4, so 3 characters, "a b", are kept. A line of nothing but blanks must return early, since
// substr would throw on a start of npos.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The cluster lines put in force, as the batch puts those of a --clusters
// (blanks around each line are not part of it).
std::vector<std::string> putClusters(Analysis::State& st, const std::vector<std::string>& lines) {
    std::vector<std::string> clean;
    clean.reserve(lines.size());
    for (const std::string& l : lines) clean.push_back(trimmed(l));
    // The trimmed lines go in, not the caller's, and the same ones are returned, so the record,
    // the results and the test family all show the clusters as they were defined.
    const Outcome<Done> defined = defineClusters(st.s, clean);
    if (!defined)
        throw Error(Error::Kind::Clusters,
                    "the clusters could not be put in force: " + toUtf8(firstLine(defined.failure().message)));
    return clean;
}

// The clusters in force: group names and sizes.
void describeClusters(const MFourCluster& s, const std::vector<std::string>& lines, ClusterSet& out) {
    out.cluster_lines = lines;
    // Names and size are pushed once per cluster, so index c means the same cluster in clusters
    // and cluster_sizes.
    for (int c = 0; c < s.clusterCount; ++c) {
        std::vector<std::string> names;
        long long size = 0;
        // The members of a cluster are indices into the group tables; the cluster's size is the
        // sum of its groups' sizes, not the number of groups.
        for (int i = 0; i < s.cluster[c].count; ++i) {
            names.push_back(toUtf8(s.groupName[s.cluster[c].group[i]]));
            size += s.groupSize[s.cluster[c].group[i]];
        }
        out.clusters.push_back(std::move(names));
        out.cluster_sizes.push_back(size);
    }
}

// A failed analysis as the batch reports it: "the <what> failed: <first line>".
[[noreturn]] void fail(const char* what, const AnalysisFailure& f) {
    // A NoTree failure is reported as an Argument error, a Clusters failure keeps its kind, and
    // whatever else went wrong becomes an Analysis error.
    const Error::Kind kind = f.kind == AnalysisFailure::Clusters ? Error::Kind::Clusters
                             : f.kind == AnalysisFailure::NoTree ? Error::Kind::Argument
                                                                 : Error::Kind::Analysis;
    // Nothing is put between the two parts, so the text passed as what has to end with its own ":
    // ".
    throw Error(kind, std::string(what) + toUtf8(firstLine(f.text())));
}

// The covariance matrix of the record, row by row.
std::vector<double> flattened(const std::vector<std::vector<double>>& m) {
    std::vector<double> out;
    // In an n by n matrix the element of row i and column j lands at i * n + j: with n = 6, row 1
    // and column 2 give index 8. An empty matrix gives an empty vector.
    for (const std::vector<double>& row : m) out.insert(out.end(), row.begin(), row.end());
    return out;
}

std::vector<ClusterPair> clusterPairs(const std::vector<ClusterPairAverage>& pairs) {
    std::vector<ClusterPair> out;
    for (const ClusterPairAverage& a : pairs) out.push_back(ClusterPair{a.clusters, a.distance, a.variance});
    return out;
}

// Unqualified names here are the library's public types; those with a leading :: are the analyses'
// own types of the same name. The values are given by position, so their order has to follow the
// fields of the public struct.
BootstrapRun runOf(const ::BootstrapRun& r) { return BootstrapRun{r.replicates, r.seed, r.defined, r.excluded}; }
BootstrapValue valueOf(const ::BootstrapValue& v) { return BootstrapValue{v.se, v.cp}; }

// Turns the record's bootstrap into its public form. Internal has to be the alternative the record
// holds, because std::get throws on another one; each caller therefore pairs it with the analysis
// it has just run. A record without a bootstrap gives an empty optional.
template <class Public, class Internal>
std::optional<Public> bootstrapOf(const trev::output::AnalysisRecord& rec) {
    if (!rec.bootstrap) return std::nullopt;
    const Internal& b = std::get<Internal>(*rec.bootstrap);
    Public out;
    // The cast assigns only the base part, the run's replicates, seed and counts, and leaves the
    // fields of the derived type alone.
    static_cast<BootstrapRun&>(out) = runOf(b.run);
    if constexpr (std::is_same_v<Internal, ::FourClusterBootstrap>) {
        // Which two trees each difference compares, in the same order as the table in fourCluster:
        // index 1 is tree 1 against tree 3.
        static constexpr int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
        for (int x = 0; x < 3; ++x) {
            static_cast<BootstrapValue&>(out.s_differences[x]) = valueOf(b.difference[x]);
            out.s_differences[x].trees = {kTrees[x][0], kTrees[x][1]};
        }
        // When no replicate was defined there is nothing to take a share of, so the shares keep
        // their initial state instead of showing a number.
        if (b.run.defined > 0) {
            for (int t = 0; t < 3; ++t) out.tree_share[t] = b.treeShare[t];
            out.no_tree_share = b.noTreeShare;
        }
    } else if constexpr (std::is_same_v<Internal, ::InteriorBranchBootstrap>) {
        out.interior_branch = valueOf(b.length);
    } else {
        // The remaining case is the relative rate test, which has a single difference.
        out.difference = valueOf(b.difference);
    }
    return out;
}

// The warnings of an analysis, the groups named as in the data (UTF-8).
std::vector<Warning> warningsOf(const MFourCluster& s, const std::vector<InferenceWarning>& warnings) {
    std::vector<Warning> out;
    for (const InferenceWarning& w : warnings) {
        Warning pub;
        pub.kind = warningKindName(w.kind);
        pub.groups = trev::output::warningGroupNames(s, w);
        // An infinite condition number (a matrix not positive definite) has none.
        if (std::isfinite(w.value)) pub.value = w.value;
        pub.limit = w.limit;
        pub.message = toUtf8(w.text);
        out.push_back(std::move(pub));
    }
    return out;
}

std::array<double, 2> interval(const NormalTest& t) { return {t.low, t.high}; }

// The record's tests appended to the Analysis's family, named and ordered
// as the batch's final line names them.
void addToFamily(Analysis::State& st, const trev::output::AnalysisRecord& rec) {
    // Each call appends, so an analysis run twice is in the family twice. The p-value is also
    // given as the starting adjusted value; multipleTesting puts the real one in its copy.
    for (const trev::output::FamilyTest& t : trev::output::analysisTests(rec, 0))
        st.family.push_back(FamilyTest{t.kind, rec.clusterLines, t.test, t.p, t.p});
}

// Clusters in force and distances computed: what every analysis needs first.
std::vector<std::string> prepare(Analysis::State& st, const std::vector<std::string>& lines) {
    // The clusters come first: if they cannot be defined, the Error leaves before any distances
    // are computed.
    std::vector<std::string> clean = putClusters(st, lines);
    ensureComputed(st);
    return clean;
}

}  // namespace

// Prepares the state, runs the decision and throws through fail if there is none, then builds the
// record and adds the cluster lines and the bootstrap. When ensureReplicates gives null, the
// bootstrap stays unset and bootstrapOf later returns an empty optional.
trev::output::AnalysisRecord fourClusterRecord(Analysis::State& st, const std::vector<std::string>& clusterLines) {
    std::vector<std::string> lines = prepare(st, clusterLines);
    const AnalysisOutcome<::FourClusterResult> outcome = fourClusterAnalysis(st.s);
    if (!outcome) fail("the four-cluster analysis failed: ", outcome.failure());
    trev::output::AnalysisRecord rec = trev::output::analysisRecord(st.s, outcome.value());
    rec.clusterLines = std::move(lines);
    // On the clusters still in force.
    if (const BootstrapReplicates* b = ensureReplicates(st))
        rec.bootstrap = fourClusterBootstrap(st.s, outcome.value(), *b);
    return rec;
}

// Same steps as fourClusterRecord, for one tree; the number goes to interiorBranchTest as given,
// and a failure of kind NoTree reaches the caller as an Argument error.
trev::output::AnalysisRecord interiorBranchRecord(Analysis::State& st, const std::vector<std::string>& clusterLines,
                                                  int tree) {
    std::vector<std::string> lines = prepare(st, clusterLines);
    const AnalysisOutcome<::InteriorBranchResult> outcome = interiorBranchTest(st.s, tree);
    if (!outcome) fail("the interior-branch test failed: ", outcome.failure());
    trev::output::AnalysisRecord rec = trev::output::analysisRecord(st.s, outcome.value());
    rec.clusterLines = std::move(lines);
    // On the clusters still in force.
    if (const BootstrapReplicates* b = ensureReplicates(st))
        rec.bootstrap = interiorBranchBootstrap(st.s, outcome.value(), *b);
    return rec;
}

trev::output::AnalysisRecord relativeRateRecord(Analysis::State& st, const std::vector<std::string>& clusterLines) {
    std::vector<std::string> lines = prepare(st, clusterLines);
    const AnalysisOutcome<::RelativeRateResult> outcome = relativeRateTest(st.s);
    if (!outcome) fail("the relative rate test failed: ", outcome.failure());
    trev::output::AnalysisRecord rec = trev::output::analysisRecord(st.s, outcome.value());
    rec.clusterLines = std::move(lines);
    // On the clusters still in force.
    if (const BootstrapReplicates* b = ensureReplicates(st))
        rec.bootstrap = relativeRateBootstrap(st.s, outcome.value(), *b);
    return rec;
}

// The distances are described rather than tested, so unlike the other records this one gets no
// bootstrap.
trev::output::AnalysisRecord betweenRecord(Analysis::State& st, const std::vector<std::string>& clusterLines) {
    std::vector<std::string> lines = prepare(st, clusterLines);
    const AnalysisOutcome<BetweenClusterResult> outcome = betweenClusterDistances(st.s);
    if (!outcome) fail("the between-cluster distances could not be written: ", outcome.failure());
    trev::output::AnalysisRecord rec = trev::output::analysisRecord(st.s, outcome.value());
    rec.clusterLines = std::move(lines);
    return rec;
}

FourClusterResult Analysis::fourCluster(const std::vector<std::string>& clusterLines) {
    State& st = *state_;
    const trev::output::AnalysisRecord rec = fourClusterRecord(st, clusterLines);
    // A reference into rec, which therefore has to live as long as r is read.
    const ::FourClusterResult& r = std::get<::FourClusterResult>(rec.result);
    FourClusterResult out;
    describeClusters(st.s, rec.clusterLines, out);
    out.cluster_pairs = clusterPairs(r.clusterPairs);
    static constexpr int kTrees[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    const std::array<double, 3> cpExact = trev::output::exactCps(r);
    for (int x = 0; x < 3; ++x)
        out.s_differences[x] = SDifference{{kTrees[x][0], kTrees[x][1]}, r.difference[x], r.se[x], r.cp[x], cpExact[x]};
    // A best tree of 0 means that none was decided; best_tree and the values that rest on it then
    // stay empty.
    if (r.bestTree != 0) out.best_tree = r.bestTree;
    // -2 marks a probability that is not formed.
    if (r.bestTree != 0 && r.threeSValueCP != -2) out.three_s_values_cp = r.threeSValueCP;
    // Has to follow the loop above, which assigns each SDifference whole and would wipe a p or
    // interval set earlier.
    for (int x = 0; x < 3; ++x) {
        out.s_differences[x].p = r.test[x].p;
        out.s_differences[x].ci95 = interval(r.test[x]);
    }
    // The chi-square is left out together with its probability, so the two are either both present
    // or both empty.
    if (r.bestTree != 0 && r.threeSValueP != -2) {
        out.three_s_values_chi_square = r.threeSChiSquare;
        out.three_s_values_p = r.threeSValueP;
    }
    out.warnings = warningsOf(st.s, r.warnings);
    out.cluster_pair_covariance = flattened(rec.clusterPairCovariance);
    // The public arrays hold three trees; a record with fewer leaves the remaining entries as they
    // were constructed.
    for (std::size_t t = 0; t < rec.trees.size() && t < 3; ++t) {
        out.s_values[t] = rec.trees[t].sValue;
        out.newick[t] = rec.trees[t].newick;
    }
    out.bootstrap = bootstrapOf<FourClusterBootstrap, ::FourClusterBootstrap>(rec);
    // Comes last, so an analysis that throws on the way adds no tests to the family.
    addToFamily(st, rec);
    return out;
}

InteriorBranchResult Analysis::interiorBranch(const std::vector<std::string>& clusterLines, int tree) {
    State& st = *state_;
    const trev::output::AnalysisRecord rec = interiorBranchRecord(st, clusterLines, tree);
    const ::InteriorBranchResult& r = std::get<::InteriorBranchResult>(rec.result);
    InteriorBranchResult out;
    describeClusters(st.s, rec.clusterLines, out);
    out.cluster_pairs = clusterPairs(r.clusterPairs);
    out.tree = r.tree;
    out.interior_branch = r.length;
    out.se = r.se;
    // The report shows a CP only for a positive branch length.
    if (r.length > 0) out.cp = r.cp;
    // Set whatever the sign of the length. A length of -0.01 leaves cp empty, yet cp_exact, p and
    // the interval are still filled from the result.
    out.cp_exact = trev::output::exactCp(r);
    out.p = r.test.p;
    out.p_one_sided = r.pOneSided;
    out.ci95 = interval(r.test);
    out.warnings = warningsOf(st.s, r.warnings);
    out.cluster_pair_covariance = flattened(rec.clusterPairCovariance);
    // Calling front() on an empty vector is undefined, so a record without trees leaves the S
    // value and the Newick text unset.
    if (!rec.trees.empty()) {
        out.s_value = rec.trees.front().sValue;
        out.newick = rec.trees.front().newick;
    }
    out.bootstrap = bootstrapOf<InteriorBranchBootstrap, ::InteriorBranchBootstrap>(rec);
    addToFamily(st, rec);
    return out;
}

RelativeRateResult Analysis::relativeRate(const std::vector<std::string>& clusterLines) {
    State& st = *state_;
    const trev::output::AnalysisRecord rec = relativeRateRecord(st, clusterLines);
    const ::RelativeRateResult& r = std::get<::RelativeRateResult>(rec.result);
    RelativeRateResult out;
    describeClusters(st.s, rec.clusterLines, out);
    out.cluster_pairs = clusterPairs(r.clusterPairs);
    out.la = r.la;
    out.lb = r.lb;
    out.difference = r.difference;
    // A negative variance: no error, Z or CP; a zero difference: no Z or CP.
    if (r.se >= 0) {
        out.se = r.se;
        // Depends on the standard error alone, not on tested: with se = 0.02 and a zero difference
        // the error and this flag are given, while z and cp stay empty.
        out.rate_constancy_rejected = r.rejected;
    }
    if (r.tested) {
        out.z = r.z;
        out.cp = r.cp;
    }
    out.cp_exact = trev::output::exactCp(r);
    // The p-value and interval have their own condition, separate from the one for z and cp.
    if (r.hasTest) {
        out.p = r.test.p;
        out.ci95 = interval(r.test);
    }
    out.warnings = warningsOf(st.s, r.warnings);
    out.cluster_pair_covariance = flattened(rec.clusterPairCovariance);
    if (!rec.trees.empty()) {
        out.s_value = rec.trees.front().sValue;
        out.newick = rec.trees.front().newick;
    }
    out.bootstrap = bootstrapOf<RelativeRateBootstrap, ::RelativeRateBootstrap>(rec);
    addToFamily(st, rec);
    return out;
}

// Gives the table of distances only; nothing is added to the family, as there is no p-value to
// adjust.
BetweenResult Analysis::between(const std::vector<std::string>& clusterLines) {
    State& st = *state_;
    const trev::output::AnalysisRecord rec = betweenRecord(st, clusterLines);
    const BetweenClusterResult& r = std::get<BetweenClusterResult>(rec.result);
    BetweenResult out;
    describeClusters(st.s, rec.clusterLines, out);
    out.otus = r.otus;
    for (const BetweenClusterEntry& e : r.table) {
        // The error starts out empty and is filled only where the entry has one, so a missing
        // error can't be taken for zero.
        BetweenEntry entry{e.row, e.column, e.distance, std::nullopt};
        if (e.hasSe) entry.se = e.se;
        out.table.push_back(entry);
    }
    return out;
}

// Works on a copy, so the stored family keeps its raw p-values. Holm's adjustment depends on how
// many tests there are, so it is done anew at each call: 0.01 and 0.04 alone give 0.02 and 0.04,
// but with a third test at 0.03 they give 0.03 and 0.06.
std::vector<FamilyTest> Analysis::multipleTesting() const {
    std::vector<FamilyTest> tests = state_->family;
    std::vector<double> p;
    p.reserve(tests.size());
    for (const FamilyTest& t : tests) p.push_back(t.p);
    const std::vector<double> adjusted = holmAdjusted(p);
    // Relies on holmAdjusted returning its values in the order of its input, not sorted.
    for (std::size_t i = 0; i < tests.size(); ++i) tests[i].p_holm = adjusted[i];
    return tests;
}

std::vector<double> holm(const std::vector<double>& p) {
    // Written as a negated range check so that NaN, for which both comparisons are false, is
    // refused too. The message counts from 1: a bad p[0] is reported as p-value 1.
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!(p[i] >= 0 && p[i] <= 1))
            throw Error(Error::Kind::Argument, "holm: p-value " + std::to_string(i + 1) + " is not from 0 to 1");
    return holmAdjusted(p);
}

ConcordanceResult Analysis::concordance(const std::vector<std::string>& clusterLines) {
    State& st = *state_;
    // Checked before prepare, so a call without loci leaves the clusters in force as they were.
    if (st.loci.empty()) throw Error(Error::Kind::Argument, "no loci are set: name a partition file first");
    std::vector<std::string> lines = prepare(st, clusterLines);
    // The tree whose interior branch the loci show: the whole data's best.
    int tree = 1;
    // If the whole data's analysis fails or decides no tree, that is not an error here: tree 1 is
    // kept and the loci are still analysed.
    if (const AnalysisOutcome<::FourClusterResult> whole = fourClusterAnalysis(st.s);
        whole && whole.value().bestTree != 0)
        tree = whole.value().bestTree;
    ConcordanceResult out;
    describeClusters(st.s, lines, out);
    std::vector<::LocusConcordance> rows;
    for (const State::LocusData& l : st.loci) {
        ::LocusConcordance c;
        c.locus = l.name;
        c.sites = static_cast<int>(l.sites.size());
        try {
            // Each locus gets an Analysis of its own, so defining clusters and computing distances
            // for it does not touch the whole data's state. ls refers into own and is valid only
            // inside this block.
            Analysis own = locus(toUtf8(l.name));
            // No replicates are wanted, since the rows take only the decision, its CP and the
            // branch with its error.
            own.setBootstrap(0);
            State& ls = AnalysisAccess::state(own);
            prepare(ls, lines);
            const AnalysisOutcome<::FourClusterResult> four = fourClusterAnalysis(ls.s);
            if (!four) fail("the four-cluster analysis failed: ", four.failure());
            c.bestTree = four.value().bestTree;
            if (c.bestTree != 0) {
                const std::array<int, 2> d = bestTreeDifferences(c.bestTree);
                // The best tree is only as well supported as its weaker comparison: CPs of 0.97
                // and 0.91 against the two other trees give 0.91.
                c.bestTreeCp = std::min(four.value().cp[d[0]], four.value().cp[d[1]]);
            }
            if (const AnalysisOutcome<::InteriorBranchResult> branch = interiorBranchTest(ls.s, tree)) {
                // The branch is that of the whole data's tree, even where the locus prefers
                // another, so the lengths can be compared across loci. If this test fails, the
                // fields keep their initial state and the row is not marked as an error.
                c.interiorBranch = branch.value().length;
                c.interiorBranchSe = branch.value().se;
            }
        } catch (const Error& e) {
            // An Error ends this locus only: its text goes into the row and the loop continues
            // with the next one.
            c.error = e.what();
        }
        // Reached with or without an error, so each locus has a row.
        rows.push_back(std::move(c));
    }
    // rows is moved from here on; the loci are read back from the table.
    const ConcordanceTable table = concordanceTable(std::move(rows), tree);
    out.tree = table.tree;
    for (const ::LocusConcordance& c : table.loci) {
        LocusConcordance row;
        row.locus = toUtf8(c.locus);
        row.sites = c.sites;
        // The error takes precedence over a tree. A row with neither an error nor a best tree is a
        // locus that was analysed without deciding on one.
        if (!c.error.empty()) {
            row.error = c.error;
        } else if (c.bestTree >= 1 && c.bestTree <= 3) {
            row.best_tree = c.bestTree;
            row.cp = c.bestTreeCp;
        }
        row.interior_branch = c.interiorBranch;
        row.se = c.interiorBranchSe;
        out.loci.push_back(std::move(row));
    }
    out.prefer = table.prefer;
    out.prefer_cp95 = table.preferCp95;
    out.no_tree = table.noTree;
    out.failed = table.failed;
    return out;
}

}  // namespace trevanta
