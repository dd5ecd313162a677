// The bootstrap's lines as the log and the dialog window show them, where
// the numbers alone do not say the layout: values not formed, no defined
// replicate, a CP of -0, the largest counts and seed.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "analyses/reports.h"

namespace {

BootstrapRun run(int replicates, std::uint64_t seed, int defined) {
    return BootstrapRun{replicates, seed, defined, replicates - defined};
}

TEST(BootstrapReport, LinesOfEachAnalysis) {
    FourClusterBootstrap four;
    four.run = run(1000, 1, 998);
    four.difference = {BootstrapValue{0.028123456, 0.998}, BootstrapValue{0.0001234567, -0.5},
                       BootstrapValue{std::nullopt, std::nullopt}};
    four.treeShare = {0.974, 0.021, 0.005};
    four.noTreeShare = 0;
    std::ostringstream o;
    writeFourClusterBootstrap(o, four);
    EXPECT_EQ(o.str(),
              "Bootstrap over sites: 1000 replicates, seed 1\n"
              "998 replicates defined, 2 excluded (distances not defined)\n"
              "((A,B),(C,D)) - ((A,C),(B,D)): bootstrap SE 0.02812, CP 0.998\n"
              "((A,B),(C,D)) - ((A,D),(B,C)): bootstrap SE 0.0001235, CP -0.5\n"
              "((A,C),(B,D)) - ((A,D),(B,C)): bootstrap SE n/a, CP n/a\n"
              "Smallest S-value in the replicates: tree 1 0.974, tree 2 0.021, tree 3 0.005, none 0\n");

    // No replicate defined: no shares; the largest seed in full.
    FourClusterBootstrap none;
    none.run = run(10000, 18446744073709551615ULL, 0);
    std::ostringstream n;
    writeFourClusterBootstrap(n, none);
    EXPECT_EQ(n.str(),
              "Bootstrap over sites: 10000 replicates, seed 18446744073709551615\n"
              "0 replicates defined, 10000 excluded (distances not defined)\n"
              "((A,B),(C,D)) - ((A,C),(B,D)): bootstrap SE n/a, CP n/a\n"
              "((A,B),(C,D)) - ((A,D),(B,C)): bootstrap SE n/a, CP n/a\n"
              "((A,C),(B,D)) - ((A,D),(B,C)): bootstrap SE n/a, CP n/a\n"
              "Smallest S-value in the replicates: n/a\n");

    // Every replicate defined: nothing said of exclusion; a CP of -0 is 0.
    // The stream's own format (a report's setprecision, fixed) does not leak in.
    std::ostringstream i;
    i << std::fixed << std::setprecision(1);
    writeInteriorBranchBootstrap(i, InteriorBranchBootstrap{run(200, 7, 200), BootstrapValue{0.0123, -0.0}});
    writeRelativeRateBootstrap(i, RelativeRateBootstrap{run(200, 7, 200), BootstrapValue{1.5, 0.61}});
    EXPECT_EQ(i.str(),
              "Bootstrap over sites: 200 replicates, seed 7\n"
              "200 replicates defined, 0 excluded\n"
              "Interior branch: bootstrap SE 0.0123, CP 0\n"
              "Bootstrap over sites: 200 replicates, seed 7\n"
              "200 replicates defined, 0 excluded\n"
              "La - Lb: bootstrap SE 1.5, CP 0.61\n");
}

}  // namespace
