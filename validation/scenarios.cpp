// The scenarios of the full calibration run and of the fast test.
#include "calibration.h"

namespace trev::validation {

namespace {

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

SimSetup base(Model model) {
    SimSetup s;
    s.model = model;
    s.sites = 1000;
    s.clusterSize = {4, 4, 4, 4};
    s.within = 0.02;
    s.stem = {0.1, 0.1, 0.1, 0.1};
    s.interior = 0;
    s.tsTvRatio = 3;
    return s;
}

}  // namespace

std::vector<Scenario> fullScenarios(int reps) {
    std::vector<Scenario> v;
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
    }
    {
        SimSetup s = base(Model::JukesCantor);
        s.clusterSize = {1, 2, 1, 2};
        v.push_back(
            make("small-clusters", "Jukes-Cantor, clusters of 1, 2, 1 and 2 OTUs", Family::Strained, s, {20}, reps));
    }
    {
        SimSetup s = base(Model::JukesCantor);
        s.clusterSize = {1, 1, 1, 1};
        v.push_back(make("single-otus", "Jukes-Cantor, one OTU per cluster", Family::Strained, s, {20}, reps));
    }
    {
        SimSetup s = base(Model::JukesCantor);
        s.stem = {0.6, 0.05, 0.6, 0.05};
        v.push_back(make("long-branches", "Jukes-Cantor, stems of A and C 0.6, of B and D 0.05", Family::Strained, s,
                         {10, 20}, reps));
    }

    // Power against the interior branch length.
    for (double b : {0.0, 0.0025, 0.005, 0.0075, 0.01, 0.015, 0.02, 0.03}) {
        SimSetup s = base(Model::JukesCantor);
        s.interior = b;
        v.push_back(make("interior-" + std::to_string(b).substr(0, 6), "Jukes-Cantor, 1000 sites, interior branch",
                         Family::InteriorPower, s, {20}, curve));
        SimSetup g = base(Model::Kimura2P);
        g.gammaShape = 0.5;
        g.interior = b;
        v.push_back(make("interior-gamma-" + std::to_string(b).substr(0, 6),
                         "Kimura 2-parameter, gamma rates (alpha 0.5), 1000 sites, interior branch",
                         Family::InteriorPower, g, {32}, curve));
    }
    // Power against a faster cluster A (A and B against the outgroup C).
    for (double f : {1.0, 1.1, 1.2, 1.3, 1.5, 1.75, 2.0}) {
        SimSetup s = base(Model::JukesCantor);
        s.interior = 0.02;
        s.rateFactor = {f, 1, 1, 1};
        v.push_back(make("rate-" + std::to_string(f).substr(0, 4), "Jukes-Cantor, 1000 sites, cluster A faster",
                         Family::RatePower, s, {20}, curve));
    }
    return v;
}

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
    return v;
}

}  // namespace trev::validation
