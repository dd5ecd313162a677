// The data file readers as the built programs meet them at start-up: one
// table of small broken files, each rejected with its own message followed
// by "Could not prepare data" and exit status 0; then the type words that
// choose the reader, and the title line as the reports quote it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

using e2e::contains;
using e2e::kPrograms;

using Lines = std::vector<std::string>;

// Each line, the last one too, gets its own line feed, so a file made here never stops in the
// middle of a line. An empty list gives an empty string. Cases that need a file to stop inside a
// line use endingInside instead.
std::string text(const Lines& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// Line n (from 1) replaced.
Lines withLine(Lines lines, std::size_t n, const std::string& line) {
    // The list is taken by value, so the shared constants keep their contents and calls can be
    // nested to change several lines of one file. The at() call throws for a line past the end,
    // and also for n = 0, where n - 1 wraps to the largest size_t; a wrong number in the table
    // can't pass unnoticed.
    lines.at(n - 1) = line;
    return lines;
}

// The first n lines, the file ending after the line feed of line n.
std::string firstLines(const Lines& lines, std::size_t n) { return text(Lines(lines.begin(), lines.begin() + n)); }

// The first n - 1 lines, then the text of line n with no line feed.
std::string endingInside(const Lines& lines, std::size_t n, const std::string& last) {
    return firstLines(lines, n - 1) + last;
}

// A valid file of four OTUs with eight sites, each OTU in its own group. The numbers on the right
// are the n that withLine, firstLines and endingInside take, so inserting or removing a line here
// shifts the target of every case built on this list.
const Lines kSequence = {
    "Broken sequence file",  // 1
    "dna",                   // 2
    "4 8",                   // 3
    "#one {a}",              // 4
    "ACGTACGT",              // 5
    "#two {b}",              // 6
    "ACGTACGA",              // 7
    "#three {c}",            // 8
    "ACGTACCA",              // 9
    "#four {d}",             // 10
    "ACGTTCCA",              // 11
};

const Lines kPlain = {
    "Broken distance file",  // 1
    "distance",              // 2
    "4  4  10000",           // 3
    "#{a}  1",               // 4
    "#{b}  1",               // 5
    "#{c}  1",               // 6
    "#{d}  1",               // 7
    "",                      // 8
    "0.1",                   // 9
    "0.2 0.3",               // 10
    "0.4 0.5 0.6",           // 11
    "",                      // 12
    "1",                     // 13
    "0 1",                   // 14
    "0 0 1",                 // 15
    "0 0 0 1",               // 16
    "0 0 0 0 1",             // 17
    "0 0 0 0 0 1",           // 18
};

// Same values on the same line numbers as kPlain, but a comma follows every number of the two
// triangles, including the last one on a line. Only the matrices differ in this way; the counts
// and the population lines stay free of commas.
const Lines kMorvel = {
    "Broken distance file, morvel layout",  // 1
    "distmorvel",                           // 2
    "4  4  10000",                          // 3
    "#{a}  1",                              // 4
    "#{b}  1",                              // 5
    "#{c}  1",                              // 6
    "#{d}  1",                              // 7
    "",                                     // 8
    "0.1,",                                 // 9
    "0.2, 0.3,",                            // 10
    "0.4, 0.5, 0.6,",                       // 11
    "",                                     // 12
    "1,",                                   // 13
    "0, 1,",                                // 14
    "0, 0, 1,",                             // 15
    "0, 0, 0, 1,",                          // 16
    "0, 0, 0, 0, 1,",                       // 17
    "0, 0, 0, 0, 0, 1,",                    // 18
};

// n OTUs, each in a group of its own.
std::string groupsOfOne(int n) {
    // The OTU count equals the number of groups. One group past the limit means 41 or 101 OTUs,
    // still far below the OTU limits, so the group limit is the one that gets hit.
    std::string s = "Too many groups\nnucleotide\n" + std::to_string(n) + " 4\n";
    for (int i = 1; i <= n; ++i) s += "#otu" + std::to_string(i) + " {g" + std::to_string(i) + "}\nACGT\n";
    return s;
}

// The limits of each program: OTUs, sites, groups.
struct Limits {
    // The order matters: limitsOf fills the members by position.
    int otus, sites, groups;
};
Limits limitsOf(const std::string& prog) {
    // Any name other than trev486 gets the smaller set, so a program added to kPrograms with
    // limits of its own needs a branch here.
    return prog == "trev486" ? Limits{20000, 10000000, 100} : Limits{1000, 32000, 40};
}

// Population sizes 3, 3, 3, 3 with the given OTU count.
std::string sizesOfThree(int otus) {
    Lines l = kPlain;
    l[2] = std::to_string(otus) + "  4  10000";
    for (int i = 3; i < 7; ++i) l[i] = l[i].substr(0, 4) + "  3";
    return text(l);
}

// One row of the table. The what text serves only to name the row in failure output. Rows leave
// out atLineStart unless they need false, as its default is true.
struct BrokenFile {
    const char* what;
    std::string content;
    std::string message;      // the whole message line, without its line feed
    bool atLineStart = true;  // false where an echoed OTU or population text comes first
};

// The table is built per program because the limits appear both in the file contents and in the
// expected messages.
std::vector<BrokenFile> brokenFiles(const std::string& prog) {
    const Limits m = limitsOf(prog);
    // The file holds the count one past the limit while the message quotes the limit itself: 1001
    // OTUs must give "At most 1000 OTUs allowed". The fixed count 65540 used further down is above
    // both limits, but kept in 16 bits it would be 65540 - 65536 = 4, the smallest count accepted.
    const std::string otus = std::to_string(m.otus), onePastOtus = std::to_string(m.otus + 1);
    const std::string sites = std::to_string(m.sites), onePastSites = std::to_string(m.sites + 1);
    // The row for one population past the limit uses this number for the OTUs too. With 41 OTUs
    // and 41 populations the OTU count is acceptable, so the refusal comes from the population
    // count.
    const std::string groups = std::to_string(m.groups), onePastGroups = std::to_string(m.groups + 1);
    // Counts that wrap around to small ones in the program's integer width.
    const std::string wrappingSites = prog == "trev486" ? "4294967297" : "65537";
    return {
        // The type word.
        {"unknown type word", text(withLine(kSequence, 2, "amino")),
         "Data type (nucleotide/protein/distance) must be in the file"},
        {"no type word", "Only a title\n", "Data type (nucleotide/protein/distance) must be in the file"},
        // Sequence file: counts.
        {"three OTUs", text(withLine(kSequence, 3, "3 8")), "At least four OTUs required"},
        {"OTU count not a number", text(withLine(kSequence, 3, "x 8")), "At least four OTUs required"},
        {"no OTU count", firstLines(kSequence, 2), "At least four OTUs required"},
        {"one OTU past the limit", text(withLine(kSequence, 3, onePastOtus + " 8")),
         "At most " + otus + " OTUs allowed"},
        {"65540 OTUs", text(withLine(kSequence, 3, "65540 8")), "At most " + otus + " OTUs allowed"},
        {"no sites", text(withLine(kSequence, 3, "4 0")), "No sites seen"},
        {"site count not a number", text(withLine(kSequence, 3, "4 x")), "No sites seen"},
        {"one site past the limit", text(withLine(kSequence, 3, "4 " + onePastSites)),
         "At most " + sites + " sites are allowed"},
        {"sites that wrap around", text(withLine(kSequence, 3, "4 " + wrappingSites)),
         "At most " + sites + " sites are allowed"},
        // Sequence file: the records.
        {"end after one record", firstLines(kSequence, 5), "Unexpected EOF after reading 1 sequences", false},
        {"end in a name line", endingInside(kSequence, 6, "#two"),
         "Unexpected EOF while reading 2th sequence group name", false},
        {"no group designation", text(withLine(kSequence, 6, "#two b}")), "Missing group designation for 2th sequence",
         false},
        {"end in a group name", endingInside(kSequence, 6, "#two {b"),
         "Unexpected EOF while reading group designation for 2th sequence", false},
        {"line end in a group name", text(withLine(kSequence, 6, "#two {b")),
         "New line appeared before group designation ended for 2th sequence", false},
        {"one group past the limit", groupsOfOne(m.groups + 1), " Too many groups (max=" + groups + ")"},
        {"short sequence", text(withLine(kSequence, 5, "AC G")), "1th sequence length is only 3"},
        {"short last sequence", text(withLine(kSequence, 11, "ACGTTCC")), "Unexpected EOF while reading 4th sequence"},
        // Distance file: counts and multiplier.
        {"three OTUs in a distance file", text(withLine(kPlain, 3, "3  4  10000")), "At least four OTUs required"},
        {"distance OTU count not a number", text(withLine(kPlain, 3, "many  4  10000")), "At least four OTUs required"},
        {"counts on the type line", text(withLine(withLine(kPlain, 2, "distance 4 4 10000"), 3, "")),
         "At least four OTUs required"},
        {"one OTU past the limit in a distance file", text(withLine(kPlain, 3, onePastOtus + "  4  10000")),
         "At most " + otus + " OTUs allowed"},
        {"65540 OTUs in a distance file", text(withLine(kPlain, 3, "65540  4  10000")),
         "At most " + otus + " OTUs allowed"},
        {"three populations", text(withLine(kPlain, 3, "4  3  10000")), "At least four populations required"},
        {"one population past the limit", text(withLine(kPlain, 3, onePastGroups + "  " + onePastGroups + "  10000")),
         "At most " + groups + " allowed."},
        {"multiplier not a number", text(withLine(kPlain, 3, "4  4  ten")),
         "Error: a number was expected for the multiplier at line 3, found \"ten\""},
        {"multiplier zero", text(withLine(kPlain, 3, "4  4  0")), "Error: the multiplier must be a positive number"},
        {"multiplier negative", text(withLine(kPlain, 3, "4  4  -2.5")),
         "Error: the multiplier must be a positive number"},
        {"no multiplier", firstLines(withLine(kPlain, 3, "4  4"), 3), "Unexpected EOF while reading the multiplier"},
        // Distance file: the population lines.
        {"end after two populations", firstLines(kPlain, 5), "Unexpected EOF in reading 2 population name"},
        {"no third population line", firstLines(withLine(kPlain, 6, "text but no hash"), 6),
         "Unexpected EOF after reading 2 population name"},
        {"end before a brace", endingInside(kPlain, 6, "#pop"), "Unexpected EOF while reading 3th sequence group name",
         false},
        {"no brace", text(withLine(kPlain, 6, "#pop c}  1")), "Missing group designation for 3th sequence", false},
        {"end in a population name", endingInside(kPlain, 6, "#{c"),
         "Unexpected EOF while reading group designation for 3th sequence"},
        {"line end in a population name", text(withLine(kPlain, 6, "#{c")),
         "New line appeared before group designation ended for 3th sequence"},
        {"duplicate name", text(withLine(kPlain, 6, "#{A}  1")), "Duplicate group name: a"},
        {"population size 0", text(withLine(kPlain, 6, "#{c}  0")), "Population size too small/large: 0"},
        {"population size above the OTU count", text(withLine(kPlain, 6, "#{c}  5")),
         "Population size too small/large: 5"},
        {"population size not a number", text(withLine(kPlain, 6, "#{c}  x")),
         "Error: a number was expected for the size of population 3 at line 6, found \"x\""},
        {"no population size", endingInside(kPlain, 7, "#{d}"),
         "Unexpected EOF while reading the size of population 4"},
        {"sizes above the OTU count", sizesOfThree(10), "Too many Otus: 12"},
        {"sizes below the OTU count", sizesOfThree(14), "Error: Otus expected: 14 Otus seen: 12"},
        // Distance file: the distances.
        {"end in the distances", firstLines(kPlain, 10), "Unexpected EOF while reading distance matrix"},
        {"negative distance", text(withLine(kPlain, 10, "0.2 -0.3")), "Negative distance read"},
        {"distance not a number", text(withLine(kPlain, 10, "0.2 x")),
         "Error: a number was expected for the distance of populations 3 and 2 at line 10, found \"x\""},
        {"comma in the plain layout", text(withLine(kPlain, 10, "0.2, 0.3")),
         "Error: a number was expected for the distance of populations 3 and 2 at line 10, found \",\""},
        {"morvel: no comma after a distance", text(withLine(kMorvel, 10, "0.2 0.3,")), "  Error: No comma found "},
        // Distance file: the variance-covariance matrix.
        {"end in the matrix", firstLines(kPlain, 15), "Unexpected EOF while reading varcov matrix"},
        {"negative variance", text(withLine(kPlain, 14, "0 -1")), "Negative variance read"},
        {"covariance not a number", text(withLine(kPlain, 14, "x 1")),
         "Error: a number was expected for the covariance of populations 3 and 1 with populations 2 and 1 at line 14, "
         "found \"x\""},
        {"variance not a number", text(withLine(kPlain, 14, "0 y")),
         "Error: a number was expected for the variance of populations 3 and 1 at line 14, found \"y\""},
        {"morvel: end in the matrix", firstLines(kMorvel, 15), "Unexpected EOF while reading varcov matrix"},
        {"morvel: no comma in the matrix", text(withLine(kMorvel, 14, "0, 1")), "  Error: No comma found "},
        {"morvel: negative variance", text(withLine(kMorvel, 14, "0, -1,")), "Negative variance read "},
    };
}

// Every broken file ends the start-up: its message, then "Could not
// prepare data", exit status 0, no output log and no menu.
TEST(BrokenDataFile, IsRejectedWithItsMessage) {
    // Each row is a separate process run, once per program, so every extra row adds one run for
    // each entry of kPrograms.
    for (const char* prog : kPrograms)
        for (const BrokenFile& f : brokenFiles(prog)) {
            // A new directory for each run keeps an out.log left by one row from being taken for
            // the output of the next.
            e2e::TempDir dir;
            dir.write("bad.txt", f.content);
            // Only the first answer should be needed. The log name and Q are there for a file that
            // is wrongly accepted: the program can then go on to its menu and quit, and the checks
            // below report it.
            e2e::Run r = e2e::run(e2e::program(prog), {}, "bad.txt\nout.log\nQ\n", dir.path(), 20);
            // A timeout ends the whole test, skipping the remaining rows and programs; the EXPECT
            // checks that follow let the loop go on.
            ASSERT_FALSE(r.timedOut) << prog << ": " << f.what;
            EXPECT_EQ(r.exitStatus, 0) << prog << ": " << f.what << "\n" << r.stdoutText;
            const std::string& out = r.stdoutText;
            // The closing line feed makes the message match to its end, so "Population size too
            // small/large: 5" is not satisfied by a longer number such as 50. The leading one,
            // where used, also rules out text in front of the message.
            const std::string line = (f.atLineStart ? "\n" : "") + f.message + "\n";
            const std::size_t at = out.find(line);
            EXPECT_NE(at, std::string::npos) << prog << ": " << f.what << "\n" << out;
            const std::size_t end = out.find("\nCould not prepare data\n");
            EXPECT_NE(end, std::string::npos) << prog << ": " << f.what << "\n" << out;
            // When the two lines are adjacent, the line feed ending the message is also the first
            // character of the second match, and the order still holds. A missing message fails
            // here as well, since npos is the largest value. A missing second line would pass this
            // comparison, which is why end has its own check above.
            EXPECT_LT(at, end) << prog << ": " << f.what;
            EXPECT_FALSE(contains(out, "Write output to file")) << prog << ": " << f.what;
            EXPECT_FALSE(dir.exists("out.log")) << prog << ": " << f.what;
        }
}

// The type word chooses the reader: nucleotide keywords first, then
// protein, then distance; only the first word counts for the morvel layout.
TEST(TypeWord, ChoosesTheReader) {
    // This word contains both a distance and a nucleotide keyword, in mixed case, and so tests the
    // order of the choice as well as the disregard for case.
    const Lines dna = withLine(kSequence, 2, "Distance-DNA");
    const Lines protein = {"Proteins", "protein-dist", "4 6",    "#p {a}", "MVLSPA", "#q {b}",
                           "MVLSGA",   "#r {c}",       "MKLSPA", "#s {d}", "MVLTPW"};
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> shown;
        const char* methodMenuLine;  // the last menu line D shows
    };
    // The menu line separates nucleotide data from the rest: "back" with two trailing blanks
    // against "Back" with one. Protein and distance data share that line and are told apart by the
    // shown lines, such as the two blanks in "No of OTUs:  4" against one. The layouts are checked
    // through the data itself: kPlain has no commas and would fail as morvel, while the commas of
    // kMorvel would fail as plain.
    const std::vector<Case> cases = {
        {"distance-dna is nucleotide",
         text(dna),
         {"No of OTUs:  4", "No of Sites: 8"},
         " 0.  Go back to main menu...  "},
        {"rna", text(withLine(kSequence, 2, "RNA")), {"No of OTUs:  4"}, " 0.  Go back to main menu...  "},
        {"protein-dist is protein",
         text(protein),
         {"No of OTUs:  4", "No of Sites: 6"},
         " 0.  Go Back to main menu... "},
        {"DIST in capitals",
         text(withLine(kPlain, 2, "DIST")),
         {"Data type: dist", "No of OTUs: 4"},
         " 0.  Go Back to main menu... "},
        {"dist morvel is the plain layout",
         text(withLine(kPlain, 2, "dist morvel")),
         {"Data type: dist"},
         " 0.  Go Back to main menu... "},
        {"Dist-Morvel is the morvel layout",
         text(withLine(kMorvel, 2, "Dist-Morvel")),
         {"Data type: dist-morvel"},
         " 0.  Go Back to main menu... "},
        {"one group only",
         text(withLine(withLine(withLine(kSequence, 6, "#two {A}"), 8, "#three {a}"), 10, "#four {a}")),
         {"No of OTUs:  4"},
         " 0.  Go back to main menu...  "},
    };
    for (const char* prog : kPrograms)
        for (const Case& c : cases) {
            e2e::TempDir dir;
            dir.write("data.txt", c.content);
            // The answers name the data file and the log, open the method menu with D, leave it
            // with 0 and quit with Q.
            e2e::Run r = e2e::run(e2e::program(prog), {}, "data.txt\nout.log\nD\n0\nQ\n", dir.path(), 20);
            // A session that ends through Q exits with status 1; status 0 is what a rejected data
            // file gives.
            EXPECT_EQ(r.exitStatus, 1) << prog << ": " << c.what << "\n" << r.stdoutText;
            // The line feeds on both sides demand a whole output line, so "Data type: dist" does
            // not match "Data type: dist-morvel".
            for (const auto& s : c.shown)
                EXPECT_TRUE(contains(r.stdoutText, "\n" + s + "\n")) << prog << ": " << c.what;
            // The 0 must follow the menu text directly, which makes the number of trailing blanks
            // part of the check.
            EXPECT_TRUE(contains(r.stdoutText, std::string(c.methodMenuLine) + "0\n")) << prog << ": " << c.what;
        }
}

// The title is the first line without its line end, cut to 1022
// characters; carriage returns before line feeds belong to the line ends.
TEST(Title, IsQuotedByTheReportsCutTo1022Characters) {
    std::string title;
    // Numbered words make every stretch of the title different, so a shifted or repeated piece
    // would show. The loop stops at 1506 characters, well past the cut. Character 1022 is the d of
    // "word141", so the quoted title ends in "word" and not in a blank that could be lost unseen.
    for (int i = 0; title.size() < 1500; ++i) title += "word" + std::to_string(i) + " ";
    std::string crlf;
    // Every line of the file gets the two-character ending, not only the title, so the counts,
    // names and matrices are read with carriage returns too.
    for (const auto& l : withLine(kPlain, 1, title)) crlf += l + "\r\n";
    for (const char* prog : kPrograms) {
        e2e::TempDir dir;
        dir.write("data.txt", crlf);
        e2e::Run r = e2e::run(e2e::program(prog), {}, "data.txt\nout.log\nF\n1\n2\n3\n4\nQ\n", dir.path(), 20);
        // The log is of no use if the session did not end normally, so the test stops here and
        // prints the program output.
        ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const std::string log = dir.read("out.log");
        // The text on both sides fixes the cut exactly: a title of 1021 or 1023 characters would
        // break the match with the line feed and "A: a (1)". The number in brackets equals the
        // population size given in the file.
        EXPECT_TRUE(contains(log, "file.\n" + title.substr(0, 1022) + "\nA: a (1)\nB: b (1)\nC: c (1)\nD: d (1)\n"))
            << prog << "\n"
            << log;
        // Covers the whole log, so a carriage return carried over from a population line would be
        // caught as well as one from the title.
        EXPECT_FALSE(contains(log, "\r")) << prog;
    }
}

}  // namespace
