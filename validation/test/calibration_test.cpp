// The fast calibration: null scenarios of 1000 and 2000 replicates at a
// fixed seed through the program's own reader, distance engine and
// analyses.  Every bound is the 99.9% band of the run's own sampling noise;
// the same data with one class of the covariance matrix off by 20%, every
// analytical variance off by a factor of 1.5, or tests at twice the
// false-positive rate, break them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <thread>

#include "calibration.h"
#include "e2e_util.h"
#include "analyses/analyses.h"
#include "analyses/inference.h"
#include "state/MFourCluster.h"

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

    // One class of entries 20% off, the rest right: the variances, then
    // the covariances of pairs that share a group.
    for (int cls : {0, 1})
        for (double scale : {1.2, 1 / 1.2}) {
            SCOPED_TRACE("class " + std::to_string(cls) + " scale " + std::to_string(scale));
            SummaryOptions opt;
            opt.wrongClass = cls;
            opt.wrongClassScale = scale;
            const auto f = calibrationFaults(summaries(runs, opt));
            EXPECT_TRUE(mentions(f, cls == 0 ? "median ratio of the variances"
                                             : "median ratio of the covariances of pairs sharing a group"))
                << joined(f);
            // The other class is untouched.
            EXPECT_FALSE(mentions(f, cls == 0 ? "median ratio of the covariances" : "median ratio of the variances"))
                << joined(f);
        }

    for (double scale : {1.5, 1 / 1.5}) {
        const bool narrow = scale < 1;
        SCOPED_TRACE(scale);
        SummaryOptions opt;
        opt.varianceScale = scale;
        const auto f = calibrationFaults(summaries(runs, opt));
        EXPECT_TRUE(mentions(f, "median ratio of the variances")) << joined(f);
        EXPECT_TRUE(mentions(f, "interior branch error ratio")) << joined(f);
        EXPECT_TRUE(mentions(f, "La - Lb error ratio")) << joined(f);
        EXPECT_EQ(mentions(f, "coverage of the interior branch's 95% intervals"), narrow) << joined(f);
    }
    SummaryOptions liberal;
    liberal.level = 0.90;  // rejecting from CP 0.90: twice the nominal rate
    const auto f = calibrationFaults(summaries(runs, liberal));
    EXPECT_TRUE(mentions(f, "interior branch false positives")) << joined(f);
    EXPECT_TRUE(mentions(f, "relative rate false positives")) << joined(f);
    // Holm's bound is one the raw p-values of the ten tests break.
    Proportion raw;
    for (const MethodSummary& s : program) {
        raw.hits += s.anyUnadjusted.hits;
        raw.n += s.anyUnadjusted.n;
    }
    ASSERT_GT(raw.n, 1000);
    EXPECT_GT(raw.lower(), 0.10);
}

// Partial coverage: each OTU lacks a staggered block of 400 of the 1000
// sites, so that in every replicate some OTU triples and quadruples share
// no site.  Both engines give the same sums, covariances and p-values; the
// intervals still cover and Holm's adjustment still holds the family-wise
// error.
TEST(Calibration, PartialCoverageKeepsTheIntervalsOnBothEngines) {
    Scenario sc = partialCoverageScenario(400);
    const ScenarioRun run = runScenario(sc, 20261224, 2);
    ASSERT_EQ(run.reference.size(), 1u);
    const MethodSummary s = summarize(run, 0);
    EXPECT_EQ(s.distanceFailures + s.fourClusterFailures + s.interiorFailures + s.rateFailures, 0);
    EXPECT_EQ(s.tripleGap.hits, s.tripleGap.n);
    EXPECT_EQ(s.quadrupleGap.hits, s.quadrupleGap.n);
    EXPECT_EQ(s.engineCompared, 400);
    EXPECT_LT(s.engineLargestGap, 1e-9);
    const auto f = calibrationFaults({s});
    EXPECT_TRUE(f.empty()) << joined(f);
}

// Near saturation (one OTU per cluster, Jukes-Cantor): at p = 0.70 on 1000
// sites, where the delta method's variance is off by more than 10% (the
// median saturation index above the limit), about nine replicates in ten
// are warned; at p = 0.55, where it holds, none is.
TEST(Calibration, TheSaturationWarningFiresWhereTheVarianceFails) {
    for (const Scenario& full : saturationScenarios(300)) {
        if (full.setup.sites != 1000 || (full.name.find("0.70") == std::string::npos &&
                                         full.name.find("0.55") == std::string::npos))
            continue;
        SCOPED_TRACE(full.name);
        const MethodSummary s = summarize(runScenario(full, 20261224, 2), 0);
        const Proportion& warned = s.warned[0];
        ASSERT_GT(warned.n, 280);
        if (full.name.find("0.70") != std::string::npos) {
            EXPECT_GT(warned.rate(), 0.85);
            EXPECT_GT(s.saturationIndexMedian, kSaturationIndexLimit);
        } else {
            EXPECT_EQ(warned.hits, 0);
        }
    }
}

// Base composition that differs between lineages (GC 0.8 in the non-sister
// clusters A and C, 0.2 in B and D): the stationary distances join the
// clusters of like composition, LogDet the true sisters.  On 4 x 2 OTUs
// here; the full run has 4 x 4.
TEST(Calibration, WhereLineagesDifferInCompositionLogDetKeepsTheTreeTheStationaryModelsLose) {
    Scenario sc = lineageCompositionScenario(120);
    sc.setup.clusterSize = {2, 2, 2, 2};
    sc.methods.erase(std::remove_if(sc.methods.begin(), sc.methods.end(), [](int m) { return m == 40; }),
                     sc.methods.end());
    ASSERT_FALSE(sc.methods.empty());
    ASSERT_EQ(sc.methods[0], 30);  // Kimura 2-parameter is always there
    const ScenarioRun run = runScenario(sc, 20261224, 2);
    for (std::size_t m = 0; m < sc.methods.size(); ++m) {
        const MethodSummary s = summarize(run, m);
        SCOPED_TRACE(s.method);
        EXPECT_EQ(s.distanceFailures + s.fourClusterFailures, 0);
        if (s.method == 70) {
            EXPECT_GE(s.trueTree.rate(), 0.9);
        } else {
            EXPECT_GT(s.wrongTree.lower(), 0.5);
        }
    }
    // The clusters have drifted apart in composition, as the scenario says.
    std::array<double, 4> gc{};
    for (const auto& g : run.gc)
        for (int c = 0; c < 4; ++c) gc[c] += g[c] / static_cast<double>(run.gc.size());
    EXPECT_GT(gc[0], 0.6);
    EXPECT_GT(gc[2], 0.6);
    EXPECT_LT(gc[1], 0.4);
    EXPECT_LT(gc[3], 0.4);
}

// The bootstrap of each data set through the program's own bootstrap: 100
// replicates of 400 data sets of each of two null scenarios (the second's
// data with gamma rates and missing codes under Kimura 2-parameter without
// gamma: the gamma distances' bootstrap SE lies a few per cent above the
// analytical one, which the full run reports).  A bootstrap SE
// of 100 replicates has a relative sampling error of 1 / sqrt(2 x 99); the
// median of 400 such ratios, of 1.2533 times that over sqrt(400): the band
// is five of those either side of 1.  The bootstrap CP's false positives
// (interior branch two-sided and relative rate, nominal 5% each) lie within
// 3.3 binomial standard deviations of 5%.  Analytical variances off by a
// factor of 1.5, or a CP read at 0.90, break the bounds.
TEST(Calibration, BootstrapErrorsMatchTheAnalyticalOnesAndItsCpKeepsItsLevel) {
    constexpr int kBoot = 100, kData = 400;
    const double noise = 1.2533 / std::sqrt(2.0 * (kBoot - 1)) / std::sqrt(static_cast<double>(kData));
    std::vector<ScenarioRun> runs;
    for (int i : {0, 1}) {
        Scenario sc = quickScenarios()[static_cast<std::size_t>(i)];
        sc.replicates = kData;
        sc.methods = {i == 0 ? 20 : 30};
        runs.push_back(runScenario(sc, 20261224, 2, kBoot));
    }
    auto check = [&](const SummaryOptions& opt, int& outside, int& falsePositives, int& trials) {
        outside = falsePositives = trials = 0;
        for (const MethodSummary& s : summaries(runs, opt)) {
            SCOPED_TRACE(s.scenario);
            const BootstrapSummary& b = s.boot;
            EXPECT_EQ(b.datasets, kData);
            EXPECT_EQ(b.replicates, kBoot);
            EXPECT_EQ(b.excluded, 0);
            for (const SeRatio* r : {&b.s[0], &b.s[1], &b.s[2], &b.b, &b.rateDiff}) {
                EXPECT_EQ(r->n, kData);
                outside += std::fabs(r->median - 1) > 5 * noise;
            }
            falsePositives += b.interiorTwoSided.hits + b.rateRejected.hits;
            trials += b.interiorTwoSided.n + b.rateRejected.n;
            // A third each: the trees are equal.
            EXPECT_NEAR(b.trueTreeShare, 1.0 / 3, 0.05);
        }
    };
    int outside = 0, fp = 0, n = 0;
    check({}, outside, fp, n);
    EXPECT_EQ(outside, 0);
    const double sd = std::sqrt(n * 0.05 * 0.95);
    EXPECT_GT(fp, n * 0.05 - 3.3 * sd);
    EXPECT_LT(fp, n * 0.05 + 3.3 * sd);

    SummaryOptions wrong;
    wrong.varianceScale = 1.5;
    check(wrong, outside, fp, n);
    EXPECT_EQ(outside, 10);
    SummaryOptions liberal;
    liberal.level = 0.90;
    check(liberal, outside, fp, n);
    EXPECT_GT(fp, n * 0.05 + 3.3 * sd);
}

// Eight loci on one tree at rates from 0.5 to 2, each analysed on its own
// sites: at an interior branch of 0 the loci prefer each tree about a third
// of the time, at 0.02 (at rate 1) nearly all prefer the true tree; the
// concatenation's bootstrap within the loci gives the analytical SE.
TEST(Calibration, LociOnOneTreeShowTheirConcordance) {
    for (LociScenario sc : lociScenarios(40)) {
        SCOPED_TRACE(sc.name);
        const LociRun run = runLociScenario(sc, 20261224, 2, 100);
        std::array<int, 3> prefer{};
        int loci = 0;
        double slowSe = 0, fastSe = 0;
        std::vector<const MethodReplicate*> whole;
        for (const LociReplicate& r : run.records) {
            ASSERT_EQ(r.table.loci.size(), 8u);
            EXPECT_EQ(r.table.failed + r.table.noTree, 0);
            for (int t = 0; t < 3; ++t) prefer[static_cast<std::size_t>(t)] += r.table.prefer[static_cast<std::size_t>(t)];
            loci += 8;
            whole.push_back(&r.whole);
            ASSERT_TRUE(r.table.loci[0].interiorBranchSe && r.table.loci[7].interiorBranchSe);
            slowSe += *r.table.loci[0].interiorBranchSe;
            fastSe += *r.table.loci[7].interiorBranchSe;
        }
        if (sc.setup.interior == 0) {
            for (int p : prefer) EXPECT_NEAR(p / static_cast<double>(loci), 1.0 / 3, 0.08);
        } else {
            EXPECT_GT(prefer[0], 0.85 * loci);
        }
        // The loci evolve at their own rates: the slowest locus has the
        // shortest distances, and the smallest errors.
        EXPECT_LT(slowSe * 2, fastSe);
        const BootstrapSummary b = bootstrapSummary(whole);
        EXPECT_EQ(b.datasets, 40);
        EXPECT_NEAR(b.b.median, 1.0, 0.05);
    }
}

TEST(Calibration, ResultsDoNotDependOnTheThreadCount) {
    // Kimura with gamma and, where the program has them, the Tamura-Nei
    // scenario's methods of the whole pair table.
    const std::vector<Scenario> quick = quickScenarios();
    for (std::size_t i = 1; i < std::min<std::size_t>(quick.size(), 3); ++i) {
        Scenario sc = quick[i];
        SCOPED_TRACE(sc.name);
        sc.replicates = 24;
        if (i == 1) sc.methods = {20, 32};
        const ScenarioRun one = runScenario(sc, 5, 1, 20), three = runScenario(sc, 5, 3, 20);
        for (std::size_t m = 0; m < sc.methods.size(); ++m)
            for (int r = 0; r < sc.replicates; ++r) {
                const MethodReplicate &a = one.records[m][r], &b = three.records[m][r];
                ASSERT_TRUE(a.distancesOk);
                EXPECT_EQ(a.distance, b.distance);
                EXPECT_EQ(a.covariance, b.covariance);
                EXPECT_EQ(a.s, b.s);
                EXPECT_EQ(a.b, b.b);
                EXPECT_EQ(a.rateDiff, b.rateDiff);
                ASSERT_TRUE(a.boot.ok && b.boot.ok);
                EXPECT_EQ(a.boot.sSe, b.boot.sSe);
                EXPECT_EQ(a.boot.bSe, b.boot.bSe);
                EXPECT_EQ(a.boot.bCp, b.boot.bCp);
                EXPECT_EQ(a.boot.rateSe, b.boot.rateSe);
                EXPECT_EQ(a.boot.treeShare, b.boot.treeShare);
            }
        EXPECT_EQ(one.gc, three.gc);
    }
}

// The calibration's numbers are the ones a user reads: replicate alignments
// of both fast-test scenarios run through the built programs by keystrokes
// (the four-cluster analysis, the interior-branch test on the true tree and
// the relative rate test), and the output log shows the same statistics and
// decisions as the calibration records.
TEST(Calibration, TheProgramsReportWhatTheCalibrationCounts) {
    struct Keys {
        int scenario;
        std::vector<std::string> method;  // the method menu reply
    };
    for (const Keys& k : {Keys{0, {"4"}}, Keys{1, {"8", "0.5"}}}) {
        Scenario sc = quickScenarios()[k.scenario];
        sc.replicates = 3;
        const ScenarioRun run = runScenario(sc, 20261224, 1);
        for (int r = 0; r < sc.replicates; ++r) {
            const MethodReplicate& rec = run.records[0][r];
            ASSERT_TRUE(rec.distancesOk && rec.fourClusterOk && rec.interiorOk && rec.rateOk);
            for (const char* prog : e2e::kPrograms) {
                SCOPED_TRACE(sc.name + " replicate " + std::to_string(r) + " " + prog);
                e2e::TempDir dir;
                dir.write("sim.txt", replicateFile(sc, 20261224, r));
                std::vector<std::string> keys{"sim.txt", "out.log", "F"};
                keys.insert(keys.end(), k.method.begin(), k.method.end());
                for (const char* t : {"1", "2", "3", "4", "I", "N", "1", "R", "1", "2", "3", "Q"}) keys.emplace_back(t);
                const e2e::Run ran = e2e::run(e2e::program(prog), {}, e2e::keys(keys), dir.path(), 60);
                ASSERT_EQ(ran.exitStatus, 1) << ran.stdoutText;
                const std::string log = dir.read("out.log");
                auto near = [](double shown, double value) {
                    return std::fabs(shown - value) <= 1e-5 * std::fabs(value) + 1e-12;
                };
                // Four-cluster: every result line shows one S difference and its error.
                const std::regex line("CP= *[0-9.]+ \\(([-0-9.e+]+)\xF1 *([0-9.e+-]+)\\)");
                int lines = 0;
                for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
                    const double v = std::fabs(std::stod((*it)[1])), se = std::stod((*it)[2]);
                    bool found = false;
                    for (int i = 0; i < 3; ++i)
                        found = found || (near(v, std::fabs(rec.s[i])) && near(se, std::sqrt(rec.sVar[i])));
                    EXPECT_TRUE(found) << (*it)[0];
                    ++lines;
                }
                EXPECT_EQ(lines, 3) << log;
                // Interior branch of the true tree, and its CP when b > 0.
                std::smatch m;
                ASSERT_TRUE(std::regex_search(log, m, std::regex("\\(\\(A,B\\)\\(C,D\\)\\): *([-0-9.e+]+) ")));
                EXPECT_TRUE(near(std::stod(m[1]), rec.b)) << m[0];
                const bool reject =
                    rec.b > 0 && confidenceProbability(static_cast<float>(rec.b / std::sqrt(rec.bVar))) >= 0.95f;
                if (rec.b > 0) {
                    ASSERT_TRUE(std::regex_search(log, m, std::regex("\\(CP= *([0-9.]+)\\)")));
                    EXPECT_EQ(std::stod(m[1]) >= 0.95, reject) << m[0];
                }
                // Relative rate: La - Lb, its error and the decision.
                ASSERT_TRUE(std::regex_search(
                    log, m,
                    std::regex("La - Lb = *([-0-9.e+]+) \xF1 ([0-9.e+-]+) .*rate constancy is (NOT )?rejected")));
                EXPECT_TRUE(near(std::stod(m[1]), rec.rateDiff)) << m[0];
                EXPECT_TRUE(near(std::stod(m[2]), std::sqrt(rec.rateVar))) << m[0];
                const bool rateRejected =
                    confidenceProbability(static_cast<float>(std::fabs(rec.rateDiff) / std::sqrt(rec.rateVar))) > 0.95;
                EXPECT_EQ(!m[3].matched, rateRejected) << m[0];
            }
        }
    }
}
