// What leaves the program beside the log: the files' names and contents.
#include <gtest/gtest.h>

#include <string>

#include "output/output_names.h"

TEST(OutputNames, StandardErrorsGoBesideTheFileWithSeBeforeTheExtension) {
    const struct {
        const char* file;
        const char* se;
    } cases[] = {
        {"groups.csv", "groups-se.csv"},         {"groups", "groups-se"},
        {"out/groups.phy", "out/groups-se.phy"}, {"dir.v2/groups", "dir.v2/groups-se"},
        {".hidden", ".hidden-se"},               {"a.b.nex", "a.b-se.nex"},
    };
    for (const auto& c : cases) EXPECT_EQ(trev::output::standardErrorFileName(c.file), c.se) << c.file;
}
