// The bootstrap over sites: replicates of the data drawn with replacement
// from its sites (within each locus when loci are given), and for each the
// group-pair distance sums of the chosen method.  A replicate is the
// alignment whose columns are the drawn sites: its distances are those a run
// on that alignment gives, bit for bit.
//
// The draws: one xoshiro256** stream per locus, seeded by
// deriveSeed(seed, kBootstrapStream, locus index) (state/random_stream.h);
// replicate after replicate, each locus draws as many sites as it holds, a
// site as the index indexBelow(u, L) among its L sites from one 64-bit u.
// Results depend only on the data, the method, the loci and the seed, never
// on the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "distance/pair_estimates.h"
#include "state/bootstrap_replicates.h"
#include "state/outcome.h"

struct BootstrapPlan {
    int replicates = 0;      // 1 to kMaxBootstrapReplicates
    std::uint64_t seed = 0;
    // The loci sites are resampled within: each its sites of the data file
    // (0-based, as declared; a site a complete deletion dropped is left
    // out).  Empty: one locus of every site.
    std::vector<std::vector<int>> loci;
};

// Called now and then with the replicates done and the replicates asked
// for, on the calling thread.
using BootstrapProgress = std::function<void(int done, int total)>;

// The replicates of the data in s with its method in force (sequence data,
// a method chosen).  threads: 0 for the engine's own choice.  A failure is
// NoMemory (what was needed and what is available) or, for data that has no
// sequences, NotFinite with nothing computed; a replicate whose distances
// are not all defined is no failure but marked in `defined`.
Outcome<BootstrapReplicates, DistanceFailure> bootstrapReplicates(const MFourCluster& s, const BootstrapPlan& plan,
                                                                  int threads = 0,
                                                                  const BootstrapProgress& progress = {});

// The site weights of each replicate (how often each site of the data file
// was drawn), replicate after replicate, for the tests and the benchmark:
// the draws bootstrapReplicates makes.
std::vector<std::vector<std::uint32_t>> bootstrapSiteWeights(const MFourCluster& s, const BootstrapPlan& plan);

// The bytes bootstrapReplicates sets aside at most for s and plan on
// threads threads, for the memory check before it runs.
std::size_t bootstrapMemoryBytes(const MFourCluster& s, const BootstrapPlan& plan, int threads = 0);

// The replicates of the method in force, kept between analyses: drawn again
// only when the method, its gamma parameter or the plan changed.
struct BootstrapCache {
    Int method = -1;
    double gamma = 0;
    int replicates = 0;
    std::uint64_t seed = 0;
    std::vector<std::vector<int>> loci;
    BootstrapReplicates result;
    bool valid = false;
};
Outcome<const BootstrapReplicates*, DistanceFailure> ensureBootstrap(const MFourCluster& s, BootstrapCache& cache,
                                                                     const BootstrapPlan& plan, int threads = 0,
                                                                     const BootstrapProgress& progress = {});
