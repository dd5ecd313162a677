// The library's bootstrap and loci against the program's: the replicates'
// numbers of every test equal to the last bit to trev486's --bootstrap
// results, on every thread count; replicates drawn again whenever what they
// depend on changes; each locus and the concatenation as trev486
// --partitions gives them; refused arguments as Errors.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "batch_results.h"
#include "e2e_util.h"
#include "trevanta/trevanta.h"

using nlohmann::json;
using trevanta::Analysis;
using trevanta::Error;

namespace {

using library_test::batchResults;
using library_test::opt;
using library_test::source;

// An absent se or cp becomes null through opt, so a figure missing on one side and present on the
// other counts as a difference.
json valueJson(const trevanta::BootstrapValue& v) { return {{"se", opt(v.se)}, {"cp", opt(v.cp)}}; }

// The fields the three bootstrap types share; each toJson below starts from this object and adds
// its own test's figures. replicates is an int here and unsigned once parsed from the batch, which
// nlohmann's == compares by value.
json runJson(const trevanta::BootstrapRun& r) {
    return {{"replicates", r.replicates}, {"seed", r.seed}, {"defined", r.defined}, {"excluded", r.excluded}};
}

// The bootstrap of a result as the batch writes it; null without one.
json toJson(const std::optional<trevanta::FourClusterBootstrap>& b) {
    if (!b) return nullptr;
    json j = runJson(*b);
    // The first push_back turns the null that j["s_differences"] creates into an array. The order
    // is kept, and the comparison depends on it.
    for (const auto& d : b->s_differences)
        j["s_differences"].push_back({{"trees", d.trees}, {"se", opt(d.se)}, {"cp", opt(d.cp)}});
    for (const auto& share : b->tree_share) j["tree_share"].push_back(opt(share));
    j["no_tree_share"] = opt(b->no_tree_share);
    return j;
}
json toJson(const std::optional<trevanta::InteriorBranchBootstrap>& b) {
    if (!b) return nullptr;
    json j = runJson(*b);
    j["interior_branch"] = valueJson(b->interior_branch);
    return j;
}
json toJson(const std::optional<trevanta::RelativeRateBootstrap>& b) {
    if (!b) return nullptr;
    json j = runJson(*b);
    j["difference"] = valueJson(b->difference);
    return j;
}

// The three tests' bootstraps of an analysis, in the batch's order.
std::vector<json> bootstraps(Analysis& a, const std::vector<std::string>& four, const std::vector<std::string>& three,
                             int tree) {
    // A braced list is evaluated from left to right, and the callers compare by position, so this
    // order has to stay that of the --four-cluster, --interior-branch and --relative-rate
    // arguments.
    return {toJson(a.fourCluster(four).bootstrap), toJson(a.interiorBranch(four, tree).bootstrap),
            toJson(a.relativeRate(three).bootstrap)};
}

// Builds the one argument that --clusters takes: {"1", "2", "3", "4+5"} becomes "1;2;3;4+5". The
// separator is left out while s is still empty, that is, before the first line.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += (s.empty() ? "" : ";") + l;
    return s;
}

// Four OTUs over 20 sites, the first two 13 sites apart: Jukes-Cantor gives
// every distance, but a replicate that draws the differing sites often
// saturates the pair.
std::string nearSaturation() {
    // The Jukes-Cantor distance is -3/4 ln(1 - 4p/3), defined only for p below 3/4. Here p = 13/20
    // = 0.65, which gives about 1.51; a replicate that draws 15 or more of its 20 sites from the
    // 13 differing ones has p of at least 0.75 and no distance.
    const std::string one = "ACGTACGTACGTACGTACGT";
    std::string two = one, three = one, four = one;
    // Steps A to C to G to T and back to A, so a shifted site differs from the original whatever
    // its letter.
    auto shifted = [](char c) { return c == 'A' ? 'C' : c == 'C' ? 'G' : c == 'G' ? 'T' : 'A'; };
    for (int i = 0; i < 13; ++i) two[i] = shifted(one[i]);
    // The other two sequences stay close to the first: three differs from it at 2 sites and four
    // at 3. From two they differ at 11 and 10 sites, p = 0.55 and 0.5, so each pair has a distance
    // in the data as they stand.
    for (int i : {0, 1}) three[i] = two[i];
    for (int i : {5, 6, 7}) four[i] = two[i];
    // The line "4 20" states the number of sequences and their length, so it has to change
    // together with the strings above.
    return "Four OTUs, two of them near saturation\ndna\n4 20\n#one {a}\n" + one + "\n#two {b}\n" + two +
           "\n#three {c}\n" + three + "\n#four {d}\n" + four + "\n";
}

}  // namespace

// The replicates of the reference engine (nucleotides), the fast engine (the
// 47 mammals with gamma) and proteins, and replicates that saturate: every
// bootstrap number as trev486 gives it, on 1 and 4 threads.
TEST(LibraryBootstrap, IsTheBatchBootstrap) {
    e2e::TempDir dir;
    dir.write("near.txt", nearSaturation());
    // alpha stays empty for a method that takes none, and then no --alpha is passed. The seed
    // needs all 64 bits: 12345678901234567 lies above 2^53 = 9007199254740992 and is odd, so a
    // seed that went through a double on its way would come back changed.
    struct Case {
        std::string file, method;
        std::optional<double> alpha;
        std::vector<std::string> four, three;
        int replicates;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {source("examples/hominoid5_mtdna.txt"), "k2p", std::nullopt, {"1", "2", "3", "4+5"}, {"1", "2", "3"}, 200, 7},
        {source("examples/laurasiatherian47.txt"), "32", 0.5, {"12", "7", "8", "6"}, {"7", "8", "1-3"}, 40, 1},
        {source("examples/chloroplast19_protein.txt"),
         "poisson-gamma",
         0.75,
         {"1", "2", "3", "4"},
         {"2", "3", "1"},
         40,
         12345678901234567ULL},
        {dir.file("near.txt"), "jc", std::nullopt, {"1", "2", "3", "4"}, {"1", "2", "3"}, 300, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"--data", c.file, "--method", c.method};
        // std::to_string writes six decimals, so 0.5 goes out as "0.500000" and 0.75 as
        // "0.750000", both exact. An alpha that needs more decimals would reach the program
        // rounded while setMethod below gets it in full, and the last bits would no longer agree.
        if (c.alpha) args.insert(args.end(), {"--alpha", std::to_string(*c.alpha)});
        // Two --clusters arguments, each placed before the analyses that use it: four lines for
        // the first two tests, three for the relative rate. The tree 1 after --interior-branch has
        // to be the one given to bootstraps below.
        args.insert(args.end(), {"--bootstrap", std::to_string(c.replicates), "--seed", std::to_string(c.seed),
                                 "--clusters", joined(c.four), "--four-cluster", "--interior-branch", "1", "--clusters",
                                 joined(c.three), "--relative-rate"});
        const std::vector<json> batch = batchResults(args);
        // One line for each analysis, as batchResults drops the closing multiple-testing line. The
        // loop below indexes up to batch[2], so a shorter list has to stop the test here.
        ASSERT_EQ(batch.size(), 3u);
        // The batch runs once, outside this loop, so both thread counts are held to the same
        // expected numbers. Each count gets an Analysis of its own and therefore draws its
        // replicates itself.
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            Analysis a = Analysis::readFile(c.file);
            a.setMethod(c.method, c.alpha);
            a.setThreads(threads);
            a.setBootstrap(c.replicates, c.seed);
            const std::vector<json> mine = bootstraps(a, c.four, c.three, 1);
            for (int i = 0; i < 3; ++i) {
                // A failed analysis is reported with its own message rather than as a puzzling
                // difference between bootstraps.
                ASSERT_TRUE(batch[i]["error"].is_null()) << batch[i]["error"];
                // Equality of the json values is exact, with no tolerance: the doubles must match
                // those parsed from the batch's text to the last bit.
                EXPECT_EQ(mine[i], batch[i]["bootstrap"]) << i;
            }
        }
    }
    // The fixture's replicates do saturate: they are excluded and counted.
    Analysis near = Analysis::readFile(dir.file("near.txt"));
    near.setMethod("jc");
    // The same count and seed as the last case above, so these are the replicates already compared
    // with the batch. That comparison would also hold if none of them saturated, which is why the
    // counts are checked here.
    near.setBootstrap(300, 3);
    const auto b = near.fourCluster({"1", "2", "3", "4"}).bootstrap;
    ASSERT_TRUE(b);
    EXPECT_GT(b->excluded, 0);
    EXPECT_GT(b->defined, 0);
    // A replicate is either defined or excluded, so the two counts add up to the number drawn.
    EXPECT_EQ(b->defined + b->excluded, 300);
}

// The replicates belong to the method, its alpha, the base frequencies, the
// deletion and the seed in force: after any of them changes, the numbers
// are those of an analysis that had the new choice from the start.
TEST(LibraryBootstrap, ReplicatesFollowTheirChoices) {
    const std::string woodmouse = source("examples/woodmouse15_cytb.txt");
    const std::vector<std::string> four = {"1", "2", "3", "4"}, three = {"1", "2", "3"};
    // before sets up the state in which the first replicates are drawn; change then alters the one
    // choice that what names.
    struct Step {
        const char* what;
        std::function<void(Analysis&)> before, change;
    };
    // The returned function captures by value because name and alpha are parameters of this lambda
    // and are gone by the time a step runs.
    auto method = [](const char* name, std::optional<double> alpha = std::nullopt) {
        return [=](Analysis& a) { a.setMethod(name, alpha); };
    };
    // The base frequencies are tried with t92, whose distance depends on the base composition;
    // that of k2p does not. The last two steps start from 60 replicates and seed 5, and each
    // changes just one of the two: 99 is a new seed, 61 a new count.
    const Step steps[] = {
        {"method", method("k2p"), method("jc")},
        {"alpha", method("k2p-gamma", 0.5), method("k2p-gamma", 2.0)},
        {"base frequencies", method("t92"), [](Analysis& a) { a.setBaseFrequencies("all"); }},
        {"deletion", method("k2p"), [](Analysis& a) { a.setDeletion("complete"); }},
        {"seed", method("k2p"), [](Analysis& a) { a.setBootstrap(60, 99); }},
        {"replicates", method("k2p"), [](Analysis& a) { a.setBootstrap(61, 5); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Analysis changed = Analysis::readFile(woodmouse);
        changed.setBootstrap(60, 5);
        step.before(changed);
        // The results are dropped, but the call is essential: it makes this analysis draw
        // replicates under the old choice. Without it, changed and fresh would go through
        // identical calls, and replicates wrongly kept after a change would go unnoticed.
        bootstraps(changed, four, three, 2);
        step.change(changed);
        Analysis fresh = Analysis::readFile(woodmouse);
        fresh.setBootstrap(60, 5);
        step.before(fresh);
        step.change(fresh);
        EXPECT_EQ(bootstraps(changed, four, three, 2), bootstraps(fresh, four, three, 2));
    }
}

// Refused counts and data without sites are Errors of kind Argument, the
// bootstrap left as it was; 0 turns it off.
TEST(LibraryBootstrap, Arguments) {
    Analysis a = Analysis::readFile(source("examples/hominoid5_mtdna.txt"));
    a.setMethod("k2p");
    EXPECT_EQ(a.bootstrapReplicates(), 0);
    EXPECT_FALSE(a.fourCluster({"1", "2", "3", "4"}).bootstrap);
    a.setBootstrap(20, 4);
    // The nearest refused count on either side: 0 is accepted and means none, and the largest
    // accepted count is kMaxBootstrapReplicates, which the message gives as 10000.
    for (int bad : {-1, trevanta::kMaxBootstrapReplicates + 1}) {
        try {
            a.setBootstrap(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Argument);
            EXPECT_EQ(std::string(e.what()),
                      "the bootstrap replicates are a whole number from 1 to 10000, or 0 for none, not " +
                          std::to_string(bad));
        }
    }
    // The refused calls named no seed, so a seed of 4 shows that they did not put their default in
    // its place. The next line checks that the kept count is also the one used.
    EXPECT_EQ(a.bootstrapReplicates(), 20);
    EXPECT_EQ(a.bootstrapSeed(), 4u);
    EXPECT_EQ(a.relativeRate({"1", "2", "3"}).bootstrap->replicates, 20);
    a.setBootstrap(0);
    EXPECT_FALSE(a.interiorBranch({"1", "2", "3", "4"}, 1).bootstrap);

    Analysis distances = Analysis::readFile(source("test/sessions/data/dist_plain.txt"));
    try {
        distances.setBootstrap(10);
        ADD_FAILURE() << "a bootstrap of distances";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Argument);
        EXPECT_EQ(std::string(e.what()), "a bootstrap does not apply: the data hold distances, not sites");
    }
    // Turning the bootstrap off is accepted even for distances. The call stands outside the try,
    // so an Error here would fail the test.
    distances.setBootstrap(0);
}

namespace {

// The numbers of a result that tell its data apart, with its bootstrap.
json numbers(const trevanta::FourClusterResult& r) {
    json j;
    // Each entry is a plain pair [difference, se]. The overload for batch lines builds the same
    // shape, and the two have to change together because they are compared as whole json values.
    for (const auto& d : r.s_differences) j["s_differences"].push_back({d.difference, d.se});
    j["bootstrap"] = toJson(r.bootstrap);
    return j;
}
json numbers(const trevanta::InteriorBranchResult& r) {
    return {{"interior_branch", r.interior_branch}, {"se", r.se}, {"bootstrap", toJson(r.bootstrap)}};
}
json numbers(const trevanta::RelativeRateResult& r) {
    return {{"difference", r.difference}, {"se", opt(r.se)}, {"bootstrap", toJson(r.bootstrap)}};
}
// Picks out of a results line the figures that the overloads above take from a result, under the
// same keys. A line that is neither four-cluster nor interior-branch is read as a relative rate,
// so the caller has to leave out other kinds, such as the concordance.
json numbers(const json& batch) {
    json j;
    if (batch["analysis"] == "four-cluster") {
        for (const auto& d : batch["s_differences"]) j["s_differences"].push_back({d["difference"], d["se"]});
    } else if (batch["analysis"] == "interior-branch") {
        j = {{"interior_branch", batch["interior_branch"]}, {"se", batch["se"]}};
    } else {
        j = {{"difference", batch["difference"]}, {"se", batch["se"]}};
    }
    j["bootstrap"] = batch["bootstrap"];
    return j;
}

}  // namespace

// Each locus's analysis and the concatenation's (its bootstrap drawn within
// the loci) as the batch's --partitions lines give them, strides and a
// complete deletion after the loci were set included.
TEST(LibraryLoci, AreTheBatchLoci) {
    e2e::TempDir dir;
    // The strides split sites 401 to 895 by threes: second takes 401, 404, ... 893 and 402, 405,
    // ... 894, third takes 403, 406, ... 895. That is 330 and 165 sites; with the 400 of first
    // they make up all 895, none of them twice.
    dir.write("hominoid.parts", "DNA, first = 1-400\nDNA, second = 401-895\\3, 402-895\\3\nDNA, third = 403-895\\3\n");
    dir.write("woodmouse.nex", "#NEXUS\nbegin sets;\n  charset front = 1-500;\n  charset back = 501-965;\nend;\n");
    // file is relative to the source tree and parts to the temporary directory. complete adds a
    // complete deletion and base frequencies of "all", on the command line and in the library
    // alike.
    struct Case {
        std::string file, parts, method;
        bool complete;
        std::vector<std::string> four, three;
    };
    const Case cases[] = {
        {"examples/hominoid5_mtdna.txt", "hominoid.parts", "k2p", false, {"1", "2", "3", "4+5"}, {"1", "2", "3"}},
        {"examples/woodmouse15_cytb.txt", "woodmouse.nex", "t92", true, {"1", "2", "3", "4"}, {"1", "2", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"--data",          source(c.file), "--method", c.method, "--partitions",
                                         dir.file(c.parts), "--bootstrap",  "80",       "--seed", "9"};
        if (c.complete) args.insert(args.end(), {"--deletion", "complete", "--base-frequencies", "all"});
        args.insert(args.end(), {"--clusters", joined(c.four), "--four-cluster", "--interior-branch", "2", "--clusters",
                                 joined(c.three), "--relative-rate"});
        Analysis whole = Analysis::readFile(source(c.file));
        whole.setThreads(2);
        whole.setBootstrap(80, 9);
        // The loci have to come before the complete deletion on the next line, since setPartitions
        // refuses once the deletion is in force.
        whole.setPartitions(dir.file(c.parts));
        if (c.complete) whole.setDeletion("complete"), whole.setBaseFrequencies("all");
        whole.setMethod(c.method);
        const std::vector<std::string> names = whole.loci();
        int compared = 0;
        for (const json& line : batchResults(args)) {
            // The concordance line sums up the loci and has no counterpart among the three
            // analyses compared here; it has its own test below.
            if (line["analysis"] == "concordance") continue;
            SCOPED_TRACE(line["locus"].dump() + " " + line["analysis"].get<std::string>());
            ASSERT_TRUE(line["error"].is_null()) << line["error"];
            ASSERT_FALSE(line["bootstrap"].is_null());
            // A null locus marks a line of the concatenation, which whole answers itself.
            // Otherwise own holds the locus's analysis for as long as a refers to it. Neither
            // method nor bootstrap is set on it: the comparison expects it to have taken over
            // those of whole.
            std::optional<Analysis> own;
            if (!line["locus"].is_null()) own = whole.locus(line["locus"]);
            Analysis& a = own ? *own : whole;
            const json mine = line["analysis"] == "four-cluster"      ? numbers(a.fourCluster(c.four))
                              : line["analysis"] == "interior-branch" ? numbers(a.interiorBranch(c.four, 2))
                                                                      : numbers(a.relativeRate(c.three));
            EXPECT_EQ(mine, numbers(line));
            ++compared;
        }
        // Three analyses for the concatenation and three for each locus: 3 * (1 + 3) = 12 lines
        // for the hominoids, 3 * (1 + 2) = 9 for the woodmice. Without this count the loop would
        // also pass on a batch that wrote too few lines.
        EXPECT_EQ(compared, 3 * (1 + static_cast<int>(names.size())));
    }
    // The loci are the whole data's sites: without them the concatenation
    // draws as an unpartitioned run, which it does not with them.
    Analysis whole = Analysis::readFile(source("examples/hominoid5_mtdna.txt"));
    whole.setMethod("k2p");
    whole.setBootstrap(80, 9);
    // The yardstick for both comparisons below. Method, count and seed stay the same from here on,
    // so the loci alone can make the numbers differ.
    const json one = toJson(whole.fourCluster({"1", "2", "3", "4+5"}).bootstrap);
    whole.setPartitions(dir.file("hominoid.parts"));
    EXPECT_EQ(whole.loci(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_NE(toJson(whole.fourCluster({"1", "2", "3", "4+5"}).bootstrap), one);
    whole.setPartitions("");
    EXPECT_EQ(toJson(whole.fourCluster({"1", "2", "3", "4+5"}).bootstrap), one);
}

// A partition file refused names its line; a locus not among them, loci of
// distances and loci after a complete deletion are refused too.
TEST(LibraryLoci, Refusals) {
    e2e::TempDir dir;
    dir.write("overlap.parts", "DNA, a = 1-500\nDNA, b = 400-895\n");
    dir.write("good.parts", "DNA, a = 1-500\nDNA, b = 501-895\n");
    const std::string hominoid = source("examples/hominoid5_mtdna.txt");
    using K = Error::Kind;
    // Runs f and gives back the kind and message of its Error. When nothing is thrown it returns
    // Import, a kind that no check in this test expects, so a refusal that fails to happen cannot
    // pass for one.
    auto refusal = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const Error& e) {
            return std::make_pair(e.kind(), std::string(e.what()));
        }
        return std::make_pair(K::Import, std::string("(no error)"));
    };
    Analysis a = Analysis::readFile(hominoid);
    const auto [kind, message] = refusal([&] { a.setPartitions(dir.file("overlap.parts")); });
    EXPECT_EQ(kind, K::Data);
    EXPECT_NE(message.find("overlap.parts"), std::string::npos) << message;
    EXPECT_NE(message.find("line 2"), std::string::npos) << message;
    // A refused file leaves no loci behind, not even the first one, whose line was in order.
    EXPECT_TRUE(a.loci().empty());
    EXPECT_EQ(refusal([&] { a.setPartitions(dir.file("none.parts")); }).first, K::Data);
    // Both attempts above failed, so there are still no loci, and the message asks for a partition
    // file instead of calling 'a' unknown.
    EXPECT_EQ(refusal([&] { (void)a.locus("a"); }),
              std::make_pair(K::Argument, std::string("no loci are set: name a partition file first")));
    a.setPartitions(dir.file("good.parts"));
    EXPECT_EQ(refusal([&] { (void)a.locus("c"); }),
              std::make_pair(K::Argument, "there is no locus 'c' in " + dir.file("good.parts")));
    // A locus's analysis saves never over the data or the partition file.
    Analysis b = a.locus("b");
    // Both ends of the range count: 895 - 501 + 1 = 395.
    EXPECT_EQ(b.siteCount(), 395);
    b.setMethod("k2p");
    EXPECT_EQ(refusal([&] { b.save(dir.file("good.parts"), true); }).first, K::Save);
    a.setDeletion("complete");
    // The same file was accepted a few lines up, so the deletion is what causes this refusal.
    EXPECT_EQ(refusal([&] { a.setPartitions(dir.file("good.parts")); }),
              std::make_pair(K::Argument, std::string("the loci are set before a complete deletion: their sites are "
                                                      "those of the data as read")));
    EXPECT_EQ(refusal([&] {
                  Analysis::readFile(source("test/sessions/data/dist_plain.txt")).setPartitions(dir.file("good.parts"));
              }),
              std::make_pair(K::Argument, std::string("loci do not apply: the data hold distances, not sites")));
}

// The concordance of the loci, a locus whose analysis fails among them, as
// the batch's concordance line gives it.
TEST(LibraryLoci, ConcordanceIsTheBatchTable) {
    e2e::TempDir dir;
    // The 6 sites of tiny are too few for its analysis, which makes it the one failed locus; the
    // other two cover the remaining 394 + 495 sites.
    dir.write("parts", "DNA, tiny = 1-6\nDNA, first = 7-400\nDNA, second = 401-895\n");
    const std::string data = source("examples/hominoid5_mtdna.txt");
    const std::vector<json> batch = batchResults({"--data", data, "--method", "jc", "--partitions", dir.file("parts"),
                                                  "--clusters", "1;2;3;4+5", "--four-cluster"});
    ASSERT_FALSE(batch.empty());
    // The concordance follows the analyses of the loci. It is the last entry because batchResults
    // drops the multiple-testing line.
    const json& expected = batch.back();
    ASSERT_EQ(expected["analysis"], "concordance");
    Analysis a = Analysis::readFile(data);
    a.setMethod("jc");
    a.setPartitions(dir.file("parts"));
    // The batch above ran without --bootstrap, so the equality below also requires that turning it
    // on leaves the concordance as it was.
    a.setBootstrap(10);
    const trevanta::ConcordanceResult c = a.concordance({"1", "2", "3", "4+5"});
    json mine = {{"cluster_lines", c.cluster_lines},
                 {"clusters", c.clusters},
                 {"cluster_sizes", c.cluster_sizes},
                 {"tree", c.tree},
                 {"prefer", c.prefer},
                 {"prefer_cp95", c.prefer_cp95},
                 {"no_tree", c.no_tree},
                 {"failed", c.failed}};
    for (const auto& l : c.loci)
        mine["loci"].push_back({{"locus", l.locus},
                                {"sites", l.sites},
                                {"best_tree", opt(l.best_tree)},
                                {"cp", opt(l.cp)},
                                {"interior_branch", opt(l.interior_branch)},
                                {"se", opt(l.se)},
                                {"error", opt(l.error)}});
    // Going key by key names the figure that differs. Only the keys of mine are compared, so
    // further ones in the batch's line, such as "analysis", play no part.
    for (const auto& [key, value] : mine.items()) EXPECT_EQ(value, expected[key]) << key;
    EXPECT_EQ(c.failed, 1);

    // Without a partition file there are no loci to compare, and concordance throws instead of
    // returning an empty table.
    Analysis none = Analysis::readFile(data);
    none.setMethod("jc");
    EXPECT_THROW(none.concordance({"1", "2", "3", "4"}), Error);
}

// With the bootstrap on, each figure carries the bootstrap's lines as the
// batch's --figures of a --bootstrap run draws them.
TEST(LibraryBootstrap, FiguresAreTheBatchsFigures) {
    e2e::TempDir dir;
    // The program runs inside the temporary directory with relative names, so its figures end up
    // in batch/ there, next to the copied data.
    dir.copyIn(source("examples/hominoid5_mtdna.txt"), "data.txt");
    const e2e::Run batch = e2e::run(e2e::program("trev486"),
                                    {"--data",
                                     "data.txt",
                                     "--log",
                                     "batch.log",
                                     "--method",
                                     "k2p",
                                     "--bootstrap",
                                     "50",
                                     "--seed",
                                     "3",
                                     "--clusters",
                                     "1;2;3;4+5",
                                     "--four-cluster",
                                     "--interior-branch",
                                     "2",
                                     "--clusters",
                                     "1;2;5",
                                     "--relative-rate",
                                     "--figures",
                                     "batch"},
                                    "", dir.path());
    ASSERT_EQ(batch.exitStatus, 0) << batch.stdoutText;
    Analysis a = Analysis::readFile(dir.file("data.txt"));
    a.setMethod("k2p");
    a.setBootstrap(50, 3);
    const std::vector<std::string> four = {"1", "2", "3", "4+5"};
    // The numbers in the names follow the order of the analyses on the command line above.
    // Reordering those arguments, or changing their clusters or the tree 2, means changing these
    // cases as well.
    const std::pair<std::string, std::function<void(const std::string&)>> cases[] = {
        {"01-four-cluster-trees", [&](const std::string& p) { a.drawFourCluster(four, p); }},
        {"02-interior-branch", [&](const std::string& p) { a.drawInteriorBranch(four, 2, p); }},
        {"03-relative-rate",
         [&](const std::string& p) {
             a.drawRelativeRate({"1", "2", "5"}, p);
         }},
    };
    for (const auto& [name, draw] : cases) {
        SCOPED_TRACE(name);
        // Drawn beside batch/ and not into it, so the program's own figure is still there to
        // compare with.
        draw(dir.file(name + ".svg"));
        const std::string drawn = dir.read(name + ".svg");
        // Matches "Bootstrap" and "bootstrap" alike. It makes sure that the equality below is not
        // one between two figures that both lack the bootstrap's lines.
        EXPECT_NE(drawn.find("ootstrap"), std::string::npos);
        // The two files must agree byte for byte. EXPECT_TRUE keeps a failure from printing both
        // drawings in full.
        EXPECT_TRUE(drawn == dir.read("batch/" + name + ".svg")) << "not the batch's " << name;
    }
}
