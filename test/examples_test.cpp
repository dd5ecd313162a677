// The example sessions as a user replays them: each keystroke script of
// examples/sessions run in a copy of examples/ by both programs, the log it
// writes compared byte for byte with the one shipped beside it, and that
// log's UTF-8 copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

TEST(Examples, EverySessionReproducesItsLog) {
    const std::filesystem::path sessions = e2e::sourcePath("examples/sessions");
    std::vector<std::filesystem::path> scripts;
    for (const auto& e : std::filesystem::directory_iterator(sessions))
        if (e.path().extension() == ".keys") scripts.push_back(e.path());
    ASSERT_GE(scripts.size(), 4u);
    for (const auto& keys : scripts) {
        std::filesystem::path log = keys;
        log.replace_extension(".log");
        SCOPED_TRACE(keys.filename().string());
        ASSERT_TRUE(std::filesystem::exists(log));
        for (const char* prog : e2e::kPrograms) {
            SCOPED_TRACE(prog);
            e2e::TempDir dir;
            for (const auto& e : std::filesystem::directory_iterator(e2e::sourcePath("examples")))
                if (e.path().extension() == ".txt") dir.copyIn(e.path().string(), e.path().filename().string());
            e2e::Run r = e2e::run(e2e::program(prog), {}, e2e::readFile(keys.string()), dir.path(), 120);
            EXPECT_EQ(r.exitStatus, 1) << r.stdoutText.substr(r.stdoutText.size() > 2000 ? r.stdoutText.size() - 2000
                                                                                         : 0);
            EXPECT_EQ(dir.read("results.log"), e2e::readFile(log.string()));
        }
    }
}

// Each log of a session is shipped in code page 437, as the program writes
// it, with a copy in UTF-8 beside it for reading: the copy must be the same
// text (iconv's reading of code page 437, not the program's own).
TEST(Examples, EverySessionLogHasItsUtf8Copy) {
    const std::filesystem::path sessions = e2e::sourcePath("examples/sessions");
    int logs = 0;
    for (const auto& e : std::filesystem::directory_iterator(sessions)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".log" || name.ends_with(".utf8.log")) continue;
        SCOPED_TRACE(name);
        ++logs;
        const std::filesystem::path copy = sessions / (e.path().stem().string() + ".utf8.log");
        ASSERT_TRUE(std::filesystem::exists(copy));
        const e2e::Run iconv =
            e2e::run("/usr/bin/iconv", {"-f", "CP437", "-t", "UTF-8", e.path().string()}, "", sessions.string());
        ASSERT_EQ(iconv.exitStatus, 0) << iconv.stdoutText;
        EXPECT_EQ(e2e::readFile(copy.string()), iconv.stdoutText);
    }
    EXPECT_GE(logs, 4);
}

}  // namespace
