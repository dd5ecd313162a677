// The bootstrap over sites as a user runs it: in batch mode (the log against
// its expected bytes, the JSON against the log, the same in both programs
// and on every thread count), in a session started with --bootstrap (the
// same log as the batch's), and the command line's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e_util.h"

namespace {

using json = nlohmann::json;

// Each name serves twice: e2e::program turns it into the program to start, and the refusal tests
// expect it before the message, as in "trev486: --seed needs --bootstrap N".
const char* const kPrograms[] = {"trevanta", "trev486"};
// The stem of two files: ".log" is the log that batch and session must both write, ".keys" the
// input that leads a session to it.
const std::string kExpected = "test/data/bootstrap/primates_k2p_b200_seed7";

// The analyses of the expected log (test/data/bootstrap/README.md).
const std::vector<std::string> kChoices = {"--data", "data.txt",   "--log",   "out.log",        "--method",
                                           "k2p",    "--clusters", "1;3;5;6", "--four-cluster", "--interior-branch",
                                           "1",      "--clusters", "1;2;3",   "--relative-rate"};

// The first list is taken by value, so kChoices and the other shared lists stay as they are; calls
// can be nested to append several groups of options in order.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A temporary directory of its own for each instance, holding both data files under the short
// names that the arguments and keys use. A new Folder starts without out.log, which the refusal
// tests rely on when they check that none was written.
struct Folder {
    e2e::TempDir dir;
    Folder() {
        dir.copyIn(e2e::sourcePath("examples/primates_rodents_birds.txt"), "data.txt");
        dir.copyIn(e2e::sourcePath("test/sessions/data/dist_plain.txt"), "dist.txt");
    }
    // Runs in the temporary directory, so relative names such as data.txt and out.log refer to
    // files there. The keys are the program's input; batch runs leave them empty.
    e2e::Run run(const std::vector<std::string>& args, const char* prog = "trevanta",
                 const std::string& keys = "") const {
        return e2e::run(e2e::program(prog), args, keys, dir.path(), 60);
    }
    // Parses r.jsonl, one JSON object to a line, so it needs a run given "--results r.jsonl" and
    // returns what the latest such run in this folder wrote.
    std::vector<json> results() const {
        std::vector<json> lines;
        std::istringstream in(dir.read("r.jsonl"));
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        // The run's last line is Holm's adjustment over its tests; the analyses' come before it.
        EXPECT_FALSE(lines.empty());
        // EXPECT_FALSE does not stop the function, so back() needs its own check for an empty
        // list. The last line goes only if it is the adjustment; three analyses then leave three
        // entries.
        if (!lines.empty() && lines.back()["analysis"] == "multiple-testing") lines.pop_back();
        return lines;
    }
};

// A value as the log writes it: %g with the given significant digits, or n/a.
std::string shown(const json& v, int digits) {
    // Null stands for a value that could not be computed; get<double>() would throw on it.
    if (v.is_null()) return "n/a";
    char text[32];
    // %g counts significant digits and drops trailing zeros: with 3 digits, 0.98765 becomes
    // "0.988" and 0.5 stays "0.5".
    std::snprintf(text, sizeof text, "%.*g", digits, v.get<double>());
    return text;
}
// The SE has four significant digits and the CP three; both must match the log's own format, since
// the text is compared exactly.
std::string valueLine(const char* label, const json& v) {
    return std::string(label) + ": bootstrap SE " + shown(v["se"], 4) + ", CP " + shown(v["cp"], 3) + "\n";
}

TEST(BootstrapBatch, LogIsTheExpectedOneInBothProgramsOnEveryThreadCountAndTheResultsAgree) {
    const std::string expected = e2e::readFile(e2e::sourcePath(kExpected + ".log"));
    // Holds the results of the first of the six runs; the other five are compared with it.
    std::vector<json> first;
    for (const char* prog : kPrograms)
        for (const char* threads : {"1", "2", "8"}) {
            SCOPED_TRACE(std::string(prog) + " --threads " + threads);
            // A new folder for each run, so that no run finds the log or results of the one
            // before.
            Folder f;
            const e2e::Run r = f.run(
                plus(kChoices, {"--bootstrap", "200", "--seed", "7", "--threads", threads, "--results", "r.jsonl"}),
                prog);
            ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
            EXPECT_EQ(r.stdoutText, "");  // no progress line: standard error is no terminal
            EXPECT_EQ(f.dir.read("out.log"), expected);
            std::vector<json> lines = f.results();
            // One entry each for the four-cluster, interior-branch and relative-rate analyses in
            // kChoices. ASSERT, because the comparisons below make no sense with another number.
            ASSERT_EQ(lines.size(), 3u);
            for (json& o : lines) {
                EXPECT_EQ(o["schema_version"], 4);
                // The field is removed before the comparison so that results from the two programs
                // can be equal.
                o.erase("program");
            }
            if (first.empty())
                first = lines;
            else
                EXPECT_EQ(lines, first);
        }
    // The results' bootstrap is the log's: the counts, each SE and CP as
    // printed, the shares summing to one.
    ASSERT_EQ(first.size(), 3u);
    // The log's bootstrap lines, rebuilt from the JSON in the order of the results. That order
    // must be the log's, as the two texts are compared whole at the end.
    std::string lines;
    for (const json& o : first) {
        const json& b = o["bootstrap"];
        ASSERT_TRUE(b.is_object()) << o.dump();
        EXPECT_EQ(b["replicates"], 200);
        EXPECT_EQ(b["seed"], 7);
        // Each replicate is counted once, as defined or as excluded, so the two counts add up to
        // the 200 asked for.
        EXPECT_EQ(b["defined"].get<int>() + b["excluded"].get<int>(), 200);
        EXPECT_GT(b["excluded"].get<int>(), 0);  // the birds saturate some replicates
        lines += "Bootstrap over sites: 200 replicates, seed 7\n" + b["defined"].dump() + " replicates defined, " +
                 b["excluded"].dump() + " excluded (distances not defined)\n";
        if (o["analysis"] == "four-cluster") {
            const char* const labels[3] = {"((A,B),(C,D)) - ((A,C),(B,D))", "((A,B),(C,D)) - ((A,D),(B,C))",
                                           "((A,C),(B,D)) - ((A,D),(B,C))"};
            for (int x = 0; x < 3; ++x) {
                // The labels are chosen by position, so the trees of entry x must be the same pair
                // in the bootstrap as in the analysis itself.
                EXPECT_EQ(b["s_differences"][x]["trees"], o["s_differences"][x]["trees"]);
                lines += valueLine(labels[x], b["s_differences"][x]);
            }
            // The sum starts with the share of replicates that favour no tree; with the three tree
            // shares added it must be 1, up to rounding in the additions.
            double sum = b["no_tree_share"].get<double>();
            lines += "Smallest S-value in the replicates: ";
            for (int t = 0; t < 3; ++t) {
                sum += b["tree_share"][t].get<double>();
                lines += "tree " + std::to_string(t + 1) + " " + shown(b["tree_share"][t], 3) + ", ";
            }
            lines += "none " + shown(b["no_tree_share"], 3) + "\n";
            EXPECT_NEAR(sum, 1.0, 1e-12);
        } else if (o["analysis"] == "interior-branch") {
            lines += valueLine("Interior branch", b["interior_branch"]);
        } else {
            // The relative-rate test is the only one of the three analyses left for this branch.
            lines += valueLine("La - Lb", b["difference"]);
        }
    }
    // The same lines picked out of the expected log. "replicates" catches both the heading and the
    // line of counts, so every kind of line rebuilt above is covered; a matching log line with no
    // counterpart in the JSON fails the comparison too.
    std::string logged;
    std::istringstream log(expected);
    for (std::string line; std::getline(log, line);)
        if (contains(line, "bootstrap SE") || contains(line, "replicates") || contains(line, "Smallest S-value"))
            logged += line + "\n";
    EXPECT_EQ(logged, lines);
}

TEST(BootstrapSession, StartedWithTheOptionsWritesTheBatchLog) {
    const std::string expected = e2e::readFile(e2e::sourcePath(kExpected + ".log"));
    const std::string keys = e2e::readFile(e2e::sourcePath(kExpected + ".keys"));
    for (const char* prog : kPrograms) {
        Folder f;
        // No --log or --data here: the keys have to supply what kChoices gives the batch, down to
        // the log's name out.log.
        const e2e::Run r = f.run({"--bootstrap", "200", "--seed", "7"}, prog, keys);
        // The session is expected to end with status 1, where the batch run ends with 0.
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_EQ(f.dir.read("out.log"), expected) << prog;
        // The lines are shown in the dialog window too.
        EXPECT_TRUE(contains(r.stdoutText, "Interior branch: bootstrap SE ")) << r.stdoutText;
    }
}

TEST(BootstrapBatch, TheSeedNamesTheDrawsAndOneReplicateHasNoError) {
    Folder f;
    // Runs the batch with extra options and returns the log's bootstrap lines. All calls share one
    // folder, hence --force, and f.results() after a call reads that call's results.
    auto bootstrapLines = [&](const std::vector<std::string>& extra) {
        const e2e::Run r = f.run(plus(kChoices, plus(extra, {"--force", "--results", "r.jsonl"})));
        EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
        std::string lines;
        std::istringstream log(f.dir.read("out.log"));
        // "ootstrap" without its first letter matches both "Bootstrap over sites" and "bootstrap
        // SE".
        for (std::string line; std::getline(log, line);)
            if (contains(line, "ootstrap") || contains(line, "replicates")) lines += line + "\n";
        return lines;
    };
    // Without the options nothing is drawn: no line, and null in the results.
    EXPECT_EQ(bootstrapLines({}), "");
    for (const json& o : f.results()) EXPECT_TRUE(o["bootstrap"].is_null()) << o.dump();
    // The default seed is 1.
    const std::string seed1 = bootstrapLines({"--bootstrap", "50"});
    EXPECT_TRUE(contains(seed1, "Bootstrap over sites: 50 replicates, seed 1\n")) << seed1;
    EXPECT_EQ(bootstrapLines({"--bootstrap", "50", "--seed", "1"}), seed1);
    // The seed is 2^64 - 1, the largest that fits in 64 unsigned bits.
    const std::string seed2 = bootstrapLines({"--bootstrap", "50", "--seed", "18446744073709551615"});
    EXPECT_TRUE(contains(seed2, "seed 18446744073709551615\n")) << seed2;
    // The first line names the seed and would differ anyway, so both texts are compared from their
    // first line break on: the counts and values themselves must change with the seed.
    EXPECT_NE(seed2.substr(seed2.find('\n')), seed1.substr(seed1.find('\n')));
    // Read as an unsigned 64-bit integer, because neither a signed one nor a double can hold this
    // value exactly.
    EXPECT_EQ(f.results()[0]["bootstrap"]["seed"].get<unsigned long long>(), 18446744073709551615ULL);
    // One replicate gives no standard error.
    const std::string one = bootstrapLines({"--bootstrap", "1", "--seed", "3"});
    EXPECT_TRUE(contains(one, "Interior branch: bootstrap SE n/a, CP ")) << one;
    for (const json& o : f.results()) {
        const json& b = o["bootstrap"];
        // Each analysis keeps its SE under a different key; for four-cluster the first of the
        // three differences stands for them.
        const json& v = o["analysis"] == "four-cluster"      ? b["s_differences"][0]
                        : o["analysis"] == "interior-branch" ? b["interior_branch"]
                                                             : b["difference"];
        EXPECT_TRUE(v["se"].is_null()) << o.dump();
    }
}

TEST(BootstrapOptions, BadValuesAreUsageErrorsThatWriteNothing) {
    // The message is stored without the program's name, which the loop puts in front, so one table
    // serves both programs.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A complete batch command without bootstrap options, so that a refusal comes from what a case
    // adds to it.
    const std::vector<std::string> batch = {"--data", "data.txt",   "--log",   "out.log",       "--method",
                                            "k2p",    "--clusters", "1;2;3;4", "--four-cluster"};
    // The message ends with the value as typed: "1e3" is refused although it equals 1000, and an
    // empty value is shown as ''.
    const std::string range = "--bootstrap: the number of replicates must be from 1 to 10000, not ";
    // The cases sit at the edges of the ranges: 0 and 10001 lie just outside 1 to 10000, and
    // 18446744073709551616 is 2^64, the first seed too large.
    const std::vector<Case> cases = {
        {plus(batch, {"--bootstrap", "0"}), range + "0"},
        {plus(batch, {"--bootstrap", "10001"}), range + "10001"},
        {plus(batch, {"--bootstrap", "-5"}), range + "-5"},
        {plus(batch, {"--bootstrap", "1e3"}), range + "1e3"},
        {plus(batch, {"--bootstrap", "100000000000000000000"}), range + "100000000000000000000"},
        {plus(batch, {"--bootstrap=", "--seed", "2"}), range + "''"},
        {plus(batch, {"--bootstrap", "10", "--bootstrap", "10"}), "option --bootstrap given twice"},
        {plus(batch, {"--bootstrap", "10", "--seed", "abc"}), "--seed: 'abc' is not a number"},
        {plus(batch, {"--bootstrap", "10", "--seed", "-1"}), "--seed: '-1' is not a number"},
        {plus(batch, {"--bootstrap", "10", "--seed", "1.5"}), "--seed: '1.5' is not a number"},
        {plus(batch, {"--bootstrap", "10", "--seed", "18446744073709551616"}),
         "--seed: '18446744073709551616' is not a number below 2^64"},
        {plus(batch, {"--seed", "3"}), "--seed needs --bootstrap N"},
        {{"--data", "dist.txt", "--log", "out.log", "--clusters", "1;2;3;4", "--four-cluster", "--bootstrap", "10"},
         "--bootstrap needs sequence data: dist.txt holds distances"},
        // On a session's command line.
        {{"--bootstrap", "0"}, range + "0"},
        {{"--seed", "7"}, "--seed needs --bootstrap N"},
        {{"--bootstrap", "5", "--seed", "x"}, "--seed: 'x' is not a number"},
        {{"--partitions", "loci.txt"}, "--partitions needs batch mode (--data)"},
        {{"--bootstrap", "5", "--partitions", "loci.txt"}, "--partitions needs batch mode (--data)"},
    };
    for (const char* prog : kPrograms)
        for (const Case& c : cases) {
            Folder f;
            // Every case gets the same keys; they matter to the session cases, which would
            // otherwise have no input if the options were wrongly accepted.
            const e2e::Run r = f.run(c.args, prog, "data.txt\nout.log\nQ\n");
            std::string line;
            for (const std::string& a : c.args) line += a + " ";
            EXPECT_EQ(r.exitStatus, 2) << prog << " " << line << "\n" << r.stdoutText;
            EXPECT_TRUE(contains(r.stdoutText, std::string(prog) + ": " + c.message)) << line << "\n" << r.stdoutText;
            EXPECT_FALSE(f.dir.exists("out.log")) << line;
        }
}

// A session on distances refuses the bootstrap before it writes a log.
TEST(BootstrapSession, DistanceDataIsRefused) {
    Folder f;
    // The options alone are valid here; only the data file named in the keys makes them unusable,
    // so the refusal comes after the session has started, with the same message and status 2 as in
    // batch mode.
    const e2e::Run r = f.run({"--bootstrap", "10"}, "trevanta", "dist.txt\nout.log\nQ\n");
    EXPECT_EQ(r.exitStatus, 2) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "--bootstrap needs sequence data: dist.txt holds distances")) << r.stdoutText;
    EXPECT_FALSE(f.dir.exists("out.log"));
}

}  // namespace
