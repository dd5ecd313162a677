// The command line of both programs: --help and --version answer without a
// screen, an unknown option is a usage error that never starts a session,
// the multiplier switch and stray words keep their meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--help"}, {"--data", "x", "--help"}, {"qmvlexo", "--help"}}) {
            const e2e::Run r = runIn(dir, prog, args);
            EXPECT_EQ(r.exitStatus, 0) << prog << " " << args[0];
            EXPECT_EQ(r.stdoutText.rfind("Usage: " + std::string(prog) + " ", 0), 0u) << r.stdoutText;
            EXPECT_TRUE(contains(r.stdoutText, "--interior-branch")) << r.stdoutText;
            EXPECT_FALSE(contains(r.stdoutText, kBannerText));
            EXPECT_FALSE(contains(r.stdoutText, kDataPrompt));
        }
        const e2e::Run v = runIn(dir, prog, {"--version"});
        EXPECT_EQ(v.exitStatus, 0);
        EXPECT_EQ(v.stdoutText, std::string(prog) + " " TREVANTA_VERSION "\n");
        EXPECT_FALSE(dir.exists("out.log"));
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
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"stray"}, {"-h"}, {"qmvlexo", "2.5"}, {"qmvlexo", "2.5", "more"}}) {
        e2e::TempDir dir;
        const e2e::Run r = runIn(dir, "trevanta", args);
        EXPECT_TRUE(contains(r.stdoutText, kBannerText)) << args[0];
        EXPECT_TRUE(contains(r.stdoutText, kDataPrompt)) << args[0];
    }
}

}  // namespace
