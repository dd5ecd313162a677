// The batch mode end to end: on the public alignments each analysis writes
// the log, byte for byte, that the same analysis typed at the keyboard
// writes, and its results agree with that log to the digits it prints;
// usage errors and refused output names end with status 2 and leave every
// file as it was; a failed analysis does not stop the ones after it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using e2e::contains;
using e2e::kPrograms;

// ---- one analysis run both ways -------------------------------------------------
struct Step {
    std::string option;  // --four-cluster, --interior-branch, --relative-rate, --between, --save
    std::string value;   // the tree or the save file
    int clusters;        // index into Case::clusters; -1 for --save
};

struct Case {
    std::string file;  // in test/data/real
    int groups;
    std::string method;   // as given to --method
    std::string menuKey;  // the key of the method menu
    std::string alpha;    // empty: no gamma
    std::vector<std::vector<std::string>> clusters;
    std::vector<Step> steps;
    std::vector<std::string> prefix = {};  // words before the options (the multiplier switch)
};

const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        {"hominoid5_mtdna.txt",
         5,
         "k2p",
         "6",
         "",
         {{"1", "2", "3", "4+5"}, {"1", "2", "3"}, {"1", "2", "3", "4", "5"}},
         {{"--four-cluster", "", 0},
          {"--interior-branch", "1", 0},
          {"--relative-rate", "", 1},
          {"--between", "", 2},
          {"--save", "saved.txt", -1}}},
        {"woodmouse15_cytb.txt",
         4,
         "jc-gamma",
         "5",
         "1.5",
         {{"1", "2", "3", "4"}, {"1", "2", "3+4"}, {"1+2", "3-4"}},
         {{"--interior-branch", "2", 0},
          {"--four-cluster", "", 0},
          {"--relative-rate", "", 1},
          {"--between", "", 2},
          {"--save", "saved.txt", -1}}},
        {"laurasiatherian47.txt",
         12,
         "32",
         "8",
         "0.8",
         {{"12", "7", "8", "6"}, {"12", "7", "1"}, {"1-4", "5-8", "9-12"}},
         {{"--four-cluster", "", 0},
          {"--interior-branch", "3", 0},
          {"--relative-rate", "", 1},
          {"--between", "", 2},
          {"--save", "saved.txt", -1}}},
        {"chloroplast19_protein.txt",
         6,
         "poisson-gamma",
         "4",
         "1",
         {{"1", "2+3", "4+5", "6"}, {"4", "5", "1"}, {"1", "2", "3", "4", "5", "6"}},
         {{"--four-cluster", "", 0},
          {"--interior-branch", "3", 0},
          {"--relative-rate", "", 1},
          {"--between", "", 2},
          {"--save", "saved.txt", -1}}},
        {"chloroplast19_protein.txt",
         6,
         "20",
         "3",
         "",
         {{"1", "2", "3", "4"}, {"1+2", "3+4", "5+6"}},
         {{"--between", "", 1}, {"--four-cluster", "", 0}, {"--interior-branch", "2", 0}}},
        // The report multiplier prints the four-cluster results a second time.
        {"hominoid5_mtdna.txt",
         5,
         "jc",
         "4",
         "",
         {{"1", "2", "3", "4+5"}},
         {{"--four-cluster", "", 0}},
         {"qmvlexo", "2.5"}},
    };
    return c;
}

// The results' analysis lines: every line but the run's last, the
// multiple-testing line (checked to be there, once, at the end).
std::vector<json> withoutMultipleTesting(std::vector<json> v) {
    EXPECT_FALSE(v.empty());
    if (v.empty()) return v;
    EXPECT_EQ(v.back()["analysis"], "multiple-testing") << v.back().dump();
    v.pop_back();
    for (const json& o : v) EXPECT_NE(o["analysis"], "multiple-testing");
    return v;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : ";") + l;
    return s;
}

std::vector<std::string> batchArgs(const Case& c) {
    std::vector<std::string> a = c.prefix;
    a.insert(a.end(), {"--data", "data.txt", "--log", "out.log", "--method", c.method});
    if (!c.alpha.empty()) a.insert(a.end(), {"--alpha", c.alpha});
    int inForce = -1;
    for (const Step& s : c.steps) {
        if (s.clusters >= 0 && s.clusters != inForce) {
            a.insert(a.end(), {"--clusters", joined(c.clusters[s.clusters])});
            inForce = s.clusters;
        }
        a.push_back(s.option);
        if (!s.value.empty()) a.push_back(s.value);
    }
    a.insert(a.end(), {"--results", "results.jsonl"});
    return a;
}

// The same analyses typed at the keyboard: the method through D, then each
// command with its clusters, answering the "modify?" question when the
// clusters in force fit.
std::string sessionKeys(const Case& c) {
    std::vector<std::string> k = {"data.txt", "out.log", "D", c.menuKey};
    if (!c.alpha.empty()) k.push_back(c.alpha);
    std::size_t inForce = 0;  // number of clusters in force; 0: none
    for (const Step& s : c.steps) {
        if (s.option == "--save") {
            k.insert(k.end(), {"S", s.value});
            continue;
        }
        const std::vector<std::string>& lines = c.clusters[s.clusters];
        const bool between = s.option == "--between";
        k.push_back(s.option == "--four-cluster"      ? "F"
                    : s.option == "--interior-branch" ? "I"
                    : s.option == "--relative-rate"   ? "R"
                                                      : "W");
        if (between ? inForce > 0 : inForce == lines.size()) k.push_back("Y");
        k.insert(k.end(), lines.begin(), lines.end());
        if (between && static_cast<int>(lines.size()) < c.groups) k.push_back("D");
        if (s.option == "--interior-branch") k.push_back(s.value);
        inForce = lines.size();
    }
    k.push_back("Q");
    return e2e::keys(k);
}

struct BothWays {
    std::string sessionLog, batchLog, sessionSaved, batchSaved;
    std::vector<json> results;
    e2e::Run batch;
};

BothWays runBothWays(const char* prog, const Case& c) {
    BothWays b;
    const std::string data = e2e::sourcePath("test/data/real/" + c.file);
    {
        e2e::TempDir dir;
        dir.copyIn(data, "data.txt");
        const e2e::Run r = e2e::run(e2e::program(prog), c.prefix, sessionKeys(c), dir.path(), 60);
        EXPECT_EQ(r.exitStatus, 1) << r.stdoutText.substr(r.stdoutText.size() > 3000 ? r.stdoutText.size() - 3000 : 0);
        b.sessionLog = dir.read("out.log");
        if (dir.exists("saved.txt")) b.sessionSaved = dir.read("saved.txt");
    }
    e2e::TempDir dir;
    dir.copyIn(data, "data.txt");
    b.batch = e2e::run(e2e::program(prog), batchArgs(c), "", dir.path(), 60);
    b.batchLog = dir.read("out.log");
    if (dir.exists("saved.txt")) b.batchSaved = dir.read("saved.txt");
    std::istringstream in(dir.read("results.jsonl"));
    for (std::string line; std::getline(in, line);) b.results.push_back(json::parse(line));
    b.results = withoutMultipleTesting(b.results);
    return b;
}

// The digest as coreutils computes it.
std::string sha256sum(const std::string& path) {
    std::FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    if (!p) return "";
    char buf[65] = {};
    const std::size_t n = std::fread(buf, 1, 64, p);
    ::pclose(p);
    return std::string(buf, n);
}

// ---- the results against the log ---------------------------------------------
// A number agrees with a printed one when it rounds to it: within half a
// unit of the printed number's last digit.
::testing::AssertionResult agrees(const json& value, const std::string& printed) {
    if (!value.is_number()) return ::testing::AssertionFailure() << value << " is not a number (log " << printed << ")";
    const double v = value.get<double>();
    std::smatch m;
    static const std::regex number("^-?[0-9]*(?:\\.([0-9]*))?(?:e([-+]?[0-9]+))?$");
    if (!std::regex_match(printed, m, number)) return ::testing::AssertionFailure() << "not a number: " << printed;
    const int decimals = static_cast<int>(m[1].length());
    const int exponent = m[2].matched ? std::stoi(m[2]) : 0;
    const double unit = std::pow(10.0, exponent - decimals);
    if (std::fabs(v - std::stod(printed)) <= 0.5 * unit * (1 + 1e-9)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << v << " does not print as " << printed;
}

const std::string kPm = "\xF1";
const std::string kNum = "(-?[0-9.]+(?:e[-+]?[0-9]+)?)";

// The report blocks of the log, in order (a block ends with the closing
// line; the between-cluster table, which has none, ends at the next title).
std::vector<std::string> reportBlocks(const std::string& log, const std::string& title) {
    std::vector<std::string> blocks;
    std::size_t p = log.find(title + "\n");
    while (p != std::string::npos) {
        const std::size_t next = log.find(title + "\n", p + 1);
        blocks.push_back(log.substr(p, next == std::string::npos ? std::string::npos : next - p));
        p = next;
    }
    return blocks;
}

const char* const kTreeNames[4] = {"", "((A,B),(C,D))", "((A,C),(B,D))", "((A,D),(B,C))"};

// The results hold the numbers of the first printout.
void checkFourCluster(const json& r, const std::string& report) {
    const std::string label = "Probability that difference between three S-values is significant: CP = ";
    const std::string block = report.substr(0, report.find('\n', report.find(label)) + 1);
    static const std::regex line(": CP= *" + kNum + " \\( *" + kNum + kPm + " *" + kNum + "\\)\n");
    std::vector<json> unused(r["s_differences"].begin(), r["s_differences"].end());
    int lines = 0;
    for (std::sregex_iterator it(block.begin(), block.end(), line), e; it != e; ++it, ++lines) {
        const std::string cp = (*it)[1], shown = (*it)[2], se = (*it)[3];
        bool found = false;
        for (auto u = unused.begin(); u != unused.end() && !found; ++u) {
            const json d = (*u)["difference"];
            if (agrees(json(std::fabs(d.get<double>())), shown.substr(shown[0] == '-' ? 1 : 0)) &&
                agrees((*u)["se"], se) && agrees((*u)["cp"], cp)) {
                unused.erase(u);
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no difference in the results prints as " << (*it)[0] << "\n" << r.dump();
    }
    EXPECT_EQ(lines, 3) << block;
    const std::size_t p = block.find(label);
    ASSERT_NE(p, std::string::npos) << block;
    const std::string rest = block.substr(p + label.size(), block.find('\n', p) - p - label.size());
    if (rest == "-Use any one of the two given above") {
        EXPECT_TRUE(r["best_tree"].is_null());
        EXPECT_TRUE(r["three_s_values_cp"].is_null());
    } else {
        const int best = r["best_tree"].get<int>();
        EXPECT_EQ(block.find(std::string(kTreeNames[best]) + " better than"), block.find("\n", block.find("D: ")) + 1)
            << block;
        std::string value = rest.substr(rest.find_first_not_of(' '));
        if (value == "-2")
            EXPECT_TRUE(r["three_s_values_cp"].is_null());
        else
            EXPECT_TRUE(agrees(r["three_s_values_cp"], value));
    }
}

void checkInteriorBranch(const json& r, const std::string& block) {
    static const std::regex withCP("Interior Branch Length in [^:]*: *" + kNum + " " + kPm + " *" + kNum + " \\(CP= *" +
                                   kNum + "\\)\n");
    static const std::regex withoutCP("Interior Branch Length in [^:]*: *" + kNum + " \\(std\\. err\\. = *" + kNum +
                                      "\\)\n");
    std::smatch m;
    if (std::regex_search(block, m, withCP)) {
        EXPECT_TRUE(agrees(r["cp"], m[3]));
    } else {
        ASSERT_TRUE(std::regex_search(block, m, withoutCP)) << block;
        EXPECT_TRUE(r["cp"].is_null());
    }
    EXPECT_TRUE(agrees(r["interior_branch"], m[1]));
    EXPECT_TRUE(agrees(r["se"], m[2]));
    const std::string tree = kTreeNames[r["tree"].get<int>()];
    const std::string printedTree = tree.substr(0, 6) + tree.substr(7);  // the report writes ((A,B)(C,D))
    EXPECT_TRUE(contains(block, "in " + printedTree + ":")) << block;
}

void checkRelativeRate(const json& r, const std::string& block) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(block, m, std::regex("La = *" + kNum + "\nLb = *" + kNum + "\n"))) << block;
    EXPECT_TRUE(agrees(r["la"], m[1]));
    EXPECT_TRUE(agrees(r["lb"], m[2]));
    static const std::regex tested("La - Lb = *" + kNum + " " + kPm + " " + kNum + " \\(Z = *" + kNum +
                                   "  rate constancy is (NOT )?rejected");
    ASSERT_TRUE(std::regex_search(block, m, tested)) << block;
    EXPECT_TRUE(agrees(r["difference"], m[1]));
    EXPECT_TRUE(agrees(r["se"], m[2]));
    EXPECT_TRUE(agrees(r["z"], m[3]));
    EXPECT_EQ(r["rate_constancy_rejected"].get<bool>(), !m[4].matched);
    EXPECT_EQ(r["rate_constancy_rejected"].get<bool>(), r["cp"].get<double>() > 0.95);
}

void checkBetween(const json& r, const std::string& block) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(block, m, std::regex("No of OTUs\\.\\. *([0-9]+)\n")));
    EXPECT_EQ(r["otus"].get<int>(), std::stoi(m[1]));
    std::size_t cell = 0;
    const json& table = r["table"];
    std::istringstream in(block);
    static const std::regex row("^ *([0-9]+)\\. (.*)$");
    static const std::regex entry(" *" + kNum + kPm + " *(n/a|" + kNum.substr(1, kNum.size() - 2) + ") ");
    for (std::string line; std::getline(in, line);) {
        if (!std::regex_match(line, m, row)) continue;
        const int J = std::stoi(m[1]);
        const std::string cells = m[2];
        int K = 1;
        for (std::sregex_iterator it(cells.begin(), cells.end(), entry), e; it != e; ++it, ++K, ++cell) {
            ASSERT_LT(cell, table.size());
            const json& t = table[cell];
            EXPECT_EQ(t["row"].get<int>(), J);
            EXPECT_EQ(t["column"].get<int>(), K);
            EXPECT_TRUE(agrees(t["distance"], (*it)[1]));
            if ((*it)[2] == "n/a")
                EXPECT_TRUE(t["se"].is_null());
            else
                EXPECT_TRUE(agrees(t["se"], (*it)[2]));
        }
    }
    EXPECT_EQ(cell, table.size()) << block;
}

// The cluster listing of a report against the clusters of its result.
void checkClusters(const json& r, const std::string& block, bool between) {
    for (std::size_t c = 0; c < r["clusters"].size(); ++c) {
        std::string names;
        for (const json& n : r["clusters"][c]) names.append(names.empty() ? "" : "+").append(n.get<std::string>());
        // Appended: GCC 12 at -O3 takes "(" + a temporary for an overlapping copy.
        const std::string size = std::string("(").append(std::to_string(r["cluster_sizes"][c].get<int>())) + ")\n";
        std::ostringstream label;
        if (between)
            label << "Cluster " << std::setw(3) << c + 1 << ": " << names << size;
        else
            label << static_cast<char>('A' + c) << ": " << names << " " << size;
        EXPECT_TRUE(contains(block, label.str())) << label.str() << "\n" << block;
    }
}

TEST(BatchMode, WritesTheLogOfTheKeystrokeSessionAndResultsThatAgreeWithIt) {
    for (const char* prog : kPrograms)
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(prog) + " " + c.file + " " + c.method);
            const BothWays b = runBothWays(prog, c);
            EXPECT_EQ(b.batch.exitStatus, 0) << b.batch.stdoutText;
            EXPECT_EQ(b.batch.stdoutText, "");  // no screen, no messages
            EXPECT_EQ(b.batchLog, b.sessionLog);
            EXPECT_EQ(b.batchSaved, b.sessionSaved);
            ASSERT_EQ(b.results.size(), c.steps.size());

            // Each analysis's result against its report, in the order run.
            std::string title;
            std::getline(std::istringstream(e2e::readFile(e2e::sourcePath("test/data/real/" + c.file))), title);
            const std::vector<std::string> blocks = reportBlocks(b.batchLog, title);
            std::size_t block = 0;
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                const json& r = b.results[i];
                EXPECT_TRUE(r["error"].is_null()) << r.dump();
                EXPECT_EQ(r["analysis"], c.steps[i].option.substr(2));
                EXPECT_EQ(r["data"]["file"], "data.txt");
                EXPECT_EQ(r["data"]["size"].get<long long>(),
                          static_cast<long long>(fs::file_size(e2e::sourcePath("test/data/real/" + c.file))));
                EXPECT_EQ(r["data"]["sha256"], sha256sum(e2e::sourcePath("test/data/real/" + c.file)));
                EXPECT_EQ(r["alpha"].is_null(), c.alpha.empty());
                if (!c.alpha.empty()) {
                    EXPECT_EQ(r["alpha"].get<double>(), std::stod(c.alpha));
                }
                if (c.steps[i].option == "--save") continue;
                ASSERT_LT(block, blocks.size());
                const std::string& text = blocks[block++];
                const std::string& kind = c.steps[i].option;
                checkClusters(r, text, kind == "--between");
                if (kind == "--four-cluster") checkFourCluster(r, text);
                if (kind == "--interior-branch") checkInteriorBranch(r, text);
                if (kind == "--relative-rate") checkRelativeRate(r, text);
                if (kind == "--between") checkBetween(r, text);
            }
            EXPECT_EQ(block, blocks.size());
        }
}

// ---- a small working folder ---------------------------------------------------------
struct Folder {
    e2e::TempDir dir;
    Folder() {
        dir.copyIn(e2e::sourcePath("examples/primates_rodents_birds.txt"), "data.txt");
        dir.copyIn(e2e::sourcePath("test/sessions/data/prot_small.txt"), "prot.txt");
        dir.copyIn(e2e::sourcePath("test/sessions/data/dist_plain.txt"), "dist.txt");
        dir.copyIn(e2e::sourcePath("test/sessions/data/nuc_small.txt"), "nuc_small.txt");
    }
    e2e::Run run(std::vector<std::string> args, const char* prog = "trevanta") const {
        return e2e::run(e2e::program(prog), args, "F\n1\n2\n3\n4\nQ\n", dir.path(), 30);
    }
};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kBase = {"--data", "data.txt", "--log", "out.log"};
const std::vector<std::string> kFour = {"--clusters", "1;3;5;6", "--four-cluster"};

TEST(BatchMode, UsageErrorsEndWithStatus2AndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<std::string> k2p = plus(kBase, {"--method", "k2p"});
    const std::vector<Case> cases = {
        {{"--data", "data.txt", "--method", "k2p"}, "batch mode needs --log FILE"},
        {plus(kBase, {"--data", "data.txt"}), "option --data given twice"},
        {{"--data", "data.txt", "--log"}, "option --log needs a value"},
        {{"--data", "data.txt", "--log", "--four-cluster"}, "option --log needs a value, not --four-cluster"},
        {plus(k2p, {"--frobnicate"}), "unknown option --frobnicate"},
        {plus(k2p, {"extra"}), "unexpected argument 'extra' in batch mode"},
        {plus(kBase, {"--method", "k3p"}), "unknown method 'k3p' (see --help for the methods)"},
        {plus(kBase, {"--method", "33"}), "unknown method '33'"},
        {plus(kBase, {"--method", "k2p-gamma"}), "method k2p-gamma needs --alpha"},
        {plus(kBase, {"--method", "21"}), "method 21 needs --alpha"},
        {plus(k2p, {"--alpha", "0.5"}), "--alpha applies only to a gamma method, not to k2p"},
        {plus(kBase, {"--alpha", "0.5"}), "--alpha needs a gamma method"},
        {plus(kBase, {"--method", "jc-gamma", "--alpha", "0"}), "--alpha needs a positive number, not '0'"},
        {plus(kBase, {"--method", "jc-gamma", "--alpha", "-1"}), "--alpha needs a positive number, not '-1'"},
        {plus(kBase, {"--method", "jc-gamma", "--alpha", "0.5x"}), "--alpha needs a positive number, not '0.5x'"},
        {plus(kBase, {"--method", "jc-gamma", "--alpha", "1e999"}), "--alpha needs a positive number, not '1e999'"},
        {plus(kBase, {"--method", "jc-gamma", "--alpha", "nan"}), "--alpha needs a positive number, not 'nan'"},
        {plus(kBase, kFour), "--method is needed for nucleotide data"},
        {plus(kBase, {"--method", "poisson", "--save", "s.txt"}), "method poisson is not a method for nucleotide data"},
        {{"--data", "prot.txt", "--log", "out.log", "--method", "k2p", "--save", "s.txt"},
         "method k2p is not a method for protein data"},
        {{"--data", "prot.txt", "--log", "out.log", "--method", "30", "--save", "s.txt"},
         "method 30 is not a method for protein data"},
        {{"--data", "dist.txt", "--log", "out.log", "--method", "p", "--save", "s.txt"},
         "--method does not apply: dist.txt holds distances"},
        // Nothing to run: no analysis and no --save, whatever else is given.
        {k2p,
         "batch mode needs an analysis (--four-cluster, --interior-branch T, --relative-rate, --between), "
         "--save FILE, --matrix FILE or --group-matrix FILE"},
        {plus(k2p, {"--clusters", "1;2;3;4", "--results", "r.jsonl", "--force"}), "batch mode needs an analysis"},
        {{"--data", "dist.txt", "--log", "out.log"}, "batch mode needs an analysis"},
        {plus(k2p, {"--four-cluster"}), "--four-cluster needs a --clusters before it"},
        {plus(k2p, {"--clusters", "1;2;3", "--four-cluster"}),
         "--four-cluster needs 4 clusters; the --clusters before it gives 3"},
        {plus(k2p, {"--clusters", "1;2;3;4", "--interior-branch", "2", "--relative-rate"}),
         "--relative-rate needs 3 clusters; the --clusters before it gives 4"},
        {plus(k2p, {"--clusters", "1;2;3;4", "--interior-branch", "4"}),
         "--interior-branch needs the tree 1, 2 or 3, not '4'"},
        {plus(k2p, {"--clusters", "1;2;;4"}), "--clusters: cluster C is empty"},
        {plus(k2p, {"--clusters", "1;2;P;4"}),
         "--clusters: cluster C 'P': only group numbers, '+' and '-' are allowed"},
        {plus(k2p, {"--clusters", "1;2;3 4;5"}), "--clusters: cluster C '3 4': only group numbers"},
        {plus(k2p, {"--clusters", "1;05;3;4"}), "--clusters: cluster B '05' begins with 0"},
        {plus(k2p, {"--clusters", "1;2;3;7", "--four-cluster"}),
         "--clusters: cluster D '7': no group 7 (the data file has 6 groups)"},
        {plus(k2p, {"--clusters", "1;2+3;3;4", "--four-cluster"}),
         "--clusters: cluster C '3': group 3 is already in a cluster"},
        {plus(k2p, {"--clusters", "1-3;2;4;5", "--four-cluster"}),
         "--clusters: cluster B '2': group 2 is already in a cluster"},
        {plus(k2p, {"--threads", "0"}), "--threads needs a whole number from 1 to 4096, not '0'"},
        {plus(k2p, {"--threads", "two"}), "--threads needs a whole number from 1 to 4096, not 'two'"},
        {plus(k2p, {"--save"}), "option --save needs a value"},
        {plus(k2p, {"--four-cluster=yes"}), "option --four-cluster takes no value"},
    };
    for (const char* prog : kPrograms)
        for (const Case& c : cases) {
            Folder f;
            const e2e::Run r = f.run(c.args, prog);
            std::string shown;
            for (const std::string& a : c.args) shown += a + " ";
            EXPECT_EQ(r.exitStatus, 2) << prog << " " << shown << "\n" << r.stdoutText;
            EXPECT_TRUE(contains(r.stdoutText, std::string(prog) + ": " + c.message)) << shown << "\n" << r.stdoutText;
            EXPECT_FALSE(contains(r.stdoutText, "Give the input data file name")) << shown;
            EXPECT_FALSE(f.dir.exists("out.log")) << shown;
        }
}

// The data file is never an output, however spelled; an existing output is
// replaced only with --force; the refused files are left as they were.
TEST(BatchMode, RefusesOutputNames) {
    struct Case {
        std::vector<std::string> args;  // after --data data.txt
        std::string message;
        bool evenWithForce;
    };
    const std::vector<std::string> run = {"--method", "k2p", "--clusters", "1;3;5;6", "--four-cluster"};
    const std::vector<Case> cases = {
        {plus({"--log", "data.txt"}, run), "--log data.txt is the data file", true},
        {plus({"--log", "./sub/../data.txt"}, run), "--log ./sub/../data.txt is the data file", true},
        {plus({"--log", "link.txt"}, run), "--log link.txt is the data file", true},
        {plus({"--log", "hard.txt"}, run), "--log hard.txt is the data file", true},
        {plus({"--log", "out.log", "--results", "data.txt"}, run), "--results data.txt is the data file", true},
        {plus({"--log", "out.log", "--save", "./data.txt"}, run), "--save ./data.txt is the data file", true},
        {plus({"--log", "out.log", "--results", "./out.log"}, run), "--results ./out.log is also the file of --log",
         true},
        {plus({"--log", "out.log", "--save", "s.txt", "--save", "s.txt"}, run),
         "--save s.txt is also the file of --save", true},
        {plus({"--log", "sub"}, run), "--log sub is a directory", true},
        {plus({"--log", "fifo"}, run), "--log fifo is a FIFO or a socket", true},
        {plus({"--log", "old.log"}, run), "--log old.log exists; give --force to replace it", false},
        {plus({"--log", "out.log", "--results", "old.log"}, run), "--results old.log exists; give --force", false},
        {plus({"--log", "out.log", "--save", "old.log"}, run), "--save old.log exists; give --force", false},
    };
    const std::string data = e2e::readFile(e2e::sourcePath("examples/primates_rodents_birds.txt"));
    for (const Case& c : cases)
        for (bool force : {false, true}) {
            Folder f;
            f.dir.write("old.log", "an earlier log\n");
            fs::create_directory(f.dir.file("sub"));
            fs::create_symlink("data.txt", f.dir.file("link.txt"));
            fs::create_hard_link(f.dir.file("data.txt"), f.dir.file("hard.txt"));
            ASSERT_EQ(mkfifo(f.dir.file("fifo").c_str(), 0600), 0);
            std::vector<std::string> args = plus({"--data", "data.txt"}, c.args);
            if (force) args.push_back("--force");
            const e2e::Run r = f.run(args);
            SCOPED_TRACE(c.message + (force ? " with --force" : ""));
            EXPECT_EQ(f.dir.read("data.txt"), data);
            if (force && !c.evenWithForce) {
                EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
                EXPECT_NE(f.dir.read("old.log"), "an earlier log\n");
                continue;
            }
            EXPECT_EQ(f.dir.read("old.log"), "an earlier log\n");
            EXPECT_EQ(r.exitStatus, 2) << r.stdoutText;
            EXPECT_TRUE(contains(r.stdoutText, "trevanta: " + c.message)) << r.stdoutText;
            EXPECT_FALSE(f.dir.exists("out.log"));
        }
    // --force replaces an existing log with the new one.
    Folder f;
    f.dir.write("out.log", "an earlier log\n");
    const e2e::Run r = f.run(plus(plus(kBase, run), {"--force"}));
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_EQ(f.dir.read("out.log").rfind(e2e::logHeader("data.txt"), 0), 0u);
    EXPECT_FALSE(contains(f.dir.read("out.log"), "an earlier log"));
}

// Distances between four populations whose covariances are all zero: the
// four-cluster and interior-branch computations fail on them, the relative
// rate test reports no error, the between-cluster table has zero errors.
const char* const kZeroCovariances =
    "Four populations, distances without variance\ndistance\n4 4 1\n#p {A} 1\n#p {B} 1\n#p {C} 1\n#p {D} 1\n\n"
    "0.1\n0.2 0.2\n0.3 0.3 0.1\n\n0\n0 0\n0 0 0\n0 0 0 0\n0 0 0 0 0\n0 0 0 0 0 0\n";

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') v.push_back(json::parse(line));
    return withoutMultipleTesting(v);
}

// A failed analysis: its message on standard error and in its result, exit
// status 1, and the analyses after it still run.  Data that cannot be read:
// status 1, every result says so, no log.
TEST(BatchMode, FailuresAreReportedAndTheOtherAnalysesRun) {
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        const std::string p = prog;
        Folder f;
        f.dir.write("zero.txt", kZeroCovariances);
        const e2e::Run r = f.run(
            {"--data", "zero.txt", "--log", "out.log", "--clusters", "1;2;3;4", "--four-cluster", "--interior-branch",
             "1", "--clusters", "1;2;3", "--relative-rate", "--between", "--results", "r.jsonl"},
            prog);
        EXPECT_EQ(r.exitStatus, 1) << r.stdoutText;
        EXPECT_EQ(r.stdoutText,
                  p +
                      ": --four-cluster: the four-cluster analysis failed: S(12), S(13) and S(23) have variance 0: the "
                      "distances have no variance\n" +
                      p +
                      ": --interior-branch: the interior-branch test failed: The interior branch has variance 0: the "
                      "distances have no variance\n");
        const std::vector<json> results = jsonLines(f.dir.read("r.jsonl"));
        ASSERT_EQ(results.size(), 4u);
        EXPECT_EQ(results[0]["error"],
                  "the four-cluster analysis failed: S(12), S(13) and S(23) have variance 0: the distances have no "
                  "variance");
        EXPECT_FALSE(results[0].contains("s_differences"));
        EXPECT_TRUE(contains(results[1]["error"].get<std::string>(), "The interior branch has variance 0"));
        const json& rate = results[2];
        EXPECT_TRUE(rate["error"].is_null());
        EXPECT_NEAR(rate["la"].get<double>(), 0.05, 1e-15);
        for (const char* k : {"se", "z", "cp", "rate_constancy_rejected"}) EXPECT_TRUE(rate[k].is_null()) << k;
        EXPECT_TRUE(results[3]["error"].is_null());
        EXPECT_EQ(results[3]["table"][2]["se"], 0);
        const std::string log = f.dir.read("out.log");
        EXPECT_TRUE(contains(log, "Variance was slightly negative, so no further computation possible.\n"));
        EXPECT_TRUE(contains(log,
                             " 3. 0.2000\xF1"
                             "0.0000 0.2000\xF1"
                             "0.0000 \n"));

        // A computation that fails is not tried again; every analysis that needs it fails.
        f.dir.copyIn(e2e::sourcePath("test/sessions/data/saturated.txt"), "saturated.txt");
        const e2e::Run sat = f.run({"--data", "saturated.txt", "--log", "sat.log", "--method", "jc", "--clusters",
                                    "1;2;3;4", "--four-cluster", "--save", "s.txt", "--results", "sat.jsonl"},
                                   prog);
        EXPECT_EQ(sat.exitStatus, 1);
        // The saturated pair named: the two OTUs with their groups, the proportion and the limit.
        const std::string saturated =
            "the distances could not be computed: Sequences 2 (two, group b) and 1 (one, group a) are saturated: the "
            "proportion of differences p = 0.8 (8 of 10 sites) is not below the limit 0.75 of Jukes-Cantor (1969) "
            "distance";
        EXPECT_EQ(e2e::count(sat.stdoutText, saturated + "\n"), 2u) << sat.stdoutText;
        const std::vector<json> satResults = jsonLines(f.dir.read("sat.jsonl"));
        ASSERT_EQ(satResults.size(), 2u);
        for (const json& j : satResults) EXPECT_EQ(j["error"], saturated);
        EXPECT_FALSE(f.dir.exists("s.txt"));

        // A name that is missing, and one that is a folder.
        for (const auto& [name, why] : {std::pair<std::string, std::string>{"none.txt", "Data file not found"},
                                        {".", "Data file is a directory"}}) {
            const e2e::Run missing = f.run(
                plus({"--data", name, "--log", "out2.log", "--method", "k2p", "--results", "-", "--save", "s.txt"},
                     kFour),
                prog);
            EXPECT_EQ(missing.exitStatus, 1);
            EXPECT_TRUE(
                contains(missing.stdoutText, p + ": the data file " + name + " could not be read: " + why + "\n"))
                << missing.stdoutText;
            const std::vector<json> none = jsonLines(missing.stdoutText);
            ASSERT_EQ(none.size(), 2u);
            for (const json& j : none) EXPECT_EQ(j["error"], "the data file could not be read: " + why);
            EXPECT_FALSE(f.dir.exists("out2.log"));
            EXPECT_FALSE(f.dir.exists("s.txt"));
        }
    }
}

// Results on standard output are the JSON lines alone, and the same for any
// number of threads; a distance file needs no method and has nothing to save;
// the three-S-value probability printed as -2 (correlation above 0.99) is null.
TEST(BatchMode, ResultsOnStandardOutputAndDistanceFiles) {
    Folder f;
    const e2e::Run t = f.run({"--data", "nuc_small.txt", "--log", "t.log", "--method", "11", "--clusters", "1;2;3+4;5",
                              "--four-cluster", "--results", "-"});
    EXPECT_EQ(t.exitStatus, 0) << t.stdoutText;
    EXPECT_TRUE(contains(f.dir.read("t.log"), "significant: CP =    -2\n"));
    ASSERT_EQ(jsonLines(t.stdoutText).size(), 1u);
    EXPECT_TRUE(jsonLines(t.stdoutText)[0]["three_s_values_cp"].is_null());
    EXPECT_EQ(jsonLines(t.stdoutText)[0]["best_tree"], 1);
    std::string first;
    for (const char* threads : {"1", "3"}) {
        const e2e::Run r = f.run(plus({"--data", "data.txt", "--log", "out.log", "--force", "--method", "jc",
                                       std::string("--threads=") + threads, "--results=-"},
                                      kFour));
        EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
        const std::vector<json> lines = jsonLines(r.stdoutText);  // JSON lines alone: the analysis and the last
        ASSERT_EQ(lines.size(), 1u);
        const json& j = lines[0];
        EXPECT_EQ(j["method"]["code"], 20);
        EXPECT_EQ(j["method"]["name"], "jc");
        if (first.empty())
            first = r.stdoutText;
        else
            EXPECT_EQ(r.stdoutText, first);
    }
    // A file name that is not UTF-8 still gives valid JSON; a FIFO is not read (nor waited on).
    f.dir.copyIn(f.dir.file("data.txt"), "\xE9t\xE9.txt");
    const e2e::Run latin =
        f.run(plus({"--data", "\xE9t\xE9.txt", "--log", "l.log", "--method", "p", "--results", "-"}, kFour));
    EXPECT_EQ(latin.exitStatus, 0) << latin.stdoutText;
    EXPECT_EQ(jsonLines(latin.stdoutText).at(0)["data"]["file"], "\uFFFDt\uFFFD.txt");
    ASSERT_EQ(mkfifo(f.dir.file("fifo").c_str(), 0600), 0);
    const e2e::Run fifo = f.run(plus({"--data", "fifo", "--log", "l2.log", "--method", "p", "--results", "-"}, kFour));
    EXPECT_EQ(fifo.exitStatus, 1) << fifo.stdoutText;
    EXPECT_FALSE(fifo.timedOut);
    EXPECT_TRUE(contains(fifo.stdoutText, "the data file fifo could not be read: Data file is not a regular file\n"));

    // Results on a pipe whose reader has gone: the log is still written whole, the loss reported.
    const e2e::Run pipe =
        e2e::runWithStdout(e2e::program("trevanta"), "", f.dir.path(), "", 60,
                           {"--data", "data.txt", "--log", "g.log", "--method", "p", "--clusters", "1;3;5;6",
                            "--four-cluster", "--clusters", "1;2;3", "--relative-rate", "--results", "-"});
    EXPECT_EQ(pipe.exitStatus, 1);
    EXPECT_EQ(pipe.stderrText, "trevanta: the results could not be written completely\n");
    EXPECT_TRUE(contains(f.dir.read("g.log"), "La - Lb = ")) << f.dir.read("g.log");

    const e2e::Run d = f.run({"--data", "dist.txt", "--log", "d.log", "--clusters", "1;2;3+4;5", "--four-cluster",
                              "--save", "s.txt", "--results", "-"});
    EXPECT_EQ(d.exitStatus, 1) << d.stdoutText;
    EXPECT_TRUE(contains(d.stdoutText, "trevanta: --save: no computation to save: the data file holds distances\n"));
    const std::vector<json> results = jsonLines(d.stdoutText);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0]["error"].is_null());
    EXPECT_TRUE(results[0]["method"].is_null());
    EXPECT_EQ(results[0]["data_type"], "distance");
    EXPECT_FALSE(results[1]["error"].is_null());
    EXPECT_FALSE(f.dir.exists("s.txt"));
}

}  // namespace

namespace {

// The README's first command, from the built program on: the batch run of
// the bundled example and the log it prints.
TEST(BatchMode, TheReadmeExampleRuns) {
    const std::string readme = e2e::readFile(e2e::sourcePath("README.md"));
    const std::string start = "./build/bin/trevanta --data";
    std::size_t p = readme.find(start);
    ASSERT_NE(p, std::string::npos);
    std::string command;
    for (;;) {
        const std::size_t end = readme.find('\n', p);
        std::string line = readme.substr(p, end - p);
        const bool more = !line.empty() && line.back() == '\\';
        if (more) line.pop_back();
        command += line;
        if (!more) break;
        p = end + 1;
    }
    command.replace(0, std::string("./build/bin/trevanta").size(), e2e::program("trevanta"));
    e2e::TempDir dir;
    dir.copyIn(e2e::sourcePath("examples"), "examples");
    const e2e::Run r = e2e::run("/bin/sh", {"-c", command}, "", dir.path(), 60);
    EXPECT_EQ(r.exitStatus, 0) << command << "\n" << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "Dist type 32 with alpha = 2\n")) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "Interior Branch Length in ((A,B)(C,D)):")) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, " \u00B1 ")) << r.stdoutText;  // the log's plus-minus shown in UTF-8
    const std::vector<json> results = jsonLines(dir.read("example.jsonl"));
    ASSERT_EQ(results.size(), 2u);
    for (const json& j : results) EXPECT_TRUE(j["error"].is_null());
}

}  // namespace

namespace {

// The fenced blocks of a kind in the guide's section on batch runs.
std::vector<std::string> guideBlocks(const std::string& kind) {
    const std::string guide = e2e::readFile(e2e::sourcePath("docs/guide.md"));
    const std::size_t from = guide.find("## Batch runs and results for programs");
    const std::size_t to = guide.find("\n## ", from + 1);
    const std::string section = guide.substr(from, to == std::string::npos ? std::string::npos : to - from);
    std::vector<std::string> blocks;
    const std::string open = "```" + kind + "\n";
    for (std::size_t p = section.find(open); p != std::string::npos; p = section.find(open, p + 1)) {
        const std::size_t start = p + open.size();
        blocks.push_back(section.substr(start, section.find("```", start) - start));
    }
    return blocks;
}

// The guide's commands, run in order in a copy of the examples, as the guide
// tells the user to make: the shell blocks, then the Python that needs only
// the standard library, whose output the guide shows.
TEST(BatchMode, TheGuideCommandsRun) {
    e2e::TempDir dir;
    dir.copyIn(e2e::sourcePath("examples"), ".");
    const std::string path = "PATH='" + fs::path(e2e::program("trevanta")).parent_path().string() + "':$PATH\n";
    const std::vector<std::string> sh = guideBlocks("sh");
    ASSERT_EQ(sh.size(), 3u);
    for (const std::string& block : sh) {
        const e2e::Run r = e2e::run("/bin/sh", {"-ec", path + block}, "", dir.path(), 120);
        EXPECT_EQ(r.exitStatus, 0) << block << r.stdoutText;
        EXPECT_FALSE(contains(r.stdoutText, "trevanta:")) << r.stdoutText;
        if (contains(block, "echo \"exit status")) {
            EXPECT_EQ(r.stdoutText, "exit status 0\n");
        }
        // Each run's analysis and its multiple-testing line.
        if (contains(block, "wc -l")) {
            EXPECT_EQ(r.stdoutText, "6\n");
        }
    }
    std::size_t analyses = 0;
    std::istringstream all(dir.read("all.jsonl"));
    for (std::string line; std::getline(all, line);) analyses += json::parse(line)["analysis"] == "four-cluster";
    EXPECT_EQ(analyses, 3u);

    // The log excerpt shown in the guide.
    const std::string guide = e2e::readFile(e2e::sourcePath("docs/guide.md"));
    const e2e::Run log = e2e::run("/bin/sh", {"-c", "iconv -f CP437 -t UTF-8 laurasiatherian.log"}, "", dir.path());
    for (const char* line : {"((A,C),(B,D)) better than ((A,B),(C,D)): CP=  0.57 (0.000919223\u00B10.00114966)\n",
                             "Interior Branch Length in ((A,B)(C,D)): -0.000626807 (std. err. = 0.00187395)\n",
                             "Interior Branch Length in ((A,C)(B,D)): 0.00203894 \u00B1 0.00198678 (CP=0.692)\n"}) {
        EXPECT_TRUE(contains(guide, line)) << line;
        EXPECT_TRUE(contains(log.stdoutText, line)) << line << log.stdoutText;
    }

    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
    const std::vector<std::string> py = guideBlocks("python");
    ASSERT_EQ(py.size(), 2u);
    dir.write("read.py", py[0]);
    const e2e::Run r = e2e::run("/usr/bin/env", {"python3", "read.py"}, "", dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    const std::size_t shown = guide.find("which prints\n\n```\n");
    ASSERT_NE(shown, std::string::npos);
    const std::size_t start = shown + std::string("which prints\n\n```\n").size();
    EXPECT_EQ(r.stdoutText, guide.substr(start, guide.find("```", start) - start));
}

// ---- the outputs: standard streams, whole files, locks -------------------------
// A batch run through bash in the folder: the script gets the program as $0
// and the arguments as $@ (and redirects or limits it); standard output and
// error of the script are captured together.
e2e::Run throughShell(const Folder& f, const std::string& script, const std::vector<std::string>& args,
                      int timeoutSeconds = 60) {
    std::vector<std::string> all = {"-c", script, e2e::program("trevanta")};
    all.insert(all.end(), args.begin(), args.end());
    return e2e::run("/bin/bash", all, "", f.dir.path(), timeoutSeconds);
}

// Temporary and lock files a run leaves in the folder.
std::vector<std::string> leftovers(const Folder& f) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(f.dir.path())) {
        const std::string n = e.path().filename().string();
        if (n.rfind(".trevanta-", 0) == 0 || n.find(".lock") != std::string::npos) v.push_back(n);
    }
    return v;
}

const std::vector<std::string> kK2p = {"--data",     "data.txt", "--method",      "k2p",
                                       "--clusters", "1;3;5;6",  "--four-cluster"};

// Standard output and standard error are known by what they are, not by
// their names: standard output appended to the data file is the data file;
// a name of either stream is written through it (no --force needed, never
// renamed over, a pipe as well), and two outputs on one stream are refused.
TEST(BatchOutputs, StandardStreamsAreKnownByWhatTheyAre) {
    struct Case {
        std::string script;
        std::vector<std::string> args;  // after kK2p
        int status;
        std::string message;  // on standard error; for status 0 the file holding the output
        std::string shows;    // what that file holds
    };
    const std::string run = "exec \"$0\" \"$@\"";
    const std::vector<Case> cases = {
        {run + " >> data.txt",
         {"--log", "out.log", "--results", "-"},
         2,
         "trevanta: --results - (standard output) is the data file; choose another name\n",
         ""},
        {run + " 1<> data.txt", {"--log", "out.log", "--results", "-"}, 2, "is the data file", ""},
        {run + " >> link.txt", {"--log", "/dev/stdout"}, 2, "trevanta: --log /dev/stdout is the data file", ""},
        {run + " > so.txt",
         {"--log", "/dev/stdout", "--results", "-"},
         2,
         "trevanta: --results - (standard output) is also the file of --log; choose another name\n",
         ""},
        {run + " > so.txt",
         {"--log", "out.log", "--results", "-", "--save", "so.txt"},
         2,
         "trevanta: --save so.txt is also the file of --results",
         ""},
        {run + " > so.txt", {"--log", "out.log", "--save", "/dev/stdout"}, 0, "so.txt", "\ndistance\n12  6  10000\n"},
        {run + " > so.txt", {"--log", "out.log", "--save", "so.txt"}, 0, "so.txt", "\ndistance\n12  6  10000\n"},
        {run + " 2> so.txt", {"--log", "/proc/self/fd/2"}, 0, "so.txt", "******------*******\n"},
        {run + " > so.txt", {"--log", "so.txt", "--results", "r.jsonl"}, 0, "so.txt", "Dist type 30\n"},
        {run + " | cat > so.txt", {"--log", "/dev/stdout"}, 0, "so.txt", "Dist type 30\n"},
    };
    const std::string data = e2e::readFile(e2e::sourcePath("examples/primates_rodents_birds.txt"));
    for (const Case& c : cases) {
        Folder f;
        fs::create_symlink("data.txt", f.dir.file("link.txt"));
        std::vector<std::string> args = plus(kK2p, c.args);
        const e2e::Run r = throughShell(f, c.script, args);
        SCOPED_TRACE(c.script + " " + c.args[1]);
        EXPECT_EQ(r.exitStatus, c.status) << r.stdoutText;
        EXPECT_EQ(f.dir.read("data.txt"), data);
        if (c.status != 0) {
            EXPECT_TRUE(contains(r.stdoutText, c.message)) << r.stdoutText;
            EXPECT_FALSE(f.dir.exists("out.log"));
            continue;
        }
        EXPECT_EQ(r.stdoutText, "");
        const std::string out = f.dir.read(c.message);
        EXPECT_TRUE(contains(out, c.shows)) << out;
        EXPECT_FALSE(f.dir.exists(c.message + "~"));
        EXPECT_TRUE(leftovers(f).empty());
    }
}

// --force replaces the log and the results only at the end of a run that
// wrote them whole: a successful run leaves the log a first run leaves,
// byte for byte; under a file size limit the earlier log and results are
// left whole, no temporary is left, the run reports it and ends with status
// 1 (not killed by the signal); results on standard output to a file hold
// whole JSON lines only.
TEST(BatchOutputs, ForcedOutputsAreReplacedOnlyWhenWrittenWhole) {
    signal(SIGXFSZ, SIG_DFL);  // as a shell starts a program; an ignored signal would hide the fault
    const std::vector<std::string> args =
        plus(kK2p, {"--interior-branch", "1", "--between", "--clusters", "1;2;3", "--relative-rate", "--log", "out.log",
                    "--results", "r.jsonl", "--force"});
    Folder fresh;
    ASSERT_EQ(fresh.run(args).exitStatus, 0);
    const std::string log = fresh.dir.read("out.log"), results = fresh.dir.read("r.jsonl");
    ASSERT_GT(log.size(), 1024u);
    ASSERT_GT(results.size(), 1024u);

    Folder f;
    f.dir.write("out.log", "an earlier log\n");
    f.dir.write("r.jsonl", "{\"earlier\":true}\n");
    ASSERT_EQ(f.run(args).exitStatus, 0);
    EXPECT_EQ(f.dir.read("out.log"), log);
    EXPECT_EQ(f.dir.read("r.jsonl"), results);
    EXPECT_FALSE(f.dir.exists("out.log~"));

    f.dir.write("out.log", "an earlier log\n");
    f.dir.write("r.jsonl", "{\"earlier\":true}\n");
    // 1 KiB (bash's blocks); the messages go through a pipe, outside the limit.
    const e2e::Run limited = throughShell(f, "(ulimit -f 1; \"$0\" \"$@\"; echo $? > status) 2>&1 | cat", args);
    EXPECT_EQ(f.dir.read("status"), "1\n") << limited.stdoutText;
    EXPECT_TRUE(contains(limited.stdoutText,
                         "trevanta: the output log out.log could not be written completely (File too large); the file "
                         "is left as it was before the run\n"
                         "trevanta: the results could not be written completely to r.jsonl (File too large); the "
                         "file is left as it was before the run\n"))
        << limited.stdoutText;
    EXPECT_EQ(f.dir.read("out.log"), "an earlier log\n");
    EXPECT_EQ(f.dir.read("r.jsonl"), "{\"earlier\":true}\n");
    EXPECT_TRUE(leftovers(f).empty());

    // A limit in KiB that the first JSON line fits and the second does not.
    const std::size_t first = results.find('\n') + 1, second = results.find('\n', first) + 1;
    const std::size_t kib = (first + 1023) / 1024;
    ASSERT_LT(kib * 1024, second) << "the first two lines fit in " << kib << " KiB";
    const e2e::Run onStdout = throughShell(f, "(ulimit -f " + std::to_string(kib) + "; \"$0\" \"$@\" > r.out; echo $? > status)",
                                           plus(kK2p, {"--interior-branch", "1", "--between", "--clusters", "1;2;3",
                                                       "--relative-rate", "--log", "/dev/null", "--results", "-"}));
    EXPECT_EQ(f.dir.read("status"), "1\n") << onStdout.stdoutText;
    EXPECT_EQ(onStdout.stdoutText, "trevanta: the results could not be written completely\n");
    const std::string lines = f.dir.read("r.out");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), '\n');
    std::istringstream in(lines);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line); ++count) EXPECT_TRUE(json::accept(line)) << line;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(results.rfind(lines, 0), 0u);  // the first lines of the whole results
}

// A run whose log, results or save another run is writing is refused with
// the file's name and exit status 1, and changes nothing (the other run's
// lock file included); once the lock is let go, the run goes through and
// removes its own lock file.  Eight runs at once on one log: each either
// wrote the whole log or was refused, and the log is one run's log.
TEST(BatchOutputs, OneRunWritesAFileAtATime) {
    Folder reference;
    ASSERT_EQ(reference.run(plus(kK2p, {"--log", "out.log"})).exitStatus, 0);
    const std::string log = reference.dir.read("out.log");

    const struct {
        std::string lock;
        std::vector<std::string> args;  // after kK2p
        std::string message;
    } cases[] = {
        {".out.log.lock",
         {"--log", "out.log"},
         "trevanta: --log out.log: another run is writing this file (it holds "
         "the lock ./.out.log.lock); try again when that run has ended\n"},
        {".r.jsonl.lock", {"--log", "l.log", "--results", "r.jsonl"}, "trevanta: --results r.jsonl: another run is"},
        {".s.txt.lock", {"--log", "l.log", "--save", "s.txt"}, "trevanta: --save s.txt: another run is writing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock);
        Folder f;
        for (const char* name : {"out.log", "l.log", "r.jsonl", "s.txt"}) f.dir.write(name, "earlier\n");
        const int held = open(f.dir.file(c.lock).c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        const e2e::Run refused = f.run(plus(plus(kK2p, c.args), {"--force"}));
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_TRUE(contains(refused.stdoutText, c.message)) << refused.stdoutText;
        for (const char* name : {"out.log", "l.log", "r.jsonl", "s.txt"}) EXPECT_EQ(f.dir.read(name), "earlier\n");
        EXPECT_EQ(leftovers(f), std::vector<std::string>{c.lock});
        close(held);
        const e2e::Run after = f.run(plus(plus(kK2p, c.args), {"--force"}));
        EXPECT_EQ(after.exitStatus, 0) << after.stdoutText;
        EXPECT_TRUE(leftovers(f).empty());  // the stale lock file taken over and removed
    }

    Folder f;
    const e2e::Run eight =
        throughShell(f, "for i in 1 2 3 4 5 6 7 8; do (\"$0\" \"$@\" 2> err$i; echo $? > status$i) & done; wait",
                     plus(kK2p, {"--log", "out.log", "--force"}));
    int written = 0;
    for (int i = 1; i <= 8; ++i) {
        const std::string status = f.dir.read("status" + std::to_string(i));
        const std::string err = f.dir.read("err" + std::to_string(i));
        if (status == "0\n") {
            ++written;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(status, "1\n") << err;
            EXPECT_TRUE(contains(err, "trevanta: --log out.log: another run is writing this file")) << err;
        }
    }
    EXPECT_GE(written, 1);
    EXPECT_EQ(f.dir.read("out.log"), log);
    EXPECT_TRUE(leftovers(f).empty());
}

// A data file too large to be read is refused before a byte of it is read
// or hashed: a sparse file of 64 GiB is refused at once, without a digest.
TEST(BatchOutputs, AnOversizedDataFileIsNotHashed) {
    Folder f;
    {
        std::FILE* file = std::fopen(f.dir.file("huge.txt").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    std::error_code ec;
    fs::resize_file(f.dir.file("huge.txt"), std::uintmax_t{64} << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 64 GiB here: " << ec.message();
    const e2e::Run r = e2e::run(e2e::program("trevanta"),
                                {"--data", "huge.txt", "--log", "h.log", "--method", "p", "--clusters", "1;2;3;4",
                                 "--four-cluster", "--results", "-"},
                                "", f.dir.path(), 10);
    fs::remove(f.dir.file("huge.txt"));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 1);
    const std::vector<json> results = jsonLines(r.stdoutText);
    ASSERT_EQ(results.size(), 1u) << r.stdoutText;
    EXPECT_TRUE(results[0]["data"]["sha256"].is_null());
    EXPECT_EQ(results[0]["error"], "the data file could not be read: Data file too large: at most 256 MiB are read");
}

// ---- the trees --------------------------------------------------------------------
// A Newick tree read back by a parser of its own: the tips' labels (quotes
// taken off, '' as one quote), every edge's length, and the interior
// clades with their labels and edges.
struct NewickTree {
    std::vector<std::string> tips;
    std::vector<double> edges;
    struct Clade {
        std::string label;
        double edge = 0;
    };
    std::vector<Clade> clades;  // the nested clades (not the root)
};

class NewickReader {
public:
    explicit NewickReader(const std::string& text) : s_(text) {}
    // false, with the position, when the text is no tree of this grammar.
    bool read(NewickTree& t) {
        if (!clade(t, true) || !eat(';') || i_ != s_.size()) return fail();
        return true;
    }
    std::size_t where() const { return i_; }

private:
    bool fail() { return false; }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    bool label(std::string& out) {
        out.clear();
        if (eat('\'')) {
            for (;;) {
                if (i_ >= s_.size()) return false;
                if (s_[i_] == '\'') {
                    if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
                        out += '\'';
                        i_ += 2;
                        continue;
                    }
                    ++i_;
                    return true;
                }
                out += s_[i_++];
            }
        }
        while (i_ < s_.size() && std::string_view("(),:;' _[]").find(s_[i_]) == std::string_view::npos) out += s_[i_++];
        return true;
    }
    bool length(double& out) {
        if (!eat(':')) return false;
        const std::size_t start = i_;
        while (i_ < s_.size() && std::string_view("0123456789.-+eE").find(s_[i_]) != std::string_view::npos) ++i_;
        try {
            std::size_t used = 0;
            out = std::stod(s_.substr(start, i_ - start), &used);
            return used == i_ - start && used > 0;
        } catch (...) {
            return false;
        }
    }
    bool clade(NewickTree& t, bool root) {
        if (!eat('(')) {
            std::string tip;
            double edge = 0;
            if (!label(tip) || tip.empty() || !length(edge)) return false;
            t.tips.push_back(tip);
            t.edges.push_back(edge);
            return true;
        }
        do
            if (!clade(t, false)) return false;
        while (eat(','));
        if (!eat(')')) return false;
        NewickTree::Clade c;
        if (!label(c.label)) return false;
        if (root) return true;
        if (!length(c.edge)) return false;
        t.edges.push_back(c.edge);
        t.clades.push_back(c);
        return true;
    }
    std::string s_;
    std::size_t i_ = 0;
};

NewickTree parsedNewick(const std::string& text) {
    NewickTree t;
    NewickReader reader(text);
    EXPECT_TRUE(reader.read(t)) << "not a tree at " << reader.where() << ": " << text;
    return t;
}

double edgeSum(const NewickTree& t) {
    double sum = 0;
    for (double e : t.edges) sum += e;
    return sum;
}

std::string label(const json& r, int cluster) {
    std::string text;
    for (const json& name : r["clusters"][cluster]) text += (text.empty() ? "" : "+") + name.get<std::string>();
    return text;
}

// The tips of tree 1 to 3 in their places: A with its partner, then the
// other two clusters.
std::vector<std::string> fourClusterTips(const json& r, int tree) {
    static const int kPlaces[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
    std::vector<std::string> tips;
    for (int c : kPlaces[tree - 1]) tips.push_back(label(r, c));
    return tips;
}

// The CP as the interior node shows it: four decimals, trailing zeros dropped.
std::string cpLabel(const json& cp) {
    if (cp.is_null()) return "";
    std::ostringstream s;
    s << std::fixed << std::setprecision(4) << cp.get<double>();
    std::string text = s.str();
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// The trees of every analysis, in the results and in --trees: each one
// parses, its tips are the clusters' labels (names that need quotes among
// them), the interior edge of each four-cluster tree is that tree's
// interior-branch estimate and carries its CP, each tree's edges sum to its
// S-value, the S-values' differences are the four-cluster analysis' S
// differences, the relative rate tree's edges are La and Lb; --trees holds
// the same strings one per line.
TEST(BatchResults, TreesAreTheAnalysesNumbers) {
    e2e::TempDir dir;
    std::string data = e2e::readFile(e2e::sourcePath("test/sessions/data/nuc_small.txt"));
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"{Apes}", "{o'hara}"}, {"{apes}", "{o'hara}"}, {"{Monkeys}", "{old world}"},
             {"{monkeys}", "{old world}"}, {"{mice}", "{x_y}"}, {"{rats}", "{p(q):r}"}})
        data.replace(data.find(from), from.size(), to);
    dir.write("names.txt", data);
    dir.copyIn(e2e::sourcePath("examples/laurasiatherian47.txt"), "mammals.txt");
    const struct {
        const char* prog;
        std::vector<std::string> args;
    } cases[] = {
        {"trevanta", {"--data", "names.txt", "--method", "k2p", "--clusters", "1;2;3;4+5"}},
        {"trev486", {"--data", "mammals.txt", "--method", "k2p-gamma", "--alpha", "0.5", "--clusters", "12;7;8;6+9-11"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prog);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--four-cluster", "--interior-branch", "1", "--interior-branch", "2",
                                 "--interior-branch", "3", "--clusters", "1;2;3+4", "--relative-rate", "--log",
                                 "out.log", "--results", "r.jsonl", "--trees", "trees.nwk", "--force"});
        const e2e::Run run = e2e::run(e2e::program(c.prog), args, "", dir.path(), 60);
        ASSERT_EQ(run.exitStatus, 0) << run.stdoutText;
        const std::vector<json> results = jsonLines(dir.read("r.jsonl"));
        ASSERT_EQ(results.size(), 5u);
        const json& four = results[0];
        std::string fourTrees;
        for (int t = 1; t <= 3; ++t) {
            const std::string text = four["newick"][t - 1];
            fourTrees += text + "\n";
            const NewickTree tree = parsedNewick(text);
            EXPECT_EQ(tree.tips, fourClusterTips(four, t)) << text;
            ASSERT_EQ(tree.clades.size(), 1u) << text;
            // Each tip's edge: half its pair's distance, moved by how much
            // nearer the other side it lies than its partner (the other
            // side's clusters weighted by their sizes).
            static const int kPlaces[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
            const int* p = kPlaces[t - 1];
            auto D = [&](int x, int y) {
                const int a = std::max(x, y), b = std::min(x, y);
                return four["cluster_pairs"][a * (a - 1) / 2 + b]["distance"].get<double>();
            };
            auto n = [&](int x) { return four["cluster_sizes"][x].get<double>(); };
            for (int tip = 0; tip < 4; ++tip) {
                const int x = p[tip], y = p[tip ^ 1], z = p[tip < 2 ? 2 : 0], w = p[tip < 2 ? 3 : 1];
                const double a = (D(x, y) + (n(z) * (D(x, z) - D(y, z)) + n(w) * (D(x, w) - D(y, w))) / (n(z) + n(w))) / 2;
                EXPECT_NEAR(tree.edges[tip], a, 1e-12) << text << " tip " << tip;
            }
            EXPECT_NEAR(edgeSum(tree), four["s_values"][t - 1].get<double>(), 1e-12) << text;
            const json& test = results[static_cast<std::size_t>(t)];
            ASSERT_EQ(test["tree"], t);
            EXPECT_EQ(test["newick"], text);
            EXPECT_NEAR(tree.clades[0].edge, test["interior_branch"].get<double>(), 1e-12) << text;
            EXPECT_EQ(tree.clades[0].label, cpLabel(test["cp"])) << text;
            EXPECT_NEAR(test["s_value"].get<double>(), four["s_values"][t - 1].get<double>(), 1e-12);
        }
        for (const json& d : four["s_differences"]) {
            const int i = d["trees"][0], j = d["trees"][1];
            EXPECT_NEAR(four["s_values"][i - 1].get<double>() - four["s_values"][j - 1].get<double>(),
                        d["difference"].get<double>(), 1e-12)
                << i << "-" << j;
        }
        const json& rate = results[4];
        const NewickTree star = parsedNewick(rate["newick"]);
        EXPECT_EQ(star.tips, (std::vector<std::string>{label(rate, 0), label(rate, 1), label(rate, 2)}));
        ASSERT_EQ(star.edges.size(), 3u);
        EXPECT_NEAR(star.edges[0], rate["la"].get<double>(), 1e-12);
        EXPECT_NEAR(star.edges[1], rate["lb"].get<double>(), 1e-12);
        EXPECT_NEAR(edgeSum(star), rate["s_value"].get<double>(), 1e-12);
        // Four-cluster trees 1 to 3, the interior-branch tests' trees 1 to 3,
        // the relative rate tree.
        EXPECT_EQ(dir.read("trees.nwk"), fourTrees + fourTrees + rate["newick"].get<std::string>() + "\n");
    }
}

// Labels that Newick reads as they are stay bare; any other is quoted with
// its quotes doubled.
TEST(BatchResults, NamesAreQuotedWhereNewickNeedsIt) {
    e2e::TempDir dir;
    std::string data = e2e::readFile(e2e::sourcePath("test/sessions/data/nuc_small.txt"));
    data.replace(data.find("{Apes}"), 6, "{o'hara}");
    data.replace(data.find("{apes}"), 6, "{o'hara}");
    data.replace(data.find("{mice}"), 6, "{x_y}");
    dir.write("names.txt", data);
    const e2e::Run run = e2e::run(e2e::program("trevanta"),
                                  {"--data", "names.txt", "--method", "p", "--clusters", "1;2;3;4+5", "--four-cluster",
                                   "--log", "out.log", "--trees", "-"},
                                  "", dir.path(), 30);
    ASSERT_EQ(run.exitStatus, 0);
    const std::string first = run.stdoutText.substr(0, run.stdoutText.find('\n'));
    EXPECT_TRUE(std::regex_search(first, std::regex(R"(^\('o''hara':[^,]+,monkeys:[^,]+,\('x_y':[^,]+,rats\+birds:)")))
        << first;
}

// A session started with --trees writes, when it ends with Q, the trees a
// batch run of the same choices writes; one that ends without Q (the keys
// run out) writes none.
TEST(SessionTrees, WrittenAtQAsTheBatchWritesThem) {
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        e2e::TempDir dir;
        dir.copyIn(e2e::sourcePath("examples/hominoid5_mtdna.txt"), "data.txt");
        const std::string keys = "data.txt\ns.log\nF\n6\n1\n2\n3\n4+5\nR\n1\n2\n3\n";
        const e2e::Run session = e2e::run(e2e::program(prog), {"--trees", "s.nwk"}, keys + "Q\n", dir.path(), 30);
        ASSERT_EQ(session.exitStatus, 1) << session.stdoutText;
        const e2e::Run batch = e2e::run(e2e::program(prog),
                                        {"--data", "data.txt", "--log", "b.log", "--method", "k2p", "--clusters",
                                         "1;2;3;4+5", "--four-cluster", "--clusters", "1;2;3", "--relative-rate",
                                         "--trees", "b.nwk"},
                                        "", dir.path(), 30);
        ASSERT_EQ(batch.exitStatus, 0) << batch.stdoutText;
        const std::string trees = dir.read("b.nwk");
        EXPECT_EQ(std::count(trees.begin(), trees.end(), '\n'), 4);
        EXPECT_EQ(dir.read("s.nwk"), trees);
        const e2e::Run cut = e2e::run(e2e::program(prog), {"--trees", "cut.nwk"}, keys, dir.path(), 30);
        EXPECT_EQ(cut.exitStatus, 0);
        EXPECT_FALSE(dir.exists("cut.nwk"));
    }
}

// ---- the inference beside the CPs (--p-values) ----------------------------------

// The standard normal's upper tail, 1 - Phi(z), from the C library.
double upperTail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

// Holm's step-down adjustment as the textbook gives it: the i-th smallest
// p (from 0) times m - i, the running maximum in that order, capped at 1.
std::vector<double> holm(const std::vector<double>& p) {
    std::vector<std::size_t> order(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
    std::vector<double> adjusted(p.size());
    double running = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        running = std::max(running, std::min(1.0, static_cast<double>(p.size() - k) * p[order[k]]));
        adjusted[order[k]] = running;
    }
    return adjusted;
}

constexpr double kZ975 = 1.959963984540054;

// Every line of a run's results, the multiple-testing line included.
std::vector<json> allLines(const std::string& text) {
    std::vector<json> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(json::parse(line));
    return v;
}

void expectInterval(const json& ci, double estimate, double se) {
    ASSERT_TRUE(ci.is_array()) << ci;
    ASSERT_EQ(ci.size(), 2u);
    EXPECT_NEAR(ci[0].get<double>(), estimate - kZ975 * se, 1e-15 + 1e-14 * std::fabs(estimate));
    EXPECT_NEAR(ci[1].get<double>(), estimate + kZ975 * se, 1e-15 + 1e-14 * std::fabs(estimate));
}

// The p-values, intervals and the three S-values' test of every analysis
// against the arithmetic of their own estimates (the S differences' p is
// 1 - cp_exact), and the last line's Holm values against the textbook's
// over the five tests, each naming the line of its analysis.
TEST(BatchInference, PValuesIntervalsAndHolmFollowFromTheEstimates) {
    struct Case {
        std::string file, method;
        int tree;
    };
    const std::vector<Case> cases = {{"examples/hominoid5_mtdna.txt", "k2p", 1},
                                     {"test/data/pvalues/near_saturation.txt", "jc", 2},
                                     {"examples/woodmouse15_cytb.txt", "tn93", 3}};
    for (const char* prog : kPrograms)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(prog) + " " + c.file);
            e2e::TempDir dir;
            const e2e::Run r = e2e::run(e2e::program(prog),
                                        {"--data", e2e::sourcePath(c.file), "--log", "out.log", "--method", c.method,
                                         "--clusters", "1;2;3;4", "--four-cluster", "--interior-branch",
                                         std::to_string(c.tree), "--clusters", "1;2;3", "--relative-rate", "--results",
                                         "-"},
                                        "", dir.path(), 60);
            ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
            const std::vector<json> lines = allLines(r.stdoutText);
            ASSERT_EQ(lines.size(), 4u);
            const json &four = lines[0], &branch = lines[1], &rate = lines[2], &last = lines[3];

            std::vector<double> p;
            for (const json& d : four["s_differences"]) {
                const double diff = d["difference"], se = d["se"];
                EXPECT_NEAR(d["p"].get<double>(), 1 - d["cp_exact"].get<double>(), 1e-12);
                EXPECT_NEAR(d["p"].get<double>(), 2 * upperTail(std::fabs(diff / se)), 1e-12);
                expectInterval(d["ci95"], diff, se);
                p.push_back(d["p"]);
            }
            if (four["three_s_values_p"].is_null()) {
                EXPECT_TRUE(four["three_s_values_chi_square"].is_null());
            } else {
                const double q = four["three_s_values_chi_square"];
                EXPECT_DOUBLE_EQ(four["three_s_values_p"].get<double>(), std::exp(-q / 2));
                // The log's CP of the same test, from the normal table in single precision.
                EXPECT_NEAR(four["three_s_values_p"].get<double>(), 1 - four["three_s_values_cp"].get<double>(), 2e-3);
            }
            const double b = branch["interior_branch"], bse = branch["se"];
            EXPECT_NEAR(branch["p_one_sided"].get<double>(), upperTail(b / bse), 1e-12);
            EXPECT_NEAR(branch["p"].get<double>(), 2 * upperTail(std::fabs(b / bse)), 1e-12);
            expectInterval(branch["ci95"], b, bse);
            p.push_back(branch["p_one_sided"]);
            const double dr = rate["difference"], rse = rate["se"];
            EXPECT_NEAR(rate["p"].get<double>(), 2 * upperTail(std::fabs(dr / rse)), 1e-12);
            expectInterval(rate["ci95"], dr, rse);
            p.push_back(rate["p"]);
            for (const json* o : {&four, &branch, &rate}) EXPECT_TRUE((*o)["warnings"].is_array());

            EXPECT_EQ(last["analysis"], "multiple-testing");
            EXPECT_EQ(last["method_adjustment"], "holm");
            EXPECT_EQ(last["data"], four["data"]);
            EXPECT_EQ(last["method"], four["method"]);
            ASSERT_EQ(last["families"].size(), 1u);
            const json& family = last["families"][0];
            EXPECT_TRUE(family["locus"].is_null());
            const json& tests = family["tests"];
            ASSERT_EQ(tests.size(), 5u);
            const std::vector<double> adjusted = holm(p);
            const char* const kTrees[3] = {"((A,B),(C,D))", "((A,C),(B,D))", "((A,D),(B,C))"};
            const std::vector<std::string> what = {std::string(kTrees[0]) + " - " + kTrees[1],
                                                   std::string(kTrees[0]) + " - " + kTrees[2],
                                                   std::string(kTrees[1]) + " - " + kTrees[2],
                                                   std::string("b > 0 in ") + kTrees[c.tree - 1], "La - Lb"};
            const std::vector<int> line = {1, 1, 1, 2, 3};
            for (std::size_t i = 0; i < 5; ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(tests[i]["line"], line[i]);
                EXPECT_EQ(tests[i]["analysis"], lines[line[i] - 1]["analysis"]);
                EXPECT_EQ(tests[i]["cluster_lines"], lines[line[i] - 1]["cluster_lines"]);
                EXPECT_EQ(tests[i]["test"], what[i]);
                EXPECT_EQ(tests[i]["p"].get<double>(), p[i]);
                EXPECT_NEAR(tests[i]["p_holm"].get<double>(), adjusted[i], 1e-15);
            }
        }
}

// Where the large-sample theory fails the results say why: near saturation
// and over few sites (each group pair between two clusters, the names in
// UTF-8), a nearly singular covariance matrix (its condition number); the
// log's lines only with --p-values.
TEST(BatchInference, WarningsNameTheirGroupsAndValues) {
    e2e::TempDir dir;
    // The first results line of a run in dir, which must succeed.
    const auto firstResult = [&dir](std::vector<std::string> args) {
        args.insert(args.end(), {"--results", "-"});
        const e2e::Run run = e2e::run(e2e::program(), args, "", dir.path(), 60);
        EXPECT_EQ(run.exitStatus, 0) << run.stdoutText;
        const std::vector<json> lines = allLines(run.stdoutText);
        return lines.empty() ? json::object() : lines.front();
    };
    const json rate = firstResult({"--data", e2e::sourcePath("test/data/pvalues/near_saturation.txt"), "--log",
                                   "a.log", "--method", "jc", "--clusters", "1;2;3", "--relative-rate"});
    ASSERT_TRUE(rate.contains("warnings")) << rate;
    // Three group pairs, each near saturation and over 150 sites.
    ASSERT_EQ(rate["warnings"].size(), 6u) << rate["warnings"];
    const std::vector<std::vector<std::string>> pairs = {{"kr\u00e4he", "b"}, {"kr\u00e4he", "c"}, {"b", "c"}};
    for (std::size_t i = 0; i < 6; ++i) {
        const json& w = rate["warnings"][i];
        SCOPED_TRACE(w.dump());
        EXPECT_EQ(w["kind"], i % 2 == 0 ? "saturation" : "few-sites");
        EXPECT_EQ(w["groups"], pairs[i / 2]);
        EXPECT_GT(w["value"].get<double>(), i % 2 == 0 ? w["limit"].get<double>() : 0.0);
        if (i % 2 == 1) {
            EXPECT_EQ(w["value"], 150);
        }
        EXPECT_EQ(w["message"].get<std::string>().rfind("Warning: groups " + pairs[i / 2][0] + " and ", 0), 0u);
    }
    const std::string plainLog = dir.read("a.log");
    EXPECT_FALSE(contains(plainLog, "Warning")) << plainLog;

    const json branch = firstResult({"--data", e2e::sourcePath("test/data/pvalues/near_singular.txt"), "--log",
                                     "b.log", "--clusters", "1;2;3;4", "--interior-branch", "1"});
    ASSERT_TRUE(branch.contains("warnings")) << branch;
    ASSERT_EQ(branch["warnings"].size(), 1u) << branch["warnings"];
    const json& w = branch["warnings"][0];
    EXPECT_EQ(w["kind"], "ill-conditioned");
    EXPECT_TRUE(w["groups"].is_null());
    EXPECT_GT(w["value"].get<double>(), w["limit"].get<double>());
    EXPECT_EQ(w["limit"], 1e6);

    // Two S differences correlated beyond 0.99 (the transversions of the
    // small alignment): no chi-square, and the warning says why.
    dir.copyIn(e2e::sourcePath("test/sessions/data/nuc_small.txt"), "nuc_small.txt");
    const json four = firstResult({"--data", "nuc_small.txt", "--log", "c.log", "--method", "11", "--clusters",
                                   "1;2;3+4;5", "--four-cluster", "--p-values"});
    ASSERT_TRUE(four.contains("warnings")) << four;
    EXPECT_TRUE(four["three_s_values_chi_square"].is_null());
    EXPECT_TRUE(four["three_s_values_p"].is_null());
    const json* refused = nullptr;
    for (const json& x : four["warnings"])
        if (x["kind"] == "three-s-refused") refused = &x;
    ASSERT_NE(refused, nullptr) << four["warnings"];
    EXPECT_TRUE((*refused)["groups"].is_null());
    EXPECT_GT((*refused)["value"].get<double>(), 0.99);
    EXPECT_EQ((*refused)["limit"], 0.99);
    EXPECT_TRUE(contains(dir.read("c.log"), "Three S-values: not tested\n")) << dir.read("c.log");
    EXPECT_TRUE(contains(dir.read("c.log"), (*refused)["message"].get<std::string>() + "\n")) << dir.read("c.log");
}

// A test's log lines with --p-values, byte for byte in both programs, on a
// bundled alignment, near saturation (the warnings) and on a nearly singular
// covariance matrix; without the option the same log has none of them.
TEST(BatchInference, LogLinesAreTheExpectedOnes) {
    struct Case {
        std::string name, method;  // test/data/pvalues/NAME.txt (or examples/), NAME.log
    };
    const std::vector<Case> cases = {{"hominoid5_mtdna", "k2p"}, {"near_saturation", "jc"}, {"near_singular", ""}};
    for (const char* prog : kPrograms)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(prog) + " " + c.name);
            e2e::TempDir dir;
            const std::string data = c.name + ".txt";
            dir.copyIn(e2e::sourcePath(c.name == "hominoid5_mtdna" ? "examples/" + data : "test/data/pvalues/" + data),
                       data);
            std::vector<std::string> args = {"--data", data};
            if (!c.method.empty()) args = plus(args, {"--method", c.method});
            args = plus(args, {"--clusters", c.name == "hominoid5_mtdna" ? "1;2;3;4+5" : "1;2;3;4", "--four-cluster",
                               "--interior-branch", "1", "--clusters", "1;2;3", "--relative-rate"});
            const e2e::Run with = e2e::run(e2e::program(prog), plus(args, {"--log", "p.log", "--p-values"}), "",
                                           dir.path(), 60);
            ASSERT_EQ(with.exitStatus, 0) << with.stdoutText;
            const std::string log = dir.read("p.log");
            EXPECT_EQ(log, e2e::readFile(e2e::sourcePath("test/data/pvalues/" + c.name + ".log")));

            // The same log without the option lacks exactly the inference's lines and the Holm block.
            const e2e::Run without = e2e::run(e2e::program(prog), plus(args, {"--log", "q.log"}), "", dir.path(), 60);
            ASSERT_EQ(without.exitStatus, 0) << without.stdoutText;
            std::string kept;
            std::istringstream in(log);
            bool holmBlock = false;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("Holm-adjusted p-values over ", 0) == 0) holmBlock = true;
                const bool inference = holmBlock || contains(line, ": p = ") || contains(line, ": p < ") ||
                                       line.rfind("Three S-values: ", 0) == 0 ||
                                       line.rfind("Interior branch: one-sided p ", 0) == 0 ||
                                       line == "La - Lb: not tested" || line.rfind("Warning: ", 0) == 0;
                if (holmBlock && line == "******------*******") holmBlock = false;
                if (!inference) kept += line + "\n";
            }
            EXPECT_EQ(kept, dir.read("q.log"));
        }
}

// A run whose analyses fail still ends with the multiple-testing line, over
// the tests that ran; with --partitions each locus is a family of its own,
// each test naming the line of its locus's analysis, and the log ends with
// one block per family.
TEST(BatchInference, HolmFamiliesAreTheLociOverTheTestsThatRan) {
    e2e::TempDir dir;
    // The covariance of AB and CD beyond what their variances allow: the
    // four-cluster analysis and the interior-branch test fail, the relative
    // rate test of A, B and C runs.
    dir.write("bad.txt",
              "Four groups, one covariance that no matrix of variances allows\ndistance\n4 4 1\n#p {A} 1\n#p {B} 1\n"
              "#p {C} 1\n#p {D} 1\n\n0.1\n0.2 0.25\n0.3 0.35 0.15\n\n0.0001\n0 0.0001\n0 0 0.0001\n0 0 0 0.0001\n"
              "0 0 0 0 0.0001\n-0.0003 0 0 0 0 0.0001\n");
    const e2e::Run bad = e2e::run(e2e::program(),
                                  {"--data", "bad.txt", "--log", "bad.log", "--clusters", "1;2;3;4", "--four-cluster",
                                   "--interior-branch", "1", "--clusters", "1;2;3", "--relative-rate", "--results",
                                   "bad.jsonl", "--p-values"},
                                  "", dir.path(), 60);
    EXPECT_EQ(bad.exitStatus, 1);
    const std::vector<json> results = allLines(dir.read("bad.jsonl"));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0]["error"].is_null());
    EXPECT_FALSE(results[1]["error"].is_null());
    const json& families = results[3]["families"];
    ASSERT_EQ(families.size(), 1u);
    ASSERT_EQ(families[0]["tests"].size(), 1u);
    EXPECT_EQ(families[0]["tests"][0]["line"], 3);
    EXPECT_EQ(families[0]["tests"][0]["p_holm"], results[2]["p"]);
    EXPECT_TRUE(contains(dir.read("bad.log"), "Holm-adjusted p-values over the 1 test of the whole data\n"
                                              " 1. relative-rate 1;2;3: La - Lb: p = "))
        << dir.read("bad.log");

    // Three loci of the hominoid alignment; the last too short for distances.
    dir.write("loci.txt", "DNA, head = 1-300\nDNA, rest = 301-893\nDNA, tail = 894-895\n");
    const e2e::Run loci = e2e::run(e2e::program("trev486"),
                                   {"--data", e2e::sourcePath("examples/hominoid5_mtdna.txt"), "--log", "loci.log",
                                    "--method", "k2p", "--clusters", "1;2;3;4+5", "--four-cluster", "--interior-branch",
                                    "2", "--partitions", "loci.txt", "--results", "loci.jsonl", "--p-values"},
                                   "", dir.path(), 60);
    EXPECT_EQ(loci.exitStatus, 1) << loci.stdoutText;  // the tail fails
    const std::vector<json> lines = allLines(dir.read("loci.jsonl"));
    ASSERT_GE(lines.size(), 2u);
    const json& last = lines.back();
    EXPECT_EQ(last["analysis"], "multiple-testing");
    EXPECT_FALSE(last.contains("locus"));
    EXPECT_EQ(lines[lines.size() - 2]["analysis"], "concordance");
    std::vector<json> names;
    for (const json& f : last["families"]) names.push_back(f["locus"]);
    EXPECT_EQ(names, (std::vector<json>{nullptr, "head", "rest"}));
    std::string blocks;
    for (const json& f : last["families"]) {
        SCOPED_TRACE(f["locus"].dump());
        ASSERT_EQ(f["tests"].size(), 4u);
        std::vector<double> p;
        for (const json& t : f["tests"]) {
            const json& own = lines.at(t["line"].get<std::size_t>() - 1);
            EXPECT_EQ(own["analysis"], t["analysis"]);
            EXPECT_EQ(own["locus"], f["locus"]);
            EXPECT_TRUE(own["error"].is_null());
            p.push_back(t["p"]);
        }
        EXPECT_EQ(lines.at(f["tests"][3]["line"].get<std::size_t>() - 1)["p_one_sided"], f["tests"][3]["p"]);
        const std::vector<double> adjusted = holm(p);
        for (std::size_t i = 0; i < p.size(); ++i)
            EXPECT_NEAR(f["tests"][i]["p_holm"].get<double>(), adjusted[i], 1e-15);
        blocks += "Holm-adjusted p-values over the 4 tests of " +
                  (f["locus"].is_null() ? std::string("the whole data") : "locus " + f["locus"].get<std::string>()) +
                  "\n";
    }
    // The blocks close the log, one per family in the families' order.
    const std::string log = dir.read("loci.log");
    std::string heads;
    std::istringstream in(log.substr(log.find("Holm-adjusted")));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Holm-adjusted", 0) == 0) heads += line + "\n";
    EXPECT_EQ(heads, blocks);
    EXPECT_EQ(log.substr(log.size() - 21), "\n******------*******\n");
}

}  // namespace
