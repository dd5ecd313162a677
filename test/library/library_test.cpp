// The library's C++ interface against the program: the same numbers as the
// batch mode's JSON results, bit for bit; every failure an Error with the
// program's message; saving that never writes an input; sequences in
// memory and imported alignments read as the files they stand for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "batch_results.h"
#include "e2e_util.h"
#include "trevanta/import.h"
#include "trevanta/trevanta.h"

#ifdef TREV_TEST_IMPORT
// The format library leaks the blocks of a read that it abandons with an
// exception, as trevanta-import tells leak checking.
extern "C" const char* __lsan_default_suppressions() { return "leak:libncl.so\n"; }
#endif

using nlohmann::json;
using trevanta::Analysis;
using trevanta::Error;

namespace {

using library_test::batchResults;
using library_test::opt;
using library_test::source;

json pairsJson(const std::vector<trevanta::ClusterPair>& pairs) {
    // Started as an array because a default json is null, and an empty list would then compare as
    // null instead of [].
    json a = json::array();
    for (const auto& p : pairs)
        a.push_back({{"clusters", p.clusters}, {"distance", p.distance}, {"variance", p.variance}});
    return a;
}

// A K x K matrix held row by row, as the batch writes it (rows of rows).
json matrixJson(const std::vector<double>& m) {
    // Finds K from the length by counting up: 36 values give K = 6, the six pairs of four
    // clusters, and an empty vector gives 0 and no rows. The length must be a perfect square,
    // since the row ranges below rely on it.
    std::size_t k = 0;
    while (k * k < m.size()) ++k;
    json rows = json::array();
    for (std::size_t i = 0; i < k; ++i) rows.push_back(std::vector<double>(m.begin() + i * k, m.begin() + (i + 1) * k));
    return rows;
}

// The fields the four result types share. Each toJson passes its whole result here as a ClusterSet
// and then adds its own fields.
json clustersJson(const trevanta::ClusterSet& c) {
    return {{"cluster_lines", c.cluster_lines}, {"clusters", c.clusters}, {"cluster_sizes", c.cluster_sizes}};
}

// Warnings are compared as whole nested objects, so these keys must be exactly the batch's: an
// additional key on either side makes the arrays unequal.
json warningsJson(const std::vector<trevanta::Warning>& warnings) {
    json a = json::array();
    for (const auto& w : warnings)
        a.push_back({{"kind", w.kind},
                     {"groups", opt(w.groups)},
                     {"value", opt(w.value)},
                     {"limit", w.limit},
                     {"message", w.message}});
    return a;
}

// The overloads are chosen by result type, and their keys must be spelled as in the batch's JSON
// because expectSameFields looks values up by key. The s_differences entry begins as null and
// becomes an array at the first push_back.
json toJson(const trevanta::FourClusterResult& r) {
    json j = clustersJson(r);
    j["cluster_pairs"] = pairsJson(r.cluster_pairs);
    for (const auto& d : r.s_differences)
        j["s_differences"].push_back({{"trees", d.trees},
                                      {"difference", d.difference},
                                      {"se", d.se},
                                      {"cp", d.cp},
                                      {"cp_exact", d.cp_exact},
                                      {"p", d.p},
                                      {"ci95", d.ci95}});
    j["best_tree"] = opt(r.best_tree);
    j["three_s_values_cp"] = opt(r.three_s_values_cp);
    j["three_s_values_chi_square"] = opt(r.three_s_values_chi_square);
    j["three_s_values_p"] = opt(r.three_s_values_p);
    j["warnings"] = warningsJson(r.warnings);
    j["cluster_pair_covariance"] = matrixJson(r.cluster_pair_covariance);
    j["s_values"] = r.s_values;
    j["newick"] = r.newick;
    return j;
}

// Here cp and cp_exact are optional and go through opt, unlike the same fields of an S difference,
// while p, p_one_sided and ci95 are plain values.
json toJson(const trevanta::InteriorBranchResult& r) {
    json j = clustersJson(r);
    j["cluster_pairs"] = pairsJson(r.cluster_pairs);
    j["tree"] = r.tree;
    j["interior_branch"] = r.interior_branch;
    j["se"] = r.se;
    j["cp"] = opt(r.cp);
    j["cp_exact"] = opt(r.cp_exact);
    j["p"] = r.p;
    j["p_one_sided"] = r.p_one_sided;
    j["ci95"] = r.ci95;
    j["warnings"] = warningsJson(r.warnings);
    j["cluster_pair_covariance"] = matrixJson(r.cluster_pair_covariance);
    j["s_value"] = r.s_value;
    j["newick"] = r.newick;
    return j;
}

// The standard error and what rests on it are optional: distances without variance give no se, p
// or interval, and those must match the batch's nulls.
json toJson(const trevanta::RelativeRateResult& r) {
    json j = clustersJson(r);
    j["cluster_pairs"] = pairsJson(r.cluster_pairs);
    j["la"] = r.la;
    j["lb"] = r.lb;
    j["difference"] = r.difference;
    j["se"] = opt(r.se);
    j["z"] = opt(r.z);
    j["cp"] = opt(r.cp);
    j["rate_constancy_rejected"] = opt(r.rate_constancy_rejected);
    j["p"] = opt(r.p);
    j["ci95"] = opt(r.ci95);
    j["warnings"] = warningsJson(r.warnings);
    return j;
}

json toJson(const trevanta::BetweenResult& r) {
    json j = clustersJson(r);
    j["otus"] = r.otus;
    // Set before the loop so that a result without entries still compares as an empty array.
    j["table"] = json::array();
    for (const auto& e : r.table)
        j["table"].push_back({{"row", e.row}, {"column", e.column}, {"distance", e.distance}, {"se", opt(e.se)}});
    return j;
}

// Every field of the library's result equals the batch's (doubles exactly).
void expectSameFields(const json& mine, const json& batch) {
    // Stops here on a failed batch analysis, so that one message appears instead of a mismatch for
    // each field. ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(batch["error"].is_null()) << batch["error"];
    // Walks the library's keys, so fields that the batch has in addition, such as title and
    // data_type, are not compared here. A key added to a toJson must exist in the batch's object,
    // because operator[] on a const json requires the key to be present.
    for (const auto& [key, value] : mine.items()) EXPECT_EQ(value, batch[key]) << key;
}

// Sets kind only when an Error is caught. Otherwise the caller's value stays as it was, and the
// text "(no error)" is what tells the two outcomes apart.
std::string messageOf(const std::function<void()>& f, Error::Kind& kind) {
    try {
        f();
    } catch (const Error& e) {
        kind = e.kind();
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// The four analyses on nucleotides (the reference engine), proteins with a
// gamma method and the 47 mammals (the fast engine), and on a distance
// file: every number and every null as the batch's results hold them.
TEST(Library, ResultsAreTheBatchResults) {
    // An empty method means that none is set, as for distance files, and alpha is given only with
    // the gamma methods.
    struct Case {
        std::string file, method;
        std::optional<double> alpha;
        std::vector<std::string> four, three;
    };
    const Case cases[] = {
        {"examples/hominoid5_mtdna.txt", "k2p", std::nullopt, {"1", "2", "3", "4+5"}, {"1", "2", "3"}},
        {"examples/chloroplast19_protein.txt", "poisson-gamma", 0.75, {"1", "2", "3", "4"}, {"2", "3", "1"}},
        {"examples/laurasiatherian47.txt", "32", 0.5, {"12", "7", "8", "6"}, {"7", "8", "1-3"}},
        {"test/sessions/data/dist_plain.txt", "", std::nullopt, {"1", "2", "3+4", "5"}, {"1", "2", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Builds the form that --clusters takes: {"1", "2", "3", "4+5"} becomes "1;2;3;4+5".
        auto join = [](const std::vector<std::string>& lines) {
            std::string s;
            for (const auto& l : lines) s += (s.empty() ? "" : ";") + l;
            return s;
        };
        std::vector<std::string> args = {"--data", source(c.file)};
        if (!c.method.empty()) args.insert(args.end(), {"--method", c.method});
        // to_string writes six decimals, so 0.75 becomes "0.750000" and reads back as the same
        // double. An alpha with more decimals would be rounded for the batch but not for the
        // library, and the exact comparison could then fail.
        if (c.alpha) args.insert(args.end(), {"--alpha", std::to_string(*c.alpha)});
        // The second --clusters replaces the first for the options after it. The results come in
        // the order of the options: four-cluster, interior branch, relative rate, between.
        args.insert(args.end(), {"--clusters", join(c.four), "--four-cluster", "--interior-branch", "2", "--clusters",
                                 join(c.three), "--relative-rate", "--between"});
        const std::vector<json> batch = batchResults(args);
        // The four results are matched by position below, so the count has to be right before any
        // is indexed.
        ASSERT_EQ(batch.size(), 4u);

        Analysis a = Analysis::readFile(source(c.file));
        if (!c.method.empty()) a.setMethod(c.method, c.alpha);
        // The title and data type belong to the Analysis and not to a result, so toJson does not
        // carry them and they are compared separately.
        EXPECT_EQ(a.title(), batch[0]["title"]);
        EXPECT_EQ(std::string(trevanta::dataTypeName(a.dataType())), batch[0]["data_type"]);
        expectSameFields(toJson(a.fourCluster(c.four)), batch[0]);
        expectSameFields(toJson(a.interiorBranch(c.four, 2)), batch[1]);
        expectSameFields(toJson(a.relativeRate(c.three)), batch[2]);
        expectSameFields(toJson(a.between(c.three)), batch[3]);
    }
}

// Every kind of failure is an Error whose message is the program's; the
// process goes on and the analysis stays usable after it.
TEST(Library, FailuresAreErrorsWithTheProgramsMessage) {
    const std::string hominoid = source("examples/hominoid5_mtdna.txt");
    const std::string protein = source("examples/chloroplast19_protein.txt");
    const std::string distances = source("test/sessions/data/dist_plain.txt");
    const std::string fasta = source("examples/hominoid5_mtdna.fasta");
    const std::vector<std::string> four = {"1", "2", "3", "4"};
    // A well-formed file of four OTUs: 1 + 2 + 3 = 6 distances, then the lower triangle of their 6
    // x 6 covariance matrix, 21 zeros. It has to be read without error so that the failure comes
    // from the analysis.
    const char* const zeroCovariances =
        "Four populations, distances without variance\ndistance\n4 4 1\n#p {A} 1\n#p {B} 1\n#p {C} 1\n#p {D} 1\n\n"
        "0.1\n0.2 0.2\n0.3 0.3 0.1\n\n0\n0 0\n0 0 0\n0 0 0 0\n0 0 0 0 0\n0 0 0 0 0 0\n";
    // The messages that the batch gives as well, as it gives them.
    e2e::TempDir dir;
    dir.write("zero.txt", zeroCovariances);
    const std::string zeroMessage =
        batchResults({"--data", dir.file("zero.txt"), "--clusters", "1;2;3;4", "--four-cluster"}).at(0)["error"];
    const std::string unread =
        batchResults({"--data", fasta, "--method", "k2p", "--clusters", "1;2;3;4", "--four-cluster"}).at(0)["error"];
    // The batch puts this text before the reader's message, while the library throws the message
    // alone, so it is cut off before comparing.
    const std::string prefix = "the data file could not be read: ";
    // Must hold before the cut below: substr with a start beyond the end of a shorter message
    // would throw out_of_range.
    ASSERT_EQ(unread.substr(0, prefix.size()), prefix);
    const std::string foreignMessage = unread.substr(prefix.size());
    // Builds a new Analysis at each call, so a case that fails cannot change the state that the
    // next one starts from.
    auto k2p = [&] {
        Analysis a = Analysis::readFile(hominoid);
        a.setMethod("k2p");
        return a;
    };
    using K = Error::Kind;
    // An empty message means that the wording is not compared, only the kind and that an Error
    // came at all.
    struct Case {
        const char* what;
        std::function<void()> run;
        K kind;
        std::string message;
    };
    // Failures met while an analysis runs carry the name of the step in front, such as "the
    // clusters could not be put in force: ". The kind follows the cause and not the call:
    // fourCluster fails with Method, Clusters or Analysis below.
    const Case cases[] = {
        {"missing file", [&] { Analysis::readFile("/nonexistent/data.txt"); }, K::Data, "Data file not found"},
        {"not a data file", [&] { Analysis::readFile(source("examples/hominoid5_mtdna.groups.tsv")); }, K::Data,
         "Data type (nucleotide/protein/distance) must be in the file"},
        {"foreign format", [&] { Analysis::readFile(fasta); }, K::Data, foreignMessage},
        {"bad method", [&] { k2p().setMethod("k3p"); }, K::Method, "unknown method 'k3p'"},
        {"protein method on nucleotides", [&] { k2p().setMethod("poisson"); }, K::Method,
         "method poisson is not a method for nucleotide data"},
        {"gamma without alpha", [&] { k2p().setMethod("jc-gamma"); }, K::Method, "method jc-gamma needs alpha"},
        {"alpha without gamma", [&] { k2p().setMethod("jc", 2.0); }, K::Method,
         "alpha applies only to a gamma method, not to jc"},
        {"alpha not positive", [&] { k2p().setMethod("k2p-gamma", -1.0); }, K::Method, "Sorry, give a positive value"},
        {"method for distances", [&] { Analysis::readFile(distances).setMethod("p"); }, K::Method,
         "a method does not apply: the data hold distances"},
        {"no method", [&] { Analysis::readFile(protein).fourCluster(four); }, K::Method,
         "a method is needed for protein data"},
        {"invalid group",
         [&] {
             k2p().fourCluster({"1", "2", "3", "7"});
         },
         K::Clusters, "the clusters could not be put in force: Invalid gp: 7"},
        {"duplicate group",
         [&] {
             // Group 2 is given twice, once inside the pooled cluster "1+2" and once alone.
             k2p().relativeRate({"1+2", "2", "3"});
         },
         K::Clusters, "the clusters could not be put in force: Duplicate gps: 2"},
        {"three clusters for four",
         [&] {
             k2p().fourCluster({"1", "2", "3"});
         },
         K::Clusters, "the four-cluster analysis failed: The analysis needs 4 clusters; 3 are in force"},
        {"bad tree", [&] { k2p().interiorBranch(four, 4); }, K::Argument,
         "the interior-branch test failed: There is no tree 4: choose tree 1, 2 or 3"},
        {"bad thread count", [&] { k2p().setThreads(-1); }, K::Argument,
         "the thread count is a whole number from 1 to 4096, or 0 for the default, not -1"},
        {"variance not positive", [&] { Analysis::fromText(zeroCovariances).fourCluster(four); }, K::Analysis,
         zeroMessage},
        {"saturation",
         [&] {
             // Setting the method succeeds; the failure comes when between needs the distances.
             // With p = 0.8 the Jukes-Cantor formula would take the logarithm of 1 - 4p/3, about
             // -0.07, which has no real value.
             Analysis a = Analysis::readFile(source("test/sessions/data/saturated.txt"));
             a.setMethod("jc");
             a.between({"1", "2"});
         },
         K::Distances,
         "the distances could not be computed: Sequences 2 (two, group b) and 1 (one, group a) are saturated: the "
         "proportion of differences p = 0.8 (8 of 10 sites) is not below the limit 0.75 of Jukes-Cantor (1969) "
         "distance"},
        {"saving distances", [&] { Analysis::readFile(distances).savedText(); }, K::Save,
         "no computation to save: the data file holds distances"},
        {"sequences of unequal length",
         [&] {
             // The gap in "AC-T" counts as a site, so the third sequence has four like the first
             // two, and the fourth is the one refused.
             Analysis::fromSequences(trevanta::DataType::Nucleotide, {"a", "b", "c", "d"}, {"1", "2", "3", "4"},
                                     {"ACGT", "ACGT", "AC-T", "ACG"});
         },
         K::Data, "the sequence of OTU 4 'd' has 3 sites, the first 4"},
        {"a name the file cannot hold",
         [&] {
             Analysis::fromSequences(trevanta::DataType::Nucleotide, {"a", "b{", "c", "d"}, {"1", "2", "3", "4"},
                                     {"ACGT", "ACGT", "ACGT", "ACGT"});
         },
         K::Data, "the name of OTU 2 'b{' holds '{' or a line end, which the data files cannot hold"},
        {"too few OTUs",
         [&] {
             // The names and lengths are in order, so that the number of OTUs is what gets
             // refused.
             Analysis::fromSequences(trevanta::DataType::Protein, {"a", "b", "c"}, {"1", "2", "3"},
                                     {"MKV", "MKV", "MRV"});
         },
         K::Data, "At least four OTUs required"},
#ifdef TREV_TEST_IMPORT
        {"import without groups", [&] { trevanta::importAlignment(fasta, {}); }, K::Import,
         fasta + ": no groups: give --groups TABLE or --group-regex REGEX"},
        {"import with a bad expression",
         [&] {
             // "[a-z" has an unclosed bracket. The empty expected message leaves the wording of
             // the error unchecked.
             trevanta::importAlignment(fasta, {"", "[a-z", "", "", "", false});
         },
         K::Import, ""},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Value-initialised because messageOf leaves it alone when nothing is thrown. The message
        // checks below then catch a missing Error even if this starting value happens to equal the
        // expected kind.
        K kind{};
        const std::string message = messageOf(c.run, kind);
        EXPECT_EQ(kind, c.kind) << message;
        if (!c.message.empty())
            EXPECT_EQ(message, c.message);
        else
            EXPECT_NE(message, "(no error)");
    }

    // A refused choice changes nothing: the method in force is still used.
    Analysis a = k2p();
    // Kept to be compared exactly after the two refused calls: an alpha of 0 for a gamma method
    // and a group 9 that the data do not have.
    const double before = a.fourCluster(four).s_differences[0].difference;
    EXPECT_THROW(a.setMethod("k2p-gamma", 0.0), Error);
    EXPECT_THROW(a.fourCluster({"1", "9", "3", "4"}), Error);
    EXPECT_EQ(a.method()->name, "k2p");
    EXPECT_EQ(a.fourCluster(four).s_differences[0].difference, before);
}

// The distances follow the method in force (computed again when it or its
// alpha changes, as a fresh analysis computes them) and not the thread count.
TEST(Library, DistancesFollowTheMethodNotTheThreads) {
    const std::string file = source("examples/laurasiatherian47.txt");
    // This one Analysis goes through all the methods, while the fresh ones below see a single
    // method each. Distances kept from an earlier method would therefore show as a difference.
    Analysis changing = Analysis::readFile(file);
    // The two k2p-gamma steps differ in alpha alone, 2.0 and then 0.5, so a check that looked just
    // at the method's name would wrongly keep the old distances.
    for (const auto& [method, alpha] : std::vector<std::pair<std::string, std::optional<double>>>{
             {"jc", std::nullopt}, {"k2p-gamma", 2.0}, {"k2p-gamma", 0.5}, {"p", std::nullopt}}) {
        SCOPED_TRACE(method);
        changing.setMethod(method, alpha);
        const trevanta::GroupPairDistances seen = changing.distances();
        // The changing Analysis keeps the default thread count, so three settings are compared.
        // EXPECT_EQ on the vectors asks for identical doubles, so the thread count may not alter
        // even the rounding.
        for (int threads : {1, 3}) {
            Analysis fresh = Analysis::readFile(file);
            fresh.setMethod(method, alpha);
            fresh.setThreads(threads);
            const trevanta::GroupPairDistances d = fresh.distances();
            EXPECT_EQ(d.sums, seen.sums);
            EXPECT_EQ(d.covariance, seen.covariance);
        }
    }
    const trevanta::GroupPairDistances d = changing.distances();
    const int K = static_cast<int>(d.sums.size());
    // One entry for each pair of different groups: 5 groups would give 5 x 4 / 2 = 10. An ASSERT
    // because the checks below index by K.
    ASSERT_EQ(K, changing.groupCount() * (changing.groupCount() - 1) / 2);
    // Pairs hold group numbers from 1 with the larger first, and the third pair is groups 3 and 2.
    EXPECT_EQ(d.pairs[2], (std::array<int, 2>{3, 2}));
    const std::vector<int> sizes = changing.groupSizes();
    // The average is the sum over the OTU pairs divided by their number: groups of 2 and 3 OTUs
    // have 6 pairs. The sizes are indexed from 0, so sizes[2] and sizes[1] belong to groups 3 and
    // 2.
    EXPECT_EQ(d.averages[2], d.sums[2] / (sizes[2] * sizes[1]));
    // The covariance is the full K x K matrix stored row by row, not a triangle, so entry (i, j)
    // is at i * K + j and its mirror at j * K + i.
    for (int i = 0; i < K; ++i)
        for (int j = 0; j < K; ++j) EXPECT_EQ(d.covariance[i * K + j], d.covariance[j * K + i]);
}

// Analyses of their own on threads of their own give the numbers they give
// alone (the engines keep no state between computations).
TEST(Library, AnalysesRunSideBySide) {
    const std::string files[] = {source("examples/woodmouse15_cytb.txt"), source("examples/hominoid5_mtdna.txt"),
                                 source("examples/laurasiatherian47.txt")};
    // Reads its own Analysis at each call, so the threads below share no Analysis object. It asks
    // for two threads itself, which sets parallel computations beside each other.
    auto covariances = [](const std::string& file) {
        Analysis a = Analysis::readFile(file);
        a.setMethod("k2p-gamma", 0.5);
        a.setThreads(2);
        return a.distances().covariance;
    };
    // The reference values, computed one after another before any thread is started.
    std::vector<std::vector<double>> alone;
    for (const std::string& f : files) alone.push_back(covariances(f));
    // Repeated because the threads interleave differently from run to run, and state shared by
    // mistake need not show in a single round.
    for (int round = 0; round < 3; ++round) {
        // Sized before the threads start, so that each writes its own element and the vector never
        // reallocates under them. With six slots and three files, each file is computed twice at
        // once: slots 0 and 3 share the first.
        std::vector<std::vector<double>> together(6);
        std::vector<std::thread> threads;
        // i is captured by value because the loop changes it while earlier threads may still be
        // running.
        for (std::size_t i = 0; i < together.size(); ++i)
            threads.emplace_back([&, i] { together[i] = covariances(files[i % 3]); });
        // Joined before the results are read, and before the threads vector goes out of scope:
        // destroying a std::thread that is still joinable ends the process.
        for (std::thread& t : threads) t.join();
        for (std::size_t i = 0; i < together.size(); ++i) EXPECT_EQ(together[i], alone[i % 3]) << files[i % 3];
    }
}

// The saved text is the batch's --save file; save() replaces a file only
// with force and never writes the data file, however it is named.
TEST(Library, SavingKeepsTheInputs) {
    e2e::TempDir dir;
    dir.copyIn(source("examples/hominoid5_mtdna.txt"), "data.txt");
    const std::string original = dir.read("data.txt");
    // A second name for the data file that differs as text, so a comparison of path strings alone
    // would not recognise it.
    ASSERT_EQ(symlink(dir.file("data.txt").c_str(), dir.file("link.txt").c_str()), 0);
    Analysis a = Analysis::readFile(dir.file("data.txt"));
    a.setMethod("k2p-gamma", 2.0);
    batchResults(
        {"--data", dir.file("data.txt"), "--method", "k2p-gamma", "--alpha", "2", "--save", dir.file("batch.dist")});
    EXPECT_EQ(a.savedText(), dir.read("batch.dist"));

    // The last part of the temporary folder's path. With /tmp/x it is "x", and the third name
    // below becomes /tmp/x/../x/data.txt, which leads back to the data file.
    const std::string folder = dir.path().substr(dir.path().rfind('/') + 1);
    for (const std::string& name :
         {dir.file("data.txt"), dir.file("link.txt"), dir.path() + "/../" + folder + "/data.txt"}) {
        SCOPED_TRACE(name);
        try {
            // Force is given, so the refusal cannot come merely from the file's being there
            // already.
            a.save(name, true);
            ADD_FAILURE() << "saved over the data file";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Save);
            // The message repeats the name as the caller gave it, not the path it resolves to.
            EXPECT_EQ(std::string(e.what()), name + " is the data file; choose another name");
        }
    }
    EXPECT_EQ(dir.read("data.txt"), original);

    dir.write("old.dist", "old");
    // Without force an existing file is refused, and its content must stay "old".
    EXPECT_THROW(a.save(dir.file("old.dist")), Error);
    EXPECT_EQ(dir.read("old.dist"), "old");
    a.save(dir.file("old.dist"), true);
    a.save(dir.file("new.dist"));
    EXPECT_EQ(dir.read("old.dist"), dir.read("batch.dist"));
    EXPECT_EQ(dir.read("new.dist"), dir.read("batch.dist"));
    // The target is the temporary folder itself, which cannot be replaced by a file.
    EXPECT_THROW(a.save(dir.path()), Error);

    // The saved distances read back give the batch's numbers on that file.
    const std::vector<json> batch =
        batchResults({"--data", dir.file("new.dist"), "--clusters", "1;2;3;4+5", "--four-cluster"});
    ASSERT_EQ(batch.size(), 1u);
    // Both sides read new.dist, not the sequences. The default saved text differs from the
    // full-precision one, so a result computed from the sequences need not match it to the last
    // bit.
    expectSameFields(toJson(Analysis::readFile(dir.file("new.dist")).fourCluster({"1", "2", "3", "4+5"})), batch[0]);
}

// At full precision the saved text and file are the batch's
// --save-precision full file, not the default one.
TEST(Library, SavesAtFullPrecision) {
    e2e::TempDir dir;
    dir.copyIn(source("examples/hominoid5_mtdna.txt"), "data.txt");
    Analysis a = Analysis::readFile(dir.file("data.txt"));
    a.setMethod("k2p-gamma", 2.0);
    batchResults({"--data", dir.file("data.txt"), "--method", "k2p-gamma", "--alpha", "2", "--save-precision", "full",
                  "--save", dir.file("batch.dist")});
    const std::string full = dir.read("batch.dist");
    EXPECT_EQ(a.savedText(Analysis::SavePrecision::Full), full);
    // Shows that the two precisions really differ for these data; if they were the same, the
    // comparison above would say nothing about the setting.
    EXPECT_NE(a.savedText(), full);
    // The name is new, so the save succeeds without force.
    a.save(dir.file("full.dist"), false, Analysis::SavePrecision::Full);
    EXPECT_EQ(dir.read("full.dist"), full);
}

#ifdef TREV_TEST_IMPORT
// Sequences in memory and an imported alignment are read as the data file
// the importer writes from them; names outside ASCII survive as code page 437.
TEST(Library, SequencesInMemoryAndImportsReadAsTheirFiles) {
    const std::string fasta = source("examples/hominoid5_mtdna.fasta");
    const std::string table = source("examples/hominoid5_mtdna.groups.tsv");
    // The options are given by position: the group table first and the title fifth, with the
    // unused ones left empty. The import below has to pass the same values for the comparison to
    // hold.
    const std::string text = trevanta::importText(fasta, {table, "", "", "", "Hominoids", false});
    const Analysis fromFile = Analysis::fromText(text);

    std::vector<std::string> names, sequences, groups;
    std::ifstream in(fasta);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line[0] == '>') {
            // Keeps the name up to the first space: in ">ab c" the space is at 3, so two
            // characters are taken from position 1. Without a space, find gives npos and the huge
            // count is cut to the rest of the line.
            names.push_back(line.substr(1, line.find(' ') - 1));
            sequences.emplace_back();
        } else {
            // A sequence may run over several lines, which are joined here. The file must start
            // with a '>' line, since back() needs an entry to append to.
            sequences.back() += line;
        }
    }
    std::ifstream groupTable(table);
    std::map<std::string, std::string> groupOf;
    for (std::string name, group; groupTable >> name >> group;) groupOf[name] = group;
    // The groups are put in the order of the sequences, not of the table. at() throws for a name
    // that the table lacks, where operator[] would quietly give an empty group.
    for (const std::string& n : names) groups.push_back(groupOf.at(n));

    Analysis memory = Analysis::fromSequences(trevanta::DataType::Nucleotide, names, groups, sequences, "Hominoids");
    Analysis imported = trevanta::importAlignment(fasta, {table, "", "", "", "Hominoids", false});
    for (Analysis* a : {&memory, &imported}) {
        EXPECT_EQ(a->title(), "Hominoids");
        EXPECT_EQ(a->groupNames(), fromFile.groupNames());
        EXPECT_EQ(a->siteCount(), fromFile.siteCount());
        // Needed before savedText below, which has to compute distances for sequence data.
        a->setMethod("jc");
    }
    // Goes beyond the names and counts: the saved text holds the computed distances, so the
    // sequences must have been read alike as well.
    EXPECT_EQ(memory.savedText(), imported.savedText());
    EXPECT_EQ(imported.groupCount(), 5);

    // The group "Müller" comes back as "müller", in lower case with its umlaut intact, while the
    // title keeps its capital. Four OTUs are given because fewer are refused.
    Analysis named = Analysis::fromSequences(trevanta::DataType::Nucleotide, {"a", "b", "c", "d"},
                                             {"Müller", "±", "c", "d"}, {"ACGT", "ACGA", "ACTT", "GCGT"}, "Titré");
    EXPECT_EQ(named.title(), "Titré");
    EXPECT_EQ(named.groupNames(), (std::vector<std::string>{"müller", "±", "c", "d"}));
}
#endif
