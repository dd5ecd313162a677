// trevanta-import as a user runs it: small alignments in every format it
// reads, each written file compared whole; every problem with its message
// and nothing written; the rules for the output file; the command line;
// and the round trip of the public alignments through FASTA and a group
// table, whose saved distances must equal those from the original files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

using e2e::contains;
using Args = std::vector<std::string>;

std::string importer() { return std::string(TREV_BIN_DIR) + "/trevanta-import"; }

// Configured with -DTREVANTA_IMPORT=OFF there is no importer to test.
#define NEEDS_IMPORTER()                                                                          \
    do {                                                                                          \
        if (!std::filesystem::exists(importer())) GTEST_SKIP() << "trevanta-import is not built"; \
    } while (0)

e2e::Run runImport(const e2e::TempDir& dir, const Args& args) { return e2e::run(importer(), args, "", dir.path(), 30); }

// The file the four-sequence cases below all describe.
const std::string kFourDna =
    "T\n"
    "DNA\n"
    "4 8\n"
    "#Human {apes}\nACGTACGT\n"
    "#Chimp {apes}\nACATACAT\n"
    "#Gorilla {gorillas}\nACG-ACG-\n"
    "#Orang {orangs}\nA?GTA?GT\n";

struct FormatCase {
    const char* label;
    const char* fileName;
    std::string content;
    Args args;               // after INPUT -o out.txt --title T
    std::string formatRead;  // as the summary names it
    std::string expected;    // the written file
};

std::vector<FormatCase> formatCases() {
    const std::string table = "groups.tsv";
    return {
        {"FASTA, lower case, Windows line ends, a description, wrapped lines",
         "in.fasta",
         ">Human  a "
         "description\r\nacgt\r\nacgt\r\n>Chimp\r\nACATACAT\r\n>Gorilla\r\nACG-ACG-\r\n>Orang\r\nA?GTA?GT\r\n",
         {"--groups", table},
         "FASTA, DNA",
         kFourDna},
        {"strict PHYLIP, sequential",
         "in.phy",
         "4 8\nHuman     ACGTACGT\nChimp     ACATACAT\nGorilla   ACG-ACG-\nOrang     A?GTA?GT\n",
         {"--groups", table},
         "PHYLIP (strict, sequential), DNA",
         kFourDna},
        {"strict PHYLIP, interleaved",
         "in.phy",
         " 4 8\nHuman     ACGT\nChimp     ACAT\nGorilla   ACG-\nOrang     A?GT\n\nACGT\nACAT\nACG-\nA?GT\n",
         {"--groups", table},
         "PHYLIP (strict, interleaved), DNA",
         kFourDna},
        {"relaxed PHYLIP, interleaved",
         "in.phy",
         "4 8\nHuman ACGT\nChimp ACAT\nGorilla ACG-\nOrang A?GT\n\nACGT\nACAT\nACG-\nA?GT\n",
         {"--groups", table},
         "PHYLIP (relaxed, interleaved), DNA",
         kFourDna},
        {"NEXUS: TAXSETs as groups (numbered by their first sequence), '.' matching the first taxon, interleaved, "
         "lower case",
         "in.nex",
         "#NEXUS\nbegin data;\n dimensions ntax=4 nchar=8;\n format datatype=dna missing=? gap=- matchchar=. "
         "interleave;\n matrix\n Human acgt\n Chimp ..a.\n Gorilla ...-\n Orang .?..\n\n Human ACGT\n Chimp ..A.\n "
         "Gorilla ...-\n Orang .?..\n ;\nend;\nbegin sets;\n taxset orangs = Orang;\n taxset apes = Human Chimp;\n "
         "taxset gorillas = 3;\nend;\n",
         {},
         "NEXUS, DNA",
         kFourDna},
        {"Clustal with a conservation line and position numbers",
         "in.aln",
         "CLUSTAL W (1.83) multiple sequence alignment\n\n\nHuman      ACGT 4\nChimp      ACAT 4\nGorilla    ACG- 3\n"
         "Orang      A?GT 3\n           ** *\n\nHuman      ACGT 8\nChimp      ACAT 8\nGorilla    ACG- 6\n"
         "Orang      A?GT 6\n           ** *\n",
         {"--groups", table},
         "Clustal, DNA",
         kFourDna},
        {"protein chosen from the content; X and B kept for the reader",
         "in.fasta",
         ">a\nMKVLE\n>b\nMKILE\n>c\nMRX-E\n>d\nBKVLQ\n",
         {"--group-regex", "^(.)"},
         "FASTA, protein",
         "T\nprotein\n4 5\n#a {a}\nMKVLE\n#b {b}\nMKILE\n#c {c}\nMRX-E\n#d {d}\nBKVLQ\n"},
        {"RNA, U kept",
         "in.fasta",
         ">a\nACGU\n>b\nACGU\n>c\nACGA\n>d\nUCGA\n",
         {"--group-regex", "^(.)"},
         "FASTA, RNA",
         "T\nRNA\n4 4\n#a {a}\nACGU\n#b {b}\nACGU\n#c {c}\nACGA\n#d {d}\nUCGA\n"},
        {"group names compared without regard to case, first spelling kept; groups numbered by first sequence",
         "in.fasta",
         ">x_B\nAC\n>y_A\nAC\n>z_b\nAG\n>w_C\nAT\n",
         {"--group-regex", "_(.)$"},
         "FASTA, DNA",
         "T\nDNA\n4 2\n#x_B {B}\nAC\n#y_A {A}\nAC\n#z_b {B}\nAG\n#w_C {C}\nAT\n"},
        {"a NEXUS name the file cannot hold, in its safe form",
         "in.nex",
         "#NEXUS\nbegin data;\n dimensions ntax=4 nchar=2;\n format datatype=dna;\n matrix\n 'a{1' AC\n b AC\n c AG\n "
         "d AT\n ;\nend;\n",
         {"--group-regex", "^(.)"},
         "NEXUS, DNA",
         "T\nDNA\n4 2\n#a_1 {a}\nAC\n#b {b}\nAC\n#c {c}\nAG\n#d {d}\nAT\n"},
        {"sequences in no group dropped on request",
         "in.fasta",
         ">a_1\nAC\n>b_1\nAC\n>orphan\nGG\n>c_1\nAG\n>d_1\nAT\n",
         {"--group-regex", "^(.)_", "--drop-ungrouped"},
         "FASTA, DNA",
         "T\nDNA\n4 2\n#a_1 {a}\nAC\n#b_1 {b}\nAC\n#c_1 {c}\nAG\n#d_1 {d}\nAT\n"},
    };
}

TEST(ImportFormats, EachFormatWritesTheSameSequenceFile) {
    NEEDS_IMPORTER();
    for (const auto& c : formatCases()) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        dir.write(c.fileName, c.content);
        dir.write("groups.tsv", "name\tgroup\nHuman\tapes\nChimp\tApes\nGorilla\tgorillas\nOrang\torangs\n");
        Args args = {c.fileName, "-o", "out.txt", "--title", "T"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::Run r = runImport(dir, args);
        ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText, "as " + c.formatRead + ":")) << r.stdoutText;
        EXPECT_EQ(dir.read("out.txt"), c.expected);
    }
}

TEST(ImportFormats, SummaryNamesRenamingsAndDroppedSequences) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    dir.write("in.fasta", ">a{1}_x\nAC\n>b_x\nAC\n>orphan\nGG\n>c_y\nAG\n>d_y\nAT\n>e_z\nA-\n");
    e2e::Run r = runImport(dir, {"in.fasta", "--dry-run", "--group-regex", "_(.)$", "--drop-ungrouped"});
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "  'a{1}_x' -> 'a_1}_x'\n")) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "Dropped, in no group (1): orphan\n")) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "Dry run: nothing written")) << r.stdoutText;
    EXPECT_FALSE(dir.exists("in.txt"));
}

// Per group the sequences and the shares of gaps and of missing codes; the
// sites and those without any gap.
TEST(ImportFormats, DryRunSummary) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    dir.write("in.fasta", ">a\nAC-T\n>b\nACNT\n>c\nA?GT\n>d\nACGT\n>e\nACGT\n");
    // A table as a spreadsheet exports it: a byte-order mark, Windows line ends, no header.
    dir.write("g.csv",
              "\xEF\xBB\xBF"
              "a,one\r\nb,one\r\nc,two\r\nd,three\r\ne,four\r\n");
    e2e::Run r = runImport(dir, {"in.fasta", "--groups", "g.csv", "--dry-run"});
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_EQ(r.stdoutText,
              "Read in.fasta as FASTA, DNA: 5 sequences, 4 sites\n"
              "Groups from the table g.csv\n"
              "\n"
              "  #  Group  Sequences  Gaps %  Missing %\n"
              "  1  one            2   12.50      12.50\n"
              "  2  two            1    0.00      25.00\n"
              "  3  three          1    0.00       0.00\n"
              "  4  four           1    0.00       0.00\n"
              "\n"
              "5 sequences in 4 groups; 4 sites, 3 without any gap\n"
              "Dry run: nothing written\n");
}

struct ProblemCase {
    const char* label;
    std::string input;  // in.fasta unless it starts with #NEXUS
    std::string table;  // groups.tsv, when not empty
    Args args;          // after INPUT -o out.txt
    std::vector<std::string> messages;
};

std::string manySequences(int n, int groups) {
    std::string s;
    for (int i = 0; i < n; ++i) s += ">s" + std::to_string(i) + "_g" + std::to_string(i % groups) + "\nACGT\n";
    return s;
}

TEST(ImportProblems, EachIsNamedAndNothingIsWritten) {
    NEEDS_IMPORTER();
    const std::string four = ">A\nACGT\n>B\nACGA\n>C\nACGG\n>D\nACGC\n";
    const std::vector<ProblemCase> cases = {
        {"a sequence in no group, a table name with no sequence, a sequence in two groups: all reported at once",
         four,
         "A\tx\nB\ty\nB\tz\nC\tx\nZed\tx\n",
         {"--groups", "groups.tsv"},
         {"groups.tsv:3: sequence 'B' is in two groups, 'y' (line 2) and 'z'",
          "groups.tsv:5: name 'Zed' matches no sequence of in.fasta", "in.fasta:7: sequence 'D' (4th) is in no group",
          "nothing written (3 problems)"}},
        {"a table line without two fields",
         four,
         "A\tx\tq\nB\ty\n",
         {"--groups", "groups.tsv"},
         {"groups.tsv:1: expected two fields"}},
        {"unequal lengths",
         ">A\nACGT\n>B\nACGTAA\n>C\nACGT\n>D\nACG\n",
         "",
         {"--group-regex", "(.)"},
         {"in.fasta:3: sequence 'B' (2nd) has 6 sites, the first sequence 'A' 4",
          "in.fasta:7: sequence 'D' (4th) has 3 sites"}},
        {"a character the program's reader would skip",
         ">A\nACGT\n>B\nAC.T\n>C\nACGT\n>D\nACGT\n",
         "",
         {"--group-regex", "(.)"},
         {"in.fasta:4: cannot be read as FASTA", "\".\""}},
        {"a stop codon in a protein",
         ">A\nMKLV\n>B\nMK*V\n>C\nMKLV\n>D\nMKLE\n",
         "",
         {"--group-regex", "(.)"},
         {"in.fasta:3: sequence 'B' (2nd): character '*' at site 3 cannot be read"}},
        {"duplicate names",
         ">A\nACGT\n>B\nACGA\n>A\nACGG\n>D\nACGC\n>E\nACGC\n",
         "",
         {"--group-regex", "(.)"},
         {"in.fasta: cannot be read as FASTA: TaxLabels cannot be repeated. The label A has already been stored."}},
        {"fewer than four sequences",
         ">A\nACGT\n>B\nACGA\n>C\nACGG\n",
         "",
         {"--group-regex", "(.)"},
         {"3 sequences: the program needs at least four"}},
        {"fewer than four once the ungrouped are dropped",
         four,
         "",
         {"--group-regex", "([ABC])", "--drop-ungrouped"},
         {"3 sequences in groups: the program needs at least four"}},
        {"more than 1000 sequences",
         manySequences(1001, 4),
         "",
         {"--group-regex", "_(g.)"},
         {"1001 sequences: the program reads at most 1000"}},
        {"41 groups",
         manySequences(41, 41),
         "",
         {"--group-regex", "_(g.*)"},
         {"41 groups (names compared without regard to case): the program reads at most 40; the 41st is 'g40'"}},
        {"more than 32000 sites",
         ">A\n" + std::string(32001, 'A') + "\n>B\n" + std::string(32001, 'C') + "\n>C\n" + std::string(32001, 'G') +
             "\n>D\n" + std::string(32001, 'T') + "\n",
         "",
         {"--group-regex", "(.)"},
         {"32001 sites: the program reads at most 32000"}},
        {"a sequence in two TAXSETs",
         "#NEXUS\nbegin data;\n dimensions ntax=4 nchar=2;\n format datatype=dna;\n matrix\n a AC\n b AC\n c AG\n d "
         "AT\n ;\nend;\nbegin sets;\n taxset x = a b;\n taxset y = b-d;\nend;\n",
         "",
         {},
         {"in.nex:7: sequence 'b' (2nd) is in two TAXSETs, 'x' and 'y'; give --groups TABLE"}},
        {"no groups at all", four, "", {}, {"in.fasta: no groups: give --groups TABLE or --group-regex REGEX"}},
        {"a NEXUS file of another data type",
         "#NEXUS\nbegin data;\n dimensions ntax=4 nchar=2;\n format datatype=standard;\n matrix\n a 01\n b 01\n c 00\n "
         "d 11\n ;\nend;\n",
         "",
         {"--group-regex", "(.)"},
         {"the matrix holds neither nucleotide nor protein data"}},
        {"not a recognised format",
         "just some text\nnothing more\n",
         "",
         {"--group-regex", "(.)"},
         {"not recognised as FASTA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        const std::string input = c.input.rfind("#NEXUS", 0) == 0 ? "in.nex" : "in.fasta";
        dir.write(input, c.input);
        if (!c.table.empty()) dir.write("groups.tsv", c.table);
        Args args = {input, "-o", "out.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::Run r = runImport(dir, args);
        EXPECT_EQ(r.exitStatus, 1) << r.stdoutText;
        for (const auto& m : c.messages)
            EXPECT_TRUE(contains(r.stdoutText, m)) << "missing: " << m << "\n" << r.stdoutText;
        EXPECT_FALSE(dir.exists("out.txt"));
    }
}

// 41 spellings of 40 group names are 40 groups: case is ignored before the
// limit is counted.
TEST(ImportProblems, FortyGroupsInTwoSpellingsAreWithinTheLimit) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    std::string s = manySequences(40, 40) + ">extra_G7\nACGT\n";
    dir.write("in.fasta", s);
    e2e::Run r = runImport(dir, {"in.fasta", "-o", "out.txt", "--group-regex", "_(g.*)$|_(G.*)$"});
    // the second alternative is not the first capture: G7 is in no group
    EXPECT_EQ(r.exitStatus, 1);
    r = runImport(dir, {"in.fasta", "-o", "out.txt", "--group-regex", "_([gG].*)$"});
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "41 sequences in 40 groups")) << r.stdoutText;
    EXPECT_TRUE(contains(dir.read("out.txt"), "#extra_G7 {g7}\n"));
}

TEST(ImportOutput, NeverOverwritesInputAndReplacesOnlyWithForce) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    const std::string fasta = ">a\nAC\n>b\nAC\n>c\nAG\n>d\nAT\n";
    dir.write("in.fasta", fasta);
    dir.write("out.txt", "precious\n");
    const Args groups = {"--group-regex", "(.)"};
    auto with = [&](Args a) {
        a.insert(a.end(), groups.begin(), groups.end());
        return a;
    };

    e2e::Run r = runImport(dir, with({"in.fasta", "-o", "out.txt"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.stdoutText, "out.txt: exists; give --force to replace it"));
    EXPECT_EQ(dir.read("out.txt"), "precious\n");

    r = runImport(dir, with({"in.fasta", "-o", "in.fasta", "--force"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.stdoutText, "is an input of this import; it is never overwritten"));
    std::filesystem::create_symlink("in.fasta", dir.file("link.fasta"));
    r = runImport(dir, with({"in.fasta", "-o", "link.fasta", "--force"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(dir.read("in.fasta"), fasta);

    r = runImport(dir, with({"in.fasta", "-o", "out.txt", "--force"}));
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_EQ(dir.read("out.txt"), "in.fasta\nDNA\n4 2\n#a {a}\nAC\n#b {b}\nAC\n#c {c}\nAG\n#d {d}\nAT\n");

    // A failure leaves no file, not even a temporary one.
    r = runImport(dir, with({"in.fasta", "-o", "missing/dir/out.txt"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.stdoutText, "missing/dir/out.txt: cannot be written"));
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 3);  // in.fasta, link.fasta, out.txt
}

TEST(ImportCommandLine, HelpVersionAndUsageErrors) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    e2e::Run r = runImport(dir, {"--help"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.stdoutText.rfind("Usage: trevanta-import INPUT -o OUTPUT", 0), 0u) << r.stdoutText;
    r = runImport(dir, {"--version"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.stdoutText.rfind("trevanta-import ", 0), 0u);
    EXPECT_EQ(e2e::count(r.stdoutText, "\n"), 1u);

    const std::vector<std::pair<Args, std::string>> usage = {
        {{"in.fasta", "-o", "x", "--frobnicate"}, "unknown option --frobnicate"},
        {{"in.fasta"}, "no output file given"},
        {{"-o", "x"}, "no input file given"},
        {{"in.fasta", "-o", "x", "--groups", "g", "--group-regex", "(.)"}, "not both"},
        {{"in.fasta", "-o", "x", "--group-regex", "[a-"}, "is not valid"},
        {{"in.fasta", "-o", "x", "--group-regex", "^a"}, "needs a capture group"},
        {{"in.fasta", "-o", "x", "--format", "genbank"}, "unknown format 'genbank'"},
        {{"in.fasta", "-o", "x", "--type", "rna2"}, "unknown type 'rna2'"},
        {{"in.fasta", "-o"}, "-o needs a value"},
    };
    for (const auto& [args, message] : usage) {
        SCOPED_TRACE(message);
        r = runImport(dir, args);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_TRUE(contains(r.stdoutText, message)) << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText, "Usage:"));
    }
}

// --format and --type override what the content suggests.
TEST(ImportCommandLine, FormatAndTypeOverrides) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    // Relaxed names that a strict reading would cut at ten characters.
    dir.write("in.phy", "4 2\nLongername1 AC\nLongername2 AC\nLongername3 AG\nLongername4 AT\n");
    e2e::Run r = runImport(dir, {"in.phy", "--dry-run", "--group-regex", "(.)$", "--format", "phylip-relaxed"});
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "PHYLIP (relaxed, sequential), DNA")) << r.stdoutText;
    // A protein alignment of nucleotide letters only, as the user says it is.
    dir.write("p.fasta", ">a\nACGT\n>b\nACGA\n>c\nACGG\n>d\nACGC\n");
    r = runImport(dir, {"p.fasta", "-o", "p.txt", "--group-regex", "(.)", "--type", "protein"});
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_EQ(dir.read("p.txt").substr(0, 16), "p.fasta\nprotein\n");
}

// The public alignments through FASTA and a group table: the saved
// distances of the imported file equal those of the original.
TEST(ImportRoundTrip, PublicAlignmentsGiveTheSameSavedDistances) {
    NEEDS_IMPORTER();
    struct Real {
        const char* stem;
        const char* method;  // Kimura 2-parameter for nucleotides, Poisson for proteins
    };
    for (const Real& x : {Real{"hominoid5_mtdna", "6"}, Real{"woodmouse15_cytb", "6"}, Real{"laurasiatherian47", "6"},
                          Real{"chloroplast19_protein", "3"}}) {
        SCOPED_TRACE(x.stem);
        e2e::TempDir dir;
        const std::string stem = x.stem;
        for (const char* ext : {".txt", ".fasta", ".groups.tsv"})
            dir.copyIn(e2e::sourcePath("examples/" + stem + ext), stem + ext);
        const std::string original = dir.read(stem + ".txt");
        const std::string title = original.substr(0, original.find('\n'));
        e2e::Run imp =
            runImport(dir, {stem + ".fasta", "-o", "imported.txt", "--groups", stem + ".groups.tsv", "--title", title});
        ASSERT_EQ(imp.exitStatus, 0) << imp.stdoutText;
        for (const std::string& data : {stem + ".txt", std::string("imported.txt")}) {
            e2e::Run r =
                e2e::run(e2e::program(), {},
                         e2e::keys({data, "out.log", "F", x.method, "1", "2", "3", "4", "S", "saved-" + data, "Q"}),
                         dir.path(), 60);
            ASSERT_EQ(r.exitStatus, 1) << r.stdoutText;
        }
        ASSERT_TRUE(dir.exists("saved-" + stem + ".txt"));
        EXPECT_EQ(dir.read("saved-imported.txt"), dir.read("saved-" + stem + ".txt"));
    }
}

// The main programs point a user who gives them a foreign alignment at the
// importer, after the reader's own message.  The suggested output is in the
// current folder (the input's folder may be read-only or shared), named
// after the input but never the input itself, and the names are written so
// that the shell and the importer read them back.
TEST(ImportHint, MainProgramsNameTheImportCommand) {
    struct Case {
        std::string given, written, content, command;
    };
    const std::string fasta = ">a\nACGT\n>b\nACGT\n";
    const std::vector<Case> cases = {
        {"al.fasta", "al.fasta", fasta,
         "FASTA file; convert it first with: trevanta-import al.fasta -o al.txt --groups TABLE"},
        {"al.phy", "al.phy", "4 4\na         ACGT\n",
         "PHYLIP file; convert it first with: trevanta-import al.phy -o al.txt --groups TABLE"},
        {"al.nex", "al.nex", "#NEXUS\nbegin data;\n",
         "NEXUS file; convert it first with: trevanta-import al.nex -o al.txt"},
        {"al.aln", "al.aln", "CLUSTAL W (1.83)\n\na ACGT\n",
         "Clustal file; convert it first with: trevanta-import al.aln -o al.txt --groups TABLE"},
        {"shared/al.fasta", "shared/al.fasta", fasta,
         "FASTA file; convert it first with: trevanta-import shared/al.fasta -o al.txt --groups TABLE"},
        {"shared/v1.2/al", "shared/v1.2/al", fasta,
         "FASTA file; convert it first with: trevanta-import shared/v1.2/al -o al.txt --groups TABLE"},
        {"al.txt", "al.txt", fasta,
         "FASTA file; convert it first with: trevanta-import al.txt -o al-imported.txt --groups TABLE"},
        {"./al.txt", "al.txt", fasta,
         "FASTA file; convert it first with: trevanta-import ./al.txt -o al-imported.txt --groups TABLE"},
        {"shared/al.txt", "shared/al.txt", fasta,
         "FASTA file; convert it first with: trevanta-import shared/al.txt -o al.txt --groups TABLE"},
        {"it's.fasta", "it's.fasta", fasta,
         "FASTA file; convert it first with: trevanta-import 'it'\\''s.fasta' -o 'it'\\''s.txt' --groups TABLE"},
        {"-al.fasta", "-al.fasta", fasta,
         "FASTA file; convert it first with: trevanta-import ./-al.fasta -o ./-al.txt --groups TABLE"},
    };
    for (const char* prog : e2e::kPrograms)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.given);
            e2e::TempDir dir;
            dir.write(c.written, c.content);
            e2e::Run r = e2e::run(e2e::program(prog), {}, e2e::keys({c.given, "out.log"}), dir.path(), 30);
            EXPECT_EQ(r.exitStatus, 0);
            EXPECT_TRUE(contains(r.stdoutText, "This is a " + c.command + "\nCould not prepare data")) << r.stdoutText;
        }
    // The program's own files with a reader error get no hint.
    e2e::TempDir dir;
    dir.write("own.txt", "Title\nDNA\n3 4\n");
    e2e::Run r = e2e::run(e2e::program(), {}, e2e::keys({"own.txt", "out.log"}), dir.path(), 30);
    EXPECT_TRUE(contains(r.stdoutText, "At least four OTUs required\nCould not prepare data"));
    EXPECT_FALSE(contains(r.stdoutText, "trevanta-import"));
}

}  // namespace
