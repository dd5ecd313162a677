// Tables (markdown) and plot data of a calibration run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "calibration.h"

namespace trev::validation {

namespace {

std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

std::string pct(const Proportion& p) {
    if (p.n == 0) return "–";
    return fmt("%.1f", 100 * p.rate()) + " (" + fmt("%.1f", 100 * p.lower()) + "–" + fmt("%.1f", 100 * p.upper()) + ")";
}

std::string ratioCell(const SpreadCheck& c) { return c.n > 1 ? fmt("%.3f", c.ratio()) : "–"; }

std::string method(const Scenario& sc, int code) {
    if (sc.setup.model == Model::Poisson) {
        if (code == 20) return "20 Poisson";
        if (code == 21) return "21 Poisson, gamma";
    }
    return std::to_string(code) + " " + methodName(code);
}

std::string failures(const MethodSummary& s) {
    const int f = s.distanceFailures + std::max({s.fourClusterFailures, s.interiorFailures, s.rateFailures});
    return f ? std::to_string(f) : "0";
}

std::ofstream openOut(const std::filesystem::path& p) {
    std::ofstream o(p);
    if (!o) throw std::runtime_error("cannot write " + p.string());
    return o;
}

struct Row {
    const ScenarioRun* run;
    MethodSummary sum;
};

// The rows of the null and the strained scenarios, in order.
template <class Emit>
void calibrationRows(const std::vector<Row>& rows, Emit&& emit) {
    for (const Row& r : rows)
        if (r.run->scenario.family == Family::Null || r.run->scenario.family == Family::Strained) emit(r);
}

void scenariosTable(const std::vector<ScenarioRun>& runs, std::ostream& md) {
    md << "#### Scenarios\n\n| Scenario | Kind | Replicates | Description |\n|---|---|---|---|\n";
    for (const ScenarioRun& r : runs) {
        const Family f = r.scenario.family;
        if (f != Family::Null && f != Family::Strained && f != Family::Composition) continue;
        md << "| " << r.scenario.name << " | "
           << (f == Family::Null ? "null" : f == Family::Strained ? "strained" : "composition") << " | "
           << r.scenario.replicates << " | " << r.scenario.description << " |\n";
    }
}

void matrixTable(const std::vector<Row>& rows, std::ostream& md) {
    md << "\n#### Variances and covariances of the group-pair distance sums\n\n"
       << "Ratio of the analytical to the empirical (co)variance. *Variances*: the diagonal; *entries*: the "
          "variances and every covariance whose correlation is at least 0.2. *Noise*: the ranges that the median "
          "entry ratio, and the smallest and largest, stay within 95% of the time when the program is exact and "
          "only sampling noise acts. *Corr. gap*: the largest difference between an analytical and an empirical "
          "correlation. "
          "*Failed*: replicates without a result (saturated distance or a variance that is not positive). *Joint "
          "test*: per cent of replicates in which a chi-square test of all the sums at once, with the replicate's "
          "own matrix, rejects their mean over all replicates at the 5% level (nominal 5%, 95% interval); *joint, mean "
          "matrix*: the "
          "same test with the mean of the replicates' matrices, as if the matrix were known; *not pos. def.*: "
          "replicates whose matrix cannot be inverted for such a test.\n\n"
       << "| Scenario | Method | Failed | Variances: median (min–max) | Entries | Entries: median (min–max) | Noise: "
          "median | Noise: min–max | Corr. gap | Joint test | Joint, mean matrix | Not pos. def. "
          "|\n|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    calibrationRows(rows, [&](const Row& r) {
        const MatrixCheck& m = r.sum.matrix;
        md << "| " << r.sum.scenario << " | " << method(r.run->scenario, r.sum.method) << " | " << failures(r.sum)
           << " | " << fmt("%.3f", m.varianceMedian) << " (" << fmt("%.3f", m.varianceMin) << "–"
           << fmt("%.3f", m.varianceMax) << ") | " << m.entries << " | " << fmt("%.3f", m.medianRatio) << " ("
           << fmt("%.3f", m.minRatio) << "–" << fmt("%.3f", m.maxRatio) << ") | " << fmt("%.3f", m.noiseMedianLow)
           << "–" << fmt("%.3f", m.noiseMedianHigh) << " | " << fmt("%.3f", m.noiseMin) << "–"
           << fmt("%.3f", m.noiseMax) << " | " << fmt("%.3f", m.maxCorrelationGap) << " | " << pct(m.joint) << " | "
           << pct(m.jointMeanMatrix) << " | " << m.notPositiveDefinite << " |\n";
    });
}

void derivedErrorsTable(const std::vector<Row>& rows, std::ostream& md) {
    md << "\n#### Standard errors of the derived statistics\n\n"
       << "Ratio of the analytical standard error (root of the mean analytical variance) to the standard deviation "
          "over replicates; 1 is exact, above 1 conservative. *Means*: the six between-cluster mean distances, "
          "median (min–max). *Noise*: the 95% range of a ratio under sampling noise alone. *D_AC / true*: the mean "
          "estimated distance between clusters A and C over its true value (the tree's mean path length in "
          "substitutions per site); the p-distances and the transversion-only methods estimate other quantities.\n\n"
       << "| Scenario | Method | S(12) | S(13) | S(23) | b | La − Lb | Means | Noise | D_AC / true |\n"
       << "|---|---|---|---|---|---|---|---|---|---|\n";
    calibrationRows(rows, [&](const Row& r) {
        std::vector<double> means;
        for (const SpreadCheck& c : r.sum.mean) means.push_back(c.ratio());
        std::sort(means.begin(), means.end());
        md << "| " << r.sum.scenario << " | " << method(r.run->scenario, r.sum.method) << " | " << ratioCell(r.sum.s[0])
           << " | " << ratioCell(r.sum.s[1]) << " | " << ratioCell(r.sum.s[2]) << " | " << ratioCell(r.sum.b) << " | "
           << ratioCell(r.sum.rateDiff) << " | " << fmt("%.3f", (means[2] + means[3]) / 2) << " ("
           << fmt("%.3f", means[0]) << "–" << fmt("%.3f", means[5]) << ") | " << fmt("%.3f", r.sum.b.noiseLow()) << "–"
           << fmt("%.3f", r.sum.b.noiseHigh()) << " | " << fmt("%.3f", r.sum.mean[1].mean / r.sum.trueMean[1])
           << " |\n";
    });
}

void falsePositivesTable(const std::vector<Row>& rows, std::ostream& md) {
    md << "\n#### False positives (true interior branch 0, equal rates)\n\n"
       << "Per cent of replicates, with the 95% binomial (Wilson) interval. *Interior, as reported*: b > 0 and "
          "CP ≥ 0.95, nominal 2.5%; *two-sided*: CP ≥ 0.95 whatever the sign of b, nominal 5%; *relative rate*: "
          "rate constancy rejected at the 5% level, nominal 5%; *true tree*: the four-cluster analysis picks "
          "((A,B),(C,D)), which is one of three equal trees here (33.3%); *b < 0 tail*: b < 0 and CP ≥ 0.95, the "
          "other half of the two-sided rule, nominal 2.5%; *mean z*: the mean of b over its standard error, 0 when "
          "b is unbiased. Where A and B differ in depth the relative rate column is power, not a false-positive "
          "rate, and is marked (La ≠ Lb).\n\n"
       << "| Scenario | Method | Interior, as reported | Interior, two-sided | b < 0 tail | Mean z | Relative rate | "
          "True tree |\n"
       << "|---|---|---|---|---|---|---|---|\n";
    calibrationRows(rows, [&](const Row& r) {
        md << "| " << r.sum.scenario << " | " << method(r.run->scenario, r.sum.method) << " | "
           << pct(r.sum.interiorReported) << " | " << pct(r.sum.interiorTwoSided) << " | "
           << pct(r.sum.interiorNegative) << " | " << fmt("%+.3f", r.sum.bZMean) << " | "
           << (r.sum.rateNull ? "" : "(La ≠ Lb) ") << pct(r.sum.rateRejected) << " | " << pct(r.sum.trueTree) << " |\n";
    });
}

// The table and, per model, the curve of the interior branch's power.
void interiorPowerTable(const std::vector<Row>& rows, const std::filesystem::path& dir, std::ostream& md) {
    md << "\n#### Power against the true interior branch length\n\n"
       << "Per cent of replicates (95% interval). *Rejected*: b > 0 and CP ≥ 0.95 for the true tree; *picked*: "
          "the four-cluster analysis picks the true tree; *picked, CP ≥ 0.95*: and both of its CPs reach 0.95.\n\n"
       << "| Model | True b | Method | Mean b | Rejected | Picked | Picked, CP ≥ 0.95 "
          "|\n|---|---|---|---|---|---|---|\n";
    std::map<std::string, std::ofstream> curves;
    for (const Row& r : rows) {
        if (r.run->scenario.family != Family::InteriorPower) continue;
        const bool gamma = r.run->scenario.setup.gammaShape > 0;
        const std::string key = gamma ? "interior_power_gamma" : "interior_power_jc";
        if (!curves.count(key)) {
            curves[key] = openOut(dir / (key + ".dat"));
            curves[key] << "# true_b rejected lower upper picked picked_confident\n";
        }
        const MethodSummary& s = r.sum;
        curves[key] << r.run->scenario.setup.interior << " " << s.interiorReported.rate() << " "
                    << s.interiorReported.lower() << " " << s.interiorReported.upper() << " " << s.trueTree.rate()
                    << " " << s.trueTreeConfident.rate() << "\n";
        md << "| " << (gamma ? "K2P, gamma 0.5" : "JC") << " | " << r.run->scenario.setup.interior << " | "
           << method(r.run->scenario, s.method) << " | " << fmt("%.4f", s.b.mean) << " | " << pct(s.interiorReported)
           << " | " << pct(s.trueTree) << " | " << pct(s.trueTreeConfident) << " |\n";
    }
}

// The table and the curve of the relative rate test's power.
void ratePowerTable(const std::vector<Row>& rows, const std::filesystem::path& dir, std::ostream& md) {
    md << "\n#### Power against a rate difference\n\n"
       << "Cluster A evolves faster by the factor shown (stem and within-cluster branches); A and B are tested "
          "against C. Per cent of replicates in which rate constancy is rejected at the 5% level (95% interval).\n\n"
       << "| Rate factor of A | True La − Lb | Mean La − Lb | SE ratio | Rejected |\n|---|---|---|---|---|\n";
    std::ofstream rate = openOut(dir / "rate_power.dat");
    rate << "# factor true_difference rejected lower upper\n";
    for (const Row& r : rows) {
        if (r.run->scenario.family != Family::RatePower) continue;
        const SimSetup& sp = r.run->scenario.setup;
        const double truth = clusterDepth(sp, 0) - clusterDepth(sp, 1);
        const MethodSummary& s = r.sum;
        rate << sp.rateFactor[0] << " " << truth << " " << s.rateRejected.rate() << " " << s.rateRejected.lower() << " "
             << s.rateRejected.upper() << "\n";
        md << "| " << sp.rateFactor[0] << " | " << fmt("%.4f", truth) << " | " << fmt("%.4f", s.rateDiff.mean) << " | "
           << ratioCell(s.rateDiff) << " | " << pct(s.rateRejected) << " |\n";
    }
}

// Analytical against empirical variances for the scatter plot, each with
// the 95% range of the ratio that sampling noise alone gives.
void varianceScatter(const std::vector<Row>& rows, const std::filesystem::path& dir) {
    std::ofstream sums = openOut(dir / "variance_sums.dat");
    std::ofstream derived = openOut(dir / "variance_derived.dat");
    sums << "# analytical empirical noise_low noise_high (variances of the group-pair distance sums)\n";
    derived << "# analytical empirical noise_low noise_high (variances of S(12), S(13), S(23), b, La - Lb)\n";
    auto band = [](int n) {
        const double h = 1.96 * std::sqrt(2.0 / (n - 1));
        return std::to_string(1 / (1 + h)) + " " + std::to_string(1 / (1 - h));
    };
    calibrationRows(rows, [&](const Row& r) {
        const int n = r.sum.replicates - r.sum.distanceFailures;
        for (const auto& p : r.sum.matrix.variancePoints) sums << p[0] << " " << p[1] << " " << band(n) << "\n";
        for (const SpreadCheck* c : {&r.sum.s[0], &r.sum.s[1], &r.sum.s[2], &r.sum.b, &r.sum.rateDiff})
            if (c->n > 1)
                derived << c->analyticalSe * c->analyticalSe << " " << c->empiricalSd * c->empiricalSd << " "
                        << band(c->n) << "\n";
    });
}

// Which tree each method prefers where composition differs between
// lineages, with the spread of its distance sums.
void compositionTable(const std::vector<Row>& rows, const std::filesystem::path& dir, std::ostream& md) {
    bool any = false;
    for (const Row& r : rows) any = any || r.run->scenario.family == Family::Composition;
    if (!any) return;
    std::ofstream dat = openOut(dir / "composition.dat");
    dat << "# method_code \"name\" true_tree lower upper wrong_tree lower upper\n";
    md << "\n#### Composition differing between lineages\n\n"
       << "The true tree is ((A,B),(C,D)); A and C share one composition, B and D the other. *GC*: the mean G + C "
          "share of each cluster's sequences over the replicates. *True tree*, *wrong tree*: per cent of replicates "
          "in which the four-cluster analysis picks ((A,B),(C,D)) or one of the other two (95% interval); *CP ≥ "
          "0.95*: the true tree picked with both of its CPs at least 0.95. *Variances*: analytical over empirical "
          "variance of the group-pair distance sums, median (min–max).\n\n"
       << "| Scenario | Method | GC of A, B, C, D | True tree | Wrong tree | True tree, CP ≥ 0.95 | Variances | Failed "
          "|\n|---|---|---|---|---|---|---|---|\n";
    for (const Row& r : rows) {
        if (r.run->scenario.family != Family::Composition) continue;
        std::array<double, 4> gc{};
        for (const auto& g : r.run->gc)
            for (int c = 0; c < 4; ++c) gc[c] += g[c] / static_cast<double>(r.run->gc.size());
        const MatrixCheck& m = r.sum.matrix;
        md << "| " << r.sum.scenario << " | " << method(r.run->scenario, r.sum.method) << " | " << fmt("%.3f", gc[0])
           << ", " << fmt("%.3f", gc[1]) << ", " << fmt("%.3f", gc[2]) << ", " << fmt("%.3f", gc[3]) << " | "
           << pct(r.sum.trueTree) << " | " << pct(r.sum.wrongTree) << " | " << pct(r.sum.trueTreeConfident) << " | "
           << fmt("%.3f", m.varianceMedian) << " (" << fmt("%.3f", m.varianceMin) << "–" << fmt("%.3f", m.varianceMax)
           << ") | " << failures(r.sum) << " |\n";
        const Proportion &t = r.sum.trueTree, &w = r.sum.wrongTree;
        dat << r.sum.method << " \"" << methodName(r.sum.method) << "\" " << t.rate() << " " << t.lower() << " "
            << t.upper() << " " << w.rate() << " " << w.lower() << " " << w.upper() << "\n";
    }
}

void timeTable(const std::vector<ScenarioRun>& runs, std::ostream& md) {
    md << "\n#### Time per scenario\n\n| Scenario | Replicates | Methods | Seconds |\n|---|---|---|---|\n";
    for (const ScenarioRun& r : runs)
        md << "| " << r.scenario.name << " | " << r.scenario.replicates << " | " << r.scenario.methods.size() << " | "
           << fmt("%.1f", r.seconds) << " |\n";
}

}  // namespace

void writeReport(const std::vector<ScenarioRun>& runs, const std::string& dirName, double totalSeconds, int threads,
                 std::uint64_t seed) {
    const std::filesystem::path dir(dirName);
    std::filesystem::create_directories(dir);
    std::ostringstream md;

    std::vector<Row> rows;
    for (const ScenarioRun& r : runs)
        for (std::size_t m = 0; m < r.scenario.methods.size(); ++m) rows.push_back({&r, summarize(r, m)});

    md << "Seed " << seed << ", " << threads << " threads, " << fmt("%.0f", totalSeconds) << " s in all.\n\n";
    scenariosTable(runs, md);
    matrixTable(rows, md);
    derivedErrorsTable(rows, md);
    falsePositivesTable(rows, md);
    interiorPowerTable(rows, dir, md);
    ratePowerTable(rows, dir, md);
    compositionTable(rows, dir, md);
    varianceScatter(rows, dir);
    timeTable(runs, md);

    openOut(dir / "tables.md") << md.str();
}

}  // namespace trev::validation
