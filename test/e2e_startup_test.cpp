// The built programs from start-up to the main menu: the banner, the two
// file prompts, the output log header, the menu with and without its D and
// S lines, T, Q, the command line, the memory line after each command, and
// the way every failure or end of input ends the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace fs = std::filesystem;

namespace {

using e2e::contains;
using e2e::count;
using e2e::keys;
using e2e::kPrograms;
std::string header(const std::string& dataFile) { return e2e::logHeader(dataFile); }

// A working folder holding the reference data files under data/.
using e2e::Session;

// A menu line as the plain front end writes it: the code page 437 text is
// padded to 62 characters, then the vertical line, all in UTF-8.
std::string menuLine(const std::string& key, const std::string& text) {
    std::string line = "  " + key + "   " + text;
    std::size_t chars = 0;
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80) ++chars;
    return line + std::string(62 - chars, ' ') + "\u2502\n";
}

std::string menu(bool distanceData) {
    std::string m = "Main menu\n---------\n";
    if (!distanceData) m += menuLine("D", "Choose the distance estimation method");
    m += menuLine("F", "Conduct the four-cluster analysis");
    m += menuLine("I", "Conduct the interior-branch test");
    m += menuLine("R", "Conduct the relative rate test");
    m += menuLine("T", "Estimate time of divergence \u00B1 std. error");
    m += menuLine("W", "Write average between cluster distances \u00B1 std. error");
    if (!distanceData) m += menuLine("S", "Save computation to a file for later use");
    m += menuLine("Q", "Quit...");
    return m;
}

const std::string kBanner =
    "  \u2502    \u25BCTREVANTA: A Program for Phylogenetic Hypothesis Testing\u25BC        \u2502  \n"
    "  \u2502             Version 2.0                                             \u2502  \n"
    "  \u251C" +
    [] {
        std::string s;
        for (int i = 0; i < 69; ++i) s += "\u2500";
        return s;
    }() +
    "\u2524  \n"
    "  \u2502 Read the accompanying manual for the program description and usage. \u2502  \n"
    "  \u251C" +
    [] {
        std::string s;
        for (int i = 0; i < 69; ++i) s += "\u2500";
        return s;
    }() +
    "\u2524  \n";

// The transcript cut at every display of the main menu: piece i holds what
// the i-th command (its echoed key included) wrote before the next menu.
std::vector<std::string> commandPieces(const std::string& out) {
    const std::string end = menuLine("Q", "Quit...");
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

// What a piece ends with: the banner and the menu up to its last line.
std::string nextMenu(bool distanceData) {
    const std::string m = menu(distanceData);
    return kBanner + m.substr(0, m.size() - menuLine("Q", "Quit...").size());
}

// The plain front end writes a status line where the dialog text stopped.
const std::regex kMemoryLine("Memory available [0-9]+\n");

// ---------------------------------------------------------------------------

struct DataKind {
    const char* file;
    bool distance;
    std::vector<std::string> readerLines;  // shown while the file is read
};

class StartUp : public ::testing::TestWithParam<DataKind> {};

// The whole start-up dialog and Q: banner, the labelled memory line, both prompts
// with the typed names, the reader's counts, the key wait, the menu, the
// log header byte for byte, " Bye bye.." and exit status 1.
TEST_P(StartUp, ShowsPromptsMenuAndWritesTheHeader) {
    const DataKind& kind = GetParam();
    for (const char* prog : kPrograms) {
        Session s;
        e2e::Run r = s.run(prog, keys({kind.file, "out.log", "Q"}));
        ASSERT_FALSE(r.timedOut) << prog;
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_EQ(s.dir.read("out.log"), header(kind.file)) << prog;

        const std::string& out = r.stdoutText;
        ASSERT_EQ(out.compare(0, kBanner.size(), kBanner), 0) << prog << "\n" << out;
        std::smatch m;
        const std::string rest = out.substr(kBanner.size());
        EXPECT_TRUE(
            std::regex_search(rest, m, std::regex("^Memory available [0-9]+\nGive the input data file name : ")))
            << prog << "\n"
            << rest.substr(0, 200);
        EXPECT_TRUE(contains(out, std::string("Give the input data file name : ") + kind.file + "\n")) << prog;
        for (const auto& line : kind.readerLines)
            EXPECT_TRUE(contains(out, "\n" + line + "\n")) << prog << ": " << line;
        EXPECT_TRUE(contains(out, "\nWrite output to file          : out.log\nHit any key to resume..."))
            << prog << "\n"
            << out;
        EXPECT_TRUE(contains(out, kBanner + menu(kind.distance) + "Q\n")) << prog << "\n" << out;
        // The other menu is never shown.
        EXPECT_FALSE(contains(out, menu(!kind.distance))) << prog;
        EXPECT_TRUE(std::regex_search(out, std::regex("\nMemory available [0-9]+ Bye bye\\.\\.\n$"))) << prog << "\n"
                                                                                                      << out;
    }
}

INSTANTIATE_TEST_SUITE_P(DataFiles, StartUp,
                         ::testing::Values(DataKind{"data/nuc_small.txt", false, {"No of OTUs:  8", "No of Sites: 60"}},
                                           DataKind{
                                               "data/prot_small.txt", false, {"No of OTUs:  7", "No of Sites: 48"}},
                                           DataKind{"data/dist_plain.txt",
                                                    true,
                                                    {"Data type: distance", "No of OTUs: 8", "No of Pops: 5",
                                                     "Multiplier 1000", "Read designated number of groups."}},
                                           DataKind{"data/dist_morvel.txt",
                                                    true,
                                                    {"Data type: distmorvel", "No of OTUs: 8", "No of Pops: 5",
                                                     "Multiplier 1000", "Read designated number of groups."}}),
                         [](const ::testing::TestParamInfo<DataKind>& info) {
                             std::string n = fs::path(info.param.file).stem().string();
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// T shows its note and waits; lower-case keys work; any other key only
// redraws the menu; the hidden D and S still answer on distance data.
TEST(MainMenu, NoteOtherKeysAndHiddenCommands) {
    for (const char* prog : kPrograms) {
        Session s;
        e2e::Run r = s.run(prog, keys({"data/dist_plain.txt", "out.log", "t", "x", "?", "S", "d", "0", "q"}));
        ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), 6u) << prog << "\n" << r.stdoutText;
        EXPECT_EQ(pieces[0],
                  "t\nEstimation of time of divergence can be conducted using the present program.\n"
                  "Methodology for this purpose is outlined in the program manual.\n"
                  "Hit any key to resume...\n" +
                      nextMenu(true))
            << prog;
        EXPECT_EQ(pieces[1], "x\n" + nextMenu(true)) << prog;
        EXPECT_EQ(pieces[2], "?\n" + nextMenu(true)) << prog;
        EXPECT_TRUE(
            contains(pieces[3], "S\nNo computation in memory.  Press a key to continue\nHit any key to resume..."))
            << prog << pieces[3];
        // D on distance data opens the protein menu.
        EXPECT_TRUE(
            contains(pieces[4], " 4.  Poisson correction with Gamma parameter \n 5.  Kimura (1983) protein distance\n"
                                " 0.  Go Back to main menu... 0\n"))
            << prog << pieces[4];
        EXPECT_EQ(s.dir.read("out.log"), header("data/dist_plain.txt")) << prog;
    }
}

// When the memory line follows a command: after S, D, a refused method
// choice and a failed computation; never after T, another key, a dropped
// cluster specification or a test.
TEST(MainMenu, MemoryLineFollowsOnlyTheCommandsThatWriteIt) {
    struct Step {
        std::vector<std::string> tokens;
        bool memoryLine;
        const char* shown;  // a text the command shows, or null
    };
    const std::vector<Step> steps = {
        {{"T"}, false, "Methodology for this purpose"},
        {{"z"}, false, nullptr},
        {{"S"}, true, "No computation in memory.  Press a key to continue"},
        {{"D", "0"}, true, nullptr},
        {{"F", "0"}, true, "You must select a distance estimation method first."},
        {{"R", "1"}, true, "You must select a distance estimation method first."},
        {{"I", "E"}, true, "Try again"},
        {{"D", "2"}, true, nullptr},
        {{"F", "0"}, false, "Test aborted by user"},
        {{"W", "D"}, false, "Process terminated by the user"},
        {{"F", "1", "2", "3", "4"}, false, "Probability that difference between three S-values"},
        {{"S", "saved.txt"}, true, nullptr},
        {{"D", "4"}, true, nullptr},
        {{"F", "N"}, true, nullptr},  // Jukes-Cantor saturates: the computation fails
        {{"I", "N"}, true, nullptr},
        {{"D", "2"}, true, nullptr},
        {{"R", "1", "2", "3"}, false, "Relative Rate Test Results"},
        {{"W", "N"}, false, nullptr},
    };
    for (const char* prog : kPrograms) {
        Session s;
        std::vector<std::string> tokens = {"data/saturated.txt", "out.log"};
        for (const auto& st : steps) tokens.insert(tokens.end(), st.tokens.begin(), st.tokens.end());
        tokens.push_back("Q");
        e2e::Run r = s.run(prog, keys(tokens));
        ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        const auto pieces = commandPieces(r.stdoutText);
        ASSERT_EQ(pieces.size(), steps.size() + 1) << prog << "\n" << r.stdoutText;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(std::regex_search(pieces[i], kMemoryLine), steps[i].memoryLine)
                << prog << ", command " << i << ": " << steps[i].tokens[0] << "\n"
                << pieces[i];
            if (steps[i].shown) {
                EXPECT_TRUE(contains(pieces[i], steps[i].shown)) << prog << ", command " << i << "\n" << pieces[i];
            }
        }
        EXPECT_TRUE(s.dir.exists("saved.txt")) << prog;
        // Only the F, R and W that reached their test wrote to the log.
        const std::string log = s.dir.read("out.log");
        EXPECT_EQ(count(log, "******------*******\n"), 2u) << log;
        EXPECT_EQ(count(log, "Relative Rate") + count(log, "Interior"), 0u) << log;
        EXPECT_EQ(count(log, "Between cluster distances and their std. errors\n"), 1u) << log;
        EXPECT_EQ(count(log, "Dist type "), 3u) << log;
    }
}

// Failures at start-up end the program with exit status 0 and leave no
// output log behind.
TEST(StartUpFailure, EndsWithStatusZero) {
    struct Case {
        std::string dataFile, logFile;
        std::vector<std::string> messages;
        bool logCreated;
    };
    const std::string longName(256, 'n');
    const std::vector<Case> cases = {
        {"missing.txt", "out.log", {"Data file not found", "Could not prepare data"}, false},
        {"data", "out.log", {"Data file is a directory", "Could not prepare data"}, false},
        {".", "out.log", {"Data file is a directory", "Could not prepare data"}, false},
        {longName, "out.log", {"The file name is longer than 255 characters", "Could not prepare data"}, false},
        {"data/nuc_small.txt",
         longName,
         {"The file name is longer than 255 characters", "Could not create output file"},
         false},
        {"data/nuc_small.txt", "/dev/full", {"Could not create output file"}, false},
        {"data/nuc_small.txt", "data", {"Could not create output file"}, false},  // a folder
        {"data/nuc_small.txt", "nofolder/out.log", {"Could not create output file"}, false},
    };
    for (const char* prog : kPrograms)
        for (const auto& c : cases) {
            Session s;
            e2e::Run r = s.run(prog, keys({c.dataFile, c.logFile, "F", "Q"}));
            ASSERT_FALSE(r.timedOut) << prog;
            EXPECT_EQ(r.exitStatus, 0) << prog << " " << c.dataFile.substr(0, 20) << " " << c.logFile.substr(0, 20)
                                       << "\n"
                                       << r.stdoutText;
            std::size_t at = 0;
            for (const auto& m : c.messages) {
                std::size_t p = r.stdoutText.find(m + "\n", at);
                EXPECT_NE(p, std::string::npos) << prog << ": " << m << "\n" << r.stdoutText;
                if (p != std::string::npos) at = p;
            }
            EXPECT_FALSE(contains(r.stdoutText, "Main menu")) << prog;
            EXPECT_FALSE(s.dir.exists("out.log")) << prog;
        }
}

// File names of exactly 255 characters are the longest accepted.
TEST(FileNames, NamesOf255CharactersAreAccepted) {
    for (const char* prog : kPrograms) {
        Session s;
        const std::string dataName = std::string(251, 'd') + ".txt", logName = std::string(251, 'l') + ".log";
        s.dir.copyIn(e2e::sourcePath("test/sessions/data/dist_plain.txt"), dataName);
        e2e::Run r = s.run(prog, keys({dataName, logName, "Q"}));
        EXPECT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
        EXPECT_EQ(s.dir.read(logName), header(dataName)) << prog;
    }
}

// End of input at any read: a line starting "End of input", exit status 0,
// and no hang.
TEST(EndOfInput, EndsTheProgramAtEveryPrompt) {
    struct Case {
        const char* where;
        std::string input;
        bool logHasHeader;
    };
    const std::vector<Case> cases = {
        {"data file prompt", "", false},
        {"data file prompt after blanks", " \n \n", false},
        {"log file prompt", "data/nuc_small.txt\n", false},
        {"key wait after start-up", "data/nuc_small.txt\nout.log", true},
        {"main menu", "data/nuc_small.txt\nout.log\n", true},
        {"main menu of distance data", "data/dist_plain.txt\nout.log\n", true},
        {"method menu", keys({"data/nuc_small.txt", "out.log", "F"}), true},
        {"gamma prompt", keys({"data/nuc_small.txt", "out.log", "D", "5"}), true},
        {"cluster line", keys({"data/nuc_small.txt", "out.log", "D", "2", "F", "1", "2"}), true},
        {"many-group line", keys({"data/dist_plain.txt", "out.log", "W", "1"}), true},
        {"report key wait", "data/dist_plain.txt\nout.log\nF\n1\n2\n3\n4", true},
        {"modify question", keys({"data/dist_plain.txt", "out.log", "F", "1", "2", "3", "4", "I"}), true},
        {"tree menu", keys({"data/dist_plain.txt", "out.log", "F", "1", "2", "3", "4", "I", "N"}), true},
        {"tree menu after an invalid choice",
         keys({"data/dist_plain.txt", "out.log", "F", "1", "2", "3", "4", "I", "N", "7"}), true},
        {"save file name", keys({"data/nuc_small.txt", "out.log", "D", "2", "W", "1", "2", "D", "S"}), true},
    };
    for (const char* prog : kPrograms)
        for (const auto& c : cases) {
            Session s;
            e2e::Run r = s.run(prog, c.input);
            ASSERT_FALSE(r.timedOut) << prog << ": " << c.where;
            EXPECT_EQ(r.exitStatus, 0) << prog << ": " << c.where << "\n" << r.stdoutText;
            EXPECT_TRUE(std::regex_search(r.stdoutText, std::regex("(^|\n)End of input")))
                << prog << ": " << c.where << "\n"
                << r.stdoutText;
            EXPECT_EQ(s.dir.exists("out.log"), c.logHasHeader) << prog << ": " << c.where;
            if (c.logHasHeader) {
                EXPECT_EQ(s.dir.read("out.log").rfind(header(c.input.substr(0, c.input.find('\n'))), 0), 0u)
                    << prog << ": " << c.where;
            }
        }
}

// The report multiplier: only the exact switch word followed by a number
// above 1 gives the four-cluster report its second printout, with every
// standard error scaled by the multiplier.
TEST(CommandLine, ReportMultiplier) {
    struct Case {
        std::vector<std::string> args;
        int printouts;
    };
    const std::vector<Case> cases = {
        {{}, 1},
        {{"qmvlexo"}, 1},
        {{"qmvlexo", "2.5"}, 2},
        {{"qmvlexo", "2.5", "ignored"}, 2},
        {{"qmvlexo", "1"}, 1},
        {{"qmvlexo", "0.5"}, 1},
        {{"qmvlexo", "-3"}, 1},
        {{"qmvlexo", "many"}, 1},
        {{"QMVLEXO", "2.5"}, 1},
        {{"qmvlexo2", "2.5"}, 1},
        {{"2.5"}, 1},
    };
    for (const char* prog : kPrograms)
        for (const auto& c : cases) {
            Session s;
            e2e::Run r = s.run(prog, keys({"data/dist_plain.txt", "out.log", "F", "1", "2", "3+4", "5", "Q"}), c.args);
            ASSERT_EQ(r.exitStatus, 1) << prog << "\n" << r.stdoutText;
            const std::string log = s.dir.read("out.log");
            const std::string label = "Probability that difference between three S-values is significant";
            EXPECT_EQ(count(log, label), static_cast<std::size_t>(c.printouts)) << prog << " " << c.args.size();
            EXPECT_EQ(count(r.stdoutText, label), static_cast<std::size_t>(c.printouts)) << prog;
            if (c.printouts == 2) {
                // The standard error of each line, first and second printout.
                std::regex se("\xF1 *([0-9.e-]+)\\)\n");
                std::vector<double> errors;
                for (std::sregex_iterator it(log.begin(), log.end(), se), e; it != e; ++it)
                    errors.push_back(std::stod((*it)[1]));
                ASSERT_EQ(errors.size(), 6u) << log;
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(errors[i + 3], 2.5 * errors[i], 2.5e-5 * errors[i] + 1e-6) << log;
            }
        }
}

}  // namespace
