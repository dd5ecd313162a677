// Partition files in both forms, good and bad, and the data of a locus
// against the file a cut by hand gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "distance/method_choice.h"
#include "distance/methods.h"
#include "e2e_util.h"
#include "input/partitions.h"

namespace {

// One static stream takes the reader's output for the quiet reads, and each call empties it, so
// messages do not pile up over the cases. Being static, the stream outlives the call and the
// reference returned stays valid.
std::ostream& nowhere() {
    static std::ostringstream sink;
    sink.str("");
    return sink;
}
// The three sinks are one and the same stream, so what the reader writes to each cannot be told
// apart here; a test that wants to see a message has to pass a stream of its own.
ReaderSinks sinks() { return ReaderSinks{nowhere(), nowhere(), nowhere()}; }

// Sites as the tests write them: 1-based, "1-4 9".
std::vector<int> sitesOf(const std::string& ranges) {
    std::vector<int> out;
    std::istringstream in(ranges);
    // Blanks part the ranges, so a range itself is written without any: "1 - 4" fails here, though
    // parsePartitions takes it.
    for (std::string r; in >> r;) {
        const auto dash = r.find('-');
        // A word without a dash is a range of one site: substr(0, npos) is the whole word and b
        // takes the value of a. So "1-4 9" gives 0, 1, 2, 3, 8.
        const int a = std::stoi(r.substr(0, dash)), b = dash == std::string::npos ? a : std::stoi(r.substr(dash + 1));
        for (int s = a; s <= b; ++s) out.push_back(s - 1);
    }
    // Nothing is sorted here, so the expected ranges have to be written in ascending order, the
    // order in which the tests want the sites of a locus back.
    return out;
}

struct Good {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> loci;  // name, sites
};

// The loci of each text cover sites 1 to 12 once each, because a gap or a repeat is refused, as
// the next test shows. A new case has to do the same.
TEST(Partitions, BothFormsGiveTheirLoci) {
    // Both '.' and an open end stand for the last site, here 12: "3-.\3" gives 3, 6, 9, 12 and
    // "7-" gives 7 to 12. "10-.\2 11" gives 10, 12 and then 11, which sorted is 10-12.
    const std::vector<Good> cases = {
        {"two blocks", "DNA, a = 1-6\nDNA, b = 7-12\n", {{"a", "1-6"}, {"b", "7-12"}}},
        {"codon positions with model words",
         "DNA, p1 = 1-12\\3\nGTR+G, p2 = 2-12\\3\nLG+F, p3 = 3-.\\3",
         {{"p1", "1 4 7 10"}, {"p2", "2 5 8 11"}, {"p3", "3 6 9 12"}}},
        {"comments, blank lines, CRLF, single sites, blanks in ranges",
         "# by hand\r\n\r\nWAG,one=1,2, 3 - 5\r\n  AA , two = 6-12 \\ 1\r\n",
         {{"one", "1-5"}, {"two", "6-12"}}},
        {"a site list out of order is sorted", "DNA, a = 12, 1-11\\2, 2-10\\2\n", {{"a", "1-12"}}},
        {"NEXUS sets block with comments, quotes, '.' and a charpartition",
         "#nexus\nbegin sets;\n  charset first = 1-4 9; [the start]\n"
         "  CharSet 'g\xC3\xA8ne ''b''' = 5-8\\1, 10-.\\2 11;\n"
         "  charpartition byGene = 1:first, 2:'g\xC3\xA8ne ''b''';\nend;\n",
         {{"first", "1-4 9"}, {"g\xC3\xA8ne 'b'", "5-8 10-12"}}},
        {"a whole NEXUS file: its matrix passed over, CHARSETs in a MrBayes block",
         "#NEXUS\nbegin data; dimensions ntax=2 nchar=12; format datatype=dna;\nmatrix\n"
         "'charset x' ACGTACGTACGT\nb ACGTACGTACG[one more]T;\nend;\n"
         "begin mrbayes;\n charset a = 1-6;\n charset b = 7-12;\n partition genes = 2: a, b;\n"
         " set partition = genes;\n lset applyto=(1) nst=6;\nend;\n",
         {{"a", "1-6"}, {"b", "7-12"}}},
        {"NEXUS statements on their own, a default mark and a qualifier",
         "CHARSET * a (CHARACTERS = dna) = 1 - 6;\ncharset gene-2= 7-\n12;\n", {{"a", "1-6"}, {"gene-2", "7-12"}}},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.what);
        const auto loci = parsePartitions(c.text, 12, "parts.txt");
        ASSERT_TRUE(loci) << loci.failure().message;
        // Asserted rather than expected, because the loop below uses the indices of the expected
        // loci on the parsed ones.
        ASSERT_EQ(loci->size(), c.loci.size());
        for (std::size_t i = 0; i < c.loci.size(); ++i) {
            EXPECT_EQ(loci.value()[i].name, c.loci[i].first);
            EXPECT_EQ(loci.value()[i].sites, sitesOf(c.loci[i].second));
        }
    }
    // Each locus knows the line that named it.
    const auto nexus = parsePartitions("#NEXUS\n\nbegin sets;\ncharset a = 1-6;\n\ncharset b = 7-12;\nend;\n", 12, "p");
    // Blank lines count: the charsets stand on the fourth and sixth lines of this text.
    ASSERT_TRUE(nexus);
    EXPECT_EQ(nexus.value()[0].line, 4);
    EXPECT_EQ(nexus.value()[1].line, 6);
}

// The message is compared whole, with its closing line break, so a change of wording in the parser
// has to be made here too. Mistakes of one place carry a line number; uncovered sites and a file
// without loci concern the whole file and carry none.
TEST(Partitions, EveryBadFileIsRefusedNamingTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DNA, a = 1-6\nDNA, b = 9-7\n", "parts.txt line 2: the range 9-7 is empty"},
        {"DNA, a = 1-13\n", "parts.txt line 1: site 13 is beyond the 12 sites of the data"},
        {"DNA, a = 14\n", "parts.txt line 1: site 14 is beyond the 12 sites of the data"},
        {"DNA, a = 1-6\nDNA, b = 6-12\n", "parts.txt line 2: site 6 is already in locus a (line 1)"},
        {"DNA, a = 1-6, 2\n", "parts.txt line 1: site 2 is already in locus a (line 1)"},
        {"DNA, a = 1-6\nDNA, b = 7-10\nDNA, a = 11-12\n",
         "parts.txt line 3: the locus name a is given twice (lines 1 and 3)"},
        {"DNA, a = 12x-40\n", "parts.txt line 1: '12x-40' is not a range"},
        {"DNA, a = 1-6-8\n", "parts.txt line 1: '1-6-8' is not a range"},
        {"DNA, a = 1\\3\n", "parts.txt line 1: '1\\3' is not a range"},
        {"DNA, a = 1-12\\0\n", "parts.txt line 1: the stride of 1-12\\0 is 0 (at least 1)"},
        {"DNA, a = 0-12\n", "parts.txt line 1: site 0 in 0-12 is not a site (sites count from 1)"},
        {"DNA, a = 1-12\nDNA, c =\n", "parts.txt line 2: locus c has no sites"},
        {"DNA, = 1-12\n", "parts.txt line 1: the locus has no name"},
        {"a = 1-12\n", "parts.txt line 1: 'a = 1-12' is not a locus line (TYPE, name = sites, as in DNA, gene1 = 1-300)"},
        {"D N A, a = 1-12\n", "parts.txt line 1: 'D N A' is not a data type word (such as DNA or AA)"},
        {"DNA, a = 1-10\n", "parts.txt: sites 11-12 are in no locus"},
        {"DNA, a = 1-11\n", "parts.txt: site 12 is in no locus"},
        {"DNA, a = 1-5, 7-8, 10, 12\n", "parts.txt: sites 6, 9, 11 are in no locus"},
        {"DNA, a = 2-12\\2\n", "parts.txt: sites 1, 3, 5 and 3 more ranges are in no locus"},
        {"", "parts.txt holds no locus"},
        {"# nothing but a comment\n\n", "parts.txt holds no locus"},
        {"#NEXUS\nbegin sets;\nend;\n", "parts.txt holds no locus"},
        {"#NEXUS\nbegin sets;\ncharset a = 1-6;\ncharset b =\n  6-12;\nend;\n",
         "parts.txt line 5: site 6 is already in locus a (line 3)"},
        {"#NEXUS\nbegin sets;\ncharset a = 1-12; [not closed\nend;\n",
         "parts.txt line 3: the comment opened here is not closed"},
        {"charset 'a = 1-12;\n", "parts.txt line 1: the quoted name opened here is not closed"},
        {"charset a (vector) = 111111111111;\n",
         "parts.txt line 1: charset a is given as a vector; give its sites as ranges"},
        {"charset a 1-12;\n", "parts.txt line 1: charset a has no '=' before its sites"},
        {"charset a = 1-6;\nCHARSET A = 7-12;\n", "parts.txt line 2: the locus name A is given twice (lines 1 and 2)"},
        {"charset a = 1-6 gene2;\n", "parts.txt line 1: 'gene2' is not a range"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto loci = parsePartitions(text, 12, "parts.txt");
        ASSERT_FALSE(loci);
        EXPECT_EQ(loci.failure().message, message + "\n");
    }
}

TEST(Partitions, FileThatCannotBeReadIsNamed) {
    // The process id keeps test programs that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("partitions_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "loci.txt").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(file) << "DNA, a = 1-12\n";
    const auto good = readPartitionFile(file, 12);
    ASSERT_TRUE(good) << good.failure().message;
    EXPECT_EQ(good->front().sites.size(), 12U);
    // A directory does exist, so it gets a message of its own, apart from that for a missing path.
    const auto directory = readPartitionFile(dir.string(), 12);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.failure().message, dir.string() + " is a directory, not a partition file\n");
    const auto missing = readPartitionFile((dir / "none.txt").string(), 12);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure().message, (dir / "none.txt").string() + ": no such partition file\n");
    std::filesystem::remove_all(dir);
}

// The cut by hand: the data file's own records with only the locus's
// sequence characters (letters, '-', '?'), as a user would cut them.
std::string cutByHand(const std::string& file, const std::vector<int>& sites) {
    std::istringstream in(file);
    std::string title, type;
    int otus = 0, declared = 0;
    // The title is read as a line since it may hold blanks; the type and the two counts after it
    // are single words.
    std::getline(in, title);
    in >> type >> otus >> declared;
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ostringstream out;
    // The header has to state the length of the cut sequences, not the declared one, or the reader
    // would look for the wrong number of sites.
    out << title << '\n' << type << '\n' << otus << ' ' << sites.size() << '\n';
    std::size_t at = rest.find('#');
    for (int k = 0; k < otus; ++k) {
        const std::size_t lineEnd = rest.find('\n', at);
        out << rest.substr(at, lineEnd - at) << '\n';
        std::string seq;
        std::size_t p = lineEnd + 1;
        // The sequence is measured in characters kept, not in positions, so line breaks and other
        // marks take up no site. It ends at the declared length or at the next '#', whichever
        // comes first.
        for (; p < rest.size() && rest[p] != '#' && static_cast<int>(seq.size()) < declared; ++p)
            if (std::isalpha(static_cast<unsigned char>(rest[p])) || rest[p] == '-' || rest[p] == '?') seq += rest[p];
        // The sites count from 0 and must lie below the declared length; the caller sees to that
        // by parsing the partition against the data's own site count.
        for (const int s : sites) out << seq[static_cast<std::size_t>(s)];
        out << '\n';
        at = rest.find('#', p);
    }
    return out.str();
}

// Gives null when the reader refuses the text, so callers assert the result before they use it.
std::unique_ptr<MFourCluster> read(const std::string& text) {
    auto s = std::make_unique<MFourCluster>();
    s->readerThreads = 2;
    if (!s->readDataText(text, sinks())) return nullptr;
    return s;
}

// The distances of a method as the saved file's full precision writes them.
std::string computed(MFourCluster& s) {
    // The method follows the data type, so that one helper serves nucleotide and protein loci.
    const int method = s.dataType == kNucleotideData ? kMethodKimura : kMethodPoisson;
    // A failure comes back as text as well, so a locus without distances has to fail at the same
    // step on both sides to compare equal.
    if (!chooseMethod(s, method, 0.0)) return "no method";
    ComputedMethod done;
    if (!ensureDistances(s, done, {}, 1)) return "not computed";
    std::string text;
    // At full precision a difference in the last bits of a number still shows, which rounded
    // decimals could hide.
    s.computationText(text, MFourCluster::SavePrecision::Full);
    return text;
}

void expectSameData(MFourCluster& cut, MFourCluster& byHand) {
    EXPECT_EQ(cut.title, byHand.title);
    EXPECT_EQ(cut.dataType, byHand.dataType);
    EXPECT_EQ(cut.otuCount, byHand.otuCount);
    EXPECT_EQ(cut.siteCount, byHand.siteCount);
    EXPECT_EQ(cut.constantSiteCount, byHand.constantSiteCount);
    EXPECT_EQ(cut.constantBaseCount, byHand.constantBaseCount);
    EXPECT_EQ(cut.siteColumn, byHand.siteColumn);
    EXPECT_EQ(cut.otuName, byHand.otuName);
    // The names are compared only up to groupCount, so the counts have to agree first. A failed
    // assertion leaves this function alone, and the caller goes on to the next locus.
    ASSERT_EQ(cut.groupCount, byHand.groupCount);
    for (int g = 0; g < cut.groupCount; ++g) EXPECT_EQ(cut.groupName[g], byHand.groupName[g]);
    EXPECT_EQ(cut.groupSize, byHand.groupSize);
    EXPECT_EQ(cut.otuGroup, byHand.otuGroup);
    ASSERT_EQ(cut.sequences.sites(), byHand.sequences.sites());
    for (int k = 0; k < cut.otuCount; ++k) EXPECT_EQ(cut.sequences.row(k), byHand.sequences.row(k)) << "row " << k;
    // This comes last because computing changes both objects, and a difference in the fields above
    // explains one in the distances.
    EXPECT_EQ(computed(cut), computed(byHand));
}

// Each locus is built twice: locusData cuts it from the data already read, and the reader takes it
// from a text that cutByHand has cut. The two results must agree field by field.
void expectLociCutAsByHand(const std::string& file, const std::string& partition) {
    const auto whole = read(file);
    ASSERT_TRUE(whole);
    const auto loci = parsePartitions(partition, whole->siteCount, "parts");
    ASSERT_TRUE(loci) << loci.failure().message;
    for (const Locus& locus : loci.value()) {
        SCOPED_TRACE(locus.name);
        // A new object for each locus, so nothing of the one before can carry over.
        MFourCluster cut;
        ASSERT_TRUE(locusData(*whole, locus, cut, sinks()));
        const auto byHand = read(cutByHand(file, locus.sites));
        ASSERT_TRUE(byHand);
        expectSameData(cut, *byHand);
    }
}

TEST(LocusData, BundledAlignmentsCutAsByHand) {
    for (const char* name : {"hominoid5_mtdna", "woodmouse15_cytb", "laurasiatherian47", "chloroplast19_protein",
                             "primates_rodents_birds"}) {
        SCOPED_TRACE(name);
        const std::string file = e2e::readFile(e2e::sourcePath(std::string("examples/") + name + ".txt"));
        // Two interleaved strides make one locus of scattered sites, 1, 2, 4, 5, 7, 8 and so on.
        // The type word is not held against the data, as parsePartitions gets only a site count.
        expectLociCutAsByHand(file, "DNA, pos12 = 1-.\\3, 2-.\\3\nDNA, pos3 = 3-.\\3\n");
        expectLociCutAsByHand(file, "DNA, start = 1-40\nDNA, rest = 41-.\n");
    }
}

// Gaps, ambiguity codes, U beside T, constant sites of each base and a
// locus whose sites are all constant.
TEST(LocusData, CodesAndConstantSitesAsByHand) {
    // Site 4 reads T, T, T, U down the rows, so the first locus is constant only if U counts as T.
    const std::string nucleotides =
        "Codes\nDNA\n4 12\n"
        "# one {A}\nACGTacgtN-?U\n"
        "#two  {a}\nACGTAGGTNA?T\n"
        "#three {Bee}\nACGTAC-TRAAU\n"
        "#four{bee}\nACGUACGTAA?T\n";
    expectLociCutAsByHand(nucleotides,
                          "DNA, constant = 1-4\nDNA, mixed = 5-12\\2\nDNA, rest = 6-12\\2\n");
    // The last row has nine characters for eight sites: '*' is passed over in the cut, so its site
    // 8 is W as in the other rows.
    const std::string proteins =
        "Residues\nprotein\n4 8\n#p {x}\nMKBX-?LW\n#q {x}\nMKAL?ALW\n#r {y}\nMKJLAALW\n#s {y}\nMKLZAAL*W\n";
    // The ends read M, K, L, W in all four rows, a constant locus joined from two separate ranges;
    // the codes and gaps fall in the middle.
    expectLociCutAsByHand(proteins, "AA, ends = 1-2, 7-8\nAA, middle = 3-6\n");
}

}  // namespace
