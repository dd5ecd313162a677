// The bootstrap beside the analytical numbers of the tests: each reported
// quantity (the three S differences, the interior branch, the rate
// difference La - Lb) formed again from every defined replicate's
// group-pair distance sums on the clusters in force, and summarised as a
// bootstrap standard error, a bootstrap CP comparable with the analytical
// two-sided one, and for the four-cluster analysis the share of replicates
// in which each tree has the smallest S-value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "analyses/analyses.h"
#include "state/bootstrap_replicates.h"

// What the replicates were: how many were asked for, their seed, and how
// many had every distance defined (the others are excluded and counted).
struct BootstrapRun {
    int replicates = 0;
    std::uint64_t seed = 0;
    int defined = 0;
    int excluded = 0;
};

// One quantity over the defined replicates.  se: their standard deviation
// (divisor n - 1; none with fewer than two).  cp: 2 x (the share of them
// whose value has the estimate's sign, a value of 0 counted one half) - 1;
// none when the estimate is 0 or no replicate is defined.
struct BootstrapValue {
    std::optional<double> se;
    std::optional<double> cp;
};

struct FourClusterBootstrap {
    BootstrapRun run;
    std::array<BootstrapValue, 3> difference{};  // S1-S2, S1-S3, S2-S3
    // Share of the defined replicates in which tree 1, 2, 3 has the
    // smallest S-value, and in which the signs name no tree (ties).
    std::array<double, 3> treeShare{};
    double noTreeShare = 0;
};

struct InteriorBranchBootstrap {
    BootstrapRun run;
    BootstrapValue length;
};

struct RelativeRateBootstrap {
    BootstrapRun run;
    BootstrapValue difference;  // La - Lb
};

// The bootstrap of an analysis that gave its numbers (r) on the clusters
// still in force in s.  The replicates must belong to the method in force.
FourClusterBootstrap fourClusterBootstrap(const MFourCluster& s, const FourClusterResult& r,
                                          const BootstrapReplicates& b);
InteriorBranchBootstrap interiorBranchBootstrap(const MFourCluster& s, const InteriorBranchResult& r,
                                                const BootstrapReplicates& b);
RelativeRateBootstrap relativeRateBootstrap(const MFourCluster& s, const RelativeRateResult& r,
                                            const BootstrapReplicates& b);

// The summary of values of one quantity over the defined replicates (in
// replicate order) for an estimate: the rule above.
BootstrapValue summariseBootstrap(const std::vector<double>& values, double estimate);
