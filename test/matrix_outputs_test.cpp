// The distance matrices and '-' end to end: the batch mode and a session
// write --matrix and --group-matrix as files or standard output, refuse what
// cannot be written with nothing left under the final name, and read the
// data from standard input; the importer reads and writes '-'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace fs = std::filesystem;
using e2e::contains;
using e2e::kPrograms;

namespace {

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The folder holds nothing but the given files (no temporary, no lock).
void expectOnly(const e2e::TempDir& dir, std::vector<std::string> names) {
    std::vector<std::string> have;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename() != "data") have.push_back(e.path().filename().string());
    std::sort(have.begin(), have.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(have, names);
}

}  // namespace

TEST(MatrixOutputs, EachFormatPerOtuAndBetweenGroupsInBothPrograms) {
    for (const char* prog : kPrograms) {
        e2e::Session s;
        const auto r = s.run(prog, "",
                             {"--data", "data/saturated.txt", "--log", "out.log", "--method", "p", "--matrix",
                              "otu.phy", "--group-matrix", "groups.csv", "--matrix-format", "phylip"});
        ASSERT_EQ(r.exitStatus, 0) << prog << r.stdoutText;
        // p of one 10-site pair: 'one' and 'two' differ at 8 sites.
        const std::string phy = s.dir.read("otu.phy");
        EXPECT_EQ(phy.substr(0, phy.find('\n', 2) + 1), "4\none 0.000000000000 0.800000000000 0.100000000000 "
                                                       "0.100000000000\n")
            << prog;
        EXPECT_TRUE(s.dir.exists("groups-se.csv")) << prog;
        // A log with its header only: no analysis ran.
        EXPECT_EQ(s.dir.read("out.log"), e2e::logHeader("data/saturated.txt") + "Dist type 10\n") << prog;
    }
}

TEST(MatrixOutputs, AMissingDistanceIsMarkedOrRefusesThePhylipMatrix) {
    e2e::Session s;
    const std::vector<std::string> jc = {"--data", "data/saturated.txt", "--log", "out.log", "--method", "jc"};
    auto r = s.run("trevanta", "", plus(jc, {"--matrix", "m.csv", "--matrix-format", "csv"}));
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_TRUE(contains(s.dir.read("m.csv"), "\none,0,NA,")) << s.dir.read("m.csv");
    r = s.run("trevanta", "", plus(jc, {"--matrix", "-", "--matrix-format", "nexus", "--force"}));
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "\t\ttwo ? 0.000000000000\n")) << r.stdoutText;
    // PHYLIP has no mark: refused, naming the pair, nothing under the name,
    // and the run fails.
    r = s.run("trevanta", "", plus(jc, {"--matrix", "m.phy", "--force"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.stdoutText, "--matrix m.phy: Sequences 2 (two, group b) and 1 (one, group a) are saturated"))
        << r.stdoutText;
    expectOnly(s.dir, {"out.log", "m.csv"});
}

TEST(MatrixOutputs, DistanceFilesHaveGroupMatricesButNoOtuMatrix) {
    e2e::Session s;
    const std::vector<std::string> dist = {"--data", "data/dist_plain.txt", "--log", "out.log"};
    auto r = s.run("trevanta", "", plus(dist, {"--group-matrix", "g.phy"}));
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    // Apes and Monkeys, two populations each: the sum 0.897551 over 4 pairs.
    EXPECT_TRUE(contains(s.dir.read("g.phy"), "\nmonkeys 0.224387750000 0.000000000000")) << s.dir.read("g.phy");
    EXPECT_TRUE(s.dir.exists("g-se.phy"));
    r = s.run("trevanta", "", plus(dist, {"--matrix", "m.phy", "--force"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.stdoutText, "holds distances between groups, not sequences")) << r.stdoutText;
    EXPECT_FALSE(s.dir.exists("m.phy"));
}

TEST(MatrixOutputs, StandardStreamsAndRefusedNames) {
    e2e::Session s;
    const std::vector<std::string> base = {"--data", "data/nuc_small.txt", "--method", "k2p"};
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"--log", "-", "--results", "-", "--matrix", "m.phy"}, "--results - (standard output) is also the file of --log"},
        {{"--log", "-", "--matrix", "-"}, "--matrix - (standard output) is also the file of --log"},
        {{"--log", "l", "--matrix", "/dev/stdout", "--trees", "-"}, "is also the file of --matrix"},
        {{"--log", "l", "--group-matrix", "-"}, "--group-matrix writes two files"},
        {{"--log", "l", "--group-matrix", "g.csv", "--matrix", "g-se.csv"}, "is also the file of --matrix"},
        {{"--log", "l", "--matrix", "data/nuc_small.txt"}, "is the data file"},
    };
    for (const auto& c : refused) {
        const auto r = s.run("trevanta", "", plus(base, c.args));
        EXPECT_EQ(r.exitStatus, 2) << c.message;
        EXPECT_TRUE(contains(r.stdoutText, c.message)) << r.stdoutText;
    }
    expectOnly(s.dir, {});
    // The log on standard output and the matrix in a file.
    const auto r = s.run("trevanta", "", plus(base, {"--log", "-", "--matrix", "m.csv", "--matrix-format", "csv"}));
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_EQ(r.stdoutText, e2e::logHeader("data/nuc_small.txt") + "Dist type 30\n");
    expectOnly(s.dir, {"m.csv"});
}

TEST(MatrixOutputs, DataFromStandardInputIsNamedDashAndHashedAsTheFile) {
    e2e::Session s;
    const std::string data = s.dir.read("data/nuc_small.txt");
    const std::vector<std::string> run = {"--method", "k2p", "--clusters", "1;2;3;4", "--four-cluster", "--results",
                                          "-"};
    const auto fromFile = s.run("trevanta", "", plus({"--data", "data/nuc_small.txt", "--log", "f.log"}, run));
    const auto fromStdin = s.run("trevanta", data, plus({"--data", "-", "--log", "s.log"}, run));
    ASSERT_EQ(fromFile.exitStatus, 0) << fromFile.stdoutText;
    ASSERT_EQ(fromStdin.exitStatus, 0) << fromStdin.stdoutText;
    // The first line, the analysis' (the last is Holm's over the run's tests).
    auto firstLine = [](const std::string& t) { return nlohmann::json::parse(t.substr(0, t.find('\n'))); };
    auto a = firstLine(fromFile.stdoutText), b = firstLine(fromStdin.stdoutText);
    EXPECT_EQ(b["data"]["file"], "-");
    EXPECT_FALSE(b["data"]["sha256"].is_null());
    // Everything else as the file's: its size, its hash, every result.
    b["data"]["file"] = a["data"]["file"];
    EXPECT_EQ(a, b);
    // The log as the file's, but for the name in its header.
    std::string log = s.dir.read("f.log");
    log.replace(0, e2e::logHeader("data/nuc_small.txt").size(), e2e::logHeader("-"));
    EXPECT_EQ(s.dir.read("s.log"), log);
    // Empty or unreadable input is the reader's refusal, not a hang.
    const auto empty = s.run("trevanta", "", {"--data", "-", "--log", "e.log", "--method", "p", "--matrix", "m.phy"});
    EXPECT_EQ(empty.exitStatus, 1);
    EXPECT_TRUE(contains(empty.stdoutText, "the data file - could not be read")) << empty.stdoutText;
}

TEST(MatrixOutputs, ASessionWritesItsMatricesWhenItEndsAndDashIsAFileName) {
    e2e::Session s;
    // The data file's name '-' is a file of that name: the keys come from
    // standard input.
    s.dir.copyIn(s.dir.file("data/nuc_small.txt"), "-");
    const auto r = s.runKeys("trevanta", {"-", "out.log", "", "D", "6", "Q"},
                             {"--matrix", "m.nex", "--matrix-format", "nexus", "--group-matrix", "g.csv"});
    ASSERT_EQ(r.exitStatus, 1) << r.stdoutText;
    EXPECT_TRUE(contains(s.dir.read("m.nex"), "BEGIN DISTANCES;"));
    // The group matrix in the same format, whatever its name.
    EXPECT_TRUE(contains(s.dir.read("g.csv"), "\t\tmonkeys 0.224387771429 0.000000000000\n")) << s.dir.read("g.csv");
    EXPECT_TRUE(s.dir.exists("g-se.csv"));
    EXPECT_TRUE(contains(r.stdoutText, "The matrix per OTU is written to m.nex")) << r.stdoutText;
    // Standard output takes one output.
    const auto two = s.runKeys("trevanta", {"-", "out2.log"}, {"--matrix", "-", "--trees", "-"});
    EXPECT_EQ(two.exitStatus, 2);
}

TEST(MatrixOutputs, TheImporterReadsAndWritesStandardStreams) {
    const std::string importer = e2e::program("trevanta-import");
    if (!fs::exists(importer)) GTEST_SKIP() << "trevanta-import is not built";
    e2e::TempDir dir;
    dir.write("out.txt", "");
    const std::string fasta = ">a_1\nACGTACGTAA\n>a_2\nACGTACGTAC\n>b_1\nACGTACGTTT\n>c_1\nACGAACGTAC\n";
    auto r = e2e::runWithStdout(importer, fasta, dir.path(), dir.file("out.txt"), 30,
                                {"-", "--group-regex", "^([a-z])_", "-o", "-"});
    ASSERT_EQ(r.exitStatus, 0) << r.stderrText;
    const std::string written = dir.read("out.txt");
    EXPECT_EQ(written.substr(0, written.find('\n')), "standard input");
    EXPECT_TRUE(contains(written, "#a_1 {a}")) << written;
    EXPECT_TRUE(contains(r.stderrText, "Read - as FASTA")) << r.stderrText;
    // What it wrote is data for the batch mode's standard input.
    r = e2e::run(e2e::program(), {"--data", "-", "--log", "-", "--method", "p", "--matrix", "m.csv",
                                  "--matrix-format", "csv"},
                 written, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_TRUE(contains(dir.read("m.csv"), ",a_1,a_2,b_1,c_1\n"));
}
