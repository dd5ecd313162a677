// The saved distance file: its text the same on any number of threads and,
// at the default precision, the bytes printf's %f gives; at full precision
// every number read back as the double written, so that the analyses of the
// saved file give the numbers of the sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "state/MFourCluster.h"

namespace {

using nlohmann::json;
using Precision = MFourCluster::SavePrecision;

// A computation of P groups (the largest number the programs allow) with
// numbers of every kind the file must carry: zero and negative zero,
// negative covariances, scaled values wider than their column, values that
// round at the last decimal shown, tiny and huge magnitudes.
struct Computation {
    MFourCluster s;
    explicit Computation(int P) {
        std::ostringstream dialog;
        s.title = "Synthetic computation";
        s.groupCount = static_cast<Int>(P);
        for (int g = 0; g < P; ++g) {
            s.groupName[g] = "g" + std::to_string(g);
            s.groupSize[g] = static_cast<Int>(1 + g % 3);
            s.otuCount = static_cast<Int>(s.otuCount + s.groupSize[g]);
        }
        if (!s.preparePairStorage(dialog)) throw std::runtime_error(dialog.str());
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(0, 1), exponent(-12, 3);
        auto value = [&](bool nonNegative) {
            switch (rng() % 8) {
                case 0: return 0.0;
                case 1: return nonNegative ? 0.0 : -0.0;
                case 2: return (static_cast<double>(rng() % 1000000) + 0.5) * 1e-16;  // a tie at the 12th decimal
                case 3: return 1e40 * u(rng);
                default: {
                    const double v = u(rng) * std::pow(10.0, exponent(rng));
                    return nonNegative || rng() % 2 ? v : -v;
                }
            }
        };
        for (int k = 0; k < s.pairCount; ++k) {
            s.groupDistance[k] = value(true);
            for (int m = 0; m < k; ++m) s.pairCovariance[k][m] = value(false);
            s.pairCovariance[k][k] = value(true);
        }
    }
};

std::string textOf(const MFourCluster& s, Precision precision, int threads) {
    std::string text;
    EXPECT_TRUE(s.computationText(text, precision, threads));
    return text;
}

std::string printed(const char* format, double v) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

TEST(SavedFile, SameTextOnAnyNumberOfThreads) {
    const Computation c(40);
    for (Precision p : {Precision::Decimals, Precision::Full}) {
        const std::string one = textOf(c.s, p, 1);
        for (int threads : {2, 3, 8, 64}) EXPECT_TRUE(textOf(c.s, p, threads) == one) << threads << " threads";
    }
}

// Today's layout: distances %12.6f, scaled covariances %14.12f, each with a
// blank after it.
TEST(SavedFile, DefaultPrecisionIsPrintfsFixedNotation) {
    const Computation c(40);
    const MFourCluster& s = c.s;
    std::string expected = "Synthetic computation\ndistance\n" + std::to_string(s.otuCount) + "  40  10000\n";
    for (int g = 0; g < 40; ++g) expected += "#{" + s.groupName[g] + "}  " + std::to_string(s.groupSize[g]) + "\n";
    expected += '\n';
    for (int i = 1; i < 40; ++i) {
        for (int j = 0; j < i; ++j) expected += printed("%12.6f ", s.groupDistance[s.groupPairIndex[i][j]]);
        expected += '\n';
    }
    expected += '\n';
    for (int k = 0; k < s.pairCount; ++k) {
        for (int m = 0; m <= k; ++m) expected += printed("%14.12f ", 10000 * s.pairCovariance[k][m]);
        expected += '\n';
    }
    EXPECT_TRUE(textOf(s, Precision::Decimals, 4) == expected);
}

// Each number of the full text is the double written, and the distance
// reader takes the text: the distances come back exactly, the covariances
// to the rounding of the division by the multiplier.
TEST(SavedFile, FullPrecisionReadsBackToTheSameNumbers) {
    const Computation c(40);
    const MFourCluster& s = c.s;
    const std::string text = textOf(s, Precision::Full, 4);
    std::istringstream in(text);
    std::string line;
    for (int skip = 0; skip < 3 + 40 + 1; ++skip) std::getline(in, line);
    std::vector<double> written;
    for (std::string word; in >> word;) {
        char* end = nullptr;
        written.push_back(std::strtod(word.c_str(), &end));
        ASSERT_EQ(*end, '\0') << word;
    }
    ASSERT_EQ(written.size(), static_cast<std::size_t>(s.pairCount + s.pairCount * (s.pairCount + 1) / 2));
    std::size_t at = 0;
    for (int i = 1; i < 40; ++i)
        for (int j = 0; j < i; ++j) ASSERT_EQ(written[at++], s.groupDistance[s.groupPairIndex[i][j]]);
    for (int k = 0; k < s.pairCount; ++k)
        for (int m = 0; m <= k; ++m) ASSERT_EQ(written[at++], 10000 * s.pairCovariance[k][m]) << k << ',' << m;

    MFourCluster back;
    std::ostringstream dialog, status, out;
    ASSERT_TRUE(back.readDataText(text, ReaderSinks{dialog, status, out})) << dialog.str();
    ASSERT_EQ(back.pairCount, s.pairCount);
    for (int k = 0; k < s.pairCount; ++k) {
        ASSERT_EQ(back.groupDistance[k], s.groupDistance[k]);
        for (int m = 0; m <= k; ++m)
            ASSERT_NEAR(back.pairCovariance[k][m], s.pairCovariance[k][m], 2.3e-16 * std::fabs(s.pairCovariance[k][m]));
    }
}

// ---- the programs --------------------------------------------------------

const std::vector<std::string> kAnalyses = {
    "--clusters", "1+2;3+4;5+6+7;8+9+10+11+12", "--four-cluster", "--interior-branch", "1", "--interior-branch", "2",
    "--interior-branch", "3", "--clusters", "1+2+3;4+5+6;7+8", "--relative-rate", "--clusters", "1+2;3;4+5;6-12",
    "--between"};

std::vector<json> batch(const char* prog, const e2e::TempDir& dir, std::vector<std::string> args) {
    args.insert(args.end(), {"--log", "out.log", "--force", "--results", "results.jsonl"});
    const e2e::Run r = e2e::run(e2e::program(prog), args, "", dir.path(), 60);
    EXPECT_EQ(r.exitStatus, 0) << prog << '\n' << r.stdoutText;
    std::vector<json> results;
    std::istringstream in(dir.read("results.jsonl"));
    for (std::string line; std::getline(in, line);) {
        json o = json::parse(line);
        EXPECT_TRUE(o["error"].is_null()) << o.dump();
        if (o["analysis"] == "save" || o["analysis"] == "multiple-testing") continue;
        for (const char* k : {"data", "data_type", "method", "alpha"}) o.erase(k);
        // The trees' branch lengths written as text: their sums are
        // compared as numbers (s_values, s_value).
        o.erase("newick");
        results.push_back(std::move(o));
    }
    return results;
}

// The largest difference between two results relative to the larger
// magnitude; any difference other than in a number is a failure.
double largestDifference(const json& a, const json& b, const std::string& where) {
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>(), y = b.get<double>();
        const double scale = std::max(std::fabs(x), std::fabs(y));
        return scale == 0 ? 0 : std::fabs(x - y) / scale;
    }
    if (a.type() != b.type() || a.size() != b.size() || (!a.is_structured() && a != b)) {
        ADD_FAILURE() << where << ": " << a.dump() << " against " << b.dump();
        return 1;
    }
    double largest = 0;
    if (a.is_object())
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (!b.contains(it.key())) {
                ADD_FAILURE() << where << ": no " << it.key();
                return 1;
            }
            largest = std::max(largest, largestDifference(*it, b[it.key()], where + "." + it.key()));
        }
    else if (a.is_array())
        for (std::size_t i = 0; i < a.size(); ++i)
            largest = std::max(largest, largestDifference(a[i], b[i], where + "[" + std::to_string(i) + "]"));
    return largest;
}

// F, I on its three trees, R and W from the sequences and from their saved
// file: to 1e-12 at full precision, which the default 6 decimals are not.
TEST(SavedFile, FullPrecisionReproducesEveryAnalysis) {
    for (const char* prog : e2e::kPrograms) {
        SCOPED_TRACE(prog);
        e2e::TempDir dir;
        dir.copyIn(e2e::sourcePath("examples/laurasiatherian47.txt"), "data.txt");
        std::vector<std::string> args = {"--data", "data.txt", "--method", "k2p-gamma", "--alpha", "1.5",
                                         "--save", "six.dist"};
        args.insert(args.end(), kAnalyses.begin(), kAnalyses.end());
        const std::vector<json> fromSequences = batch(prog, dir, args);
        ASSERT_EQ(fromSequences.size(), 6u);
        const std::string six = dir.read("six.dist");
        args[7] = "full.dist";
        args.insert(args.end(), {"--save-precision", "full"});
        ASSERT_EQ(batch(prog, dir, args), fromSequences);
        const std::string full = dir.read("full.dist");
        EXPECT_EQ(full.substr(0, full.find("\n\n")), six.substr(0, six.find("\n\n")));
        EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), std::count(six.begin(), six.end(), '\n'));

        for (const char* saved : {"full.dist", "six.dist"}) {
            std::vector<std::string> again = {"--data", saved};
            again.insert(again.end(), kAnalyses.begin(), kAnalyses.end());
            const std::vector<json> fromFile = batch(prog, dir, again);
            ASSERT_EQ(fromFile.size(), fromSequences.size());
            double largest = 0;
            for (std::size_t i = 0; i < fromFile.size(); ++i)
                largest = std::max(largest, largestDifference(fromFile[i], fromSequences[i], saved));
            if (saved == std::string("full.dist"))
                EXPECT_LE(largest, 1e-12);
            else
                EXPECT_GT(largest, 1e-12);
        }
    }
}

// An alignment of 40 groups, two OTUs each, whose covariance matrix the
// programs format in many pieces.
std::string fortyGroups() {
    std::mt19937 rng(11);
    const char* bases = "ACGT";
    std::string root(300, 'A');
    for (char& c : root) c = bases[rng() % 4];
    std::string text = "Forty groups\nnucleotide\n80 300\n";
    for (int g = 0; g < 40; ++g) {
        std::string ancestor = root;
        for (char& c : ancestor)
            if (rng() % 10 == 0) c = bases[rng() % 4];
        for (int o = 0; o < 2; ++o) {
            std::string seq = ancestor;
            for (char& c : seq)
                if (rng() % 30 == 0) c = bases[rng() % 4];
            text += "#o" + std::to_string(g) + "_" + std::to_string(o) + " {g" + std::to_string(g) + "}\n" + seq + "\n";
        }
    }
    return text;
}

// The same bytes on one thread and on several, at both precisions; a
// session started with --save-precision full saves what the batch saves.
TEST(SavedFile, ProgramsSaveTheSameBytesOnAnyThreadsAndInASession) {
    for (const char* prog : e2e::kPrograms) {
        SCOPED_TRACE(prog);
        e2e::TempDir dir;
        dir.write("data.txt", fortyGroups());
        for (const char* precision : {"6", "full"}) {
            SCOPED_TRACE(precision);
            std::string first;
            for (const char* threads : {"1", "5"}) {
                const e2e::Run r = e2e::run(e2e::program(prog),
                                            {"--data", "data.txt", "--log", "out.log", "--force", "--method", "k2p",
                                             "--threads", threads, "--save-precision", precision, "--save", "s.dist"},
                                            "", dir.path(), 60);
                ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
                if (first.empty())
                    first = dir.read("s.dist");
                else
                    EXPECT_TRUE(dir.read("s.dist") == first);
            }
            const e2e::Run session = e2e::run(
                e2e::program(prog), {"--save-precision", precision},
                e2e::keys({"data.txt", "session.log", "F", "6", "1", "2", "3", "4", "S", "session.dist", "Q"}),
                dir.path(), 60);
            ASSERT_EQ(session.exitStatus, 1) << session.stdoutText;
            EXPECT_TRUE(dir.read("session.dist") == first);
        }
    }
}

}  // namespace
