// The distances of the bootstrap replicates of a run: for each replicate,
// the group-pair distance sums of the data resampled over sites (by group
// pair index, as MFourCluster::groupDistance), and whether every distance
// of the replicate was defined.  Filled by the distance layer
// (distance/bootstrap.h), read by the analyses (analyses/bootstrap.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct BootstrapReplicates {
    int replicates = 0;      // asked for
    std::uint64_t seed = 0;  // the seed they were drawn from
    int pairCount = 0;       // group pairs a replicate holds
    // replicates x pairCount, replicate after replicate; a replicate that
    // is not defined holds zeros.
    std::vector<double> groupDistance;
    // 1 where every distance of the replicate was defined, 0 where some
    // pair was saturated or compared no site.
    std::vector<unsigned char> defined;

    const double* row(int replicate) const {
        return groupDistance.data() + static_cast<std::size_t>(replicate) * static_cast<std::size_t>(pairCount);
    }
    int definedCount() const {
        int n = 0;
        for (unsigned char d : defined) n += d != 0;
        return n;
    }
};

// The largest number of replicates a run may ask for.
inline constexpr int kMaxBootstrapReplicates = 10000;
