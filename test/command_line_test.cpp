// The command line of both programs: --help and --version answer without a
// screen, an unknown option is a usage error that never starts a session,
// the multiplier switch and stray words keep their meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distance/methods.h"
#include "driver/command_line.h"
#include "e2e_util.h"
#include "trevanta_version.h"

namespace {

using e2e::contains;
using e2e::kPrograms;

const char* const kBannerText = "TREVANTA: A Program for Phylogenetic Hypothesis Testing";
const char* const kDataPrompt = "Give the input data file name";

// Keystrokes that would run a whole session if one were started.
std::string sessionKeys() { return e2e::keys({"data.txt", "out.log", "Q"}); }

e2e::Run runIn(const e2e::TempDir& dir, const char* prog, const std::vector<std::string>& args) {
    return e2e::run(e2e::program(prog), args, sessionKeys(), dir.path(), 20);
}

TEST(CommandLine, HelpAndVersionAnswerWithoutAScreen) {
    for (const char* prog : kPrograms) {
        e2e::TempDir dir;
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"--help"}, {"-h"}, {"--data", "x", "--help"}, {"--data", "x", "-h"}, {"qmvlexo", "--help"}}) {
            const e2e::Run r = runIn(dir, prog, args);
            EXPECT_EQ(r.exitStatus, 0) << prog << " " << args[0];
            EXPECT_EQ(r.stdoutText.rfind("Usage: " + std::string(prog) + " ", 0), 0u) << r.stdoutText;
            EXPECT_TRUE(contains(r.stdoutText, "--interior-branch")) << r.stdoutText;
            EXPECT_FALSE(contains(r.stdoutText, kBannerText));
            EXPECT_FALSE(contains(r.stdoutText, kDataPrompt));
        }
        for (const char* option : {"--version", "-V"}) {
            const e2e::Run v = runIn(dir, prog, {option});
            EXPECT_EQ(v.exitStatus, 0) << option;
            EXPECT_EQ(v.stdoutText.rfind(std::string(prog) + " " TREVANTA_VERSION "\n", 0), 0u) << v.stdoutText;
        }
        EXPECT_FALSE(dir.exists("out.log"));
    }
}

// --version in the GNU style: "NAME VERSION" alone on the first line, as
// scripts read it; then the build, which a bug report needs (the integer
// width of this program, and OpenBLAS exactly when the program loads it);
// then the copyright and the licence.
TEST(CommandLine, VersionNamesTheBuildAndTheLicence) {
    e2e::TempDir dir;
    for (const char* prog : kPrograms) {
        SCOPED_TRACE(prog);
        const e2e::Run v = runIn(dir, prog, {"--version"});
        std::vector<std::string> lines;
        for (std::size_t from = 0; from < v.stdoutText.size();) {
            const std::size_t end = v.stdoutText.find('\n', from);
            ASSERT_NE(end, std::string::npos) << "the last line has no line end: " << v.stdoutText;
            lines.push_back(v.stdoutText.substr(from, end - from));
            from = end + 1;
        }
        ASSERT_EQ(lines.size(), 7u) << v.stdoutText;
        EXPECT_EQ(lines[0], std::string(prog) + " " TREVANTA_VERSION);
        EXPECT_EQ(lines[1], std::string(prog) == "trevanta" ? "16-bit integer fields" : "32-bit integer fields");
        EXPECT_EQ(lines[3], "Copyright (C) 2026 The TREVANTA developers");
        EXPECT_EQ(lines[4], "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.");

        // What the dynamic loader maps for the program, as ldd lists it.
        const e2e::Run ldd = e2e::run("/usr/bin/ldd", {e2e::program(prog)}, "", dir.path());
        if (ldd.exitStatus != 0) continue;  // no ldd: the rest is not checked
        if (contains(ldd.stdoutText, "libopenblas")) {
            EXPECT_EQ(lines[2].rfind("OpenBLAS ", 0), 0u) << lines[2];
            EXPECT_TRUE(lines[2].ends_with(" for the distance engine's products")) << lines[2];
        } else {
            EXPECT_EQ(lines[2], "Built without OpenBLAS: the distance engine's products on its own loops");
        }
    }
}

// A mistyped option is refused before anything reads the keyboard.
TEST(CommandLine, UnknownOptionsAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--hepl"}, "unknown option --hepl"},
        {{"--"}, "unknown option --"},
        {{"--Version"}, "unknown option --Version"},
        {{"qmvlexo", "2.5", "--verbose"}, "unknown option --verbose"},
        {{"stray", "--data4", "x"}, "unknown option --data4"},
        {{"--help=yes"}, "option --help takes no value"},
        {{"--p-values=yes"}, "option --p-values takes no value"},
        // A single dash and a letter is a short option: only -h and -V are known.
        {{"-v"}, "unknown option -v"},
        {{"-help"}, "unknown option -help"},
        {{"stray", "-x"}, "unknown option -x"},
        {{"--data", "x", "--log", "out.log", "-q"}, "unknown option -q"},
        {{"--log", "out.log"}, "the batch options need --data FILE"},
        {{"--clusters", "1;2;3;4", "--four-cluster"}, "the batch options need --data FILE"},
    };
    for (const char* prog : kPrograms)
        for (const Case& c : cases) {
            e2e::TempDir dir;
            const e2e::Run r = runIn(dir, prog, c.args);
            EXPECT_EQ(r.exitStatus, 2) << prog << " " << c.args[0];
            EXPECT_TRUE(contains(r.stdoutText, std::string(prog) + ": " + c.message + "\n")) << r.stdoutText;
            EXPECT_TRUE(contains(r.stdoutText, "Try '" + std::string(prog) + " --help'")) << r.stdoutText;
            EXPECT_FALSE(contains(r.stdoutText, kDataPrompt)) << r.stdoutText;
            EXPECT_FALSE(dir.exists("out.log"));
        }
}

// Words that are not options are ignored as before; the switch word still
// takes the next word as its multiplier.
TEST(CommandLine, OtherWordsStartTheSession) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"stray"}, {"-"}, {"-5"}, {"qmvlexo", "2.5"}, {"qmvlexo", "2.5", "more"}}) {
        e2e::TempDir dir;
        const e2e::Run r = runIn(dir, "trevanta", args);
        EXPECT_TRUE(contains(r.stdoutText, kBannerText)) << args[0];
        EXPECT_TRUE(contains(r.stdoutText, kDataPrompt)) << args[0];
    }
}

// --p-values is a session's option as much as a batch run's, with the
// bootstrap and the outputs or alone; given twice it is still one.
TEST(CommandLine, PValuesInSessionsAndBatchRuns) {
    struct Case {
        std::vector<const char*> args;
        trev::CommandLine::Mode mode;
    };
    const std::vector<Case> cases = {
        {{"--p-values"}, trev::CommandLine::Interactive},
        {{"qmvlexo", "2", "--p-values", "--bootstrap", "50", "--seed", "3", "--report", "r.html"},
         trev::CommandLine::Interactive},
        {{"--p-values", "--p-values", "--trees", "t.nwk"}, trev::CommandLine::Interactive},
        {{"--data", "d.txt", "--log", "l.log", "--method", "jc", "--clusters", "1;2;3", "--relative-rate",
          "--p-values"},
         trev::CommandLine::Batch},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"trevanta"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const trev::CommandLine cl = trev::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(cl.mode, c.mode) << cl.error;
        EXPECT_TRUE(cl.batch.pValues);
    }
    const char* const without[] = {"trevanta", "--bootstrap", "5"};
    EXPECT_FALSE(trev::parseCommandLine(3, without).batch.pValues);
}

// A method is named by its batch name in any case or by its code exactly
// as written in decimal, and only among the methods of its data type.
TEST(MethodNames, NameInAnyCaseOrCodeInDecimal) {
    struct Case {
        int dataType;
        const char* text;
        int code;  // 0: names no method of the data type
    };
    const Case cases[] = {
        {kNucleotideData, "k2p", 30},
        {kNucleotideData, "K2P-Gamma", 32},
        {kNucleotideData, "TRANSVERSIONS", 11},
        {kNucleotideData, "31", 31},
        {kNucleotideData, "P", 10},
        {kProteinData, "p", 10},
        {kProteinData, "10", 10},
        {kProteinData, "Poisson-GAMMA", 21},
        {kProteinData, "20", 20},
        {kNucleotideData, "poisson", 0},
        {kProteinData, "k2p", 0},
        {kProteinData, "30", 0},
        {kNucleotideData, "030", 0},
        {kNucleotideData, "+30", 0},
        {kNucleotideData, " 30", 0},
        {kNucleotideData, "30 ", 0},
        {kNucleotideData, "3", 0},
        {kNucleotideData, "300", 0},
        {kNucleotideData, "k2p ", 0},
        {kNucleotideData, "k2", 0},
        {kNucleotideData, "", 0},
        {kDistanceData, "p", 0},
    };
    for (const Case& c : cases) {
        const MethodInfo* m = methodOfName(c.dataType, c.text);
        EXPECT_EQ(m, c.code ? findMethod(c.dataType, c.code) : nullptr) << c.dataType << " '" << c.text << "'";
    }
    // The batch method keeps the table's name and menu key, whatever the case typed.
    const trev::BatchMethod b = trev::resolveMethod("JC-Gamma", kNucleotideData);
    EXPECT_EQ(b.code, 21);
    EXPECT_EQ(b.menuKey, '5');
    EXPECT_EQ(b.name, "jc-gamma");
    EXPECT_EQ(trev::resolveMethod("poisson", kNucleotideData).code, 0);
}

// --help lists every method by its code and name; a name in capitals is
// checked against --alpha like any other, the message quoting it as typed.
TEST(CommandLine, MethodsOfTheHelpAndTheirAlpha) {
    const std::string help = trev::usageText();
    for (const MethodInfo& m : kMethods) {
        const std::string entry = std::to_string(m.code) + " " + std::string(m.batchName);
        EXPECT_TRUE(contains(help, entry + ",") || contains(help, entry + ";") || contains(help, entry + " ("))
            << entry;
    }
    auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), {"trevanta", "--data", "x.txt", "--log", "out.log"});
        return trev::parseCommandLine(static_cast<int>(args.size()), args.data());
    };
    EXPECT_EQ(parse({"--method", "POISSON-GAMMA"}).error, "method POISSON-GAMMA needs --alpha");
    EXPECT_EQ(parse({"--method", "K2P", "--alpha", "2"}).error, "--alpha applies only to a gamma method, not to K2P");
    EXPECT_EQ(parse({"--method", "010"}).error, "unknown method '010' (see --help for the methods)");
    const trev::CommandLine ok = parse({"--method", "Poisson-Gamma", "--alpha", "2", "--save", "s.txt"});
    EXPECT_EQ(ok.mode, trev::CommandLine::Batch) << ok.error;
    EXPECT_EQ(ok.batch.method, "Poisson-Gamma");
}

}  // namespace
