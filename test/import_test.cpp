// trevanta-import as a user runs it: small alignments in every format it
// reads, each written file compared whole; every problem with its message
// and nothing written; the rules for the output file; the command line;
// and the round trip of the public alignments through FASTA and a group
// table, whose saved distances must equal those from the original files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "input/partitions.h"

namespace {

using e2e::contains;
using Args = std::vector<std::string>;

// TREV_BIN_DIR is a macro set by the build. Wrapping it in std::string makes the + a string
// concatenation, whatever kind of character literal or pointer it holds. NEEDS_IMPORTER() tests
// this same path for existence, so what is checked is what is run.
std::string importer() { return std::string(TREV_BIN_DIR) + "/trevanta-import"; }

// Configured with -DTREVANTA_IMPORT=OFF there is no importer to test.
#define NEEDS_IMPORTER()                                                                          \
    do {                                                                                          \
        if (!std::filesystem::exists(importer())) GTEST_SKIP() << "trevanta-import is not built"; \
    } while (0)

// The empty third argument is the typed input, which the importer does not need; the interactive
// programs get e2e::keys(...) in that place. The run takes place in dir, so the tests can pass
// plain names such as "in.fasta" for files they wrote with dir.write().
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

// The cases are brace-initialised by position, so a new field in the middle, or two fields
// swapped, would silently shift the neighbouring strings into each other's places.
struct FormatCase {
    const char* label;
    const char* fileName;
    std::string content;
    // These follow the fixed arguments, so a case can add options but must not repeat -o or
    // --title. When left empty, the groups must come from the input itself, as with the TAXSETs of
    // the NEXUS case.
    Args args;               // after INPUT -o out.txt --title T
    std::string formatRead;  // as the summary names it
    std::string expected;    // the written file
};

// The first six cases describe the same four sequences in different formats and must all give
// kFourDna byte for byte: upper case, unwrapped, gaps and '?' kept. The remaining five each have
// an expected file of their own, because they test the data type, the group names, the safe form
// of a name or the dropping of sequences.
std::vector<FormatCase> formatCases() {
    // This must stay the name under which EachFormatWritesTheSameSequenceFile writes its table;
    // otherwise the table cases would name a file that does not exist.
    const std::string table = "groups.tsv";
    // In the NEXUS case '.' repeats the first row, so Chimp's "..a." under Human's "acgt" gives
    // "acat", and "taxset gorillas = 3" names a taxon by its number. In the Clustal case the
    // closing numbers count residues only: Gorilla's "ACG-" counts 3 and then 6. With the
    // expression "_(.)$", x_B and z_b give 'B' and 'b', one group that is written as {B} both
    // times.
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
        // The table is written for every case, also for those that group by TAXSET or expression,
        // where it must have no effect since no option names it. Chimp's group is spelled 'Apes'
        // and Human's 'apes', yet kFourDna has {apes} for both, so each table case also checks
        // that case is ignored and the first spelling kept.
        dir.write("groups.tsv", "name\tgroup\nHuman\tapes\nChimp\tApes\nGorilla\tgorillas\nOrang\torangs\n");
        Args args = {c.fileName, "-o", "out.txt", "--title", "T"};
        // The case's arguments come last, after INPUT and the options that all cases share.
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::Run r = runImport(dir, args);
        // ASSERT leaves the whole test function, not just this round of the loop, so the cases
        // after a failing one are not run. Without the exit status in order, comparing the written
        // file would only add noise.
        ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
        // The words before and after the format anchor it at both ends: the summary reads "Read
        // in.fasta as FASTA, DNA: ...", so a longer description that merely contains the expected
        // one does not pass.
        EXPECT_TRUE(contains(r.stdoutText, "as " + c.formatRead + ":")) << r.stdoutText;
        EXPECT_EQ(dir.read("out.txt"), c.expected);
    }
}

TEST(ImportFormats, SummaryNamesRenamingsAndDroppedSequences) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    // The expression "_(.)$" puts a{1}_x and b_x in group x, c_y and d_y in y, and e_z in z. The
    // name 'orphan' has no underscore and is dropped, which leaves five sequences, still enough
    // for the minimum of four.
    dir.write("in.fasta", ">a{1}_x\nAC\n>b_x\nAC\n>orphan\nGG\n>c_y\nAG\n>d_y\nAT\n>e_z\nA-\n");
    // No -o is given here: a dry run does without one, while a real run is refused with "no output
    // file given", as HelpVersionAndUsageErrors checks.
    e2e::Run r = runImport(dir, {"in.fasta", "--dry-run", "--group-regex", "_(.)$", "--drop-ungrouped"});
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    // Only the opening brace is replaced. In the sequence file " {" introduces the group, so a
    // name with a '{' of its own could not be told from its group; the closing brace stays as it
    // is.
    EXPECT_TRUE(contains(r.stdoutText, "  'a{1}_x' -> 'a_1}_x'\n")) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "Dropped, in no group (1): orphan\n")) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "Dry run: nothing written")) << r.stdoutText;
    // With no output named, the importer must not fall back on a name made from that of the input
    // either.
    EXPECT_FALSE(dir.exists("in.txt"));
}

// Per group the sequences and the shares of gaps and of missing codes; the
// sites and those without any gap.
TEST(ImportFormats, DryRunSummary) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    // Group 'one' will hold a and b, 8 characters in all, with one '-' and one 'N': 1/8 gives
    // 12.50 % for each share. Group 'two' holds c alone, where one '?' in 4 gives 25.00 % missing.
    // Site 3 is the only one with a gap, so 3 of the 4 sites are without any; 'N' and '?' do not
    // count as gaps there.
    dir.write("in.fasta", ">a\nAC-T\n>b\nACNT\n>c\nA?GT\n>d\nACGT\n>e\nACGT\n");
    // A table as a spreadsheet exports it: a byte-order mark, Windows line ends, no header.
    dir.write("g.csv",
              "\xEF\xBB\xBF"
              "a,one\r\nb,one\r\nc,two\r\nd,three\r\ne,four\r\n");
    // The first row of the table must be taken as data, since 'a' is a sequence. That works only
    // when the byte-order mark is stripped: left in place, its three bytes would be part of the
    // name, which would then match nothing.
    e2e::Run r = runImport(dir, {"in.fasta", "--groups", "g.csv", "--dry-run"});
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    // The whole output is compared, so the column widths, the blank lines and the order of the
    // lines are fixed by this test too. A change to the summary's layout has to be made here as
    // well.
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

// Filled by position like FormatCase. An empty table means that no groups.tsv is written at all,
// which is not the same as writing an empty one.
struct ProblemCase {
    const char* label;
    std::string input;  // in.fasta unless it starts with #NEXUS
    std::string table;  // groups.tsv, when not empty
    Args args;          // after INPUT -o out.txt
    // Parts of the output, each of which must occur somewhere. Their order and any further
    // messages are not checked, so a case may quote just the telling part of a long line.
    std::vector<std::string> messages;
};

// Sequence i is named s<i>_g<i % groups>, counted from 0, and all have the same four sites. With n
// = 41 and groups = 41 each sequence has a group of its own and the 41st group is 'g40'; with n =
// 1001 and groups = 4 the groups stay few, so that only the limit on sequences is exceeded. groups
// must not be 0.
std::string manySequences(int n, int groups) {
    std::string s;
    for (int i = 0; i < n; ++i) s += ">s" + std::to_string(i) + "_g" + std::to_string(i % groups) + "\nACGT\n";
    return s;
}

TEST(ImportProblems, EachIsNamedAndNothingIsWritten) {
    NEEDS_IMPORTER();
    const std::string four = ">A\nACGT\n>B\nACGA\n>C\nACGG\n>D\nACGC\n";
    // Each input is built to break one rule and keep the others, so that the message can be tied
    // to its cause. The first case is the exception: it has three problems at once and expects
    // "nothing written (3 problems)", which shows that checking goes on after the first. In the
    // TAXSET case "b-d" is a range that takes in b, already a member of x. The expression
    // "([ABC])" leaves D without a group, so dropping it goes one below the minimum of four.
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
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        // The name has to agree with the one quoted in the case's messages, in.nex or in.fasta.
        const std::string input = c.input.rfind("#NEXUS", 0) == 0 ? "in.nex" : "in.fasta";
        dir.write(input, c.input);
        if (!c.table.empty()) dir.write("groups.tsv", c.table);
        Args args = {input, "-o", "out.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::Run r = runImport(dir, args);
        // Status 1 stands for a problem in the data or the files. A faulty command line gives 2,
        // as HelpVersionAndUsageErrors expects.
        EXPECT_EQ(r.exitStatus, 1) << r.stdoutText;
        for (const auto& m : c.messages)
            EXPECT_TRUE(contains(r.stdoutText, m)) << "missing: " << m << "\n" << r.stdoutText;
        // Checked in every case, since a message alone would not show that the importer stopped
        // before writing.
        EXPECT_FALSE(dir.exists("out.txt"));
    }
}

// 41 spellings of 40 group names are 40 groups: case is ignored before the
// limit is counted.
TEST(ImportProblems, FortyGroupsInTwoSpellingsAreWithinTheLimit) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    // The names s0_g0 to s39_g39 give 40 groups, and extra_G7 is a 41st sequence whose group
    // differs from that of s7_g7 only in case.
    std::string s = manySequences(40, 40) + ">extra_G7\nACGT\n";
    dir.write("in.fasta", s);
    // extra_G7 matches only through the second alternative, which fills capture 2 and leaves
    // capture 1 unset.
    e2e::Run r = runImport(dir, {"in.fasta", "-o", "out.txt", "--group-regex", "_(g.*)$|_(G.*)$"});
    // the second alternative is not the first capture: G7 is in no group
    EXPECT_EQ(r.exitStatus, 1);
    // This run names the same out.txt without --force, so it can succeed only if the run before
    // wrote nothing.
    r = runImport(dir, {"in.fasta", "-o", "out.txt", "--group-regex", "_([gG].*)$"});
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "41 sequences in 40 groups")) << r.stdoutText;
    // s7_g7 comes earlier in the file than extra_G7, so its spelling 'g7' is the one written for
    // both, while the sequence's own name keeps its capital.
    EXPECT_TRUE(contains(dir.read("out.txt"), "#extra_G7 {g7}\n"));
}

// The steps share one folder and depend on their order: out.txt must keep its old text until the
// one run that may replace it, and in.fasta must survive all of them. The count of files at the
// end relies on exactly the files made along the way.
TEST(ImportOutput, NeverOverwritesInputAndReplacesOnlyWithForce) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    const std::string fasta = ">a\nAC\n>b\nAC\n>c\nAG\n>d\nAT\n";
    dir.write("in.fasta", fasta);
    dir.write("out.txt", "precious\n");
    const Args groups = {"--group-regex", "(.)"};
    // Takes its arguments by value, so appending the grouping options changes a copy and each call
    // starts from its own list.
    auto with = [&](Args a) {
        a.insert(a.end(), groups.begin(), groups.end());
        return a;
    };

    e2e::Run r = runImport(dir, with({"in.fasta", "-o", "out.txt"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.stdoutText, "out.txt: exists; give --force to replace it"));
    EXPECT_EQ(dir.read("out.txt"), "precious\n");

    // --force allows an existing file to be replaced, but it does not lift the protection of the
    // input.
    r = runImport(dir, with({"in.fasta", "-o", "in.fasta", "--force"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.stdoutText, "is an input of this import; it is never overwritten"));
    // The link's target is relative and is therefore resolved from the link's own folder, not from
    // the folder in which the test itself runs. Output and input now differ as text but are one
    // file, which a comparison of the two names alone would not notice.
    std::filesystem::create_symlink("in.fasta", dir.file("link.fasta"));
    r = runImport(dir, with({"in.fasta", "-o", "link.fasta", "--force"}));
    EXPECT_EQ(r.exitStatus, 1);
    // Checked after both attempts, the direct one and the one through the link; writing through
    // the link would have changed this file too.
    EXPECT_EQ(dir.read("in.fasta"), fasta);

    r = runImport(dir, with({"in.fasta", "-o", "out.txt", "--force"}));
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    // Without --title the first line is the name of the input file. The expression "(.)" takes the
    // first character of each name, which puts each of the four sequences in a group of its own.
    EXPECT_EQ(dir.read("out.txt"), "in.fasta\nDNA\n4 2\n#a {a}\nAC\n#b {b}\nAC\n#c {c}\nAG\n#d {d}\nAT\n");

    // A failure leaves no file, not even a temporary one.
    r = runImport(dir, with({"in.fasta", "-o", "missing/dir/out.txt"}));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.stdoutText, "missing/dir/out.txt: cannot be written"));
    int files = 0;
    // The iterator does not descend, but a folder 'missing' created on the way to the refused
    // output would be an entry here and raise the count to 4. The loop variable serves only for
    // counting, hence maybe_unused.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 3);  // in.fasta, link.fasta, out.txt
}

TEST(ImportCommandLine, HelpVersionAndUsageErrors) {
    NEEDS_IMPORTER();
    // The folder stays empty throughout. None of the files named in the usage cases below exists,
    // so the expected messages can come only from checks of the command line made before a file is
    // opened.
    e2e::TempDir dir;
    e2e::Run r = runImport(dir, {"--help"});
    EXPECT_EQ(r.exitStatus, 0);
    // rfind from position 0 returns 0 only when the text begins with the given words, and npos
    // otherwise. The unsigned 0u avoids comparing a signed with an unsigned value.
    EXPECT_EQ(r.stdoutText.rfind("Usage: trevanta-import INPUT -o OUTPUT", 0), 0u) << r.stdoutText;
    r = runImport(dir, {"--version"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.stdoutText.rfind("trevanta-import ", 0), 0u);
    // Exactly one line end: the version is a single line that a script can take as a whole.
    EXPECT_EQ(e2e::count(r.stdoutText, "\n"), 1u);

    // "[a-" does not compile as an expression, while "^a" does but has no capture group to name
    // the group with; the two are told apart by their messages. In the last case -o is the last
    // argument, so there is nothing left to take as its value.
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
        // Status 2 and the usage text mark an error in the command line, as against status 1 for
        // an input that was read and found wanting.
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
    // Each name has 11 characters. A strict reading takes the first 10 and would make all four
    // "Longername", with the digit counted among the sites. The expression "(.)$" takes that last
    // digit as the group, so the run also shows that the names came through whole.
    e2e::Run r = runImport(dir, {"in.phy", "--dry-run", "--group-regex", "(.)$", "--format", "phylip-relaxed"});
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_TRUE(contains(r.stdoutText, "PHYLIP (relaxed, sequential), DNA")) << r.stdoutText;
    // A protein alignment of nucleotide letters only, as the user says it is.
    dir.write("p.fasta", ">a\nACGT\n>b\nACGA\n>c\nACGG\n>d\nACGC\n");
    // The letters A, C, G and T are amino acid codes as well, so the content alone suggests DNA
    // here; the option has to win over it.
    r = runImport(dir, {"p.fasta", "-o", "p.txt", "--group-regex", "(.)", "--type", "protein"});
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
    // The first 16 characters are exactly the first two lines: "p.fasta\n" and "protein\n" have 8
    // each.
    EXPECT_EQ(dir.read("p.txt").substr(0, 16), "p.fasta\nprotein\n");
}

// The public alignments through FASTA and a group table: the saved
// distances of the imported file equal those of the original.
TEST(ImportRoundTrip, PublicAlignmentsGiveTheSameSavedDistances) {
    NEEDS_IMPORTER();
    // method is kept as a string because it is sent to the interactive program as a key, not used
    // as a number.
    struct Real {
        const char* stem;
        const char* method;  // Kimura 2-parameter for nucleotides, Poisson for proteins
    };
    for (const Real& x : {Real{"hominoid5_mtdna", "6"}, Real{"woodmouse15_cytb", "6"}, Real{"laurasiatherian47", "6"},
                          Real{"chloroplast19_protein", "3"}}) {
        SCOPED_TRACE(x.stem);
        e2e::TempDir dir;
        const std::string stem = x.stem;
        // Three files belong to each alignment: the original in the program's own format, the same
        // sequences as FASTA, and the table that gives back the groups FASTA cannot hold. All
        // three must be in examples/ under the same stem.
        for (const char* ext : {".txt", ".fasta", ".groups.tsv"})
            dir.copyIn(e2e::sourcePath("examples/" + stem + ext), stem + ext);
        const std::string original = dir.read(stem + ".txt");
        // The title is the first line of the original, without its line end. It is handed to the
        // importer so that both data files carry the same title and what is saved from them can be
        // compared whole.
        const std::string title = original.substr(0, original.find('\n'));
        e2e::Run imp =
            runImport(dir, {stem + ".fasta", "-o", "imported.txt", "--groups", stem + ".groups.tsv", "--title", title});
        ASSERT_EQ(imp.exitStatus, 0) << imp.stdoutText;
        // Both files go through the same keys; only the name of the data file and that of the
        // saved file change. Any difference in the saved distances must therefore come from the
        // import.
        for (const std::string& data : {stem + ".txt", std::string("imported.txt")}) {
            e2e::Run r =
                e2e::run(e2e::program(), {},
                         e2e::keys({data, "out.log", "F", x.method, "1", "2", "3", "4", "S", "saved-" + data, "Q"}),
                         dir.path(), 60);
            // For this session of the interactive program 1 is the expected status; it is not a
            // sign of failure as it is for the importer.
            ASSERT_EQ(r.exitStatus, 1) << r.stdoutText;
        }
        // Asserted first, so that a session that saved nothing is told apart from one that saved
        // other distances.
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
    // given is what the user types and written is where the file is put. They differ just for
    // "./al.txt", which names al.txt in another way and must still be recognised as the input.
    // command begins with the format's name because the check below puts "This is a " in front of
    // it.
    struct Case {
        std::string given, written, content, command;
    };
    const std::string fasta = ">a\nACGT\n>b\nACGT\n";
    // The suggested output drops the folder and puts .txt in place of the extension. al.txt would
    // then name itself and becomes al-imported.txt, whereas shared/al.txt can become al.txt, a
    // different file. In shared/v1.2/al the dot belongs to a folder, so the name only gains .txt.
    // A quote is written as '\'' within single quotes, and a leading '-' gets "./" so that it is
    // not read as an option. Only the NEXUS command goes without --groups TABLE, as such a file
    // can bring its own groups.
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
            // The interactive programs end with status 0 even though the data could not be
            // prepared, so the text of the output is the real check here.
            EXPECT_EQ(r.exitStatus, 0);
            // The line that follows is part of the expected text: the hint must stand directly
            // before "Could not prepare data", with nothing in between.
            EXPECT_TRUE(contains(r.stdoutText, "This is a " + c.command + "\nCould not prepare data")) << r.stdoutText;
        }
    // The program's own files with a reader error get no hint.
    e2e::TempDir dir;
    // The count line announces 3 sequences, one too few, in a file that otherwise starts as the
    // program's own format does. The reader's error must appear while the hint stays away.
    dir.write("own.txt", "Title\nDNA\n3 4\n");
    e2e::Run r = e2e::run(e2e::program(), {}, e2e::keys({"own.txt", "out.log"}), dir.path(), 30);
    EXPECT_TRUE(contains(r.stdoutText, "At least four OTUs required\nCould not prepare data"));
    EXPECT_FALSE(contains(r.stdoutText, "trevanta-import"));
}

// ---- Hostile input -------------------------------------------------------

// The importer with its address space bounded to 1 GiB, so that an input
// that makes it grow without bound fails here instead of bringing the machine
// down; under AddressSanitizer, whose shadow memory no such bound admits,
// unbounded.
e2e::Run runBounded(const e2e::TempDir& dir, const Args& args) {
#if defined(__SANITIZE_ADDRESS__)
    return runImport(dir, args);
#else
    // ulimit -v counts in KiB, so 1048576 is 1 GiB. bash -c takes the first argument after the
    // command as $0 and the rest as "$@", so the importer's path and its arguments pass through
    // without any quoting, whatever characters they hold. exec replaces the shell, so the exit
    // status that is seen is the importer's own.
    Args shell = {"-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"", importer()};
    shell.insert(shell.end(), args.begin(), args.end());
    return e2e::run("/bin/bash", shell, "", dir.path(), 30);
#endif
}

// Rows of strict PHYLIP: the name padded with blanks to 10 characters, then the sites, all 'A'.
// "Gorilla" gets 3 blanks. A name longer than 10 would make the unsigned subtraction wrap round to
// a huge length. The count line is left to the caller, so that it can disagree with the rows.
std::string phylipRows(int sites) {
    std::string s;
    for (const char* name : {"Human", "Chimp", "Gorilla", "Orang"})
        s += std::string(name) + std::string(10 - std::string(name).size(), ' ') +
             std::string(static_cast<std::size_t>(sites), 'A') + "\n";
    return s;
}

struct HostileCase {
    const char* label;
    // A function rather than a text, because some inputs are no plain files: a FIFO, a folder, a
    // sparse file, or a device for which nothing has to be made.
    std::function<void(const e2e::TempDir&)> setup;  // the input (and table) of the run
    Args args;                                       // the output is out.txt
    std::vector<std::string> messages;
};

// Inputs that once crashed the importer, took all the memory, blocked,
// dropped sites without a word, or wrote control bytes to the terminal: each
// ends with its message, exit status 1, within the bounds, and nothing
// written.
TEST(ImportHostile, EachEndsWithItsMessageAndWritesNothing) {
    NEEDS_IMPORTER();
    // Shared by the cases whose sequences are in order and whose fault lies in the table, the
    // title or the output. Two of the setups below hold it by reference, which works because it is
    // declared before cases and so outlives them.
    const std::string four = ">Human\nACGT\n>Chimp\nACGA\n>Gorilla\nACGG\n>Orang\nACGC\n";
    // Returns a setup that writes one file. The inner lambda copies the name's pointer and the
    // content, since it runs long after this call has returned; the pointer stays good because the
    // names passed are string literals.
    auto file = [](const char* name, std::string content) {
        return [name, content](const e2e::TempDir& d) { d.write(name, content); };
    };
    // Several cases set a count against what the rows really hold: 12 against 8 is too many, 35
    // against 40 too few. The NEXUS counts 90000 and 30000 are each within the importer's limits,
    // but their product of 2700000000 is not matched by the file and is also more than a 32-bit
    // int can hold. Expected line numbers are those of the lines as written in the literals, so
    // reformatting an input changes its message.
    const std::vector<HostileCase> cases = {
        {"a count line with more sites than the rows hold (the library's exception once ended the program)",
         file("in.phy", "4 12\n" + phylipRows(8)),
         {"in.phy", "--group-regex", "(.)"},
         {"in.phy:2: cannot be read as PHYLIP: the row holds 8 sites, fewer than the 12 of the count line (line 1)"}},
        {"a count line with fewer sites than the rows (their last sites were dropped)",
         file("in.phy", "4 35\n" + phylipRows(40)),
         {"in.phy", "--group-regex", "(.)"},
         {"in.phy:2: cannot be read as PHYLIP: sequence 'Human' (1st) has 40 sites on its line, more than the 35 of "
          "the count line (line 1)"}},
        {"the same with relaxed names",
         file("in.phy", "4 3\na ACGT\nb ACGT\nc ACGT\nd ACGT\n"),
         {"in.phy", "--group-regex", "(.)"},
         {"in.phy:2: cannot be read as PHYLIP: sequence 'a' (1st) has 4 sites on its line, more than the 3"}},
        {"counts far beyond the limits (22 GB were taken)",
         file("in.phy", "2000000000 2000000000\n" + phylipRows(4)),
         {"in.phy", "--group-regex", "(.)"},
         {"in.phy:1: the count line gives 2000000000 sites: the program reads at most 32000"}},
        {"counts run into a word, which the library reads as counts (--format phylip)",
         file("in.phy", "2000000000 20000000000gr\n" + phylipRows(4)),
         {"in.phy", "--format", "phylip", "--group-regex", "(.)"},
         {"in.phy:1: the count line gives 20000000000 sites: the program reads at most 32000"}},
        {"a Clustal block naming a sequence that the first block lacks (the library asked for terabytes)",
         file("in.aln", "CLUSTAL W\n\nHuman ACGT\nChimp ACGA\n\nHuman ACGT\nChimp ACGA\nGorilla ACGG\n"),
         {"in.aln", "--group-regex", "(.)"},
         {"in.aln:8: cannot be read as Clustal: sequence 'Gorilla' is not in the first block"}},
        {"a Clustal block naming a sequence twice (the library asked for a size it never computed)",
         file("in.aln", "CLUSTAL W\n\nHuman ACGT\nChimp ACGA\n\nHuman ACGT\nChimp ACGA\nHuman ACGT\n"),
         {"in.aln", "--group-regex", "(.)"},
         {"in.aln:8: cannot be read as Clustal: sequence 'Human' comes twice in one block"}},
        {"a Clustal row without residues, only its name and count (the same fault of the library)",
         file("in.aln", "CLUSTAL W\n\nHuman ACGT 4\nChimp 4\nGorilla ACGA 4\n"),
         {"in.aln", "--group-regex", "(.)"},
         {"in.aln:4: cannot be read as Clustal: the row of 'Chimp' holds no residues"}},
        {"more sequences than the program reads",
         file("in.phy", "1001 4\n" + phylipRows(4)),
         {"in.phy", "--group-regex", "(.)"},
         {"in.phy:1: the count line gives 1001 sequences: the program reads at most 1000"}},
        {"NEXUS counts beyond what the file holds, sequences left out on request (a comment's count ignored)",
         file("in.nex",
              "#NEXUS\nbegin data; [nchar=99999] dimensions\n ntax=90000 nchar=30000; format datatype=dna; "
              "matrix\na ACG\n;end;\n"),
         {"in.nex", "--group-regex", "(.)", "--drop-ungrouped"},
         {"in.nex:3: NTAX=90000 and NCHAR=30000, 2700000000 in all, but the file holds only"}},
        {"more sequences than the importer reads, even when most are left out",
         file("in.phy", "100001 4\n" + phylipRows(4)),
         {"in.phy", "--group-regex", "(.)", "--drop-ungrouped"},
         {"in.phy:1: the count line gives 100001 sequences: the importer reads at most 100000, of which the "
          "program reads 1000"}},
        {"NEXUS: more sites than the program reads",
         file("in.nex", "#NEXUS\nbegin data; dimensions ntax=4 nchar=2000000000; format datatype=dna; matrix\na A\n;"),
         {"in.nex", "--group-regex", "(.)"},
         {"in.nex:2: NCHAR=2000000000: the program reads at most 32000 sites"}},
        {"a FIFO without a writer as the input (it blocked for ever)",
         [](const e2e::TempDir& d) { ASSERT_EQ(mkfifo(d.file("in.fasta").c_str(), 0600), 0); },
         {"in.fasta", "--group-regex", "(.)"},
         {"in.fasta: cannot read the file: not a regular file (a FIFO or a device is never read)"}},
        {"a device that never ends as the input (it grew without bound)",
         [](const e2e::TempDir&) {},
         {"/dev/zero", "--group-regex", "(.)"},
         {"/dev/zero: cannot read the file: not a regular file"}},
        {"a sparse file of 20 GiB (24 GB were taken before the kernel killed the importer)",
         [](const e2e::TempDir& d) {
             d.write("in.fasta", "");
             // Extending the empty file gives it its size without writing data, so on a file
             // system with sparse files it takes hardly any space. The uintmax_t is needed: 20 <<
             // 30 does not fit in an int. The size has to be refused before reading starts, or the
             // bound on memory would be hit.
             std::filesystem::resize_file(d.file("in.fasta"), std::uintmax_t{20} << 30);
         },
         {"in.fasta", "--group-regex", "(.)"},
         {"in.fasta: cannot read the file: larger than 256 MiB, the most that is read"}},
        {"a FIFO as the group table",
         [&](const e2e::TempDir& d) {
             d.write("in.fasta", four);
             // In this lambda ASSERT returns from the setup only, not from the test; the importer
             // is then still run, and the expected message about the regular file would be absent.
             ASSERT_EQ(mkfifo(d.file("groups.tsv").c_str(), 0600), 0);
         },
         {"in.fasta", "--groups", "groups.tsv"},
         {"groups.tsv: cannot read the group table: not a regular file"}},
        {"a folder as the input",
         [](const e2e::TempDir& d) { std::filesystem::create_directory(d.file("in.fasta")); },
         {"in.fasta", "--group-regex", "(.)"},
         {"in.fasta: cannot read the file: it is a directory"}},
        {"names of 30,000 characters under the expression of --help (std::regex overflowed the stack)",
         file("in.fasta",
              [] {
                  std::string s;
                  // The four names differ in their letter, so they are no duplicates. The
                  // expression captures the letters before the underscore, 30000 of them, against
                  // the 1023 that are kept for a group's name.
                  for (char c : std::string("wxyz")) s += ">" + std::string(30000, c) + "_1\nACGT\n";
                  return s;
              }()),
         {"in.fasta", "--group-regex", "^([A-Za-z]+)_"},
         {"in.fasta:1: sequence '" + std::string(30000, 'w') +
          "_1' (1st): its group's name has 30000 characters; the program keeps at most 1023"}},
        {"an expression that backtracks without end on long names",
         file("in.fasta",
              [] {
                  std::string s;
                  // Each name ends in 'b' and a digit, so "^(a+)+$" can never match. A
                  // backtracking matcher would try the countless ways of splitting 30000 letters
                  // between the two nested repeats before giving up. The expected outcome is
                  // simply that all four sequences are in no group.
                  for (int i = 0; i < 4; ++i) s += ">" + std::string(30000, 'a') + "b" + std::to_string(i) + "\nACGT\n";
                  return s;
              }()),
         {"in.fasta", "--group-regex", "^(a+)+$"},
         {"(1st) is in no group", "(4th) is in no group"}},
        {"names in UTF-8 that code page 437 cannot show, and a byte that is no UTF-8",
         [](const e2e::TempDir& d) {
             // The second name holds two characters, and the message names only the euro sign,
             // because the Greek letter before it does have a place in code page 437. The single
             // byte E9 is no valid UTF-8 sequence, so it is reported as a byte and not as a
             // character.
             d.write("in.fasta", ">Human\nACGT\n>\xCF\x80\xE2\x82\xAC\nACGA\n>Gor\xE9\nACGG\n>Orang\nACGC\n");
             d.write("groups.tsv",
                     "Human\tapes\n\xCF\x80\xE2\x82\xAC\t\xE4\xB8\x80\nGor\xE9\tgorillas\nOrang\torangs\n");
         },
         {"in.fasta", "--groups", "groups.tsv"},
         {"in.fasta:3: sequence '\xCF\x80\xE2\x82\xAC' (2nd): the name holds '\xE2\x82\xAC', which has no place in "
          "code page 437, the character set of the program's files",
          "in.fasta:3: sequence '\xCF\x80\xE2\x82\xAC' (2nd): its group '\xE4\xB8\x80' holds '\xE4\xB8\x80', which",
          "in.fasta:5: sequence 'Gor\\xe9' (3rd): the name holds the byte \\xe9, which is not UTF-8 text"}},
        {"a title outside code page 437",
         file("in.fasta", four),
         {"in.fasta", "--group-regex", "(.)", "--title", "\xE2\x82\xAC"},
         {"the title '\xE2\x82\xAC' holds '\xE2\x82\xAC', which has no place in code page 437"}},
        {"control bytes in names, escaped in every message",
         file("in.fasta", ">a\x1b[2J\xC2\x9B\nACGT\n>b\x07\nACGA\n>c\nACGG\n>d\x1b]0;x\x07\nACGC\n"),
         {"in.fasta", "--group-regex", "^([abc])"},
         {"in.fasta:1: sequence 'a\\x1b[2J\\xc2\\x9b' (1st): the name holds '\\xc2\\x9b', which has no place",
          "in.fasta:7: sequence 'd\\x1b]0;x\\x07' (4th) is in no group"}},
        {"a TAXSET error on a name the file spells otherwise (line 0 was cited)",
         file("in.nex",
              "#NEXUS\nbegin data;\n dimensions ntax=4 nchar=2;\n format datatype=dna;\n matrix\n Homo_sap AC\n "
              "b AC\n c AG\n d AT\n ;\nend;\nbegin sets;\n taxset x = 1 2;\n taxset y = 1 3 4;\nend;\n"),
         {"in.nex"},
         {"trevanta-import: in.nex: sequence 'Homo sap' (1st) is in two TAXSETs, 'x' and 'y'"}},
        {"the output is the input (no stray colon)",
         file("in.fasta", four),
         {"in.fasta", "--group-regex", "(.)", "--force", "-o", "in.fasta"},
         {"trevanta-import: in.fasta is an input of this import; it is never overwritten"}},
        {"a misspelt first row of a table without header is no header",
         [&](const e2e::TempDir& d) {
             d.write("in.fasta", four);
             d.write("groups.tsv", "Humna\tapes\nChimp\tapes\nGorilla\tgorillas\nOrang\torangs\n");
         },
         {"in.fasta", "--groups", "groups.tsv"},
         {"groups.tsv:1: name 'Humna' matches no sequence of in.fasta",
          "in.fasta:1: sequence 'Human' (1st) is in no "
          "group"}},
        {"a misspelt first row taken as a header says so",
         [&](const e2e::TempDir& d) {
             d.write("in.fasta", four);
             // 'humans' is a group of no other row and 'Humna' is no sequence, so the row passes
             // for a header. The note is what leads the user from "Human is in no group" to the
             // misspelling.
             d.write("groups.tsv", "Humna\thumans\nChimp\tapes\nGorilla\tgorillas\nOrang\torangs\n");
         },
         {"in.fasta", "--groups", "groups.tsv"},
         {"trevanta-import: note: line 1 of the group table ('Humna', 'humans') is taken as its header\n",
          "in.fasta:1: sequence 'Human' (1st) is in no group"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        c.setup(dir);
        Args args = c.args;
        // The case in which the output is the input brings its own -o; the others get out.txt
        // here.
        if (std::find(args.begin(), args.end(), "-o") == args.end()) args.insert(args.end(), {"-o", "out.txt"});
        e2e::Run r = runBounded(dir, args);
        // Reported separately from the status, so that an importer that hangs can be told from one
        // that ends in the wrong way.
        EXPECT_FALSE(r.timedOut);
        // The output is cut to 2000 characters in the failure text because some cases quote names
        // of 30000.
        EXPECT_EQ(r.exitStatus, 1) << r.stdoutText.substr(0, 2000);
        for (const auto& m : c.messages)
            EXPECT_TRUE(contains(r.stdoutText, m)) << "missing: " << m.substr(0, 300) << "\n"
                                                   << r.stdoutText.substr(0, 2000);
        EXPECT_TRUE(contains(r.stdoutText, "nothing written"));
        EXPECT_FALSE(dir.exists("out.txt"));
        // Nothing that acts on a terminal: no control byte but the line end,
        // no C1 control.
        for (unsigned char ch : r.stdoutText) EXPECT_TRUE(ch >= 0x20 || ch == '\n') << "byte " << int(ch);
        // The loop above lets bytes from 0x80 up pass, so the C1 control U+009B, which is C2 9B in
        // UTF-8, needs a check of its own.
        EXPECT_FALSE(contains(r.stdoutText, "\xC2\x9B"));
    }
}

// Names and groups in UTF-8 are written in code page 437, which the programs
// read; CR-only line ends (an old Mac editor) are read as line ends; control
// bytes of names are escaped in the summary.
TEST(ImportHostile, UtfEightNamesCrOnlyLinesAndControlBytes) {
    NEEDS_IMPORTER();
    e2e::TempDir dir;
    // The same four sequences as in kFourDna, the first wrapped and in lower case. If a lone CR
    // were not a line end, the whole file would be one header line without any sites.
    dir.write("cr.fasta", ">Human\racgt\racgt\r>Chimp\rACATACAT\r>Gorilla\rACG-ACG-\r>Orang\rA?GTA?GT\r");
    dir.write("cr.tsv", "name\tgroup\rHuman\tapes\rChimp\tApes\rGorilla\tgorillas\rOrang\torangs\r");
    e2e::Run r = runImport(dir, {"cr.fasta", "-o", "cr.txt", "--title", "T", "--groups", "cr.tsv"});
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    EXPECT_EQ(dir.read("cr.txt"), kFourDna);

    dir.write("u.fasta", ">gr\xC3\xBCppe_1\nACGT\n>b\x1b[2J_1\nACGA\n>c_2\nACGG\n>d_3\nACGC\n");
    // The title's last letter stands in a literal of its own because 'e' is a hexadecimal digit:
    // written directly after \x9F it would be read as part of the escape. The same holds for the
    // expected text below.
    r = runImport(dir, {"u.fasta", "-o", "u.txt", "--title",
                        "Gr\xC3\xBC\xC3\x9F"
                        "e",
                        "--group-regex", "^([^_]*)_"});
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    // In code page 437 the u with umlaut is the byte 81 and the sharp s is E1. The escape byte in
    // the second name becomes '_'. Its group is {b_[2J}, so the expression was applied to the name
    // as the file spells it: on the written form b_[2J_1 it would have stopped at the first
    // underscore and given just 'b'.
    EXPECT_EQ(dir.read("u.txt"),
              "Gr\x81\xE1"
              "e\nDNA\n4 4\n#gr\x81ppe_1 {gr\x81ppe}\nACGT\n#b_[2J_1 {b_[2J}\nACGA\n"
              "#c_2 {c}\nACGG\n#d_3 {d}\nACGC\n");
    EXPECT_TRUE(contains(r.stdoutText, "  'b\\x1b[2J_1' -> 'b_[2J_1'\n")) << r.stdoutText;
    // The group's name has 6 characters but 7 bytes, so padding counted in bytes would come out
    // one blank short.
    EXPECT_TRUE(contains(r.stdoutText, "  1  gr\xC3\xBCppe          1")) << r.stdoutText;  // the column in characters
    EXPECT_FALSE(contains(r.stdoutText, "\x1b"));
    // The format library drops the bytes above ASCII at the end of a name
    // outside NEXUS; the name is written as the file spells it.
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"e.fasta", ">Gor\xC3\xA9\nACGT\n>b\nACGA\n>c\nACGG\n>d\nACGC\n"},
             {"e.phy", "4 4\nGor\xC3\xA9 ACGT\nb ACGA\nc ACGG\nd ACGC\n"},
             {"e.aln", "CLUSTAL W\n\nGor\xC3\xA9 ACGT\nb ACGA\nc ACGG\nd ACGC\n"}}) {
        SCOPED_TRACE(name);
        dir.write(name, content);
        // Each of the three formats writes the same e.txt, so from the second round on the run
        // needs --force.
        r = runImport(dir, {name, "-o", "e.txt", "--force", "--group-regex", "^(.)"});
        ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
        // 82 is the accented e in code page 437. The line end in front ties the match to the start
        // of a line, and the space and brace after it show that nothing was cut from or added to
        // the name.
        EXPECT_TRUE(contains(dir.read("e.txt"), "\n#Gor\x82 {G}\nACGT\n"));
    }
    // The program shows the names as they were typed.
    e2e::Run batch = e2e::run(e2e::program(),
                              {"--data", "u.txt", "--log", "u.log", "--method", "p", "--clusters", "1;2;3",
                               "--relative-rate", "--results", "-"},
                              "", dir.path(), 30);
    // This run takes u.txt as the importer wrote it, so it checks that the programs really read
    // the bytes expected above and turn them back into UTF-8 in their results.
    EXPECT_EQ(batch.exitStatus, 0) << batch.stdoutText;
    EXPECT_TRUE(contains(batch.stdoutText,
                         "\"title\":\"Gr\xC3\xBC\xC3\x9F"
                         "e\""))
        << batch.stdoutText;
    // The clusters list the groups in lower case, hence 'b_[2j' where the data file has {b_[2J}.
    // The replaced control byte stays an underscore: the original cannot be recovered from the
    // data file.
    EXPECT_TRUE(contains(batch.stdoutText, "[[\"gr\xC3\xBCppe\"],[\"b_[2j\"],[\"c\"]]")) << batch.stdoutText;
}

// The batch mode's standard error quotes names of the data file escaped, as
// the transcript shows them.
TEST(ImportHostile, BatchMessagesEscapeTheNamesOfTheData) {
    // There is no NEEDS_IMPORTER() here, since only the main program is run and the data file is
    // written directly.
    e2e::TempDir dir;
    // Two groups have the same name, with a raw escape byte in it. That provokes an error message
    // which has to quote the name, and the message must show the byte as \x1b.
    dir.write("d.txt", "T\ndistance\n8 4 10000\n#a {p\x1b[2J} 2\n#b {p\x1b[2J} 2\n");
    e2e::Run r = e2e::run(
        e2e::program(),
        {"--data", "d.txt", "--log", "d.log", "--clusters", "1;2;3;4", "--four-cluster", "--results", "r.jsonl"}, "",
        dir.path(), 30);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.stdoutText, "Duplicate group name: p\\x1b[2j")) << r.stdoutText;
    EXPECT_FALSE(contains(r.stdoutText, "\x1b"));
}

// A NEXUS file of 15 sites with a SETS block: its TAXSETs the groups, its
// CHARSETs the loci (by name order in the library, by site order here).
std::string nexusWithSets(const std::string& datatype, const std::vector<std::string>& rows,
                          const std::string& charsets) {
    // Builds the whole file from parts. rows must hold at least 4 strings of 15 characters, as the
    // dimensions are fixed. charsets is inserted as it stands, so each statement has to bring its
    // own semicolon; an empty string leaves a SETS block with TAXSETs but no CHARSETs, which one
    // of the refusal cases needs.
    std::string s = "#NEXUS\nbegin data;\n dimensions ntax=4 nchar=15;\n format datatype=" + datatype +
                    " missing=? gap=-;\n matrix\n";
    const char* names[] = {"Human", "Chimp", "Gorilla", "Orang"};
    for (int i = 0; i < 4; ++i) s += "  " + std::string(names[i]) + " " + rows[static_cast<std::size_t>(i)] + "\n";
    return s + " ;\nend;\nbegin sets;\n taxset apes = Human Chimp;\n taxset gorillas = Gorilla;\n"
               " taxset orangs = Orang;\n" +
           charsets + "end;\n";
}

const std::vector<std::string> kDnaRows = {"ACGTACGTACGTACG", "ACATACATACATACA", "ACG-ACG-ACGAACG",
                                           "A?GTA?GTACGGACG"};
// Together the three sets take each of the 15 sites once: 1-6, then 7, 10, 13 and 8, 11, 14, then
// 9, 12, 15. pos3 is declared first though its first site is the last of the three, so that the
// order of the written file can be seen to follow the sites and not the declarations.
const std::string kThreeLoci =
    " charset pos3 = 9-15\\3;\n charset first = 1-6;\n charset 'codons 1,2' = 7-15\\3 8-15\\3;\n"
    " charpartition genes = 1:first, 2:'codons 1,2', 3:pos3;\n";

TEST(ImportPartitions, CharsetsWrittenAsPartitionFileTheProgramsRead) {
    NEEDS_IMPORTER();
    struct Case {
        const char* label;
        std::string input;
        std::string expected;
    };
    // In the expected text each stride ends at the last site it really reaches: 7-15\3 stops at 13
    // and 8-15\3 at 14, while 9-15\3 does reach 15. The comma in 'codons 1,2' separates ranges in
    // a partition file, so it is written as an underscore. A protein matrix gives the type AA in
    // place of DNA.
    const std::vector<Case> cases = {
        {"DNA: by first site, runs, strides, a name the file cannot hold",
         nexusWithSets("dna", kDnaRows, kThreeLoci),
         "DNA, first = 1-6\nDNA, codons 1_2 = 7-13\\3, 8-14\\3\nDNA, pos3 = 9-15\\3\n"},
        {"protein",
         nexusWithSets("protein", {"MKLVMKLVMKLVMKL", "MKAVMKAVMKAVMKA", "MKLEMKLEMKLEMKL", "MRLVMRLVMRLVMRL"},
                       " charset first = 1-6;\n charset rest = 7-15;\n"),
         "AA, first = 1-6\nAA, rest = 7-15\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        dir.write("in.nex", c.input);
        const e2e::Run r = runImport(dir, {"in.nex", "-o", "out.txt", "--partitions", "parts.txt"});
        ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText, "Written parts.txt")) << r.stdoutText;
        const std::string parts = dir.read("parts.txt");
        EXPECT_EQ(parts, c.expected);
        // Read back as the programs read it: the same loci, every site in one.
        const auto loci = parsePartitions(parts, 15, "parts.txt");
        // Asserted because the lines below use the value, which a failed parse does not have.
        ASSERT_TRUE(loci) << loci.failure().message;
        // The expected text has one line for each locus, so its line ends give the number of loci.
        EXPECT_EQ(loci->size(), static_cast<std::size_t>(std::count(c.expected.begin(), c.expected.end(), '\n')));
    }
    const auto loci = parsePartitions(cases[0].expected, 15, "parts.txt");
    ASSERT_TRUE(loci);
    EXPECT_EQ(loci.value()[1].name, "codons 1_2");
    // parsePartitions counts sites from 0, so the file's 7 is 6 here. The two strides 7, 10, 13
    // and 8, 11, 14 come back as one list in rising order.
    EXPECT_EQ(loci.value()[1].sites, (std::vector<int>{6, 7, 9, 10, 12, 13}));
    EXPECT_EQ(loci.value()[2].sites, (std::vector<int>{8, 11, 14}));
}

TEST(ImportPartitions, CharsetsThatAreNoPartitionAndRefusedOutputsWriteNothing) {
    NEEDS_IMPORTER();
    struct Case {
        const char* label;
        std::string input;
        Args args;  // after INPUT -o out.txt
        // 1 when the CHARSETs or the files named cannot be used, 2 when the option itself does not
        // fit: there are no CHARSETs to write, or no file name is given.
        int status;
        std::string message;
    };
    const std::string fasta = ">A\nACGT\n>B\nACGA\n>C\nACGG\n>D\nACGC\n";
    // With 1-8 and 8-15 just site 8 is taken twice; with 2-6 and 8-14 the sites 1, 7 and 15 are
    // left over, one at each end and one between. The case that names the input as partition file
    // adds --force, to show that this does not help there, as with -o.
    const std::vector<Case> cases = {
        {"CHARSETs that share a site",
         nexusWithSets("dna", kDnaRows, " charset first = 1-8;\n charset rest = 8-15;\n"),
         {"--partitions", "parts.txt"},
         1,
         "in.nex: site 8 is in the CHARSETs 'first' and 'rest'; a partition file gives each site one locus"},
        {"sites in no CHARSET",
         nexusWithSets("dna", kDnaRows, " charset first = 2-6;\n charset rest = 8-14;\n"),
         {"--partitions", "parts.txt"},
         1,
         "in.nex: sites 1, 7, 15 are in no CHARSET; a partition file gives every site a locus"},
        {"a NEXUS file without CHARSETs",
         nexusWithSets("dna", kDnaRows, ""),
         {"--partitions", "parts.txt"},
         2,
         "in.nex: no CHARSETs to write with --partitions (the file has no SETS block with CHARSET statements)"},
        {"a FASTA file", fasta, {"--partitions", "parts.txt", "--group-regex", "(.)"}, 2,
         "in.fasta: no CHARSETs to write with --partitions (only a NEXUS file's SETS block gives them)"},
        {"the partition file is the input",
         nexusWithSets("dna", kDnaRows, kThreeLoci),
         {"--partitions", "in.nex", "--force"},
         1,
         "in.nex is an input of this import; it is never overwritten"},
        {"the partition file is the data file",
         nexusWithSets("dna", kDnaRows, kThreeLoci),
         {"--partitions", "out.txt"},
         1,
         "out.txt is the output of the data file too"},
        {"an existing partition file without --force",
         nexusWithSets("dna", kDnaRows, kThreeLoci),
         {"--partitions", "old.txt"},
         1,
         "old.txt: exists; give --force to replace it"},
        {"--partitions to standard output", nexusWithSets("dna", kDnaRows, kThreeLoci), {"--partitions", "-"}, 2,
         "--partitions needs a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        const std::string input = c.input.rfind("#NEXUS", 0) == 0 ? "in.nex" : "in.fasta";
        dir.write(input, c.input);
        // Written in every case, though only one names it as its output, so that the check at the
        // end of the loop holds throughout.
        dir.write("old.txt", "kept\n");
        Args args = {input, "-o", "out.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const e2e::Run r = runImport(dir, args);
        EXPECT_EQ(r.exitStatus, c.status) << r.stdoutText;
        EXPECT_TRUE(contains(r.stdoutText, c.message)) << r.stdoutText;
        // The sequences themselves are in order in these cases. That out.txt is absent as well
        // shows that both outputs are checked before either is written, so no data file is left
        // without its partition file.
        EXPECT_FALSE(dir.exists("out.txt"));
        EXPECT_FALSE(dir.exists("parts.txt"));
        EXPECT_EQ(dir.read("old.txt"), "kept\n");
        // Matters most for the case that names the input as the partition file.
        EXPECT_EQ(dir.read(input), c.input);
    }
}

// The partition file the importer writes is the one the batch mode reads:
// an alignment split into a gene and two codon classes runs per locus.
TEST(ImportPartitions, ProgramsRunTheLociOfTheImportedFile) {
    NEEDS_IMPORTER();
    // Eight sequences of 90 sites, two for each of the four groups. Their length has to agree with
    // nchar and with the CHARSETs below.
    const std::string rows =
        "  Ha GACAATTTCAAGTGATGCAGAAAAGCTACCTCGCCCGATACGATACGGCTATCGTCGAATACGGTCTAGTCCTACCTTGTGATCCTATGC\n"
        "  Hb GAGAATTTCAAGTGATGCAGAAAAGCTACCTCGCCCGTTACGATTCGGTTATCGTCGAATACGATCTAGTCCCACCTTTTGATCCTATGC\n"
        "  Ca GATAATTTCAAGTTATGCAGCAAATCTGCCTCGCCCAATACCATTCGGTTATCGTCGAATACGGTATAGCCCCACCTGGTTATCCTATGC\n"
        "  Cb GATAATTTAACGTTATGCAGTCAATCTACCTCGCCCGATACGAGTCGGGTATCGTCGAATACGGTATACCCCCACCTGGTTATCCTATGC\n"
        "  Ga CAGATTGGCATATTATCCAGGAAATCTAATTCGCGTGCTTCGAAGCGGTTGTCTTCGGGTACTTTATCCTCCCACCGGGCGAGCTTATGC\n"
        "  Gb CAGATTGGCATATTATGAAGGAAATCTAATTCGCATGATTCAAGGCGGCTGTATTCGGGTACTTTATCGTCCCACCTTGCGAGCTTATGC\n"
        "  Oa CAGATTTTCCTATTTTACAGTAAATCTACTTCGCGTGATGCGAGGCGGTTATCTTCGGGTACTTTATCGTCAAACCTGGCGAGCGTATGC\n"
        "  Ob CAGATTTTCATTTAATACAGTAAACCTACTTCGCATGATGCGAGGCGGTTATCTTCGGGTACTTTATCGTCAGACCTGACGAGCGTATGC\n";
    e2e::TempDir dir;
    // The sets divide the 90 sites into 30 for 'first', 40 for 'pos12' and 20 for 'pos3'. Sites 31
    // to 90 make 20 codons, of which pos12 takes two positions and pos3 one. These are the numbers
    // the logs must show.
    dir.write("genes.nex",
              "#NEXUS\nbegin data;\n dimensions ntax=8 nchar=90;\n format datatype=dna;\n matrix\n" + rows +
                  " ;\nend;\nbegin sets;\n taxset h = Ha Hb; taxset c = Ca Cb; taxset g = Ga Gb; taxset o = Oa Ob;\n"
                  " charset first = 1-30;\n charset pos12 = 31-90\\3 32-90\\3;\n charset pos3 = 33-90\\3;\nend;\n");
    e2e::Run r = runImport(dir, {"genes.nex", "-o", "genes.txt", "--partitions", "genes.parts"});
    ASSERT_EQ(r.exitStatus, 0) << r.stdoutText;
    // As 90 is the third position of the last codon, the strides from 31 and 32 end at 88 and 89;
    // only the one from 33 reaches 90.
    EXPECT_EQ(dir.read("genes.parts"), "DNA, first = 1-30\nDNA, pos12 = 31-88\\3, 32-89\\3\nDNA, pos3 = 33-90\\3\n");
    for (const char* program : e2e::kPrograms) {
        SCOPED_TRACE(program);
        // --force is given because the programs of this loop share one folder and one log name, so
        // from the second program on genes.log already exists.
        r = e2e::run(e2e::program(program),
                     {"--data", "genes.txt", "--partitions", "genes.parts", "--log", "genes.log", "--method", "p",
                      "--clusters", "1;2;3;4", "--four-cluster", "--force"},
                     "", dir.path(), 30);
        EXPECT_EQ(r.exitStatus, 0) << r.stdoutText;
        // Read anew in each round, right after the run, since the next program replaces it.
        const std::string log = dir.read("genes.log");
        EXPECT_TRUE(contains(log, "Locus first: 30 sites\n")) << log;
        EXPECT_TRUE(contains(log, "Locus pos12: 40 sites\n")) << log;
        EXPECT_TRUE(contains(log, "Locus pos3: 20 sites\n")) << log;
    }
}

}  // namespace
