// What leaves the program beside the log: the files' names and contents.
#include <gtest/gtest.h>

#include <string>

#include "analyses/trees.h"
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

// Newick text: a label bare only when every character stands for itself
// (an underscore would be read as a blank), else quoted with its quotes
// doubled; lengths in the shortest text of the double, never "-0".
TEST(NewickText, LabelsQuotedAndLengthsShortest) {
    const struct {
        const char* label;
        const char* written;
    } labels[] = {
        {"human", "human"},       {"orangutan+gibbon", "orangutan+gibbon"},
        {"sp.1-a", "sp.1-a"},     {"old world", "'old world'"},
        {"o'hara", "'o''hara'"},  {"x_y", "'x_y'"},
        {"p(q):r", "'p(q):r'"},   {"a,b;c", "'a,b;c'"},
        {"[note]", "'[note]'"},   {"caf\xC3\xA9", "'caf\xC3\xA9'"},
        {"", "''"},
    };
    for (const auto& c : labels) EXPECT_EQ(newickLabel(c.label), c.written) << c.label;
    const struct {
        double value;
        const char* written;
    } lengths[] = {{0.1, "0.1"}, {-0.0, "0"}, {-2.5e-05, "-2.5e-05"}, {0.1 + 0.2, "0.30000000000000004"}, {3, "3"}};
    for (const auto& c : lengths) EXPECT_EQ(newickNumber(c.value), c.written) << c.value;
}
