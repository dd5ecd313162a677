// The relative rate test: branch lengths La and Lb of clusters A and B
// against the outgroup C, and a Z test of La - Lb at the 5% level.
#include <cmath>
#include <cstdint>
#include <iomanip>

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
    return 1;
}

Int MFourCluster::relativeRateReport(const std::string& logFileName, std::ios::openmode mode) {
    std::ofstream log;
    if (!openReport(log, logFileName, mode, "Relative Rate Test Results", 3)) return 0;
    std::ostream& dlg = con::dialog();
    std::ostream* both[2] = {&dlg, &log};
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
    for (std::ostream* o : both) *o << kTree;
    for (std::ostream* o : both)
        *o << "La = " << std::setw(6) << std::setprecision(4) << rateLa << '\n'
           << "Lb = " << std::setw(6) << rateLb << '\n';
    for (std::ostream* o : both) *o << "La - Lb = " << std::setw(8) << std::setprecision(6) << testValue[0];
    const double diff = std::fabs(testValue[0]);
    testValue[0] = diff;
    const double se = testError[0];
    if (se < 0) {
        for (std::ostream* o : both) *o << "\nVariance was slightly negative, so no further computation possible.\n";
    } else if (diff == 0) {
        for (std::ostream* o : both) *o << "\nRate constancy is not rejected at 5% level.\n";
    } else {
        const double z = diff / se;
        const float cp = confidenceProbability(static_cast<float>(z));
        testCP[0] = cp;
        const bool rejected = testCP[0] > 0.95;
        for (std::ostream* o : both) {
            *o << " " << con::kPlusMinus << " " << se << " (Z = " << std::setw(2) << z
               << (o == &dlg ? ", rate constancy is " : "  rate constancy is ") << (rejected ? "" : "NOT ")
               << "rejected at 5% level).\n";
        }
    }
    return closeReport(log);
}
