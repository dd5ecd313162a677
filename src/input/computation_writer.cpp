// A computation written as a distance file, plain layout, variances and
// covariances multiplied by 10000.
#include <iomanip>

#include "state/MFourCluster.h"

namespace {
constexpr double kSaveMultiplier = 10000;
}

bool MFourCluster::writeComputation(std::ostream& out) const {
    const int P = groupCount;
    out << title << '\n' << "distance\n";
    out << otuCount << "  " << P << "  " << std::setprecision(6) << kSaveMultiplier << '\n';
    for (int g = 0; g < P; ++g) out << "#{" << groupName[g] << "}  " << groupSize[g] << '\n';
    out << '\n';
    out << std::fixed << std::showpoint << std::setprecision(6);
    for (int i = 1; i < P; ++i) {
        for (int j = 0; j < i; ++j) out << std::setw(12) << groupDistance[groupPairIndex[i][j]] << ' ';
        out << '\n';
    }
    out << '\n' << std::setprecision(12);
    for (int k = 0; k < pairCount; ++k) {
        for (int m = 0; m <= k; ++m) out << std::setw(14) << kSaveMultiplier * pairCovariance[k][m] << ' ';
        out << '\n';
    }
    return static_cast<bool>(out);
}
