// The scenarios of the full calibration run and of the fast test.
#include <cmath>
#include <cstdio>

#include "calibration.h"

namespace trev::validation {

namespace {

// Builds one scenario from its setup. gammaParameter repeats the setup's gammaShape when that is
// above 0 and is 1.0 otherwise, so a scenario with equal rates still carries a positive value. The
// method codes are stored as given; offered() thins them out later. referenceEngine and
// countCoverage are not set here, so a caller that wants them sets them on the returned scenario.
Scenario make(std::string name, std::string description, Family family, SimSetup setup, std::vector<int> methods,
              int replicates) {
    Scenario s;
    s.name = std::move(name);
    s.description = std::move(description);
    s.family = family;
    s.setup = setup;
    s.methods = std::move(methods);
    s.gammaParameter = setup.gammaShape > 0 ? setup.gammaShape : 1.0;
    s.replicates = replicates;
    return s;
}

// The common starting point: each scenario copies it and changes only the fields it is about, so a
// change here moves every scenario that does not override the field. The interior branch of 0
// makes a scenario a null case for the tree unless it sets its own length.
SimSetup base(Model model) {
    SimSetup s;
    s.model = model;
    s.sites = 1000;
    s.clusterSize = {4, 4, 4, 4};
    s.within = 0.02;
    s.stem = {0.1, 0.1, 0.1, 0.1};
    // The power curves and the lineage composition scenario overwrite this; the Null and Strained
    // scenarios rely on it staying 0.
    s.interior = 0;
    s.tsTvRatio = 3;
    return s;
}

// Tamura-Nei data of a composition and transition rates, at the base
// setup's moderate distances.
SimSetup tamuraNei(const BaseFrequencies& pi, double purineKappa, double pyrimidineKappa) {
    // Starts from base(), so sites, cluster sizes, stems and interior branch stay the common ones.
    // The two kappas are rates relative to transversions, and equal values, as in tamuraNei(pi, 3,
    // 3), leave purines and pyrimidines with the same transition rate.
    SimSetup s = base(Model::TamuraNei);
    s.baseFrequencies = pi;
    s.purineKappa = purineKappa;
    s.pyrimidineKappa = pyrimidineKappa;
    return s;
}

// The four values sum to 1. Purines (A + G) make 0.55 and pyrimidines (C + T) 0.45, so those two
// classes are unequal as well.
constexpr BaseFrequencies kSkewed{0.35, 0.15, 0.2, 0.3};  // A, C, G, T: AT-rich, A != T, C != G

// The methods the program offers for each scenario's data; scenarios left
// without any are dropped.
std::vector<Scenario> offered(std::vector<Scenario> v) {
    // The vector is taken by value, so the scenarios kept can be moved out of it rather than
    // copied. Both the scenarios and the codes within each keep their order.
    std::vector<Scenario> out;
    for (Scenario& sc : v) {
        std::vector<int> m;
        for (int code : sc.methods)
            if (methodOffered(sc.setup.model, code)) m.push_back(code);
        // The thinned list has to be in place before the test for emptiness. A scenario whose
        // codes are all refused then disappears from the result without a message.
        sc.methods = std::move(m);
        if (!sc.methods.empty()) out.push_back(std::move(sc));
    }
    return out;
}

}  // namespace

// Exported on its own as well as being part of fullScenarios(). Two OTUs per cluster dealt over
// two groups give groups of a single OTU, so no averaging within a group hides the gaps.
Scenario partialCoverageScenario(int reps) {
    SimSetup s = base(Model::JukesCantor);
    s.clusterSize = {2, 2, 2, 2};
    s.groupsPerCluster = 2;
    // The gaps start 1000 / 8 = 125 sites apart. Before the shifts, neighbours lack 0-399 and
    // 125-524 and share 475 sites, while OTUs four apart have disjoint gaps and share 1000 - 800 =
    // 200. OTUs 0, 3 and 5 lack 0-399, 375-774 and 625-999 plus 0-24, which together cover the
    // whole alignment, so that triple shares nothing. Changing sites, cluster sizes or gap length
    // changes these figures and the description with them.
    s.staggeredGapLength = 400;
    s.staggerJitter = 30;
    Scenario sc = make("partial-coverage",
                       "Jukes-Cantor, 4 x 2 OTUs, one OTU per group, 1000 sites; OTU k of 8 lacks the 400 sites from "
                       "125 k (plus a shift below 30, wrapping round), so that pairs share 200 to 600 sites and some "
                       "triples and quadruples none",
                       Family::Strained, s, {20}, reps);
    sc.referenceEngine = true;
    sc.countCoverage = true;
    return sc;
}

// Turns an expected share p of differing sites into the Jukes-Cantor distance. It needs p below
// 0.75: there the logarithm's argument reaches 0 and the distance becomes infinite, and beyond it
// the result is not a number. For p = 0.55 the argument is 0.2667 and the distance 0.9913; for p =
// 0.72 it is 0.04 and the distance 2.4142.
double jukesCantorDistance(double p) { return -0.75 * std::log(1 - 4 * p / 3); }

// Makes 24 scenarios, 12 values of p at each of two lengths, approaching the limit of 0.75 where
// the distance grows without bound. The shorter alignments show the same true distances with more
// sampling noise.
std::vector<Scenario> saturationScenarios(int reps) {
    std::vector<Scenario> v;
    for (int sites : {1000, 300})
        for (double p : {0.55, 0.60, 0.62, 0.64, 0.65, 0.66, 0.67, 0.68, 0.69, 0.70, 0.71, 0.72}) {
            SimSetup s = base(Model::JukesCantor);
            s.sites = sites;
            s.clusterSize = {1, 1, 1, 1};
            // With one OTU per cluster and an interior branch of 0, the path between any two OTUs
            // is two stems, so each stem takes half the distance. The stems run from 0.4957 at p =
            // 0.55 to 1.2071 at p = 0.72.
            const double stem = jukesCantorDistance(p) / 2;
            s.stem = {stem, stem, stem, stem};
            char name[64], text[160];
            // Two decimals are enough to keep the names distinct, since the values of p differ by
            // at least 0.01; the first is saturation-0.55-1000. A p with a third decimal would
            // need a wider format.
            std::snprintf(name, sizeof name, "saturation-%.2f-%d", p, sites);
            std::snprintf(text, sizeof text,
                          "Jukes-Cantor, one OTU per cluster, stems %.4f (p = %.2f between any two), %d sites", stem,
                          p, sites);
            v.push_back(make(name, text, Family::Saturation, s, {20}, reps));
        }
    return v;
}

// Breaks the assumption of one composition for all lineages. A and C drift towards the same GC
// content although they are not sisters in ((A,B),(C,D)), so shared composition pulls against the
// true interior branch of 0.05.
Scenario lineageCompositionScenario(int reps) {
    SimSetup s = tamuraNei(gcFrequencies(0.5), 3, 3);
    s.sites = 2000;
    s.stem = {0.3, 0.3, 0.3, 0.3};
    s.interior = 0.05;
    s.clusterFrequencies = {gcFrequencies(0.8), gcFrequencies(0.2), gcFrequencies(0.8), gcFrequencies(0.2)};
    Scenario sc = make("lineage-gc",
                       "Composition differing between lineages: GC 0.5 at the root, the branches of A and C evolving "
                       "towards GC 0.8, of B and D towards 0.2 (ts/tv rates 3), stems 0.3, interior branch 0.05, 2000 "
                       "sites",
                       Family::Composition, s, {30, 40, 50, 70}, reps);
    // Filters the codes here because the function can be called on its own, without passing
    // through offered(). Unlike offered(), it returns the scenario even if no code is left. In
    // fullScenarios() the list passes the same test a second time, which takes nothing more away.
    std::vector<int> m;
    for (int code : sc.methods)
        if (methodOffered(s.model, code)) m.push_back(code);
    sc.methods = std::move(m);
    return sc;
}

// Collects the scenarios in the order they are written and filters them once at the end. The code
// lists below are therefore requests: one that methodOffered() refuses for the model is dropped
// there. Each block has its own setup, so changes do not leak into the next scenario.
std::vector<Scenario> fullScenarios(int reps) {
    std::vector<Scenario> v;
    // The floor keeps a curve readable in short runs: reps of 2000 gives 1000 per point, while
    // reps of 300 gives 200 instead of 150. With reps below 200 a point has more replicates than
    // the other scenarios.
    const int curve = std::max(200, reps / 2);  // replicates per point of a power curve

    // Null scenarios: a true interior branch of length 0 and equal rates.
    {
        SimSetup s = base(Model::JukesCantor);
        v.push_back(make("jc", "Jukes-Cantor, 4 x 4 OTUs, 1000 sites, stems 0.1, within 0.02", Family::Null, s,
                         {10, 20}, reps));
    }
    {
        SimSetup s = base(Model::Kimura2P);
        v.push_back(make("k2p", "Kimura 2-parameter (ts/tv 3), 4 x 4 OTUs, 1000 sites", Family::Null, s,
                         {11, 20, 30, 31}, reps));
    }
    {
        SimSetup s = base(Model::Kimura2P);
        // make() copies this shape into gammaParameter, so the scenario's parameter matches the
        // simulated rates without being stated twice.
        s.gammaShape = 0.5;
        v.push_back(make("k2p-gamma", "Kimura 2-parameter (ts/tv 3), gamma rates (alpha 0.5), 1000 sites", Family::Null,
                         s, {21, 30, 32}, reps));
    }
    {
        SimSetup s = base(Model::Poisson);
        s.sites = 400;
        s.stem = {0.15, 0.15, 0.15, 0.15};
        s.gammaShape = 1.0;
        v.push_back(make("protein", "Protein, equal rates among amino acids, gamma rates (alpha 1), 400 sites",
                         Family::Null, s, {10, 20, 21}, reps));
    }
    {
        SimSetup s = base(Model::JukesCantor);
        s.groupsPerCluster = 2;
        v.push_back(make("jc-groups", "Jukes-Cantor, each cluster of two groups of 2 OTUs (8 groups)", Family::Null, s,
                         {20}, reps));
    }

    // Where the approximations strain (all with a true interior branch 0 and equal rates).
    {
        SimSetup s = base(Model::JukesCantor);
        s.sites = 150;
        v.push_back(make("short", "Jukes-Cantor, 150 sites", Family::Strained, s, {10, 20}, reps));
        // The flag goes to the scenario just added, so this line must directly follow its
        // push_back.
        v.back().referenceEngine = true;
    }
    {
        SimSetup s = base(Model::Kimura2P);
        s.stem = {0.35, 0.35, 0.35, 0.35};
        s.within = 0.05;
        s.gammaShape = 0.3;
        v.push_back(make("deep-gamma", "Kimura 2-parameter, stems 0.35, within 0.05, gamma rates (alpha 0.3)",
                         Family::Strained, s, {30, 32}, reps));
    }
    {
        SimSetup s = base(Model::Kimura2P);
        s.stem = {0.75, 0.75, 0.75, 0.75};
        s.within = 0.1;
        s.gammaShape = 0.3;
        v.push_back(make("deeper-gamma", "Kimura 2-parameter, stems 0.75, within 0.1, gamma rates (alpha 0.3)",
                         Family::Strained, s, {30, 32}, reps));
    }
    {
        SimSetup s = base(Model::Kimura2P);
        s.missingRate = 0.2;
        s.gapSequenceFraction = 0.5;
        s.gapBlockLength = 400;
        v.push_back(make("missing", "Kimura 2-parameter, 20% missing codes, a 400-site gap block in half the sequences",
                         Family::Strained, s, {20, 30}, reps));
        v.back().countCoverage = true;
    }
    v.push_back(partialCoverageScenario(reps));
    {
        SimSetup s = base(Model::JukesCantor);
        s.clusterSize = {1, 2, 1, 2};
        v.push_back(
            make("small-clusters", "Jukes-Cantor, clusters of 1, 2, 1 and 2 OTUs", Family::Strained, s, {20}, reps));
        v.back().referenceEngine = true;
    }
    {
        SimSetup s = base(Model::JukesCantor);
        s.clusterSize = {1, 1, 1, 1};
        v.push_back(make("single-otus", "Jukes-Cantor, one OTU per cluster", Family::Strained, s, {20}, reps));
        v.back().referenceEngine = true;
    }
    {
        SimSetup s = base(Model::JukesCantor);
        // The same stems as the long-branch-interior scenarios further down, but with an interior
        // branch of 0, so support for a grouping here is false support.
        s.stem = {0.6, 0.05, 0.6, 0.05};
        v.push_back(make("long-branches", "Jukes-Cantor, stems of A and C 0.6, of B and D 0.05", Family::Strained, s,
                         {10, 20}, reps));
    }

    // The models of unequal base frequencies (stationary: every lineage has
    // the root's composition), at moderate distances.
    {
        SimSetup s = tamuraNei(gcFrequencies(0.7), 3, 3);
        v.push_back(make("t92", "Tamura 1992 data: GC 0.7, ts/tv rates 3, 4 x 4 OTUs, 1000 sites", Family::Null, s,
                         {30, 40, 50, 60, 70}, reps));
    }
    {
        SimSetup s = tamuraNei(kSkewed, 6, 2);
        v.push_back(make("tn93",
                         "Tamura-Nei data: A, C, G, T 0.35, 0.15, 0.2, 0.3, purine transitions 6, pyrimidine 2 "
                         "(x transversion rate), 1000 sites",
                         Family::Null, s, {40, 50, 60, 70}, reps));
    }
    {
        SimSetup s = tamuraNei(kSkewed, 6, 2);
        s.gammaShape = 0.5;
        v.push_back(make("tn93-gamma", "Tamura-Nei data as tn93, gamma rates (alpha 0.5)", Family::Null, s,
                         {50, 51, 70}, reps));
    }
    {
        const BaseFrequencies pi{0.1, 0.4, 0.3, 0.2};
        // The same pi must go to f84Kappas() and to tamuraNei(), since the kappas are derived from
        // the frequencies. The first element is passed as the purine kappa and the second as the
        // pyrimidine one.
        const std::array<double, 2> k = f84Kappas(2, pi);
        SimSetup s = tamuraNei(pi, k[0], k[1]);
        v.push_back(make("f84", "F84 data: A, C, G, T 0.1, 0.4, 0.3, 0.2, K 2, 1000 sites", Family::Null, s,
                         {50, 60, 70}, reps));
    }
    {
        SimSetup s = base(Model::Poisson);
        s.sites = 400;
        s.stem = {0.15, 0.15, 0.15, 0.15};
        v.push_back(make("protein-kimura", "Protein, equal rates among amino acids and sites, 400 sites", Family::Null,
                         s, {20, 22}, reps));
    }
    {
        SimSetup s = tamuraNei(kSkewed, 6, 2);
        s.gammaShape = 0.5;
        s.missingRate = 0.1;
        s.gapSequenceFraction = 0.5;
        s.gapBlockLength = 300;
        v.push_back(make("tn93-missing",
                         "Tamura-Nei data as tn93-gamma, 10% missing codes, a 300-site gap block in half the sequences",
                         Family::Strained, s, {40, 51, 60, 70}, reps));
    }
    // Where the delta method fails: skewed composition near saturation.
    for (double stem : {0.2, 0.3, 0.4}) {
        SimSetup s = tamuraNei(gcFrequencies(0.85), 3, 3);
        s.stem = {stem, stem, stem, stem};
        s.within = 0.05;
        // std::to_string writes six decimals, so 0.2 becomes 0.200000 and the first three
        // characters give 0.2. A stem with two decimals would be cut short and its name could
        // repeat another.
        v.push_back(make("skewed-deep-" + std::to_string(stem).substr(0, 3),
                         "Tamura 1992 data, GC 0.85, stems " + std::to_string(stem).substr(0, 3) + ", within 0.05",
                         Family::Strained, s, {40, 50, 70}, reps));
    }
    // A fifth of the replicates, but at least 200: reps of 5000 gives 1000, and reps of 1000 or
    // less gives 200.
    v.push_back(lineageCompositionScenario(std::max(200, reps / 5)));
    for (Scenario& sc : saturationScenarios(reps)) v.push_back(std::move(sc));

    // Power against the interior branch length.
    for (double b : {0.0, 0.0025, 0.005, 0.0075, 0.01, 0.015, 0.02, 0.03}) {
        SimSetup s = base(Model::JukesCantor);
        s.interior = b;
        // Six characters keep four decimals, which 0.0025 and 0.0075 need; 0.005 appears as
        // 0.0050. The point at b = 0 is the curve's null case.
        v.push_back(make("interior-" + std::to_string(b).substr(0, 6), "Jukes-Cantor, 1000 sites, interior branch",
                         Family::InteriorPower, s, {20}, curve));
        SimSetup g = base(Model::Kimura2P);
        g.gammaShape = 0.5;
        g.interior = b;
        v.push_back(make("interior-gamma-" + std::to_string(b).substr(0, 6),
                         "Kimura 2-parameter, gamma rates (alpha 0.5), 1000 sites, interior branch",
                         Family::InteriorPower, g, {32}, curve));
    }
    // Power where two non-sister clusters have long stems (A and C 0.6, B
    // and D 0.05): the p-distance joins the long branches, the corrected
    // distance finds the true interior branch.
    for (double b : {0.02, 0.04}) {
        SimSetup s = base(Model::JukesCantor);
        s.stem = {0.6, 0.05, 0.6, 0.05};
        s.interior = b;
        // Four characters suffice for these two lengths, giving 0.02 and 0.04.
        v.push_back(make("long-branch-interior-" + std::to_string(b).substr(0, 4),
                         "Jukes-Cantor, 1000 sites, stems of A and C 0.6, of B and D 0.05, interior branch",
                         Family::InteriorPower, s, {10, 20}, curve));
    }
    // Power against a faster cluster A (A and B against the outgroup C).
    for (double f : {1.0, 1.1, 1.2, 1.3, 1.5, 1.75, 2.0}) {
        SimSetup s = base(Model::JukesCantor);
        s.interior = 0.02;
        // Only A changes, so f = 1.0 is the curve's point with equal rates. The interior branch
        // stays at 0.02 throughout.
        s.rateFactor = {f, 1, 1, 1};
        v.push_back(make("rate-" + std::to_string(f).substr(0, 4), "Jukes-Cantor, 1000 sites, cluster A faster",
                         Family::RatePower, s, {20}, curve));
    }
    return offered(std::move(v));
}

std::vector<LociScenario> lociScenarios(int reps) {
    std::vector<LociScenario> v;
    // Rates 2^((i - 3.5) / 3.5): from 0.5 to 2, a factor of 4 between the
    // slowest and the fastest locus.
    std::vector<double> rates;
    // The exponents run evenly from -1 to 1, so the first locus has rate 0.5 and the last 2, each
    // about 1.219 times the one before. They sum to 0, which makes the geometric mean of the rates
    // 1; the arithmetic mean is somewhat higher.
    for (int i = 0; i < 8; ++i) rates.push_back(std::exp2((i - 3.5) / 3.5));
    for (double b : {0.0, 0.02}) {
        LociScenario sc;
        sc.setup = base(Model::JukesCantor);
        sc.setup.sites = 500;
        sc.setup.interior = b;
        sc.locusRate = rates;
        sc.method = 20;
        sc.replicates = reps;
        // Comparing with 0 exactly is sound because b comes straight from the literal list above.
        // Another length in that list would need its own name and description text.
        sc.name = b == 0 ? "loci-null" : "loci-interior-0.02";
        sc.description = "Jukes-Cantor, 4 x 4 OTUs, 8 loci of 500 sites at rates 0.5 to 2 (x 2^(1/3.5) each), "
                         "stems 0.1, within 0.02, interior branch " +
                         std::string(b == 0 ? "0" : "0.02") + " at rate 1";
        v.push_back(std::move(sc));
    }
    return v;
}

// Replicate counts are fixed here rather than passed in, and the alignments and clusters are
// smaller than in base(). The result goes through offered(), so a scenario without an offered
// method is left out of the fast test too.
std::vector<Scenario> quickScenarios() {
    std::vector<Scenario> v;
    SimSetup s = base(Model::JukesCantor);
    s.clusterSize = {3, 3, 3, 3};
    s.sites = 500;
    v.push_back(make("quick-jc", "Jukes-Cantor, 4 x 3 OTUs, 500 sites", Family::Null, s, {20}, 2000));
    SimSetup g = base(Model::Kimura2P);
    g.clusterSize = {3, 3, 3, 3};
    g.sites = 500;
    g.gammaShape = 0.5;
    g.missingRate = 0.02;
    v.push_back(make("quick-k2p-gamma", "Kimura 2-parameter, gamma rates (alpha 0.5), 2% missing, 500 sites",
                     Family::Null, g, {32}, 2000));
    // The methods of the whole pair table on 4 x 2 OTUs: the reference
    // engine computes them where the fast engine does not.
    SimSetup t = tamuraNei(kSkewed, 6, 2);
    t.clusterSize = {2, 2, 2, 2};
    t.sites = 500;
    t.gammaShape = 0.5;
    t.missingRate = 0.02;
    v.push_back(make("quick-tn93-gamma", "Tamura-Nei, skewed composition, gamma rates (alpha 0.5), 2% missing, 4 x 2 OTUs, 500 sites",
                     Family::Null, t, {40, 51, 60, 70}, 1000));
    SimSetup p = base(Model::Poisson);
    p.clusterSize = {2, 2, 2, 2};
    p.sites = 300;
    p.stem = {0.15, 0.15, 0.15, 0.15};
    v.push_back(make("quick-protein-kimura", "Protein, 4 x 2 OTUs, 300 sites", Family::Null, p, {22}, 1000));
    return offered(std::move(v));
}

}  // namespace trev::validation
