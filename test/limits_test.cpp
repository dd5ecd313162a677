// The packed alignment, the reader at its limits and on several threads,
// and the memory check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "distance/fast_engine.h"
#include "distance/method_choice.h"
#include "distance/methods.h"
#include "e2e_util.h"
#include "state/MFourCluster.h"
#include "state/base_codes.h"
#include "state/memory_budget.h"
#include "state/packed_sequences.h"

namespace {

using Kind = PackedSequences::Kind;

// Every value of each kind: what is set reads back as the engines expect it,
// one at a time and in blocks that start and end on every position of a
// word, across word edges.
TEST(PackedSequences, EveryCodeRoundTripsAloneAndInBlocksAcrossWordEdges) {
    struct Case {
        Kind kind;
        std::vector<unsigned char> values;  // what is stored, as read back
    };
    std::vector<unsigned char> residues;
    for (unsigned char c = 'A'; c <= 'Z'; ++c) residues.push_back(c);
    residues.push_back('?');
    const Case cases[] = {{Kind::Nucleotide, {kBaseA, kBaseT, kBaseC, kBaseG, kNoBase}}, {Kind::Protein, residues}};
    for (const Case& c : cases) {
        PackedSequences p;
        const int sites = 3 * 64 + 7;  // several words of either layout and a partial one
        p.assign(c.kind, 3, sites);
        std::mt19937 random(7);
        std::vector<std::vector<unsigned char>> expected(3, std::vector<unsigned char>(sites));
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < sites; ++j) {
                expected[r][j] = c.values[(j * 7 + r + random() % 3) % c.values.size()];
                p.set(r, j, expected[r][j]);
            }
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < sites; ++j) ASSERT_EQ(p.at(r, j), expected[r][j]) << r << ' ' << j;
            for (int first = 0; first < 2 * p.perWord() + 1; ++first)
                for (int count : {1, p.perWord() - 1, p.perWord(), p.perWord() + 1, sites - first}) {
                    std::vector<unsigned char> out(static_cast<std::size_t>(count), 0xee);
                    p.unpack(r, first, count, out.data());
                    ASSERT_TRUE(std::equal(out.begin(), out.end(), expected[r].begin() + first))
                        << "row " << r << " from " << first << " count " << count;
                }
        }
        // What is no base or residue is stored as such.
        p.set(0, 5, 'x');
        EXPECT_EQ(p.at(0, 5), c.kind == Kind::Nucleotide ? kNoBase : '?');
        // Every row starts on a word of its own: a neighbour's last site is untouched.
        p.set(1, 0, c.values[1]);
        EXPECT_EQ(p.at(0, sites - 1), expected[0][sites - 1]);
    }
}

// A sequence file of OTUs in groups (OTU k in group k % groups) with rows
// of sites from a pattern of the four bases, about one site in nine
// differing between two OTUs.
std::string sequenceFile(int otus, int sites, int groups) {
    std::string s = "Limits\nnucleotide\n" + std::to_string(otus) + " " + std::to_string(sites) + "\n";
    s.reserve(s.size() + static_cast<std::size_t>(otus) * (static_cast<std::size_t>(sites) + 24));
    for (int k = 0; k < otus; ++k) {
        s += "#otu" + std::to_string(k) + " {g" + std::to_string(k % groups) + "}\n";
        for (int j = 0; j < sites; ++j) s += "ACGT"[(j + ((j + k) % 9 == 0 ? k % 3 + 1 : 0)) % 4];
        s += '\n';
    }
    return s;
}

// A distance file of OTUs in four populations, all distances 0.1 and an
// identity covariance matrix.
std::string distanceFileOfOtus(int otus) {
    std::string s = "Limits\ndistance\n" + std::to_string(otus) + " 4 1\n";
    const int q = otus / 4;
    for (int p = 0; p < 4; ++p) s += "#{p" + std::to_string(p) + "} " + std::to_string(p < 3 ? q : otus - 3 * q) + "\n";
    s += "0.1 0.1 0.1 0.1 0.1 0.1\n";
    for (int u = 0; u < 6; ++u) {
        for (int v = 0; v < u; ++v) s += "0 ";
        s += "1\n";
    }
    return s;
}

struct Limits {
    int otus, sites, groups;
};
Limits limitsOf(const std::string& prog) {
    return prog == "trev486" ? Limits{20000, 10000000, 100} : Limits{1000, 32000, 40};
}

// Each program reads files at its limits: the most sites, the most groups,
// the most OTUs (of a distance file, whose reading needs no pair buffers).
// One past each is refused by the readers' table of broken files.
TEST(Limits, FilesAtTheLimitsOfEachProgramAreRead) {
    for (const char* prog : e2e::kPrograms) {
        const Limits m = limitsOf(prog);
        const struct {
            const char* what;
            std::string content;
        } files[] = {
            {"the most sites", sequenceFile(4, m.sites, 4)},
            {"the most groups", sequenceFile(m.groups, 40, m.groups)},
            {"the most OTUs", distanceFileOfOtus(m.otus)},
        };
        for (const auto& f : files) {
            e2e::TempDir dir;
            dir.write("data.txt", f.content);
            const e2e::Run r = e2e::run(e2e::program(prog), {}, "data.txt\nout.log\nQ\n", dir.path(), 60);
            EXPECT_FALSE(e2e::contains(r.stdoutText, "Could not prepare data")) << prog << ": " << f.what;
            EXPECT_TRUE(e2e::contains(r.stdoutText, "Write output to file")) << prog << ": " << f.what << "\n"
                                                                             << r.stdoutText;
        }
    }
}

// trev486 reads back the distance file it saves of 100 groups: the same
// between-cluster table from the sequences and from the saved file.
TEST(Limits, Trev486ReadsBackWhatItSavesOfAHundredGroups) {
    e2e::TempDir dir;
    dir.write("data.txt", sequenceFile(200, 60, 100));
    const std::string prog = e2e::program("trev486");
    const std::vector<std::string> between = {"--clusters", "1-25;26-50;51-75;76-100", "--between"};
    auto batch = [&](std::vector<std::string> args, bool analyses) {
        if (analyses) args.insert(args.end(), between.begin(), between.end());
        const e2e::Run r = e2e::run(prog, args, "", dir.path(), 60);
        EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    };
    batch({"--data", "data.txt", "--log", "save.log", "--method", "jc", "--save", "saved.txt"}, false);
    batch({"--data", "data.txt", "--log", "first.log", "--method", "jc"}, true);
    batch({"--data", "saved.txt", "--log", "again.log"}, true);
    const std::string a = dir.read("first.log"), b = dir.read("again.log");
    const std::string table = "Between cluster distances";
    ASSERT_NE(a.find(table), std::string::npos) << a;
    EXPECT_EQ(a.substr(a.find(table)), b.substr(b.find(table)));
}

// The reader parses and compacts on any number of threads with the same
// result: rows, constant sites and their bases, groups.  Many small
// records, some constant columns and gaps.
TEST(SequenceReader, ReadsTheSameOnOneAndOnSeveralThreads) {
    // Sites j % 5 == 0 vary; sites j % 11 == 0 hold a gap in every third row.
    std::string text = "Threads\nnucleotide\n300 157\n";
    for (int k = 0; k < 300; ++k) {
        text += "#otu" + std::to_string(k) + " {g" + std::to_string(k % 7) + "}\n";
        for (int j = 0; j < 157; ++j) text += j % 11 == 0 && k % 3 == 0 ? '-' : "ACGT"[(j + (j % 5 == 0 ? k : 0)) % 4];
        text += "\n";
    }
    std::ostringstream sink;
    auto read = [&](int threads) {
        auto s = std::make_unique<MFourCluster>();
        s->readerThreads = threads;
        EXPECT_TRUE(s->readSequenceText(text, ReaderSinks{sink, sink, sink}));
        return s;
    };
    const auto one = read(1);
    ASSERT_GT(one->constantSiteCount, 0);
    for (int threads : {2, 5, 16}) {
        const auto many = read(threads);
        EXPECT_EQ(many->constantSiteCount, one->constantSiteCount);
        EXPECT_EQ(many->constantBaseCount, one->constantBaseCount);
        EXPECT_EQ(many->groupCount, one->groupCount);
        EXPECT_EQ(many->otuGroup, one->otuGroup);
        for (int k = 0; k < one->otuCount; ++k) ASSERT_EQ(many->sequences.row(k), one->sequences.row(k)) << k;
    }
}

// Data that would not fit are refused before they are read, with what they
// need and what is available: in the batch on standard error, exit 1.
TEST(MemoryCheck, DataThatWouldNotFitAreRefusedWithBothFigures) {
    e2e::TempDir dir;
    dir.write("data.txt", sequenceFile(40, 2000, 4));
    const std::string script = "TREVANTA_AVAILABLE_MEMORY=1000 " + e2e::program("trev486") +
                               " --data data.txt --log out.log --method jc --clusters '1;2;3;4' --four-cluster";
    const e2e::Run r = e2e::run("/bin/sh", {"-c", script}, "", dir.path(), 30);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(e2e::contains(r.stdoutText, "Not enough memory: these data need about ")) << r.stdoutText;
    EXPECT_TRUE(e2e::contains(r.stdoutText, "1000 bytes are available")) << r.stdoutText;
    EXPECT_TRUE(e2e::contains(r.stdoutText, "available: TREVANTA_AVAILABLE_MEMORY")) << r.stdoutText;
    // The figures: the sequences' packed words with each site's place, and the rest.
    MemoryEstimate e = estimateRunMemory(kNucleotideData, 40, 2000, 4);
    EXPECT_EQ(e.alignment, 40u * 125 * 8 + 2000u * 4);
    EXPECT_GT(e.engine, 0u);
    EXPECT_EQ(estimateRunMemory(kDistanceData, 1000, 0, 100).covariance, 4950u * 8 + 4950u * 4951 / 2 * 8 + 4950u * 32);
}

// The models of the whole pair table keep more terms a pair than the check
// before the data were read reckons with: their engine's storage is checked
// once the method is known, and a computation it would not fit fails with
// both figures, where a counting method on the same data computes.
TEST(MemoryCheck, AMethodWhoseEngineWouldNotFitFailsWithBothFigures) {
    const std::string text = sequenceFile(600, 2000, 4);
    std::ostringstream sink;
    auto compute = [&](int code) {
        auto s = std::make_unique<MFourCluster>();
        EXPECT_TRUE(s->readSequenceText(text, ReaderSinks{sink, sink, sink}));
        EXPECT_TRUE(chooseMethod(*s, code, 0));
        const int scanned = s->siteCount - s->constantSiteCount;
        const std::uint64_t k2p = fastEngineMemoryBytes(600, scanned, 4, false, 30, 1);
        const std::uint64_t logdet = fastEngineMemoryBytes(600, scanned, 4, false, 70, 1);
        EXPECT_LT(k2p, logdet);
        // What is available, between the two engines' figures, once the data are read.
        setenv("TREVANTA_AVAILABLE_MEMORY", std::to_string((k2p + logdet) / 2).c_str(), 1);
        ComputedMethod computed;
        auto outcome = ensureDistances(*s, computed, nullptr, 1);
        unsetenv("TREVANTA_AVAILABLE_MEMORY");
        return outcome;
    };
    EXPECT_TRUE(compute(30));
    const auto logdet = compute(70);
    ASSERT_FALSE(logdet);
    EXPECT_EQ(logdet.failure().kind, DistanceFailure::NoMemory);
    const std::string message = distanceFailureMessage(logdet.failure());
    EXPECT_TRUE(e2e::contains(message, "Not enough memory to compute the distances and their covariances.\n"
                                       "Not enough memory: these data need about "))
        << message;
    EXPECT_TRUE(e2e::contains(message, "available: TREVANTA_AVAILABLE_MEMORY")) << message;
}

// The check before a run reckons the engine's storage with the engine's own
// formula: not knowing the method, it takes the data type's counting method
// that keeps the most terms a pair, so that its figure is the largest of the
// engine's over those methods, at every size, group count and thread count
// (and at the thread count TREVANTA_THREADS or the cores give both).  The
// models of the whole pair table are not among them: their terms are the
// pair's table.
TEST(MemoryCheck, EngineEstimateIsTheEnginesLargestFigureOverTheMethods) {
    const struct {
        int otus, sites, groups, threads;
    } cases[] = {{4, 10, 1, 1},          {40, 2000, 4, 3},       {1000, 32000, 40, 8}, {999, 1025, 7, 15},
                 {5000, 100000, 40, 256}, {20000, 10000, 100, 8}, {3, 64, 100, 2},      {2, 1, 2, 0}};
    for (const auto& c : cases)
        for (const int type : {kNucleotideData, kProteinData}) {
            std::uint64_t largest = 0;
            for (const MethodInfo& m : kMethods)
                if (m.dataType == type && m.model == PairModel::Counts)
                    largest = std::max<std::uint64_t>(
                        largest, fastEngineMemoryBytes(c.otus, c.sites, c.groups, type == kProteinData, m.code, c.threads));
            EXPECT_EQ(engineMemory(type, c.otus, c.sites, c.groups, c.threads), largest)
                << c.otus << " x " << c.sites << " in " << c.groups << " groups on " << c.threads << " threads, type "
                << type;
        }
    for (const char* threads : {"3", "40"}) {
        setenv("TREVANTA_THREADS", threads, 1);
        EXPECT_EQ(estimateRunMemory(kNucleotideData, 3000, 5000, 100).engine,
                  fastEngineMemoryBytes(3000, 5000, 100, false, kMethodKimura))
            << threads;
        unsetenv("TREVANTA_THREADS");
    }
}

// trev486's largest OTU count fits a machine of 8 GB: the site terms of the
// pairs (24 bytes each at most) and the planes, not 45 bytes a pair and 24
// for every two OTUs (18.6 GB) as the engine stored them once.
TEST(MemoryCheck, TwentyThousandOtusByTenThousandSitesNeedLessThanEightGigabytes) {
    const MemoryEstimate e = estimateRunMemory(kNucleotideData, 20000, 10000, 100, 8);
    const double pairs = 20000.0 * 19999 / 2 - 100 * (200.0 * 199 / 2);
    EXPECT_LT(e.total(), 8e9);
    EXPECT_GT(static_cast<double>(e.engine), 24 * pairs);
}

}  // namespace
