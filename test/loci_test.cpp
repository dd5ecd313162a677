// Loci in the batch mode (--partitions), end to end in both programs: each
// locus's results are those of a run on a file holding only its sites (the
// test cuts that file itself), the concatenation's those of a run without
// loci, the concordance counts what the loci's own lines say, the log is the
// runs' logs put together; a locus that fails is reported while the others
// go on; a partition file that cannot be used stops the run before anything
// is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

using nlohmann::json;

namespace {

using e2e::contains;
using e2e::kPrograms;

// A sequence data file cut to some of its sites, independently of the
// program's readers: the title and type lines, "OTUs sites", then each
// OTU's '#' line and its sequence (over any number of lines) in full.
std::string cutSites(const std::string& text, const std::vector<int>& sites) {
    std::istringstream in(text);
    std::string title, type, counts, line;
    std::getline(in, title);
    std::getline(in, type);
    std::getline(in, counts);
    std::vector<std::string> heads, seqs;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') {
            heads.push_back(line);
            seqs.emplace_back();
        } else if (!seqs.empty()) {
            for (char c : line)
                if (!std::isspace(static_cast<unsigned char>(c))) seqs.back() += c;
        }
    }
    std::ostringstream out;
    out << title << '\n' << type << '\n' << heads.size() << ' ' << sites.size() << '\n';
    for (std::size_t i = 0; i < heads.size(); ++i) {
        out << heads[i] << '\n';
        for (int s : sites) out << seqs[i].at(static_cast<std::size_t>(s - 1));
        out << '\n';
    }
    return out.str();
}

// 1-based sites from..to every stride.
std::vector<int> range(int from, int to, int stride = 1) {
    std::vector<int> v;
    for (int s = from; s <= to; s += stride) v.push_back(s);
    return v;
}

struct LocusCut {
    std::string name;
    std::vector<int> sites;  // 1-based, ascending
};

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) v.push_back(json::parse(line));
    // The run's last line is Holm's adjustment over its tests, after the
    // analyses' and the concordance's.
    EXPECT_FALSE(v.empty());
    if (!v.empty()) {
        EXPECT_EQ(v.back()["analysis"], "multiple-testing");
        v.pop_back();
    }
    return v;
}

json without(json o, std::initializer_list<const char*> keys) {
    for (const char* k : keys) o.erase(k);
    return o;
}

// The output log after its header and the method record: the reports,
// which begin with the data's title line.
std::string reportsOf(const std::string& log, const std::string& title) {
    const std::size_t at = log.find(title + "\n");
    return at == std::string::npos ? std::string() : log.substr(at);
}

// Hominoid mtDNA (5 OTUs, 895 sites) in three loci: the first 300 sites,
// the third codon positions after them, and the rest (two strided ranges).
const char* const kPartitions =
    "DNA, head = 1-300\n"
    "DNA, third = 301-895\\3\n"
    "DNA, rest = 302-895\\3, 303-895\\3\n";

std::vector<LocusCut> hominoidLoci() {
    std::vector<int> rest = range(302, 895, 3), more = range(303, 895, 3);
    rest.insert(rest.end(), more.begin(), more.end());
    std::sort(rest.begin(), rest.end());
    return {{"head", range(1, 300)}, {"third", range(301, 895, 3)}, {"rest", rest}};
}

const std::vector<std::string> kSteps = {"--method",          "k2p",       "--clusters", "3;4;1;2+5", "--four-cluster",
                                         "--interior-branch", "2",         "--clusters", "1;2;3",     "--relative-rate",
                                         "--clusters",        "1;2;3;4;5", "--between"};

const char* const kHominoidTitle = "Hominoid mtDNA 895 bp, 5 species (Brown et al. 1982; Debian paml brown.nuc)";

struct Hominoid {
    e2e::TempDir dir;
    std::string text = e2e::readFile(e2e::sourcePath("examples/hominoid5_mtdna.txt"));
    Hominoid() {
        dir.write("data.txt", text);
        dir.write("loci.txt", kPartitions);
        for (const LocusCut& l : hominoidLoci()) dir.write(l.name + ".txt", cutSites(text, l.sites));
    }
    // A batch run on `data` with the steps and extra options; the log and
    // the results read back.
    e2e::Run run(const char* program, const std::string& data, const std::vector<std::string>& extra, std::string& log,
                 std::vector<json>& results) const {
        std::vector<std::string> args = {"--data", data, "--log", "out.log", "--results", "out.jsonl", "--force"};
        args.insert(args.end(), kSteps.begin(), kSteps.end());
        args.insert(args.end(), extra.begin(), extra.end());
        e2e::Run r = e2e::run(e2e::program(program), args, "", dir.path());
        log = dir.exists("out.log") ? dir.read("out.log") : "";
        results = dir.exists("out.jsonl") ? jsonLines(dir.read("out.jsonl")) : std::vector<json>{};
        return r;
    }
};

// Each locus's lines (but "locus" and "data") are those of a run on its own
// file, and the concatenation's (but "locus") those of a run without loci,
// in the order of the steps, then one concordance line; the log is the
// run without loci, each locus's line and its own run's reports, then the
// concordance table.
TEST(Loci, EachLocusAndTheConcatenationGiveTheResultsOfTheirOwnRuns) {
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        Hominoid h;
        std::string log, alone;
        std::vector<json> lines, aloneLines;
        const e2e::Run run = h.run(program, "data.txt", {"--partitions", "loci.txt"}, log, lines);
        ASSERT_EQ(run.exitStatus, 0) << run.stdoutText;
        const std::size_t steps = 4;
        ASSERT_EQ(lines.size(), steps * 4 + 1);
        // The same loci as NEXUS CHARSETs: the same run.
        h.dir.write("loci.nex",
                    "#NEXUS\nbegin sets;\n  charset head = 1-300;\n  charset third = 301-895\\3;\n"
                    "  charset rest = 302-895\\3 303-895\\3;\nend;\n");
        std::string nexusLog;
        std::vector<json> nexusLines;
        ASSERT_EQ(h.run(program, "data.txt", {"--partitions", "loci.nex"}, nexusLog, nexusLines).exitStatus, 0);
        EXPECT_EQ(nexusLog, log);
        EXPECT_EQ(nexusLines, lines);

        ASSERT_EQ(h.run(program, "data.txt", {}, alone, aloneLines).exitStatus, 0);
        std::string expectedLog = alone;
        for (std::size_t i = 0; i < steps; ++i) {
            EXPECT_TRUE(lines[i]["locus"].is_null());
            EXPECT_EQ(without(lines[i], {"locus"}), aloneLines[i]) << i;
        }
        const std::vector<LocusCut> loci = hominoidLoci();
        for (std::size_t l = 0; l < loci.size(); ++l) {
            std::vector<json> own;
            ASSERT_EQ(h.run(program, loci[l].name + ".txt", {}, alone, own).exitStatus, 0);
            ASSERT_EQ(own.size(), steps);
            for (std::size_t i = 0; i < steps; ++i) {
                const json& line = lines[steps * (l + 1) + i];
                EXPECT_EQ(line["locus"], loci[l].name);
                EXPECT_EQ(line["data"]["file"], "data.txt");
                EXPECT_EQ(line["data"]["sites_compared"], loci[l].sites.size());
                EXPECT_EQ(without(line, {"locus", "data"}), without(own[i], {"data"})) << loci[l].name << " " << i;
            }
            expectedLog += "Locus " + loci[l].name + ": " + std::to_string(loci[l].sites.size()) + " sites\n" +
                           reportsOf(alone, kHominoidTitle);
        }

        // The concordance: each locus's best tree and the smaller CP of its
        // two comparisons from its four-cluster line, its interior branch
        // from its interior-branch line (of tree 2, the concatenation's best).
        const json& c = lines.back();
        EXPECT_EQ(c["analysis"], "concordance");
        EXPECT_TRUE(c["locus"].is_null());
        EXPECT_EQ(c["tree"], lines[0]["best_tree"]);
        ASSERT_EQ(c["tree"], 2);
        std::vector<int> prefer(3, 0), prefer95(3, 0);
        ASSERT_EQ(c["loci"].size(), loci.size());
        for (std::size_t l = 0; l < loci.size(); ++l) {
            const json& four = lines[steps * (l + 1)];
            const json& branch = lines[steps * (l + 1) + 1];
            const json& row = c["loci"][l];
            EXPECT_EQ(row["locus"], loci[l].name);
            EXPECT_EQ(row["sites"], loci[l].sites.size());
            EXPECT_EQ(row["best_tree"], four["best_tree"]);
            const int best = four["best_tree"].get<int>();
            double cp = 2;
            for (const json& d : four["s_differences"])
                if (d["trees"][0] == best || d["trees"][1] == best) cp = std::min(cp, d["cp"].get<double>());
            EXPECT_EQ(row["cp"], cp);
            EXPECT_EQ(row["interior_branch"], branch["interior_branch"]);
            EXPECT_EQ(row["se"], branch["se"]);
            EXPECT_TRUE(row["error"].is_null());
            ++prefer[best - 1];
            if (cp >= 0.95) ++prefer95[best - 1];
        }
        EXPECT_EQ(c["prefer"], prefer);
        EXPECT_EQ(c["prefer_cp95"], prefer95);
        EXPECT_EQ(c["no_tree"], 0);
        EXPECT_EQ(c["failed"], 0);

        expectedLog += e2e::readFile(e2e::sourcePath("test/data/loci/hominoid5_concordance.log"));
        EXPECT_EQ(log, expectedLog);
    }
}

// With --bootstrap, a locus draws as a run on its own file with the same
// seed; the concatenation resamples within the loci, its analytical
// numbers unchanged; the whole run is the same on any number of threads.
TEST(Loci, ALocusBootstrapsAsARunOnItsOwnFile) {
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        Hominoid h;
        const std::vector<std::string> boot = {"--bootstrap", "40", "--seed", "11"};
        std::vector<std::string> args = boot;
        args.insert(args.end(), {"--partitions", "loci.txt"});
        std::string log, threadLog;
        std::vector<json> lines, alone, own, threadLines;
        ASSERT_EQ(h.run(program, "data.txt", args, log, lines).exitStatus, 0);
        args.insert(args.end(), {"--threads", "3"});
        ASSERT_EQ(h.run(program, "data.txt", args, threadLog, threadLines).exitStatus, 0);
        EXPECT_EQ(threadLog, log);
        EXPECT_EQ(threadLines, lines);
        ASSERT_EQ(h.run(program, "data.txt", boot, log, alone).exitStatus, 0);
        ASSERT_EQ(lines.size(), 17u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(without(lines[i], {"locus", "bootstrap"}), without(alone[i], {"bootstrap"})) << i;
        EXPECT_NE(lines[0]["bootstrap"], alone[0]["bootstrap"]);
        EXPECT_EQ(lines[0]["bootstrap"]["replicates"], 40);
        const std::vector<LocusCut> loci = hominoidLoci();
        for (std::size_t l = 0; l < loci.size(); ++l) {
            ASSERT_EQ(h.run(program, loci[l].name + ".txt", boot, log, own).exitStatus, 0);
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_TRUE(own[i].contains("bootstrap") || i == 3);
                EXPECT_EQ(without(lines[4 * (l + 1) + i], {"locus", "data"}), without(own[i], {"data"}))
                    << loci[l].name << " " << i;
            }
        }
    }
}

// Four OTUs over 40 sites: 1-2 the same in every OTU (too short for the
// four-cluster analysis), 3-30 an ordinary locus, 31-35 every OTU a
// different base (saturated for Jukes-Cantor), 36-40 a gap in one OTU
// (nothing left after a complete deletion).
// clang-format off
const char* const kThreeKinds =
    "three kinds of loci\n"
    "nucleotide\n"
    "4 40\n"
    "#o1 {a}\n"
    "ACGTACGTAACCGGTTACGTACGTACGTAC" "ACGTA" "ACGTA\n"
    "#o2 {b}\n"
    "ACGTACGAAACCGGTTACCTACGTACGTAC" "CGTAC" "ACGTA\n"
    "#o3 {c}\n"
    "ACGAACGTAACCGCTTACGTACGAACGTTC" "GTACG" "ACGTA\n"
    "#o4 {d}\n"
    "ACGAACGTAACCGCTTTCGTACGAAGGTTG" "TACGT" "-----\n";
// clang-format on

// A locus on which an analysis fails, whose distances cannot be computed,
// or that a complete deletion empties, fails with its reason (in its lines, on standard error, in the
// concordance) while the others go on; the run ends with status 1.
TEST(Loci, ALocusThatFailsIsReportedAndTheOthersGoOn) {
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        e2e::TempDir dir;
        dir.write("d.txt", kThreeKinds);
        dir.write("p.txt", "DNA, short = 1-2\nDNA, good = 3-30\nDNA, sat = 31-35\nDNA, gappy = 36-40\n");
        const e2e::Run run = e2e::run(e2e::program(program),
                                      {"--data", "d.txt", "--method", "jc", "--deletion", "complete", "--clusters",
                                       "1;2;3;4", "--four-cluster", "--clusters", "1;2;3", "--relative-rate",
                                       "--partitions", "p.txt", "--log", "o.log", "--results", "o.jsonl"},
                                      "", dir.path());
        EXPECT_EQ(run.exitStatus, 1) << run.stdoutText;
        EXPECT_TRUE(contains(run.stdoutText, "locus sat: --four-cluster: the distances could not be computed"))
            << run.stdoutText;
        EXPECT_TRUE(contains(run.stdoutText, "locus gappy: --relative-rate: --deletion complete:")) << run.stdoutText;
        const std::vector<json> lines = jsonLines(dir.read("o.jsonl"));
        ASSERT_EQ(lines.size(), 11u);
        std::map<std::string, int> failures;
        for (std::size_t i = 0; i < 10; ++i)
            if (!lines[i]["error"].is_null()) ++failures[lines[i]["locus"].is_null() ? "" : lines[i]["locus"]];
        EXPECT_EQ(failures, (std::map<std::string, int>{{"short", 1}, {"sat", 2}, {"gappy", 2}}));
        EXPECT_EQ(lines[4]["method"]["sites_left"], 28);  // good, after the complete deletion
        const json& c = lines[10];
        EXPECT_EQ(c["failed"], 3);
        EXPECT_EQ(
            c["prefer"][0].get<int>() + c["prefer"][1].get<int>() + c["prefer"][2].get<int>() + c["no_tree"].get<int>(),
            1);
        EXPECT_TRUE(contains(c["loci"][0]["error"].get<std::string>(), "the four-cluster analysis failed"));
        EXPECT_TRUE(c["loci"][1]["error"].is_null());
        EXPECT_TRUE(contains(c["loci"][2]["error"].get<std::string>(), "saturated"));
        const std::string log = dir.read("o.log");
        EXPECT_TRUE(contains(log, "Locus good: 28 sites, 28 left by the complete deletion\n"));
        EXPECT_TRUE(contains(log, "Locus gappy: 5 sites\n"));
        EXPECT_TRUE(contains(log, "\nsat         5     failed\n")) << log;
    }
}

// A partition file that cannot be used (or data it cannot apply to) ends
// the run with status 2 and the message, and leaves the outputs as they were.
TEST(Loci, APartitionFileThatCannotBeUsedStopsTheRunBeforeAnyOutput) {
    struct Bad {
        std::string partitions;  // empty: no such file
        std::string message;
        std::string data = "examples/hominoid5_mtdna.txt";  // in the source tree
    };
    const std::vector<Bad> bad = {
        {"DNA, a = 1-500\nDNA, b = 400-895\n", "p.txt line 2: site 400 is already in locus a"},
        {"DNA, a = 1-900\n", "p.txt line 1: site 900 is beyond the 895 sites"},
        {"DNA, a = 1-500\nDNA, b = 600-501\n", "p.txt line 2: the range 600-501 is empty"},
        {"DNA, a = 1-x\n", "p.txt line 1:"},
        {"DNA, a = 1-500\nDNA, a = 501-895\n", "the locus name a is given twice"},
        {"DNA, a = 1-500\n", "p.txt: sites 501-895"},
        {"", "p.txt: no such partition file"},
        {"DNA, a = 1-5\n", "--partitions needs sequence data: d.txt holds distances",
         "test/sessions/data/dist_plain.txt"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.message);
        e2e::TempDir dir;
        dir.copyIn(e2e::sourcePath(b.data), "d.txt");
        if (!b.partitions.empty()) dir.write("p.txt", b.partitions);
        dir.write("o.log", "earlier log\n");
        const bool distances = contains(b.message, "distances");
        std::vector<std::string> args = {"--data", "d.txt", "--clusters", "1;2;3;4",   "--four-cluster", "--partitions",
                                         "p.txt",  "--log", "o.log",      "--results", "o.jsonl",        "--force"};
        if (!distances) args.insert(args.begin() + 2, {"--method", "k2p"});
        const e2e::Run run = e2e::run(e2e::program("trev486"), args, "", dir.path());
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_TRUE(contains(run.stdoutText, b.message)) << run.stdoutText;
        EXPECT_EQ(dir.read("o.log"), "earlier log\n");
        EXPECT_FALSE(dir.exists("o.jsonl"));
    }
    // The partition file is an input: no output may be written over it.
    e2e::TempDir dir;
    dir.copyIn(e2e::sourcePath("examples/hominoid5_mtdna.txt"), "d.txt");
    dir.write("p.txt", "DNA, a = 1-895\n");
    const e2e::Run run = e2e::run(e2e::program("trevanta"),
                                  {"--data", "d.txt", "--method", "k2p", "--clusters", "1;2;3;4", "--four-cluster",
                                   "--partitions", "p.txt", "--log", "o.log", "--results", "./p.txt", "--force"},
                                  "", dir.path());
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(contains(run.stdoutText, "--results ./p.txt is the partition file")) << run.stdoutText;
    EXPECT_EQ(dir.read("p.txt"), "DNA, a = 1-895\n");
    EXPECT_FALSE(dir.exists("o.log"));
}

}  // namespace
