// The four-cluster analysis: the three S differences as linear combinations
// of the six cluster-pair distance sums, their variances, the best tree and
// the correlation of the two differences that involve it.
#include <cmath>
#include <cstdint>
#include <iomanip>

#include "analyses/report_output.h"
#include "analyses/report_values.h"
#include "console/console.h"
#include "state/MFourCluster.h"

double MFourCluster::sDifferenceCoefficient(int code, int x, int y) const {
    if (x == y) return 0;
    using I = std::int64_t;
    const I nA = clusterSize[0], nB = clusterSize[1], nC = clusterSize[2], nD = clusterSize[3];
    const I nx = clusterSize[x], ny = clusterSize[y];
    const int kind = x + y;  // 1, 5: AB, CD; 2, 4: AC, BD; 3: BC, AD
    double entry = 0;
    auto q = [](I num, I den) { return static_cast<double>(num) / static_cast<double>(den); };
    if (kind == 1 || kind == 5) {
        const I s = nA * nB + nC * nD;
        switch (code) {
            case 12: entry = q(s, (nB + nD) * (nA + nC)); break;
            case 13: entry = q(s, (nB + nC) * (nA + nD)); break;
            case 23: entry = q(s * (nA - nB) * (nD - nC), (nA + nC) * (nA + nD) * (nB + nC) * (nB + nD)); break;
            default: return 0;
        }
    } else if (kind == 2 || kind == 4) {
        const I s = nA * nC + nB * nD;
        switch (code) {
            case 12: entry = -q(s, (nA + nB) * (nC + nD)); break;
            case 13: entry = q(s * (nA - nC) * (nD - nB), (nA + nB) * (nA + nD) * (nB + nC) * (nC + nD)); break;
            case 23: entry = q(s, (nB + nC) * (nA + nD)); break;
            default: return 0;
        }
    } else if (kind == 3) {
        const I s = nA * nD + nB * nC;
        switch (code) {
            case 12: entry = q(s * (nC - nB) * (nA - nD), (nA + nB) * (nA + nC) * (nB + nD) * (nC + nD)); break;
            case 13: entry = -q(s, (nA + nB) * (nC + nD)); break;
            case 23: entry = -q(s, (nA + nC) * (nB + nD)); break;
            default: return 0;
        }
    } else {
        return 0;
    }
    return entry / static_cast<double>(2 * nx * ny);
}

// Six rows of the cluster-pair sums and their covariance matrix, for the
// diagnostics of a variance that is not positive.
void writeClusterPairMatrix(std::ostream& out, const ClusterPairSums& cs) {
    out.precision(5);
    for (int k = 0; k < 6; ++k) {
        out << std::setw(8) << cs.d[k] << " ";
        for (int j = 0; j <= k; ++j) out << std::setw(8) << cs.m[k][j] << " ";
        out << '\n';
    }
}

Int MFourCluster::fourClusterStatistics() {
    if (!checkClusters(4)) return 0;
    testValue.fill(0);
    testError.fill(0);
    const ClusterPairSums cs = buildClusterPairSums(*this, 4);
    static constexpr int kCodes[3] = {12, 13, 23};

    struct PairCoefficients {
        int k;
        double c[3];
    };
    std::vector<PairCoefficients> order;
    for (int x = 1; x <= 3; ++x)
        for (int y = 0; y < x; ++y) {
            PairCoefficients pc{clusterPairIndex[x][y], {}};
            for (int i = 0; i < 3; ++i) pc.c[i] = sDifferenceCoefficient(kCodes[i], x, y);
            order.push_back(pc);
        }
    for (std::size_t n = 0; n < order.size(); ++n) {
        const PairCoefficients& a = order[n];
        for (int i = 0; i < 3; ++i) {
            testValue[i] += cs.d[a.k] * a.c[i];
            testError[i] += cs.m[a.k][a.k] * (a.c[i] * a.c[i]);
        }
        for (std::size_t e = 0; e < n; ++e) {
            const PairCoefficients& b = order[e];
            const double m = cs.m[std::max(a.k, b.k)][std::min(a.k, b.k)];
            for (int i = 0; i < 3; ++i) testError[i] += m * 2 * a.c[i] * b.c[i];
        }
    }

    if (!(testError[0] > 0) || !(testError[1] > 0) || !(testError[2] > 0)) {
        std::ostream& dlg = con::dialog();
        dlg << "Some covariances are slightly negative: " << testError[0] << " " << testError[1] << " " << testError[2]
            << '\n';
        writeClusterPairMatrix(dlg, cs);
        dlg << "v(12)=" << testError[0] << " vs(13)=" << testError[1] << " vs(23)=" << testError[2] << '\n';
        dlg << "S(12)=" << testValue[0] << " S(13)=" << testValue[1] << " S(23)=" << testValue[2] << '\n';
        testError.fill(-1);
        return 0;
    }
    for (double& e : testError) e = std::sqrt(e);
    if (!finiteResults({testValue[0], testValue[1], testValue[2], testError[0], testError[1], testError[2]})) return 0;

    const int best = bestFourClusterTree(testValue);
    if (best == 0) {
        threeSValueCP = -1;
        return 1;
    }
    const auto [first, second] = bestTreeDifferences(best);  // the differences that involve the best tree
    bestPairDifference = {testValue[first], testValue[second]};
    bestPairVariance = {testError[first] * testError[first], testError[second] * testError[second]};
    double F = 0;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const PairCoefficients& a = order[n];
        F += cs.m[a.k][a.k] * a.c[first] * a.c[second];
        for (std::size_t e = 0; e < n; ++e) {
            const PairCoefficients& b = order[e];
            F += cs.m[std::max(a.k, b.k)][std::min(a.k, b.k)] * (a.c[first] * b.c[second] + a.c[second] * b.c[first]);
        }
    }
    bestPairCorrelation = F / std::sqrt(bestPairVariance[0]) / std::sqrt(bestPairVariance[1]);
    if (!finiteResults({bestPairVariance[0], bestPairVariance[1], bestPairCorrelation})) return 0;
    return 1;
}
