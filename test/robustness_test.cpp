// Inputs at the edges of what the numbers can hold: the report multiplier,
// gamma parameters near 0, a distance-file multiplier near 0, and a
// transcript reader that goes away before the session ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "console/console.h"
#include "console/keyboard.h"
#include "console_fixture.h"
#include "distance/distance_engine.h"
#include "driver/command_line.h"
#include "driver/dialogs.h"
#include "driver/driver.h"
#include "e2e_util.h"

namespace {

// A number is read as far as it goes, so "2x" counts as 2, while "0x2" is the decimal 0 and not
// hexadecimal 2. What is not a finite number above 1 gives 1; 1e39 does so because it is beyond
// the range of a float.
TEST(ReportMultiplier, OnlyDecimalNumbersAboveOneCount) {
    const struct {
        const char* arg;
        float expected;
    } cases[] = {{"2.5", 2.5f}, {"  3", 3.0f}, {"+4e0", 4.0f}, {"2x", 2.0f},  {"0.5", 1.0f},  {"-3", 1.0f},
                 {"abc", 1.0f}, {"0x2", 1.0f}, {"inf", 1.0f},  {"nan", 1.0f}, {"1e39", 1.0f}, {"", 1.0f}};
    for (const auto& c : cases) {
        const char* argv[] = {"trevanta", "qmvlexo", c.arg};
        EXPECT_EQ(trev::parseReportMultiplier(3, argv), c.expected) << c.arg;
    }
    // The word before the number has to match in case too.
    const char* other[] = {"trevanta", "QMVLEXO", "2.5"};
    EXPECT_EQ(trev::parseReportMultiplier(3, other), 1.0f);
    // Without a third argument the result is 1, and the array has no third element to look at.
    const char* alone[] = {"trevanta", "qmvlexo"};
    EXPECT_EQ(trev::parseReportMultiplier(2, alone), 1.0f);
}

// A failed read is only recorded, since ASSERT cannot be used in a function that returns a value;
// the object is returned all the same.
std::unique_ptr<MFourCluster> nucSmall() {
    auto s = std::make_unique<MFourCluster>();
    std::string text = e2e::readFile(e2e::sourcePath("test/sessions/data/nuc_small.txt"));
    EXPECT_TRUE(s->readDataText(text, e2e::nullSinks()));
    return s;
}

// 1e-320 is positive and a double can hold it, but its reciprocal, 1e320, is beyond the largest
// double, about 1.8e308.
TEST(GammaParameter, OneWhoseReciprocalOverflowsIsRefused) {
    con::console().setup();
    auto s = nucSmall();
    con::keyboard().setSource(con::Keyboard::fromString("5 1e-320\n"));
    EXPECT_EQ(trev::selectDistanceMethod(*s, false, "/dev/null"), 0);
    // The refused reply must leave no method chosen.
    EXPECT_EQ(s->distanceMethod, -1);
    std::string screen;  // the dialog rows joined: the reply wraps at column 80
    for (int row = 6; row <= 24; ++row) screen += con::console().rowText(row);
    EXPECT_NE(screen.find("Sorry, give a positive value"), std::string::npos) << screen;
}

TEST(GammaParameter, DistancesThatOverflowFailTheComputation) {
    for (int method : {21, 32}) {
        con::console().setup();
        auto s = nucSmall();
        s->distanceMethod = static_cast<Int>(method);
        // Set directly, past the dialog that checks the parameter. The two fields have to agree: 1
        // / 0.001 is 1000.
        s->gammaParameter = 0.001;
        s->inverseGammaParameter = 1000;
        con::keyboard().setSource(con::Keyboard::fromString("x"));
        EXPECT_EQ(trev::computeDistancesOnScreen(*s), 0) << method;
        std::string screen;
        for (int row = 6; row <= 24; ++row) screen += con::console().rowText(row);
        EXPECT_NE(screen.find("overflow with this method and gamma parameter"), std::string::npos) << screen;
    }
}

TEST(DistanceFile, AMultiplierNearZeroCannotOverflowTheVariances) {
    std::ostringstream dialog;
    MFourCluster s;
    // Four groups make 6 pairs, hence 6 distances and a covariance triangle of 21 numbers. Divided
    // by the multiplier, a variance of 1 would be 1e310, more than a double holds.
    const char* text =
        "tiny\ndistance\n4 4 1e-310\n#{a} 1\n#{b} 1\n#{c} 1\n#{d} 1\n"
        "1 1 1 1 1 1\n1 0 1 0 0 1 0 0 0 1 0 0 0 0 1 0 0 0 0 0 1\n";
    EXPECT_FALSE(s.readDataText(text, ReaderSinks{dialog, e2e::nullStream(), e2e::nullStream()}));
    EXPECT_NE(dialog.str().find("is too large to be held"), std::string::npos) << dialog.str();
}

TEST(Transcript, AReaderThatGoesAwayLosesNoLogLine) {
    e2e::TempDir dir;
    dir.copyIn(e2e::sourcePath("test/sessions"), "s");
    // head leaves after 100 bytes, which closes the pipe while the session still has output to
    // write. The closing "exit 0" hides the pipeline's own status, so the comparison of the logs
    // decides the test.
    const std::string cmd = "cd '" + dir.file("s") + "' && '" + e2e::program() +
                            "' < nuc_session.keys 2>/dev/null | head -c 100 > /dev/null; exit 0";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(dir.read("s/out.log"), dir.read("s/nuc_session.log"));
}

}  // namespace
