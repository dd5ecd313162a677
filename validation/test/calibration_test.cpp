// The fast calibration: two null scenarios of 1000 replicates at a fixed
// seed through the program's own reader, distance engine and analyses.  The
// bounds hold for the program with room to spare; the same data with every
// analytical variance off by a factor of 1.5, or with tests at twice the
// false-positive rate, break them.
#include <gtest/gtest.h>

#include <thread>

#include "calibration.h"

using namespace trev::validation;

namespace {

std::vector<MethodSummary> summaries(const std::vector<ScenarioRun>& runs, const SummaryOptions& opt) {
    std::vector<MethodSummary> out;
    for (const ScenarioRun& r : runs)
        for (std::size_t m = 0; m < r.scenario.methods.size(); ++m) out.push_back(summarize(r, m, opt));
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + "\n";
    return s;
}

bool mentions(const std::vector<std::string>& faults, const std::string& what) {
    for (const std::string& f : faults)
        if (f.find(what) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(Calibration, NullScenariosMeetTheBoundsAndWrongVariancesDoNot) {
    std::vector<ScenarioRun> runs;
    for (const Scenario& sc : quickScenarios()) runs.push_back(runScenario(sc, 20261224, 2));

    const auto program = summaries(runs, {});
    for (const MethodSummary& s : program) {
        SCOPED_TRACE(s.scenario);
        EXPECT_EQ(s.distanceFailures + s.fourClusterFailures + s.interiorFailures + s.rateFailures, 0);
        EXPECT_GE(s.interiorTwoSided.n, 1000);
        // The reported interior-branch rule (b > 0, CP >= 0.95) is one-sided
        // at the 2.5% level.
        EXPECT_LT(s.interiorReported.rate(), 0.05);
    }
    const auto faults = calibrationFaults(program);
    EXPECT_TRUE(faults.empty()) << joined(faults);

    for (double scale : {1.5, 1 / 1.5}) {
        SCOPED_TRACE(scale);
        SummaryOptions opt;
        opt.varianceScale = scale;
        const auto f = calibrationFaults(summaries(runs, opt));
        EXPECT_TRUE(mentions(f, "median covariance ratio")) << joined(f);
        EXPECT_TRUE(mentions(f, "interior branch error ratio")) << joined(f);
        EXPECT_TRUE(mentions(f, "La - Lb error ratio")) << joined(f);
    }
    SummaryOptions liberal;
    liberal.level = 0.90;  // rejecting from CP 0.90: twice the nominal rate
    const auto f = calibrationFaults(summaries(runs, liberal));
    EXPECT_TRUE(mentions(f, "interior branch false positives")) << joined(f);
    EXPECT_TRUE(mentions(f, "relative rate false positives")) << joined(f);
}

TEST(Calibration, ResultsDoNotDependOnTheThreadCount) {
    Scenario sc = quickScenarios()[1];
    sc.replicates = 24;
    sc.methods = {20, 32};
    const ScenarioRun one = runScenario(sc, 5, 1), three = runScenario(sc, 5, 3);
    for (std::size_t m = 0; m < sc.methods.size(); ++m)
        for (int r = 0; r < sc.replicates; ++r) {
            const MethodReplicate &a = one.records[m][r], &b = three.records[m][r];
            ASSERT_TRUE(a.distancesOk);
            EXPECT_EQ(a.distance, b.distance);
            EXPECT_EQ(a.covariance, b.covariance);
            EXPECT_EQ(a.s, b.s);
            EXPECT_EQ(a.b, b.b);
            EXPECT_EQ(a.rateDiff, b.rateDiff);
        }
}
