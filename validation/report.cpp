// Tables (markdown) and plot data of a calibration run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "analyses/inference.h"
#include "calibration.h"

namespace trev::validation {

namespace {

// The result is cut to 63 characters plus the terminator by snprintf, which is ample for the short
// fixed-point cells built here. The format must consume exactly one double; an integer conversion
// such as %d would be undefined behaviour, so counts go to the streams directly.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Turns the fractions from Proportion into per cent with one decimal: a rate of 0.05 with limits
// 0.032 and 0.077 prints as 5.0 (3.2–7.7). The test for n == 0 comes first, so an empty proportion
// shows a dash and no rate is asked of it.
std::string pct(const Proportion& p) {
    if (p.n == 0) return "–";
    return fmt("%.1f", 100 * p.rate()) + " (" + fmt("%.1f", 100 * p.lower()) + "–" + fmt("%.1f", 100 * p.upper()) + ")";
}

// A spread over replicates needs at least two values, so a count of 0 or 1 gives a dash instead of
// a ratio. The overload further down serves SeRatio, and the argument type decides which one a
// table gets.
std::string ratioCell(const SpreadCheck& c) { return c.n > 1 ? fmt("%.3f", c.ratio()) : "–"; }

// Codes 20 and 21 get their own label under the Poisson model, because the same codes carry
// another name elsewhere. The remaining combinations fall through to methodName, with the code in
// front.
std::string method(const Scenario& sc, int code) {
    if (sc.setup.model == Model::Poisson) {
        if (code == 20) return "20 Poisson";
        if (code == 21) return "21 Poisson, gamma";
    }
    return std::to_string(code) + " " + methodName(code);
}

// Adds the distance failures to the largest of the three later counts, not to their sum, so a
// replicate that fails in more than one of those steps is not counted repeatedly. With 3 distance
// failures and later counts of 2, 5 and 1 the cell reads 8.
std::string failures(const MethodSummary& s) {
    const int f = s.distanceFailures + std::max({s.fourClusterFailures, s.interiorFailures, s.rateFailures});
    return f ? std::to_string(f) : "0";
}

// Opens for writing and so empties a file left by an earlier run. It does not create directories:
// the parent must exist, which writeReport sees to before calling a table function. A failed open
// throws and ends the report there.
std::ofstream openOut(const std::filesystem::path& p) {
    std::ofstream o(p);
    if (!o) throw std::runtime_error("cannot write " + p.string());
    return o;
}

// One scenario and method pair with its summary. The pointer does not own the run; it points into
// the vector given to writeReport, so that vector must stay alive and unchanged while rows are in
// use.
struct Row {
    const ScenarioRun* run;
    MethodSummary sum;
};

// The rows of the null and the strained scenarios, in order.
template <class Emit>
void calibrationRows(const std::vector<Row>& rows, Emit&& emit) {
    // The callback runs once per matching row, in the order of the rows, and may keep state
    // between calls, as the bootstrap tables do to collect their medians and pooled counts. A
    // return inside such a callback skips one row and does not stop the loop.
    for (const Row& r : rows)
        if (r.run->scenario.family == Family::Null || r.run->scenario.family == Family::Strained) emit(r);
}

// Works on the runs and not on the rows, so a scenario appears once however many methods it was
// analysed with.
void scenariosTable(const std::vector<ScenarioRun>& runs, std::ostream& md) {
    md << "#### Scenarios\n\n| Scenario | Kind | Replicates | Description |\n|---|---|---|---|\n";
    for (const ScenarioRun& r : runs) {
        const Family f = r.scenario.family;
        // The two power families are left out here; their tables state the varied parameter
        // themselves. The label below depends on this filter: its last branch says composition for
        // whatever is not one of the three families tested before it, so a family admitted here
        // needs its own branch there.
        if (f != Family::Null && f != Family::Strained && f != Family::Composition && f != Family::Saturation) continue;
        md << "| " << r.scenario.name << " | "
           << (f == Family::Null         ? "null"
               : f == Family::Strained   ? "strained"
               : f == Family::Saturation ? "saturation"
                                         : "composition")
           << " | "
           << r.scenario.replicates << " | " << r.scenario.description << " |\n";
    }
}

void matrixTable(const std::vector<Row>& rows, std::ostream& md) {
    // The header and its separator line have twelve columns, and each row written below must
    // supply twelve cells in the same order, or the markdown table breaks. The same holds for the
    // other tables: a column is added in the header, the separator and the row together.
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
        // The variance figures come from the diagonal alone, while medianRatio, minRatio and
        // maxRatio cover the number of entries printed just before them. The noise limits follow
        // in the same order, median first and then the extremes, so that each ratio can be held
        // against its range.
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
        // The ratios are copied before sorting because r.sum.mean has to keep its order: the last
        // column below picks one cluster pair out of it by index.
        std::vector<double> means;
        for (const SpreadCheck& c : r.sum.mean) means.push_back(c.ratio());
        std::sort(means.begin(), means.end());
        // Takes the median of six sorted ratios as the mean of the third and fourth, and the ends
        // as minimum and maximum, so r.sum.mean must hold six entries. Ratios 0.97, 0.98, 0.99,
        // 1.01, 1.02, 1.05 print as 1.000 (0.970–1.050). The noise range is that of b and stands
        // for the whole row. Index 1 of mean and trueMean is the pair A and C.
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
          "b is unbiased; *corr(b, SE)*: the correlation over replicates of b and its standard error. Where A and B differ in depth the relative rate column is power, not a false-positive "
          "rate, and is marked (La ≠ Lb).\n\n"
       << "| Scenario | Method | Interior, as reported | Interior, two-sided | b < 0 tail | Mean z | Corr(b, SE) | "
          "Relative rate | True tree |\n"
       << "|---|---|---|---|---|---|---|---|---|\n";
    calibrationRows(rows, [&](const Row& r) {
        // The plus flag in the format keeps the sign visible on mean z and on the correlation,
        // where the direction of a bias matters as much as its size. The La ≠ Lb mark goes in
        // front of the relative rate cell where rateNull is false, since a rejection there is a
        // correct decision.
        md << "| " << r.sum.scenario << " | " << method(r.run->scenario, r.sum.method) << " | "
           << pct(r.sum.interiorReported) << " | " << pct(r.sum.interiorTwoSided) << " | "
           << pct(r.sum.interiorNegative) << " | " << fmt("%+.3f", r.sum.bZMean) << " | "
           << fmt("%+.3f", r.sum.bSeCorrelation) << " | "
           << (r.sum.rateNull ? "" : "(La ≠ Lb) ") << pct(r.sum.rateRejected) << " | " << pct(r.sum.trueTree) << " |\n";
    });
}

// The table and, per model, the curve of the interior branch's power.
void interiorPowerTable(const std::vector<Row>& rows, const std::filesystem::path& dir, std::ostream& md) {
    md << "\n#### Power against the true interior branch length\n\n"
       << "Per cent of replicates (95% interval). *Rejected*: b > 0 and CP ≥ 0.95 for the true tree; *picked*: "
          "the four-cluster analysis picks the true tree; *picked, CP ≥ 0.95*: and both of its CPs reach 0.95.\n\n"
       << "*One-sided p < 5%*: the p-value 1 − Φ(b/SE) of the test of b > 0 below 0.05; *predicted*: "
          "Φ(b/SE − 1.645) at the true b and the root mean analytical SE, what a normal estimate with that error "
          "would give.\n\n"
       << "| Model | True b | Method | Mean b | Rejected | Picked | Picked, CP ≥ 0.95 | One-sided p < 5% | Predicted "
          "|\n|---|---|---|---|---|---|---|---|---|\n";
    // Holds one open data file per curve, keyed by the file's base name. The streams stay open
    // while rows of different curves alternate, and they are flushed and closed when the map goes
    // out of scope at the end of the function.
    std::map<std::string, std::ofstream> curves;
    for (const Row& r : rows) {
        if (r.run->scenario.family != Family::InteriorPower) continue;
        const bool gamma = r.run->scenario.setup.gammaShape > 0;
        // Comparing the first two stems is enough to tell the long-branch design from the others.
        // It takes precedence over gamma in the choice of the key, so a scenario with unequal
        // stems and a gamma shape would go to the long-branch curve.
        const bool longBranches = r.run->scenario.setup.stem[0] != r.run->scenario.setup.stem[1];
        const std::string key =
            longBranches ? "interior_power_long" : gamma ? "interior_power_gamma" : "interior_power_jc";
        // The file is opened and its column line written the first time a key occurs. A curve
        // without scenarios therefore leaves no file, and one with several rows gets the column
        // line once.
        if (!curves.count(key)) {
            curves[key] = openOut(dir / (key + ".dat"));
            curves[key] << "# true_b rejected lower upper picked picked_confident lower upper one_sided lower upper "
                           "predicted method\n";
        }
        const MethodSummary& s = r.sum;
        const Proportion &c = s.trueTreeConfident, &o = s.interiorOneSided;
        // Writes thirteen columns in the order of the column line above, as fractions between 0
        // and 1, while the table shows the same rates in per cent. The picked rate has no interval
        // here, so the three numbers after it belong to the confident picks. The method code comes
        // last and lets a plot separate the methods that share a file.
        curves[key] << r.run->scenario.setup.interior << " " << s.interiorReported.rate() << " "
                    << s.interiorReported.lower() << " " << s.interiorReported.upper() << " " << s.trueTree.rate()
                    << " " << c.rate() << " " << c.lower() << " " << c.upper() << " " << o.rate() << " " << o.lower()
                    << " " << o.upper() << " " << s.interiorPowerPredicted << " " << s.method << "\n";
        // The model label is fixed text chosen by the two flags; the stems and the gamma shape in
        // it are not read from the setup. If the simulated values change, this text must change
        // with them. The predicted power is shown only where truthKnown holds, otherwise a dash.
        md << "| " << (longBranches ? "JC, stems 0.6, 0.05, 0.6, 0.05" : gamma ? "K2P, gamma 0.5" : "JC") << " | "
           << r.run->scenario.setup.interior << " | " << method(r.run->scenario, s.method) << " | "
           << fmt("%.4f", s.b.mean) << " | " << pct(s.interiorReported) << " | " << pct(s.trueTree) << " | "
           << pct(s.trueTreeConfident) << " | " << pct(s.interiorOneSided) << " | "
           << (s.truthKnown ? fmt("%.1f", 100 * s.interiorPowerPredicted) : "–") << " |\n";
    }
}

// The table and the curve of the relative rate test's power.
void ratePowerTable(const std::vector<Row>& rows, const std::filesystem::path& dir, std::ostream& md) {
    md << "\n#### Power against a rate difference\n\n"
       << "Cluster A evolves faster by the factor shown (stem and within-cluster branches); A and B are tested "
          "against C. Per cent of replicates in which rate constancy is rejected at the 5% level (95% interval).\n\n"
       << "| Rate factor of A | True La − Lb | Mean La − Lb | SE ratio | Rejected |\n|---|---|---|---|---|\n";
    // Opened before the rows are looked at, so the file exists with its column line even when the
    // run has no rate scenarios.
    std::ofstream rate = openOut(dir / "rate_power.dat");
    rate << "# factor true_difference rejected lower upper\n";
    for (const Row& r : rows) {
        if (r.run->scenario.family != Family::RatePower) continue;
        const SimSetup& sp = r.run->scenario.setup;
        // The true difference comes from the simulation setup, as the depth of cluster A (index 0)
        // less that of cluster B (index 1), and not from the replicates. The table can therefore
        // set it beside the mean estimate, and a faster A gives a positive value in both.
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
    // A sample variance of n normal values has a relative standard error of √(2 / (n − 1)), and h
    // is 1.96 times that. The empirical variance is the denominator of the plotted ratio, so its
    // upper limit gives the lower end of the band. For n = 201, h is 0.196 and the band runs from
    // 0.836 to 1.244, wider above 1 than below.
    auto band = [](int n) {
        const double h = 1.96 * std::sqrt(2.0 / (n - 1));
        return std::to_string(1 / (1 + h)) + " " + std::to_string(1 / (1 - h));
    };
    calibrationRows(rows, [&](const Row& r) {
        // The distance sums exist only for replicates without a distance failure, so the failures
        // are taken off before the noise band is computed. The derived statistics below carry
        // their own counts, which can be smaller.
        const int n = r.sum.replicates - r.sum.distanceFailures;
        for (const auto& p : r.sum.matrix.variancePoints) sums << p[0] << " " << p[1] << " " << band(n) << "\n";
        // Standard errors and deviations are squared to put them on the variance scale of the
        // other file. The count must exceed 1, because the band divides by n − 1.
        for (const SpreadCheck* c : {&r.sum.s[0], &r.sum.s[1], &r.sum.s[2], &r.sum.b, &r.sum.rateDiff})
            if (c->n > 1)
                derived << c->analyticalSe * c->analyticalSe << " " << c->empiricalSd * c->empiricalSd << " "
                        << band(c->n) << "\n";
    });
}

// Which tree each method prefers where composition differs between
// lineages, with the spread of its distance sums.
void compositionTable(const std::vector<Row>& rows, const std::filesystem::path& dir, std::ostream& md) {
    // Looks for a composition scenario before anything is opened or written, so a run without one
    // gets neither the section nor the data file.
    bool any = false;
    for (const Row& r : rows) any = any || r.run->scenario.family == Family::Composition;
    if (!any) return;
    std::ofstream dat = openOut(dir / "composition.dat");
    // The method name is written in quotes because it can contain spaces, which would otherwise
    // shift the columns for a program that splits on blanks.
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
        // Averages the G + C share of each cluster over the records by adding each value already
        // divided by their number. With shares 0.40 and 0.44 in two records the sum is 0.20 + 0.22
        // = 0.42. Without records the inner loops do not run and the four shares stay 0.
        std::array<double, 4> gc{};
        for (const auto& g : r.run->gc)
            for (int c = 0; c < 4; ++c) gc[c] += g[c] / static_cast<double>(r.run->gc.size());
        const MatrixCheck& m = r.sum.matrix;
        md << "| " << r.sum.scenario << " | " << method(r.run->scenario, r.sum.method) << " | " << fmt("%.3f", gc[0])
           << ", " << fmt("%.3f", gc[1]) << ", " << fmt("%.3f", gc[2]) << ", " << fmt("%.3f", gc[3]) << " | "
           << pct(r.sum.trueTree) << " | " << pct(r.sum.wrongTree) << " | " << pct(r.sum.trueTreeConfident) << " | "
           << fmt("%.3f", m.varianceMedian) << " (" << fmt("%.3f", m.varianceMin) << "–" << fmt("%.3f", m.varianceMax)
           << ") | " << failures(r.sum) << " |\n";
        // The data file takes fractions, unlike the per cent cells of the table. The two rates
        // need not add up to 1, since a replicate without a chosen tree belongs to neither.
        const Proportion &t = r.sum.trueTree, &w = r.sum.wrongTree;
        dat << r.sum.method << " \"" << methodName(r.sum.method) << "\" " << t.rate() << " " << t.lower() << " "
            << t.upper() << " " << w.rate() << " " << w.lower() << " " << w.upper() << "\n";
    }
}

// The Wilson interval of a proportion at the normal point z, per cent.
std::array<double, 2> wilson(const Proportion& p, double z) {
    // Without observations the rate is undefined, and the widest possible interval is returned in
    // its place.
    if (p.n == 0) return {0, 100};
    const double n = p.n, r = p.rate();
    // Shifts the centre towards one half and widens the spread by terms in z² / n, which keeps the
    // interval usable at rates near 0 or 1. For a rate of 0.05 in 1000 replicates and z = 2.5758,
    // centre is 0.0533 and half 0.0181; after division by 1.0066 the result is about 3.50 to 7.09
    // per cent. The limits are clamped to 0 and 100 against rounding.
    const double centre = r + z * z / (2 * n), half = z * std::sqrt(r * (1 - r) / n + z * z / (4 * n * n));
    return {100 * std::max(0.0, (centre - half) / (1 + z * z / n)),
            100 * std::min(1.0, (centre + half) / (1 + z * z / n))};
}

std::string pctOrDash(const Proportion& p) { return p.n ? pct(p) : "–"; }

void inferenceTable(const std::vector<Row>& rows, std::ostream& md) {
    md << "\n#### p-values, intervals and Holm's adjustment (true interior branch 0)\n\n"
       << "Per cent of replicates (95% interval). *b SE ratio*: analytical over empirical standard error of b (from "
          "the table above). *One-sided size*: the test of b > 0 rejects (p < 0.05), nominal 5%; *99% band*: whether "
          "5% lies in the 99% Wilson interval of the observed rate. *Coverage*: the 95% intervals (estimate ∓ 1.96 "
          "SE) that hold the true value, nominal 95% (S: the three differences pooled; – where the method estimates "
          "another quantity than the tree's path lengths). *Three-S*: the chi-square of the three S-values on 2 df "
          "rejects at 5% where it was formed (*refused*: replicates with a best tree but no test, the two "
          "differences correlated beyond ±0.99). *Holm*: replicates in which any of ten null tests (the three S "
          "differences, the one-sided interior tests of the three trees, four relative rate tests) has a "
          "Holm-adjusted p below 0.05, nominal at most 5%; *unadjusted*: any of the ten raw p-values below "
          "0.05.\n\n"
       << "| Scenario | Method | b SE ratio | One-sided size | 99% band | S coverage | b coverage | La − Lb coverage | "
          "Three-S | Refused | Holm | Unadjusted |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    calibrationRows(rows, [&](const Row& r) {
        const MethodSummary& s = r.sum;
        // 2.5758 is the two-sided 99% point of the normal distribution. The band is in per cent,
        // which is why it is compared with 5 and not with 0.05 below. It is wider than the 95%
        // interval in the neighbouring cell, so the two can disagree about whether 5% lies inside.
        const auto band = wilson(s.interiorOneSided, 2.5758293035489);
        // The coverage of La − Lb is shown where rateNull or truthKnown holds. With equal rates
        // the true difference is 0 in whatever unit a method measures, so the cell has a meaning
        // even for methods whose estimates are not the tree's path lengths.
        md << "| " << s.scenario << " | " << method(r.run->scenario, s.method) << " | " << ratioCell(s.b) << " | "
           << pct(s.interiorOneSided) << " | " << (band[0] <= 5 && 5 <= band[1] ? "yes" : "no") << " | "
           << pctOrDash(s.sCoverage) << " | " << pctOrDash(s.bCoverage) << " | "
           << (s.rateNull || s.truthKnown ? pctOrDash(s.rateCoverage) : "–") << " | " << pctOrDash(s.threeS) << " | "
           << s.threeSNotFormed << " | " << pctOrDash(s.familyWise) << " | " << pctOrDash(s.anyUnadjusted) << " |\n";
    });
    md << "\n#### Warnings\n\n"
       << "Per cent of replicates in which the four-cluster analysis gives at least one warning of each kind, and "
          "the mean over replicates of the largest saturation index of a group pair between clusters (√(largest "
          "OTU-pair variance) / saturation level; the warning from "
       << fmt("%.3g", kSaturationIndexLimit) << ").\n\n"
       << "| Scenario | Method | Saturation | Ill-conditioned | Few sites | Three-S refused | Mean saturation index "
          "|\n|---|---|---|---|---|---|---|\n";
    for (const Row& r : rows) {
        const Family f = r.run->scenario.family;
        // The saturation scenarios are wanted here beside the null and strained ones, so the loop
        // filters for itself instead of going through calibrationRows.
        if (f != Family::Null && f != Family::Strained && f != Family::Saturation) continue;
        const MethodSummary& s = r.sum;
        md << "| " << s.scenario << " | " << method(r.run->scenario, s.method);
        // Writes one cell per warning kind, so warned must have as many entries as the header has
        // warning columns and in the same order. The saturation warning is first, and the
        // saturation table relies on that when it reads warned[0].
        for (const Proportion& p : s.warned) md << " | " << fmt("%.2f", 100 * p.rate());
        md << " | " << fmt("%.3f", s.saturationIndexMean) << " |\n";
    }
}

// Where the delta method's variance of one pair's distance fails: the mean
// analytical over the Monte Carlo variance of the six pair distances
// (median over the pairs) against the saturation index, and the index at
// which that ratio passes 1.10 on each site count.
void saturationTable(const std::vector<Row>& rows, const std::filesystem::path& dir, std::ostream& md) {
    // As with composition, the section and its data file are left out when no scenario of the
    // family was run.
    bool any = false;
    for (const Row& r : rows) any = any || r.run->scenario.family == Family::Saturation;
    if (!any) return;
    md << "\n#### Near saturation: the delta method's variance\n\n"
       << "One OTU per cluster, Jukes-Cantor, the same p between any two. *Index*: the saturation index of a "
          "replicate (√(variance of one OTU pair) / 0.75 at the replicate's own estimate, the largest of the six "
          "pairs), its median and mean over the replicates. *Variance ratio*: the mean analytical variance of a pair "
          "distance over its Monte Carlo variance (as in the tables above: above 1 the program's errors are too "
          "large on average, driven by the replicates whose p̂ comes near 0.75), median over the six pairs, with "
          "its 95% noise range. *Failed*: replicates with a saturated distance (p̂ ≥ 0.75), left out. *Warned*: "
          "replicates with a saturation warning. *b SE ratio*, *one-sided size*: as in the table above.\n\n"
       << "| Sites | p | Index: median | mean | Variance ratio | Noise | Failed | Warned | b SE ratio | One-sided size "
          "|\n|---|---|---|---|---|---|---|---|---|---|\n";
    // Collects for each site count the points of index against variance ratio. The index is stored
    // first because the sort further down orders the pairs by their first element.
    std::map<int, std::vector<std::array<double, 2>>> curve;
    std::ofstream dat = openOut(dir / "saturation.dat");
    dat << "# sites p median_index variance_ratio noise_low noise_high\n";
    for (const Row& r : rows) {
        if (r.run->scenario.family != Family::Saturation) continue;
        const MethodSummary& s = r.sum;
        const SimSetup& sp = r.run->scenario.setup;
        // The Jukes-Cantor formula p = 0.75 (1 − exp(−4d / 3)), with d = 2 × stem since two OTUs
        // are joined by two stems. A stem of 0.3 gives d = 0.6, exp(−0.8) = 0.449 and p = 0.41.
        // Only the first stem is read, which presumes that the four are equal.
        const double p = 0.75 * (1 - std::exp(-4.0 / 3 * 2 * sp.stem[0]));
        const MatrixCheck& m = s.matrix;
        curve[sp.sites].push_back({s.saturationIndexMedian, m.varianceMedian});
        dat << sp.sites << " " << p << " " << s.saturationIndexMedian << " " << m.varianceMedian << " "
            << m.noiseMedianLow << " " << m.noiseMedianHigh << "\n";
        md << "| " << sp.sites << " | " << fmt("%.2f", p) << " | " << fmt("%.3f", s.saturationIndexMedian) << " | "
           << fmt("%.3f", s.saturationIndexMean) << " | " << fmt("%.3f", m.varianceMedian) << " | "
           << fmt("%.3f", m.noiseMedianLow) << "–" << fmt("%.3f", m.noiseMedianHigh) << " | " << s.distanceFailures
           << " | " << fmt("%.1f", 100 * s.warned[0].rate()) << " | " << ratioCell(s.b) << " | "
           << pct(s.interiorOneSided) << " |\n";
    }
    md << "\nThe median index at which the variance ratio first passes 1.10 (linear between the points):";
    // Runs backwards through the map, whose keys ascend, so the largest site count is reported
    // first.
    for (auto it = curve.rbegin(); it != curve.rend(); ++it) {
        auto& pts = it->second;
        // The rows come in scenario order, but the search for a crossing needs neighbouring points
        // along the index axis.
        std::sort(pts.begin(), pts.end());
        std::string at = "not reached";
        // Finds the first neighbouring pair that goes from at most 1.10 to above it. The text
        // stays at "not reached" when no such step exists.
        for (std::size_t i = 1; i < pts.size(); ++i)
            if (pts[i - 1][1] <= 1.10 && pts[i][1] > 1.10) {
                // The share of the step at which the ratio equals 1.10; the denominator is
                // positive because the condition above puts the two ratios on different sides.
                // From (0.10, 1.04) to (0.14, 1.12), f is 0.06 / 0.08 = 0.75 and the index 0.10 +
                // 0.75 × 0.04 = 0.130.
                const double f = (1.10 - pts[i - 1][1]) / (pts[i][1] - pts[i - 1][1]);
                at = fmt("%.3f", pts[i - 1][0] + f * (pts[i][0] - pts[i - 1][0]));
                break;
            }
        md << " " << it->first << " sites " << at << ";";
    }
    md << " the program warns from " << fmt("%.3g", kSaturationIndexLimit) << ".\n";
}

void coverageTable(const std::vector<Row>& rows, std::ostream& md) {
    md << "\n#### Partial coverage\n\n"
       << "Per cent of replicates with an OTU triple, and with an OTU quadruple, that shares no site at which all "
          "of its OTUs have a base (the covariances of the pairs they make have no common site to draw on), and "
          "the mean count of such triples and quadruples per replicate.\n\n"
       << "| Scenario | Method | Triple without a common site | Mean triples | Quadruple without a common site | Mean "
          "quadruples |\n|---|---|---|---|---|---|\n";
    for (const Row& r : rows) {
        // Chosen by a flag of the scenario and not by its family, since counting triples and
        // quadruples can be asked of a scenario of any kind. The engine comparison below is
        // selected by a flag of its own in the same way.
        if (!r.run->scenario.countCoverage) continue;
        const MethodSummary& s = r.sum;
        md << "| " << s.scenario << " | " << method(r.run->scenario, s.method) << " | " << pct(s.tripleGap) << " | "
           << fmt("%.2f", s.triplesMean) << " | " << pct(s.quadrupleGap) << " | " << fmt("%.2f", s.quadruplesMean)
           << " |\n";
    }
    md << "\n#### Both engines\n\n"
       << "The same replicates through the reference engine: replicates compared and the largest relative "
          "difference from the fast engine of a distance sum, a covariance (against a thousandth of the last "
          "variance where it is near 0) or a p-value.\n\n"
       << "| Scenario | Method | Compared | Largest difference |\n|---|---|---|---|\n";
    for (const Row& r : rows) {
        if (!r.run->scenario.referenceEngine) continue;
        md << "| " << r.sum.scenario << " | " << method(r.run->scenario, r.sum.method) << " | " << r.sum.engineCompared
           << " | " << fmt("%.2g", r.sum.engineLargestGap) << " |\n";
    }
}

// Ends right after the last row, without a blank line, so the table is still open for more rows.
// writeReport uses this to append the loci scenarios in the bootstrap report; text added at the
// end here would cut those rows off.
void timeTable(const std::vector<ScenarioRun>& runs, std::ostream& md) {
    md << "\n#### Time per scenario\n\n| Scenario | Replicates | Methods | Seconds |\n|---|---|---|---|\n";
    for (const ScenarioRun& r : runs)
        md << "| " << r.scenario.name << " | " << r.scenario.replicates << " | " << r.scenario.methods.size() << " | "
           << fmt("%.1f", r.seconds) << " |\n";
}

// The counterpart for bootstrap ratios, which brings an interval along. It needs only one data
// set, where the overload for SpreadCheck asks for two replicates.
std::string ratioCell(const SeRatio& r) {
    if (r.n == 0) return "–";
    return fmt("%.3f", r.median) + " (" + fmt("%.3f", r.medianLow) + "–" + fmt("%.3f", r.medianHigh) + ")";
}

// Takes the vector by value and sorts the copy, so the caller's order survives. An even count
// gives the mean of the middle two: 4, 1, 3, 2 becomes 2.5. An empty vector gives 0, so a caller
// that wants a dash must test for that itself.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rows without bootstrap data sets are skipped by both bootstrap tables, and one row that has them
// is enough for writeReport to produce the second report.
bool hasBootstrap(const Row& r) { return r.sum.boot.datasets > 0; }

// Bootstrap against analytical standard errors, scenario by scenario and
// over all, and the points of the plot.
void bootstrapErrorsTable(const std::vector<Row>& rows, const std::filesystem::path& dir, std::ostream& md) {
    md << "#### Bootstrap against analytical standard errors\n\n"
       << "Per data set the bootstrap SE (standard deviation over its defined bootstrap replicates) over the "
          "analytical SE the program reports; the median over the data sets, with its 95% interval (order "
          "statistics). 1: the two agree. *Excluded*: bootstrap replicates left out because some distance was not "
          "defined, over all data sets. *Against the spread*: the root mean square of the analytical and of the "
          "bootstrap SE of b over the standard deviation of b over the data sets (1: each matches the true spread; "
          "the same for the S differences and La − Lb in the plot data).\n\n"
       << "| Scenario | Method | Data sets | Excluded | S(12) | S(13) | S(23) | b | La − Lb | b against the spread: "
          "analytical, bootstrap |\n"
       << "|---|---|---|---|---|---|---|---|---|---|\n";
    // Filled while the rows are written and read afterwards for the closing line: one list per
    // statistic column, and one list of them all for the sentence under the table.
    std::array<std::vector<double>, 5> medians;
    std::vector<double> all;
    static const char* const kFiles[3] = {"bootstrap_s.dat", "bootstrap_b.dat", "bootstrap_rate.dat"};
    std::array<std::ofstream, 3> dat;
    // The three files are opened and given their column line before the rows are visited, so they
    // exist even if no row has a bootstrap.
    for (int i = 0; i < 3; ++i) {
        dat[i] = openOut(dir / kFiles[i]);
        dat[i] << "# analytical_se bootstrap_se bootstrap_low bootstrap_high ratio ratio_low ratio_high (medians over the "
                  "data sets, 95% intervals) analytical_to_spread bootstrap_to_spread\n";
    }
    calibrationRows(rows, [&](const Row& r) {
        if (!hasBootstrap(r)) return;
        const BootstrapSummary& b = r.sum.boot;
        const SeRatio* cells[5] = {&b.s[0], &b.s[1], &b.s[2], &b.b, &b.rateDiff};
        md << "| " << r.sum.scenario << " | " << method(r.run->scenario, r.sum.method) << " | " << b.datasets << " | "
           << b.excluded << " |";
        for (int k = 0; k < 5; ++k) {
            // The cell is written before the test for n == 0, so that an empty statistic still
            // fills its column with a dash. Only the medians and the plot point are skipped for
            // it.
            md << " " << ratioCell(*cells[k]) << " |";
            if (cells[k]->n == 0) continue;
            medians[static_cast<std::size_t>(k)].push_back(cells[k]->median);
            all.push_back(cells[k]->median);
            const SeRatio& c = *cells[k];
            // The three S differences (k = 0, 1, 2) share the first file; b (k = 3) goes to file 1
            // and La − Lb (k = 4) to file 2. The order of cells, of kFiles and of the table's
            // columns has to stay matched.
            dat[k < 3 ? 0 : k - 2] << c.analyticalSe << " " << c.bootstrapSe << " " << c.bootstrapLow << " "
                                   << c.bootstrapHigh << " " << c.median << " " << c.medianLow << " " << c.medianHigh
                                   << " " << c.analyticalToSpread << " " << c.bootstrapToSpread << "\n";
        }
        // Both figures are set against the spread of b over the data sets, which takes at least
        // two of them.
        md << " " << (b.b.n > 1 ? fmt("%.3f", b.b.analyticalToSpread) + ", " + fmt("%.3f", b.b.bootstrapToSpread) : "–")
           << " |\n";
    });
    md << "| **all scenarios** | median of the medians | | |";
    // The label above fills the first four columns, this loop the five statistics, and the bar
    // after it the empty last column, ten in all as in the header.
    for (const auto& m : medians) md << " " << (m.empty() ? "–" : fmt("%.3f", median(m))) << " |";
    // The minimum and maximum are guarded because min_element on an empty vector returns the end
    // iterator, which must not be dereferenced.
    md << " |\n\nOver all scenarios, methods and statistics the median of the medians is " << fmt("%.3f", median(all))
       << " (" << all.size() << " medians, from " << fmt("%.3f", all.empty() ? 0.0 : *std::min_element(all.begin(), all.end()))
       << " to " << fmt("%.3f", all.empty() ? 0.0 : *std::max_element(all.begin(), all.end())) << ").\n";
}

// The bootstrap CP's decisions beside the analytical ones, on the same data sets.
void bootstrapDecisionsTable(const std::vector<Row>& rows, std::ostream& md) {
    md << "\n#### False positives of the bootstrap CP (true interior branch 0, equal rates)\n\n"
       << "Per cent of data sets (95% Wilson interval), the bootstrap CP beside the analytical one on the same data "
          "sets. The bootstrap CP is 2 × (share of defined replicates with the estimate's sign) − 1, rejecting at "
          "≥ 0.95. *Interior, as reported*: b > 0 and CP ≥ 0.95 (nominal 2.5%); *two-sided*: CP ≥ 0.95 either "
          "sign (nominal 5%); *relative rate*: rate constancy rejected (nominal 5%; marked where La ≠ Lb); *true "
          "tree, both CPs*: the four-cluster analysis picks ((A,B),(C,D)) with both of its CPs at least 0.95; "
          "*tree share*: the mean share of bootstrap replicates in which the true tree has the smallest S (one "
          "of three equal trees: 33.3%).\n\n"
       << "| Scenario | Kind | Method | Interior, as reported: bootstrap | analytical | Two-sided: bootstrap | "
          "analytical | Relative rate: bootstrap | analytical | True tree, both CPs: bootstrap | analytical | Tree "
          "share |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    calibrationRows(rows, [&](const Row& r) {
        if (!hasBootstrap(r)) return;
        const BootstrapSummary& b = r.sum.boot;
        // Placed before both relative rate cells, the bootstrap and the analytical one, because
        // neither is a false-positive rate where the depths of A and B differ.
        const std::string mark = r.sum.rateNull ? "" : "(La ≠ Lb) ";
        md << "| " << r.sum.scenario << " | " << (r.run->scenario.family == Family::Null ? "null" : "strained")
           << " | " << method(r.run->scenario, r.sum.method) << " | " << pct(b.interiorReported) << " | "
           << pct(b.analyticalInteriorReported) << " | " << pct(b.interiorTwoSided) << " | "
           << pct(b.analyticalInteriorTwoSided) << " | " << mark << pct(b.rateRejected) << " | " << mark
           << pct(b.analyticalRateRejected) << " | " << pct(b.trueTreeConfident) << " | "
           << pct(b.analyticalTrueTreeConfident) << " | " << fmt("%.1f", 100 * b.trueTreeShare) << " |\n";
    });
    // Pooled over the null scenarios (the strained ones differ too much to pool).
    Proportion pooled[6];
    // Adds hits and counts instead of averaging the rates, so larger scenarios weigh more and the
    // interval reflects the whole number: 5 of 200 and 9 of 300 pool to 14 of 500, or 2.8%. The
    // sums need Proportion to start with zero counts.
    calibrationRows(rows, [&](const Row& r) {
        if (!hasBootstrap(r) || r.run->scenario.family != Family::Null) return;
        const BootstrapSummary& b = r.sum.boot;
        const Proportion* v[6] = {&b.interiorReported, &b.analyticalInteriorReported, &b.interiorTwoSided,
                                  &b.analyticalInteriorTwoSided, &b.rateRejected, &b.analyticalRateRejected};
        // The first four entries concern the interior branch and are pooled from each null row.
        // The last two are relative rate rejections and count only where the rates are truly
        // equal.
        for (int k = 0; k < 6; ++k)
            if (k < 4 || r.sum.rateNull) {
                pooled[k].hits += v[k]->hits;
                pooled[k].n += v[k]->n;
            }
    });
    // No null row with a bootstrap contributed, so the closing line would consist of dashes and is
    // left out.
    if (pooled[0].n == 0) return;
    md << "| **all null** | | |";
    for (const Proportion& p : pooled) md << " " << pct(p) << " |";
    // Closes the three columns that are not pooled: the two for the true tree and the tree share.
    md << " | | |\n";
}

// The loci's preferences and the concatenation.
void lociTables(const std::vector<LociRun>& loci, std::ostream& md) {
    if (loci.empty()) return;
    md << "\n#### Loci on one tree: the concordance table\n\n"
       << "Each locus analysed on its own sites as the program does for a partition file's loci: per cent of "
          "loci (over all data sets, 95% interval) whose four-cluster analysis prefers each tree, and with both of "
          "its CPs at least 0.95; tree 1 is the true tree ((A,B),(C,D)).\n\n"
       << "| Scenario | Data sets | Loci | Tree 1 | Tree 2 | Tree 3 | Tree 1, CP ≥ 0.95 | Tree 2, CP ≥ 0.95 | "
          "Tree 3, CP ≥ 0.95 | No tree / failed |\n|---|---|---|---|---|---|---|---|---|---|\n";
    for (const LociRun& run : loci) {
        // Entries 0 to 2 count the loci that prefer tree 1, 2 or 3; entries 3 to 5 count those
        // that do so with both CPs at 0.95. The order is that of the table's columns.
        std::array<Proportion, 6> p;
        int loc = 0, other = 0;
        for (const LociReplicate& r : run.records) {
            const int n = static_cast<int>(r.table.loci.size());
            loc += n;
            other += r.table.noTree + r.table.failed;
            for (int t = 0; t < 3; ++t) {
                p[static_cast<std::size_t>(t)].hits += r.table.prefer[static_cast<std::size_t>(t)];
                p[static_cast<std::size_t>(t) + 3].hits += r.table.preferCp95[static_cast<std::size_t>(t)];
            }
        }
        // All six shares get the same denominator, every locus of every data set, including those
        // without a tree or failed. The first three columns therefore add up to less than 100 when
        // the last column is not 0.
        for (Proportion& x : p) x.n = loc;
        md << "| " << run.scenario.name << " | " << run.records.size() << " | " << loc << " |";
        for (const Proportion& x : p) md << " " << pct(x) << " |";
        md << " " << other << " |\n";
    }
    md << "\nBy locus: its rate factor, the mean interior branch b of the true tree, the median of its analytical "
          "SE, and the per cent of data sets in which the locus prefers the true tree.\n\n"
       << "| Scenario | Locus | Rate | Mean b | Median SE | Prefers tree 1 |\n|---|---|---|---|---|---|\n";
    for (const LociRun& run : loci)
        for (std::size_t i = 0; i < run.scenario.locusRate.size(); ++i) {
            // Gathers one locus across the data sets, which is the other way round from the table
            // before. The locus is found by its index, so each data set's table must list the loci
            // in the order of locusRate.
            double bs = 0;
            int bn = 0;
            std::vector<double> se;
            Proportion pref;
            for (const LociReplicate& r : run.records) {
                const LocusConcordance& l = r.table.loci[i];
                // A locus without an interior branch adds to neither the mean nor the median.
                // Where the branch is set, its standard error is read without a test of its own,
                // so the two must be filled together.
                if (l.interiorBranch) {
                    bs += *l.interiorBranch;
                    ++bn;
                    se.push_back(*l.interiorBranchSe);
                }
                // Each data set counts here, also one in which the locus failed or has no best
                // tree; such a case lowers the share instead of dropping out. The mean b and
                // median SE rest on the possibly smaller number of data sets with an interior
                // branch.
                pref.n++;
                pref.hits += l.error.empty() && l.bestTree == 1;
            }
            md << "| " << run.scenario.name << " | " << i + 1 << " | " << fmt("%.3f", run.scenario.locusRate[i])
               << " | " << fmt("%.4f", bn ? bs / bn : 0.0) << " | " << fmt("%.4f", median(se)) << " | " << pct(pref)
               << " |\n";
        }
    md << "\nThe concatenation (all loci as one file; its bootstrap resamples within each locus): per cent of data "
          "sets picking the true tree and rejecting on the interior branch (b > 0, CP ≥ 0.95, analytical and "
          "bootstrap), and three standard errors of b set against the empirical standard deviation of b over the "
          "data sets: the median analytical SE, the median bootstrap SE, and their median ratio.\n\n"
       << "| Scenario | Picked true tree | Interior rejected: analytical | bootstrap | SD of b over data sets | "
          "Median analytical SE | Median bootstrap SE | Bootstrap / analytical |\n|---|---|---|---|---|---|---|---|\n";
    for (const LociRun& run : loci) {
        std::vector<const MethodReplicate*> recs;
        Proportion picked;
        std::vector<double> b;
        for (const LociReplicate& r : run.records) {
            // Stores the address of an element of run.records, which stays valid because the loop
            // variable is a reference. It is stored before the test below, so the bootstrap
            // summary also receives replicates whose four-cluster analysis failed.
            recs.push_back(&r.whole);
            // From here on the replicate counts for the picked share, whose denominator is the
            // analyses that worked; the interior estimate has a further condition of its own.
            if (!r.whole.fourClusterOk) continue;
            picked.n++;
            picked.hits += r.whole.bestTree == 1;
            if (r.whole.interiorOk) b.push_back(r.whole.b);
        }
        const BootstrapSummary s = bootstrapSummary(recs);
        // The mean is built from shares of 1/n, so an empty list divides by nothing and leaves 0.
        // The squared deviations are divided by n − 1 below, and with fewer than two estimates the
        // deviation is given as 0.
        double mean = 0, ss = 0;
        for (double x : b) mean += x / static_cast<double>(b.size());
        for (double x : b) ss += (x - mean) * (x - mean);
        const double sd = b.size() > 1 ? std::sqrt(ss / static_cast<double>(b.size() - 1)) : 0.0;
        // bVar is a variance, and its root is taken for each data set before the median, so that
        // the column can be compared directly with the standard deviation of b.
        std::vector<double> ana;
        for (const MethodReplicate* r : recs)
            if (r->interiorOk) ana.push_back(std::sqrt(r->bVar));
        // The three bootstrap cells show a dash when the summary holds no data sets, so a run
        // without resampling still gives its analytical columns.
        md << "| " << run.scenario.name << " | " << pct(picked) << " | " << pct(s.analyticalInteriorReported) << " | "
           << (s.datasets ? pct(s.interiorReported) : "–") << " | " << fmt("%.4f", sd) << " | "
           << fmt("%.4f", median(ana)) << " | " << (s.datasets ? fmt("%.4f", s.b.bootstrapSe) : "–") << " | "
           << (s.datasets ? ratioCell(s.b) : "–") << " |\n";
    }
}

}  // namespace

// Summarizes each run once per method, hands the same rows to the table functions, and collects
// their text in memory while the plot data go straight to files in dirName. The calibration report
// is written first; the bootstrap report follows only if there is something to put in it.
void writeReport(const std::vector<ScenarioRun>& runs, const std::string& dirName, double totalSeconds, int threads,
                 std::uint64_t seed, const std::vector<LociRun>& loci) {
    const std::filesystem::path dir(dirName);
    // Must come before the first table that writes plot data, since opening a file does not create
    // its directory. A directory that already exists is no error.
    std::filesystem::create_directories(dir);
    std::ostringstream md;

    std::vector<Row> rows;
    for (const ScenarioRun& r : runs)
        for (std::size_t m = 0; m < r.scenario.methods.size(); ++m) rows.push_back({&r, summarize(r, m)});

    md << "Seed " << seed << ", " << threads << " threads, " << fmt("%.0f", totalSeconds) << " s in all.\n\n";
    // The order of these calls is the order of the sections, and some texts refer to the table
    // above: inferenceTable takes its SE ratio from derivedErrorsTable, and saturationTable refers
    // back to inferenceTable.
    scenariosTable(runs, md);
    matrixTable(rows, md);
    derivedErrorsTable(rows, md);
    falsePositivesTable(rows, md);
    inferenceTable(rows, md);
    saturationTable(rows, dir, md);
    coverageTable(rows, md);
    interiorPowerTable(rows, dir, md);
    ratePowerTable(rows, dir, md);
    compositionTable(rows, dir, md);
    varianceScatter(rows, dir);
    timeTable(runs, md);

    // Written in one piece after the last table, so an exception in a table function leaves an
    // existing tables.md untouched, though some plot files may already be new. The temporary
    // stream closes at the end of the statement.
    openOut(dir / "tables.md") << md.str();

    // Loci runs alone justify the second report, even when no scenario has a bootstrap.
    bool boot = !loci.empty();
    for (const Row& r : rows) boot = boot || hasBootstrap(r);
    if (!boot) return;
    std::ostringstream bm;
    int n = 0;
    // Scenarios can differ in their number of bootstrap replicates; the line at the top of the
    // report names the largest.
    for (const Row& r : rows) n = std::max(n, r.sum.boot.replicates);
    bm << "Seed " << seed << ", " << n << " bootstrap replicates per data set, " << threads << " threads, "
       << fmt("%.0f", totalSeconds) << " s in all.\n\n";
    bootstrapErrorsTable(rows, dir, bm);
    bootstrapDecisionsTable(rows, bm);
    lociTables(loci, bm);
    md.str("");
    timeTable(runs, bm);
    // Continues the time table that timeTable has just left open, with the same four columns. The
    // concatenated analysis uses a single method, hence the fixed 1.
    for (const LociRun& l : loci)
        bm << "| " << l.scenario.name << " | " << l.scenario.replicates << " | 1 | " << fmt("%.1f", l.seconds) << " |\n";
    openOut(dir / "bootstrap.md") << bm.str();
}

}  // namespace trev::validation
