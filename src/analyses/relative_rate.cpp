// The relative rate test: branch lengths La and Lb of clusters A and B
// against the outgroup C, and a Z test of La - Lb at the 5% level.
#include <cmath>
#include <cstdint>
#include <iomanip>

#include "analyses/report_output.h"
#include "console/console.h"
#include "state/MFourCluster.h"

Int MFourCluster::relativeRateTest() {
    if (!checkClusters(3)) return 0;
    testValue[0] = 0;
    testError[0] = 0;
    const ClusterPairSums cs = buildClusterPairSums(*this, 3);
    using I = std::int64_t;
    const I nA = clusterSize[0], nB = clusterSize[1], nC = clusterSize[2];
    const int AB = clusterPairIndex[1][0], AC = clusterPairIndex[2][0], BC = clusterPairIndex[2][1];
    const double dAB = cs.d[AB] / static_cast<double>(nA * nB);
    const double dAC = cs.d[AC] / static_cast<double>(nA * nC);
    const double dBC = cs.d[BC] / static_cast<double>(nB * nC);
    rateLa = (dAB + dAC - dBC) / 2;
    rateLb = (dAB + dBC - dAC) / 2;
    testValue[0] = dAC - dBC;
    const double cc = static_cast<double>(nC * nC);
    const double V = cs.m[AC][AC] / static_cast<double>(nA * nA) / cc +
                     cs.m[BC][BC] / static_cast<double>(nB * nB) / cc -
                     (cs.m[std::max(AC, BC)][std::min(AC, BC)] * 2) / static_cast<double>(nA * nB) / cc;
    testError[0] = V > 0 ? std::sqrt(V) : -1;
    return finiteResults({rateLa, rateLb, testValue[0], testError[0]}) ? 1 : 0;
}

Int MFourCluster::relativeRateReport(const std::string& logFileName, std::ios::openmode mode) {
    std::ofstream log;
    if (!openReport(log, logFileName, mode, "Relative Rate Test Results", 3)) return 0;
    static const char* const kTree =
        "\n"
        "         La  \n"
        "       -----A\n"
        "   ---|\n"
        "  |    -----B\n"
        "  |      Lb  \n"
        "  |\n"
        "   --------C\n"
        "\n";
    const double difference = testValue[0];
    const double diff = std::fabs(difference);
    testValue[0] = diff;
    const double se = testError[0];
    const double z = se > 0 ? diff / se : 0;
    if (se >= 0 && diff != 0) testCP[0] = confidenceProbability(static_cast<float>(z));
    const bool rejected = testCP[0] > 0.95;
    toDialogAndLog(log, [&](std::ostream& o, bool toDialog) {
        o << kTree;
        o << "La = " << std::setw(6) << std::setprecision(4) << rateLa << '\n'
          << "Lb = " << std::setw(6) << rateLb << '\n';
        o << "La - Lb = " << std::setw(8) << std::setprecision(6) << difference;
        if (se < 0)
            o << "\nVariance was slightly negative, so no further computation possible.\n";
        else if (diff == 0)
            o << "\nRate constancy is not rejected at 5% level.\n";
        else
            o << " " << con::kPlusMinus << " " << se << " (Z = " << std::setw(2) << z
              << (toDialog ? ", rate constancy is " : "  rate constancy is ") << (rejected ? "" : "NOT ")
              << "rejected at 5% level).\n";
    });
    return closeReport(log);
}
