// The analyses of the built programs end to end: keystrokes in, the output
// log compared with text worked out by hand from small distance files, the
// wording of every report variant, the failures of a report, large clusters,
// several commands in one session, when distances are computed again, the
// saved computation read back, and which earlier clusters are offered.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"

namespace fs = std::filesystem;

namespace {

using e2e::contains;
using e2e::count;
using e2e::keys;
using e2e::kPrograms;
std::string header(const std::string& dataFile) { return e2e::logHeader(dataFile); }

// The transcript cut at every display of the main menu: piece i holds what
// the i-th command (its echoed key included) wrote before the next menu.
std::vector<std::string> commandPieces(const std::string& out) {
    const std::string end = "  Q   Quit..." + std::string(49, ' ') + "\u2502\n";
    std::vector<std::string> pieces;
    std::size_t p = out.find(end);
    while (p != std::string::npos) {
        const std::size_t from = p + end.size();
        const std::size_t next = out.find(end, from);
        pieces.push_back(out.substr(from, next == std::string::npos ? std::string::npos : next - from));
        p = next;
    }
    return pieces;
}

// The output log without its header and without the method records.
std::string reports(const std::string& log) {
    std::istringstream in(log);
    std::string line, s;
    std::getline(in, line);
    while (std::getline(in, line))
        if (line.rfind("Dist type ", 0) != 0) s += line + "\n";
    return s;
}

// A working folder with the reference data files under data/ and any
// files a test writes itself.
using e2e::Session;

// A distance file in the plain layout.  distances in pair-index order;
// lower[u] holds the covariances of pair u with pairs 0..u-1 and then its
// variance, all already multiplied by the multiplier.
std::string distanceFile(const std::string& title, const std::vector<std::string>& names, const std::vector<int>& sizes,
                         const std::vector<double>& distances, const std::vector<std::vector<double>>& lower,
                         double multiplier) {
    std::ostringstream s;
    s << std::setprecision(15);
    int otus = 0;
    for (int n : sizes) otus += n;
    s << title << "\ndistance\n" << otus << "  " << names.size() << "  " << multiplier << "\n";
    for (std::size_t g = 0; g < names.size(); ++g) s << "#pop {" << names[g] << "}  " << sizes[g] << "\n";
    s << "\n";
    std::size_t k = 0;
    for (std::size_t i = 1; i < names.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) s << distances.at(k++) << " ";
        s << "\n";
    }
    s << "\n";
    for (const auto& row : lower) {
        for (double x : row) s << x << " ";
        s << "\n";
    }
    return s.str();
}

std::vector<std::vector<double>> diagonal(int pairs, double variance) {
    std::vector<std::vector<double>> m(pairs);
    for (int u = 0; u < pairs; ++u) {
        m[u].assign(u + 1, 0.0);
        m[u][u] = variance;
    }
    return m;
}

// Four populations a, b, c, d of one OTU each; every distance has the
// variance 0.0123 (written as 123 with the multiplier 10000) and no
// covariance, so each S difference has the standard error
// sqrt(0.0123)/2 = 0.0554527 and each interior branch sqrt(0.75 * 0.0123).
std::string fourSingles(const std::string& title, const std::vector<double>& d) {
    return distanceFile(title, {"a", "b", "c", "d"}, {1, 1, 1, 1}, d, diagonal(6, 123), 10000);
}

// One report block of the output log, the clusters being single groups.
std::string block(const std::string& title, const std::string& groups, const std::string& body, int size = 1) {
    std::string s = title + "\n";
    for (std::size_t c = 0; c < groups.size(); ++c)
        s += std::string(1, static_cast<char>('A' + c)) + ": " + groups[c] + " (" + std::to_string(size) + ")\n";
    return s + body + "******------*******\n";
}

const std::string kTree =
    "\n         La  \n       -----A\n   ---|\n  |    -----B\n  |      Lb  \n  |\n   --------C\n\n";

// Averages AB 0.5, AC 0.1, BC 0.47, AD 0.41, BD 0.2, CD 0.45: tree 2 is the
// best, S(12) = 0.1625, S(13) = 0.0175, S(23) = -0.145.
const std::vector<double> kTree2 = {0.5, 0.1, 0.47, 0.41, 0.2, 0.45};
const std::string kTree2Lines =
    "((A,C),(B,D)) better than ((A,B),(C,D)): CP= 0.997 (  0.1625\xF1"
    "0.0554527)\n"
    "              better than ((A,D),(B,C)): CP= 0.991 (   0.145\xF1"
    "0.0554527)\n"
    "((A,B),(C,D)) - ((A,D),(B,C))          : CP= 0.243 (  0.0175\xF1"
    "0.0554527)\n"
    "Probability that difference between three S-values is significant: CP = 0.994\n";
const std::string kTree2Interior1 = "Interior Branch Length in ((A,B)(C,D)):    -0.18 (std. err. = 0.0960469)\n";

// ---------------------------------------------------------------------------

struct ReportCase {
    const char* name;
    std::vector<double> distances;
    std::vector<std::string> keys;
    std::string expected;  // the log after its header
};

std::vector<ReportCase> reportCases() {
    return {
        {"tree2",
         kTree2,
         {"F", "1", "2", "3", "4", "I", "N", "1", "I", "N", "2", "R", "1", "2", "3"},
         block("tree2", "abcd", kTree2Lines) + block("tree2", "abcd", kTree2Interior1) +
             block("tree2", "abcd",
                   "Interior Branch Length in ((A,C)(B,D)):   0.3075 \xF1"
                   " 0.0960469 (CP=0.999)\n") +
             block("tree2", "abc",
                   kTree + "La =  0.065\nLb =  0.435\n"
                           "La - Lb =    -0.37 \xF1"
                           " 0.156844 (Z = 2.35903  rate constancy is rejected at 5% level).\n")},
        // Tree 2 with S(13) < 0: the third line names ((A,D),(B,C)) first.
        {"tree2b",
         {0.41, 0.1, 0.47, 0.5, 0.2, 0.45},
         {"F", "1", "2", "3", "4"},
         block("tree2b", "abcd",
               "((A,C),(B,D)) better than ((A,B),(C,D)): CP= 0.988 (    0.14\xF1"
               "0.0554527)\n"
               "              better than ((A,D),(B,C)): CP= 0.997 (  0.1675\xF1"
               "0.0554527)\n"
               "((A,D),(B,C)) - ((A,B),(C,D))          : CP= 0.376 (  0.0275\xF1"
               "0.0554527)\n"
               "Probability that difference between three S-values is significant: CP = 0.995\n")},
        // Tree 3 with S(12) < 0: the third line names ((A,C),(B,D)) first.
        {"tree3",
         {0.41, 0.5, 0.2, 0.1, 0.47, 0.45},
         {"F", "1", "2", "3", "4", "I", "N", "3"},
         block("tree3", "abcd",
               "((A,D),(B,C)) better than ((A,B),(C,D)): CP= 0.988 (    0.14\xF1"
               "0.0554527)\n"
               "              better than ((A,C),(B,D)): CP= 0.997 (  0.1675\xF1"
               "0.0554527)\n"
               "((A,C),(B,D)) - ((A,B),(C,D))          : CP= 0.376 (  0.0275\xF1"
               "0.0554527)\n"
               "Probability that difference between three S-values is significant: CP = 0.995\n") +
             block("tree3", "abcd",
                   "Interior Branch Length in ((A,D)(B,C)):   0.3075 \xF1"
                   " 0.0960469 (CP=0.999)\n")},
        // Tree 1 with S(23) exactly 0: the third line shows a zero, not a
        // negative zero, under the label that names ((A,D),(B,C)) first.
        {"s23zero",
         {0.125, 0.5, 0.5, 0.5, 0.5, 0.125},
         {"F", "1", "2", "3", "4"},
         block("s23zero", "abcd",
               "((A,B),(C,D)) better than ((A,C),(B,D)): CP= 0.999 (  0.1875\xF1"
               "0.0554527)\n"
               "              better than ((A,D),(B,C)): CP= 0.999 (  0.1875\xF1"
               "0.0554527)\n"
               "((A,D),(B,C)) - ((A,C),(B,D))          : CP=     0 (       0\xF1"
               "0.0554527)\n"
               "Probability that difference between three S-values is significant: CP =     1\n")},
        // d_AB + d_CD = d_AC + d_BD in numbers exact in binary: S(12) is
        // exactly 0 and no tree is alone the best.
        {"nobest",
         {0.5, 0.375, 0.5, 0.625, 0.375, 0.25},
         {"F", "1", "2", "3", "4", "I", "N", "3"},
         block("nobest", "abcd",
               "((A,B),(C,D)) - ((A,C),(B,D))          : CP=      0 (       0\xF1"
               "0.0554527)\n"
               "((A,B),(C,D)) - ((A,D),(B,C))          : CP=  0.909 (-0.09375\xF1"
               "0.0554527)\n"
               "((A,C),(B,D)) - ((A,D),(B,C))          : CP=  0.909 (-0.09375\xF1"
               "0.0554527)\n"
               "Probability that difference between three S-values is significant: CP = "
               "-Use any one of the two given above\n") +
             block("nobest", "abcd", "Interior Branch Length in ((A,D)(B,C)):  -0.1875 (std. err. = 0.0960469)\n")},
        // All distances equal: an interior branch of length 0 and equal rates.
        {"flat",
         {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
         {"I", "1", "2", "3", "4", "1", "R", "1", "2", "3"},
         block("flat", "abcd", "Interior Branch Length in ((A,B)(C,D)):        0 (std. err. = 0.0960469)\n") +
             block("flat", "abc",
                   kTree +
                       "La =   0.25\nLb =   0.25\nLa - Lb =        0\nRate constancy is not rejected at 5% level.\n")},
    };
}

// Every wording of the four-cluster, interior-branch and relative rate
// reports, checked against values worked out by hand.
TEST(Reports, LogHoldsTheExpectedText) {
    for (const char* prog : kPrograms)
        for (const ReportCase& c : reportCases()) {
            e2e::TempDir dir;
            dir.write("d.txt", fourSingles(c.name, c.distances));
            std::vector<std::string> tokens = {"d.txt", "out.log"};
            tokens.insert(tokens.end(), c.keys.begin(), c.keys.end());
            tokens.push_back("Q");
            e2e::Run r = e2e::run(e2e::program(prog), {}, keys(tokens), dir.path(), 30);
            EXPECT_EQ(r.exitStatus, 1) << prog << " " << c.name << "\n" << r.stdoutText;
            EXPECT_EQ(dir.read("out.log"), header("d.txt") + c.expected) << prog << " " << c.name;
        }
}

// The between-cluster table: weights are products of OTU counts, a cluster
// keeps the order of its range, a single cluster gives only its row label,
// and a negative variance sum shows n/a.
TEST(Reports, BetweenClusterTable) {
    // Populations a (1 OTU), b (2), c (3), d (1); the distance sums are the
    // averages 0.2, 0.3, 0.25, 0.5, 0.45, 0.35 times the OTU products.
    // cov(ab, ac) = -0.003 makes the variance of d(a,b) + d(a,c) negative.
    std::vector<std::vector<double>> m = diagonal(6, 0);
    const double variances[6] = {16, 36, 144, 4, 16, 36};
    for (int u = 0; u < 6; ++u) m[u][u] = variances[u];
    m[1][0] = -30;
    const std::string file =
        distanceFile("Table", {"a", "b", "c", "d"}, {1, 2, 3, 1}, {0.4, 0.9, 1.5, 0.5, 0.9, 1.05}, m, 10000);
    const std::string expected =
        "Table\nBetween cluster distances and their std. errors\nNo of OTUs..      7\nNo of Clusters..  3\n"
        "Cluster   1: a(1)\nCluster   2: b+c(5)\nCluster   3: d(1)\n\n"
        " 1. \n"
        " 2. 0.2600\xF1   n/a \n"
        " 3. 0.5000\xF1"
        "0.0200 0.3900\xF1"
        "0.0144 \n"
        "Table\nBetween cluster distances and their std. errors\nNo of OTUs..      7\nNo of Clusters..  1\n"
        "Cluster   1: a+d+b+c(7)\n\n"
        " 1. \n"
        "Table\nBetween cluster distances and their std. errors\nNo of OTUs..      7\nNo of Clusters..  2\n"
        "Cluster   1: b(2)\nCluster   2: c(3)\n\n"
        " 1. \n"
        " 2. 0.2500\xF1"
        "0.0200 \n";
    for (const char* prog : kPrograms) {
        e2e::TempDir dir;
        dir.write("d.txt", file);
        e2e::Run r = e2e::run(
            e2e::program(prog), {},
            keys({"d.txt", "out.log", "W", "1", "2+3", "4", "D", "W", "Y", "1-4", "d", "W", "y", "2", "3", "D", "Q"}),
            dir.path(), 30);
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_EQ(dir.read("out.log"), header("d.txt") + expected) << prog;
    }
}

// Proportions of differences between four sequences of 20 sites, each in a
// group of its own: p = 0.1, 0.2, 0.3, 0.4, 0.5, 0.6 with the standard
// errors sqrt(p(1-p)/20); two sequences against a third have the mean of
// their proportions and the covariance (0.2 - 0.2 x 0.3)/20.
TEST(Reports, BetweenClusterTableOfSequences) {
    auto alignment = [](const char* type, const std::vector<std::string>& rows) {
        std::string s = "Four sequences\n" + std::string(type) + "\n4 20\n";
        for (std::size_t i = 0; i < rows.size(); ++i)
            s += "#s" + std::to_string(i + 1) + " {g" + std::to_string(i + 1) + "}\n" + rows[i] + "\n";
        return s;
    };
    const std::string nucleotides = alignment(
        "dna", {"AAAAAAAAAACCCCCCCCCC", "GGAAAAAAAACCCCCCCCCC", "AAGGGGAAAACCCCCCCCCC", "AAAAAATTTTTTTTCCCCCC"});
    const std::string proteins = alignment(
        "protein", {"MMMMMMMMMMWWWWWWWWWW", "KKMMMMMMMMWWWWWWWWWW", "MMKKKKMMMMWWWWWWWWWW", "MMMMMMLLLLLLLLWWWWWW"});
    const std::string tables =
        "Four sequences\nBetween cluster distances and their std. errors\nNo of OTUs..      4\nNo of Clusters..  4\n"
        "Cluster   1: g1(1)\nCluster   2: g2(1)\nCluster   3: g3(1)\nCluster   4: g4(1)\n\n"
        " 1. \n"
        " 2. 0.1000\xF1"
        "0.0671 \n"
        " 3. 0.2000\xF1"
        "0.0894 0.3000\xF1"
        "0.1025 \n"
        " 4. 0.4000\xF1"
        "0.1095 0.5000\xF1"
        "0.1118 0.6000\xF1"
        "0.1095 \n"
        "Four sequences\nBetween cluster distances and their std. errors\nNo of OTUs..      4\nNo of Clusters..  2\n"
        "Cluster   1: g1+g2(2)\nCluster   2: g3(1)\n\n"
        " 1. \n"
        " 2. 0.2500\xF1"
        "0.0901 \n";
    for (const char* prog : kPrograms)
        for (const std::string* data : {&nucleotides, &proteins}) {
            e2e::TempDir dir;
            dir.write("seq.txt", *data);
            e2e::Run r =
                e2e::run(e2e::program(prog), {},
                         keys({"seq.txt", "out.log", "W", "2", "1", "2", "3", "4", "W", "Y", "1+2", "3", "D", "Q"}),
                         dir.path(), 30);
            EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
            EXPECT_EQ(dir.read("out.log"), header("seq.txt") + "Dist type 10\n" + tables) << prog;
        }
}

// A variance-covariance matrix of zeros: F and I end in their diagnostics
// and write nothing to the log; R reports the variance; W shows errors 0.
TEST(Reports, VarianceThatIsNotPositive) {
    const std::string file =
        distanceFile("No variance at all", {"a", "b", "c", "d"}, {1, 1, 1, 1}, kTree2, diagonal(6, 0), 10000);
    for (const char* prog : kPrograms) {
        e2e::TempDir dir;
        dir.write("d.txt", file);
        e2e::Run r = e2e::run(
            e2e::program(prog), {},
            keys({"d.txt", "out.log", "F", "1", "2", "3", "4", "I", "N", "1", "R", "1", "2", "3", "W", "N", "Q"}),
            dir.path(), 30);
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), 5u) << prog << "\n" << r.stdoutText;
        EXPECT_TRUE(contains(pieces[0], "\nS(12), S(13) and S(23) have variance 0: the distances have no variance\n"))
            << prog << pieces[0];
        EXPECT_TRUE(contains(pieces[0],
                             "\nv(12)=0 vs(13)=0 vs(23)=0\nS(12)=0.1625 S(13)=0.0175 S(23)=-0.145\n"
                             "Error during test. Press any key to continue..\nHit any key to resume..."))
            << prog << pieces[0];
        EXPECT_FALSE(contains(pieces[0], "Test Results")) << prog;
        EXPECT_TRUE(contains(pieces[1], "\nThe interior branch has variance 0: the distances have no variance\n"))
            << prog << pieces[1];
        EXPECT_TRUE(contains(pieces[1], "\nv(12)=0\nError during test. Press any key to continue..\n")) << prog;
        EXPECT_EQ(dir.read("out.log"),
                  header("d.txt") +
                      block("No variance at all", "abc",
                            kTree + "La =  0.065\nLb =  0.435\nLa - Lb =    -0.37\n"
                                    "Variance was slightly negative, so no further computation possible.\n") +
                      "No variance at all\nBetween cluster distances and their std. errors\nNo of OTUs..      4\n"
                      "No of Clusters..  3\nCluster   1: a(1)\nCluster   2: b(1)\nCluster   3: c(1)\n\n"
                      " 1. \n 2. 0.5000\xF1"
                      "0.0000 \n 3. 0.1000\xF1"
                      "0.0000 0.4700\xF1"
                      "0.0000 \n")
            << prog;
    }
}

// ---------------------------------------------------------------------------

// Start-up, then the output log replaced by a folder of the same name, then
// the rest of the keystrokes.
e2e::Run runWithLogTakenAway(const char* prog, Session& s, const std::string& dataFile,
                             const std::vector<std::string>& rest) {
    const std::string log = s.dir.file("out.log");
    return e2e::runInTwoParts(
        e2e::program(prog), s.dir.path(), keys({dataFile, "out.log"}),
        [&] { return fs::is_regular_file(log) && e2e::readFile(log) == header(dataFile); },
        [&] {
            fs::remove(log);
            fs::create_directory(log);
        },
        keys(rest));
}

// A report that cannot open the output log says so, writes nothing and
// returns to the menu after a wait (the menu would hide the message).
TEST(UnwritableLog, EveryReportSaysSo) {
    for (const char* prog : kPrograms) {
        Session s;
        e2e::Run r = runWithLogTakenAway(prog, s, "data/dist_plain.txt",
                                         {"F", "1", "2", "3+4", "5", "I", "N", "3", "R", "3", "4", "5", "W", "N", "Q"});
        ASSERT_FALSE(r.timedOut) << prog;
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), 5u) << prog << "\n" << r.stdoutText;
        const char* headings[3] = {"Test Results", "Test Results", "Relative Rate Test Results"};
        for (int i = 0; i < 3; ++i) {
            // Nothing follows the message but the wait and the next menu.
            EXPECT_TRUE(contains(pieces[i], std::string("\n") + headings[i] +
                                                "\nError....Could not open the output file.\n"
                                                "Hit any key to resume...\n  \u2502    \u25BCTREVANTA"))
                << prog << pieces[i];
        }
        EXPECT_TRUE(contains(pieces[3],
                             "\nOut file could not be created\n"
                             "Error during distance output.  Press any key to continue...\n"
                             "Hit any key to resume..."))
            << prog << pieces[3];
        EXPECT_TRUE(fs::is_directory(s.dir.file("out.log")) && fs::is_empty(s.dir.file("out.log"))) << prog;
    }
}

// A method chosen while the log cannot be opened stands, and nothing is
// said about the missing record.
// The method chosen stands; the user is told that the log lacks its record.
TEST(UnwritableLog, MethodChoiceStandsWithAWarning) {
    for (const char* prog : kPrograms) {
        Session s;
        e2e::Run r = runWithLogTakenAway(prog, s, "data/nuc_small.txt", {"D", "2", "F", "1", "2", "3+4", "5", "Q"});
        ASSERT_FALSE(r.timedOut) << prog;
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), 3u) << prog << "\n" << r.stdoutText;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(pieces[0], m,
                                      std::regex(" 0\\.  Go back to main menu\\.\\.\\.  2\n"
                                                 "Warning: the method could not be recorded in the "
                                                 "output file\\.\n"
                                                 "Memory available [0-9]+\n")))
            << prog << pieces[0];
        EXPECT_FALSE(contains(pieces[1], "Choose distance estimation method")) << prog;
        EXPECT_TRUE(contains(pieces[1], "Computing covariances")) << prog;
        EXPECT_TRUE(contains(pieces[1], "\nError....Could not open the output file.\n")) << prog;
    }
}

// ---------------------------------------------------------------------------

std::string formatted(const char* format, double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, x);
    return buf;
}

// 1000 OTUs in four populations of 250: the distance sums are the averages
// of kTree2 times 250 x 250 and the variances of the sums 0.0123 x 250^4, so
// every average has the variance 0.0123 as in the four single OTUs.  All
// products of cluster sizes exceed 16 bits and some 32.
TEST(LargeClusters, ThousandOtusGiveTheAveragesOfTheirSums) {
    const double n2 = 250.0 * 250.0, v = 0.0123;
    std::vector<double> sums;
    for (double d : kTree2) sums.push_back(d * n2);
    const std::string file =
        distanceFile("Thousand", {"a", "b", "c", "d"}, {250, 250, 250, 250}, sums, diagonal(6, v * n2 * n2), 1);
    // Relative rate test of a+b (500 OTUs) and c against d: the averages
    // are means over the group pairs, their variances 0.0123 / pairs.
    const double dAB = (kTree2[1] + kTree2[2]) / 2, dAC = (kTree2[3] + kTree2[4]) / 2, dBC = kTree2[5];
    const double la = (dAB + dAC - dBC) / 2, lb = (dAB + dBC - dAC) / 2, diff = dAC - dBC;
    const double se = std::sqrt(v / 2 + v);
    const std::string rate = kTree + "La = " + formatted("%6.4g", la) + "\nLb = " + formatted("%6.4g", lb) +
                             "\nLa - Lb = " + formatted("%8.6g", diff) + " \xF1 " + formatted("%.6g", se) +
                             " (Z = " + formatted("%2.6g", std::fabs(diff) / se) +
                             "  rate constancy is NOT rejected at 5% level).\n";
    // Between-cluster table of a+b against c+d, then of the four groups.
    const double mean2 = (kTree2[1] + kTree2[2] + kTree2[3] + kTree2[4]) / 4, se2 = std::sqrt(4 * v) / 4;
    const double se1 = std::sqrt(v);
    auto entry = [](double mean, double error) {
        return formatted("%6.4f", mean) + "\xF1" + formatted("%6.4f", error) + " ";
    };
    const std::string tables =
        "Thousand\nBetween cluster distances and their std. errors\nNo of OTUs..      1000\nNo of Clusters..  2\n"
        "Cluster   1: a+b(500)\nCluster   2: c+d(500)\n\n 1. \n 2. " +
        entry(mean2, se2) +
        "\n"
        "Thousand\nBetween cluster distances and their std. errors\nNo of OTUs..      1000\nNo of Clusters..  4\n"
        "Cluster   1: a(250)\nCluster   2: b(250)\nCluster   3: c(250)\nCluster   4: d(250)\n\n 1. \n"
        " 2. " +
        entry(kTree2[0], se1) +
        "\n"
        " 3. " +
        entry(kTree2[1], se1) + entry(kTree2[2], se1) +
        "\n"
        " 4. " +
        entry(kTree2[3], se1) + entry(kTree2[4], se1) + entry(kTree2[5], se1) + "\n";
    const std::string expected = header("big.txt") + block("Thousand", "abcd", kTree2Lines, 250) +
                                 block("Thousand", "abcd", kTree2Interior1, 250) +
                                 "Thousand\nA: a+b (500)\nB: c (250)\nC: d (250)\n" + rate + "******------*******\n" +
                                 tables;
    // The S differences in the F lines, worked out from the averages.
    const double s12 = (kTree2[0] + kTree2[5] - kTree2[1] - kTree2[4]) / 4;
    const double s23 = (kTree2[1] + kTree2[4] - kTree2[3] - kTree2[2]) / 4;
    // Built by appending: GCC 12 at -O3 takes "(" + a temporary string for an
    // overlapping copy (a false -Wrestrict).
    ASSERT_TRUE(contains(
        kTree2Lines, std::string("(").append(formatted("%8.6g", s12)) + "\xF1" + formatted("%8.6g", std::sqrt(v) / 2)));
    ASSERT_TRUE(contains(kTree2Lines, std::string("(").append(formatted("%8.6g", -s23)) + "\xF1"));
    for (const char* prog : kPrograms) {
        e2e::TempDir dir;
        dir.write("big.txt", file);
        e2e::Run r = e2e::run(e2e::program(prog), {},
                              keys({"big.txt", "out.log", "F", "1",   "2",   "3", "4", "I", "N", "1", "R", "1+2", "3",
                                    "4",       "W",       "Y", "1+2", "3+4", "D", "W", "Y", "1", "2", "3", "4",   "Q"}),
                              dir.path(), 30);
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_EQ(dir.read("out.log"), expected) << prog;
    }
}

// ---------------------------------------------------------------------------

// F, I on the same clusters without recomputing, R on three new clusters and
// W: the log holds the four blocks in order, each the same as in a session
// that runs that command alone.
TEST(OneSession, SeveralCommandsInOrder) {
    const std::vector<std::string> start = {"data/nuc_small.txt", "out.log", "D", "2"};
    auto alone = [&](const char* prog, const std::vector<std::string>& command) {
        Session s;
        std::vector<std::string> t = start;
        t.insert(t.end(), command.begin(), command.end());
        t.push_back("Q");
        e2e::Run r = s.runKeys(prog, t);
        EXPECT_EQ(r.exitStatus, 1) << prog;
        return reports(s.dir.read("out.log"));
    };
    for (const char* prog : kPrograms) {
        const std::string f = alone(prog, {"F", "1", "2", "3+4", "5"});
        const std::string i = alone(prog, {"I", "1", "2", "3+4", "5", "1"});
        const std::string rr = alone(prog, {"R", "1", "2", "5"});
        const std::string w = alone(prog, {"W", "1", "2", "5", "D"});
        Session s;
        std::vector<std::string> t = start;
        for (const char* k : {"F", "1", "2", "3+4", "5", "I", "N", "1", "R", "1", "2", "5", "W", "N", "Q"})
            t.push_back(k);
        e2e::Run r = s.runKeys(prog, t);
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_EQ(s.dir.read("out.log"), header("data/nuc_small.txt") + "Dist type 10\n" + f + i + rr + w) << prog;
        EXPECT_EQ(
            count(f, "******------*******\n") + count(i, "******------*******\n") + count(rr, "******------*******\n"),
            3u);
        EXPECT_TRUE(contains(w, "Between cluster distances and their std. errors\n")) << w;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), 6u) << prog << "\n" << r.stdoutText;
        EXPECT_TRUE(contains(pieces[1], "Computing covariances")) << prog;
        for (std::size_t k = 2; k < 5; ++k)
            EXPECT_FALSE(contains(pieces[k], "Computing covariances")) << prog << " " << k;
        EXPECT_TRUE(contains(pieces[2], "Your previous choice of cluster is \n")) << prog;
        EXPECT_FALSE(contains(pieces[3], "Your previous choice of cluster is")) << prog;
        EXPECT_TRUE(contains(pieces[4], "Your previous choice of cluster is \n")) << prog;
    }
}

// Distances are computed again exactly when the method in force differs
// from the last successful computation, or when the gamma parameter of the
// gamma method in force has changed.
TEST(Recomputation, FollowsTheMethodInForce) {
    struct Step {
        std::vector<std::string> tokens;
        bool computes;
    };
    const std::vector<Step> steps = {
        {{"F", "2", "1", "2", "3+4", "5"}, true},  // p, chosen at the first F
        {{"F", "N"}, false},
        {{"D", "4"}, false},  // Jukes-Cantor
        {{"F", "N"}, true},
        {{"F", "N"}, false},
        {{"D", "1"}, false},  // previously used
        {{"F", "N"}, false},
        {{"D", "4"}, false},  // the same method again
        {{"F", "N"}, false},
        {{"D", "5", "0.5"}, false},
        {{"F", "N"}, true},
        {{"D", "5", "0.5"}, false},  // the same gamma
        {{"F", "N"}, false},
        {{"D", "5", "1.5"}, false},  // a new gamma
        {{"F", "N"}, true},
        {{"D", "5", "0"}, false},  // refused: 1.5 stays in force
        {{"F", "N"}, false},
    };
    for (const char* prog : kPrograms) {
        Session s;
        std::vector<std::string> t = {"data/nuc_small.txt", "out.log"};
        for (const auto& st : steps) t.insert(t.end(), st.tokens.begin(), st.tokens.end());
        t.push_back("Q");
        e2e::Run r = s.runKeys(prog, t);
        ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), steps.size() + 1) << prog;
        for (std::size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(contains(pieces[i], "Computing covariances"), steps[i].computes)
                << prog << ", command " << i << "\n"
                << pieces[i];
        // Each F reports on the distances of the method in force: the same
        // as a session that chooses that method and runs F at once.
        auto fresh = [&](std::vector<std::string> method) {
            Session f;
            std::vector<std::string> ft = {"data/nuc_small.txt", "out.log", "D"};
            ft.insert(ft.end(), method.begin(), method.end());
            for (const char* k : {"F", "1", "2", "3+4", "5", "Q"}) ft.push_back(k);
            f.runKeys(prog, ft);
            return reports(f.dir.read("out.log"));
        };
        const std::string p = fresh({"2"}), jc = fresh({"4"}), g05 = fresh({"5", "0.5"}), g15 = fresh({"5", "1.5"});
        EXPECT_NE(g05, g15);
        const std::string log = s.dir.read("out.log");
        EXPECT_EQ(reports(log), p + p + jc + jc + jc + jc + g05 + g05 + g15 + g15) << prog;
        EXPECT_EQ(count(log, "Dist type 10\n"), 1u);
        EXPECT_EQ(count(log, "Dist type 20\n"), 2u);
        EXPECT_EQ(count(log, "Dist type 21 with alpha = 0.5\n"), 2u);
        EXPECT_EQ(count(log, "Dist type 21 with alpha = 1.5\n"), 1u);
    }
}

// A computation that fails (Jukes-Cantor on a saturated pair) leaves no
// distances in memory: S has nothing to save, and the next analysis
// computes again, also after going back to a method that had succeeded.
TEST(Recomputation, AfterAFailedComputation) {
    struct Step {
        std::vector<std::string> tokens;
        const char* shown;
        bool reported;  // a test report followed
    };
    const std::vector<Step> steps = {
        {{"F", "4", "1", "2", "3", "4"}, nullptr, false},
        {{"S"}, "No computation in memory.  Press a key to continue", false},
        {{"F", "N"}, nullptr, false},
        {{"D", "2"}, nullptr, false},
        {{"F", "N"}, "Computing covariances", true},
        {{"D", "4"}, nullptr, false},
        {{"I", "N"}, nullptr, false},
        {{"S"}, "No computation in memory.  Press a key to continue", false},
        {{"D", "2"}, nullptr, false},
        {{"F", "N"}, "Computing covariances", true},
    };
    for (const char* prog : kPrograms) {
        Session s;
        std::vector<std::string> t = {"data/saturated.txt", "out.log"};
        for (const auto& st : steps) t.insert(t.end(), st.tokens.begin(), st.tokens.end());
        t.push_back("Q");
        e2e::Run r = s.runKeys(prog, t);
        ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), steps.size() + 1) << prog;
        const std::regex memory("Memory available [0-9]+\n");
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].shown) {
                EXPECT_TRUE(contains(pieces[i], steps[i].shown)) << prog << ", command " << i;
            }
            EXPECT_EQ(contains(pieces[i], "Test Results"), steps[i].reported) << prog << ", command " << i;
            // A failed computation ends the command with the memory line
            // and without any test.
            if (steps[i].tokens[0] == "F" || steps[i].tokens[0] == "I") {
                EXPECT_EQ(std::regex_search(pieces[i], memory), !steps[i].reported) << prog << ", command " << i;
            }
            EXPECT_FALSE(contains(pieces[i], "Error during test")) << prog << ", command " << i;
        }
        const std::string log = reports(s.dir.read("out.log"));
        ASSERT_EQ(count(log, "******------*******\n"), 2u) << log;
        EXPECT_EQ(log.substr(0, log.size() / 2), log.substr(log.size() / 2)) << prog;
        EXPECT_FALSE(s.dir.exists("saved.txt"));
    }
}

// The status window keeps the progress line of the pair whose distance
// could not be estimated; the plain transcript shows it.
TEST(Recomputation, FailedComputationShowsItsLastProgressLine) {
    for (const char* prog : kPrograms) {
        Session s;
        e2e::Run r = s.runKeys(prog, {"data/saturated.txt", "out.log", "F", "4", "1", "2", "3", "4", "Q"});
        ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), 2u) << prog;
        EXPECT_TRUE(std::regex_search(pieces[0], std::regex("Computing covariances: Sequences 4, Current Pair 2,1 *\n"
                                                            "(.|\n)*Memory available [0-9]+\n")))
            << prog << "\n"
            << pieces[0];
        // The pair named, with its groups, its proportion and the method's
        // limit, in lines broken between words.
        EXPECT_TRUE(contains(pieces[0],
                             "\nSequences 2 (two, group b) and 1 (one, group a) are saturated: the proportion\n"
                             "of differences p = 0.8 (8 of 10 sites) is not below the limit 0.75 of\n"
                             "Jukes-Cantor (1969) distance\n"
                             "Choose another method with D: the p distance has no limit.\n"
                             "Hit any key to resume..."))
            << prog << "\n"
            << pieces[0];
    }
}

// ---------------------------------------------------------------------------

std::vector<std::string> words(const std::string& text) {
    std::istringstream s(text);
    std::vector<std::string> w;
    for (std::string t; s >> t;) w.push_back(t);
    return w;
}

// Equal up to a unit and a half in the last printed digit of each number.
void expectSameToPrintedPrecision(const std::string& got, const std::string& want) {
    std::string g = got, w = want;
    for (std::string* s : {&g, &w})
        for (char& c : *s)
            if (c == '\xF1' || c == '(' || c == ')') c = ' ';
    auto gw = words(g), ww = words(w);
    ASSERT_EQ(gw.size(), ww.size()) << got << "\n" << want;
    for (std::size_t i = 0; i < gw.size(); ++i) {
        if (gw[i] == ww[i]) continue;
        char* e1 = nullptr;
        char* e2 = nullptr;
        const double a = std::strtod(gw[i].c_str(), &e1), b = std::strtod(ww[i].c_str(), &e2);
        ASSERT_TRUE(*e1 == 0 && *e2 == 0) << gw[i] << " vs " << ww[i];
        const auto dot = ww[i].find('.');
        const int decimals = dot == std::string::npos ? 0 : static_cast<int>(ww[i].size() - dot - 1);
        EXPECT_LE(std::fabs(a - b), 1.5 * std::pow(10.0, -decimals)) << gw[i] << " vs " << ww[i];
    }
}

// S writes the computation as a distance file; a second run on that file
// gives the same four-cluster result to the printed precision.
// Identical sequences: no distance and no variance between the clusters.
// F and I say what is 0 (not that anything is negative), in a session and
// in the batch mode.
TEST(Reports, IdenticalSequencesSayWhatIsZero) {
    const std::string data =
        "Identical\ndna\n4 12\n#h {a}\nACGTACGTACGT\n#c {b}\nACGTACGTACGT\n#g {c}\nACGTACGTACGT\n"
        "#o {d}\nACGTACGTACGT\n";
    const std::string four = "S(12), S(13) and S(23) have variance 0: no differences (identical sequences)";
    const std::string interior = "The interior branch has variance 0: no differences (identical sequences)";
    for (const char* prog : kPrograms) {
        e2e::TempDir dir;
        dir.write("same.txt", data);
        const e2e::Run r =
            e2e::run(e2e::program(prog), {},
                     keys({"same.txt", "out.log", "F", "2", "1", "2", "3", "4", "I", "N", "1", "Q"}), dir.path(), 30);
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), 3u) << prog << "\n" << r.stdoutText;
        EXPECT_TRUE(contains(pieces[0], "\n" + four + "\n")) << prog << pieces[0];
        EXPECT_TRUE(contains(pieces[1], "\n" + interior + "\n")) << prog << pieces[1];
        EXPECT_FALSE(contains(r.stdoutText, "negative")) << prog;
        EXPECT_EQ(dir.read("out.log"), header("same.txt") + "Dist type 10\n") << prog;

        const e2e::Run b = e2e::run(e2e::program(prog),
                                    {"--data", "same.txt", "--log", "b.log", "--method", "p", "--clusters", "1;2;3;4",
                                     "--four-cluster", "--interior-branch", "1"},
                                    "", dir.path(), 30);
        EXPECT_EQ(b.exitStatus, 1) << b.stdoutText;
        EXPECT_EQ(b.stdoutText, std::string(prog) + ": --four-cluster: the four-cluster analysis failed: " + four +
                                    "\n" + prog + ": --interior-branch: the interior-branch test failed: " + interior +
                                    "\n");
    }
}

// A W whose new cluster lines are refused or cancelled after an earlier
// definition ends as the first W without one does: the line's own message,
// then "Process terminated by the user", never a failed output.
TEST(PreviousChoice, RefusedModificationOfTheWClusters) {
    struct Case {
        std::vector<std::string> lines;
        const char* shown;  // the refusal, or null when cancelled
    };
    const Case cases[] = {
        {{"x"}, "Check the input at x\nHit any key to resume...\n"},
        {{"1", "9", "D"}, "Invalid gp: 9\nHit any key to resume...\n"},
        {{"1", "1", "D"}, "Duplicate gps: 1\nHit any key to resume...\n"},
        {{"0"}, nullptr},
    };
    for (const char* prog : kPrograms)
        for (const Case& c : cases) {
            Session s;
            std::vector<std::string> t = {"data/dist_plain.txt", "out.log", "W", "1", "2", "D", "W", "Y"};
            t.insert(t.end(), c.lines.begin(), c.lines.end());
            t.push_back("Q");
            const e2e::Run r = s.runKeys(prog, t);
            ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
            const auto pieces = commandPieces(r.stdoutText);
            ASSERT_EQ(pieces.size(), 3u) << prog << "\n" << r.stdoutText;
            if (c.shown) {
                EXPECT_TRUE(contains(pieces[1], c.shown)) << prog << pieces[1];
            }
            EXPECT_TRUE(contains(pieces[1], "Process terminated by the user\nHit any key to resume..."))
                << prog << pieces[1];
            EXPECT_FALSE(contains(pieces[1], "Error during distance output")) << prog << pieces[1];
            // Only the first W wrote its table.
            EXPECT_EQ(count(s.dir.read("out.log"), "Between cluster distances"), 1u) << prog;
        }
}

TEST(SaveAndReadBack, SameResultFromTheSavedFile) {
    const std::vector<std::string> clusters = {"1", "2", "3+4", "5"};
    for (const char* prog : kPrograms) {
        Session s;
        std::vector<std::string> t = {"data/nuc_small.txt", "out.log", "F", "8", "0.8"};
        t.insert(t.end(), clusters.begin(), clusters.end());
        for (const char* k : {"S", "nofolder/saved.txt", "S", "saved.txt", "Q"}) t.push_back(k);
        e2e::Run r = s.runKeys(prog, t);
        ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), 4u) << prog;
        EXPECT_TRUE(
            contains(pieces[1], "S\nOutput file name please:   nofolder/saved.txt\nOut file could not be created\n"))
            << prog << pieces[1];
        EXPECT_FALSE(contains(pieces[2], "could not")) << prog << pieces[2];
        ASSERT_TRUE(s.dir.exists("saved.txt")) << prog;
        const std::string saved = s.dir.read("saved.txt");
        EXPECT_EQ(saved.rfind("Small nucleotide alignment: 8 OTUs in 5 groups, gaps and ambiguities\ndistance\n"
                              "8  5  10000\n#{apes}  2\n#{monkeys}  2\n#{mice}  1\n#{rats}  1\n#{birds}  2\n\n",
                              0),
                  0u)
            << saved;

        t = {"saved.txt", "again.log", "F"};
        t.insert(t.end(), clusters.begin(), clusters.end());
        t.push_back("Q");
        e2e::Run again = s.runKeys(prog, t);
        ASSERT_EQ(again.exitStatus, 1) << prog << "\n" << again.stdoutText;
        EXPECT_FALSE(contains(again.stdoutText, "Choose distance estimation method")) << prog;
        const std::string first = reports(s.dir.read("out.log")), second = reports(s.dir.read("again.log"));
        EXPECT_EQ(s.dir.read("again.log").rfind(header("saved.txt"), 0), 0u);
        // Title and cluster lines alike, the numbers to their printed precision.
        EXPECT_EQ(first.substr(0, first.find("((A")), second.substr(0, second.find("((A"))) << prog;
        expectSameToPrintedPrecision(second, first);
    }
}

// A computation over fewer than four groups is saved all the same (an empty
// group name included) but cannot be read back as a distance file.
TEST(SaveAndReadBack, FewerThanFourGroups) {
    const std::string data =
        "Three groups\ndna\n4 10\n#p {}\nACGTACGTAC\n#q {}\nACGTACGTTC\n#r {B}\nACGAACGTAC\n"
        "#s {c}\nTCGAACGTAC\n";
    for (const char* prog : kPrograms) {
        e2e::TempDir dir;
        dir.write("three.txt", data);
        e2e::Run r =
            e2e::run(e2e::program(prog), {},
                     keys({"three.txt", "out.log", "W", "2", "1", "2", "3", "S", "saved.txt", "Q"}), dir.path(), 30);
        ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const std::string saved = dir.read("saved.txt");
        EXPECT_EQ(saved.rfind("Three groups\ndistance\n4  3  10000\n#{}  2\n#{b}  1\n#{c}  1\n\n", 0), 0u) << saved;
        e2e::Run back = e2e::run(e2e::program(prog), {}, keys({"saved.txt", "again.log", "Q"}), dir.path(), 30);
        EXPECT_EQ(back.exitStatus, 0) << prog;
        EXPECT_TRUE(contains(back.stdoutText, "\nAt least four populations required\nCould not prepare data\n"))
            << prog << back.stdoutText;
    }
}

// ---------------------------------------------------------------------------

// A definition is offered again to the commands whose cluster count it
// fits: four clusters to F and I, three to R, any number to W.
TEST(PreviousChoice, OfferedWhereTheCountFits) {
    struct Step {
        std::vector<std::string> tokens;
        bool offered;
        const char* asks;  // the specification heading, or null
    };
    const std::vector<Step> steps = {
        {{"R", "1", "2", "3"}, false, "Specify 3 clusters in 3 lines"},
        {{"F", "1", "2", "3", "4+5"}, false, "Specify 4 clusters in 4 lines"},
        {{"R", "1", "2", "3"}, false, "Specify 3 clusters in 3 lines"},
        {{"W", "Y", "1", "2", "3", "4+5", "D"}, true, "Specify many groups in four lines"},
        {{"F", "N"}, true, nullptr},
        {{"I", "N", "1"}, true, nullptr},
        {{"W", "Y", "1", "2", "3", "4", "5"}, true, "Specify many groups in four lines"},
        {{"F", "1", "2", "3", "5"}, false, "Specify 4 clusters in 4 lines"},
        {{"W", "N"}, true, nullptr},
        {{"R", "1", "2", "4"}, false, "Specify 3 clusters in 3 lines"},
        {{"W", "N"}, true, nullptr},
    };
    for (const char* prog : kPrograms) {
        Session s;
        std::vector<std::string> t = {"data/dist_plain.txt", "out.log"};
        for (const auto& st : steps) t.insert(t.end(), st.tokens.begin(), st.tokens.end());
        t.push_back("Q");
        e2e::Run r = s.runKeys(prog, t);
        ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), steps.size() + 1) << prog;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(contains(pieces[i], "Your previous choice of cluster is \n"), steps[i].offered)
                << prog << ", command " << i << "\n"
                << pieces[i];
            if (steps[i].asks) {
                EXPECT_TRUE(contains(pieces[i], steps[i].asks)) << prog << ", command " << i;
            } else {
                EXPECT_FALSE(contains(pieces[i], "Specify ")) << prog << ", command " << i;
            }
        }
        // The definition on offer, as the previous-choice display lists it.
        EXPECT_TRUE(contains(pieces[3], "\nA: 1\nB: 2\nC: 3\nDo you want to modify... Y/N...\n")) << pieces[3];
        EXPECT_TRUE(contains(pieces[4], "\nA: 1\nB: 2\nC: 3\nD: 4+5\nDo you want to modify... Y/N...\nN\n"))
            << pieces[4];
        EXPECT_TRUE(contains(pieces[8], "\nA: 1\nB: 2\nC: 3\nD: 5\nDo you want to modify")) << pieces[8];
        EXPECT_TRUE(contains(pieces[10], "\nA: 1\nB: 2\nC: 4\nDo you want to modify")) << pieces[10];
        // F after W ran on W's four clusters.
        const std::string log = s.dir.read("out.log");
        EXPECT_EQ(count(log, "A: apes (2)\nB: monkeys (2)\nC: mice (1)\nD: rats+birds (3)\n"), 3u) << log;
    }
}

}  // namespace
