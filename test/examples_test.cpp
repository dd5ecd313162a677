// The example sessions as a user replays them: each keystroke script of
// examples/sessions run in a copy of examples/ by both programs, the log it
// writes compared byte for byte with the one shipped beside it.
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

}  // namespace
