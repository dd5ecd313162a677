// The table of average distances between clusters with their standard
// errors, appended to the output log.
#include <cmath>
#include <cstdint>
#include <iomanip>

#include "analyses/report_output.h"
#include "analyses/report_values.h"
#include "console/console.h"
#include "state/MFourCluster.h"

BetweenClusterSums betweenClusterSums(const MFourCluster& s, int J, int K) {
    std::int64_t W = 0;
    double D = 0, S = 0;
    std::vector<int> seen;
    for (int ia = 0; ia < s.cluster[J].count; ++ia)
        for (int ib = 0; ib < s.cluster[K].count; ++ib) {
            const int a = s.cluster[J].group[ia], b = s.cluster[K].group[ib];
            const int x = s.groupPairIndex[a][b];
            W += static_cast<std::int64_t>(s.groupSize[a]) * s.groupSize[b];
            D += s.groupDistance[x];
            S += s.covariance(x, x);
            for (int y : seen) S += 2 * s.covariance(x, y);
            seen.push_back(x);
        }
    return BetweenClusterSums{D, S, static_cast<double>(W)};
}

bool MFourCluster::writeBetweenClusterDistances(const std::string& logFileName, std::ios::openmode mode) {
    con::console().clear(con::Dialog);
    if (clusterState == 0) return false;
    const int C = clusterCount;
    if (!checkClusters(static_cast<Int>(C))) return false;
    // Every entry is checked before the log is opened, so that the table is
    // written whole or not at all.
    for (int J = 1; J < C; ++J)
        for (int K = 0; K < J; ++K) {
            const BetweenClusterSums sums = betweenClusterSums(*this, J, K);
            if (!finiteResults({sums.distance / sums.pairs, sums.variance})) return false;
        }
    std::ofstream log(logFileName, mode | std::ios::out);
    if (!log.is_open()) {
        con::dialog() << "Out file could not be created\n";
        return false;
    }
    log << title << '\n'
        << "Between cluster distances and their std. errors\n"
        << "No of OTUs..      " << otuCount << '\n'
        << "No of Clusters..  " << C << '\n';
    for (int c = 0; c < C; ++c) {
        log << "Cluster " << std::setw(3) << c + 1 << ": ";
        for (int i = 0; i < cluster[c].count; ++i) log << (i ? "+" : "") << groupName[cluster[c].group[i]];
        log << "(" << clusterSize[c] << ")\n";
    }
    log << '\n';
    log << std::fixed << std::showpoint << std::setprecision(4);
    log << std::setw(2) << 1 << ". \n";
    for (int J = 1; J < C; ++J) {
        log << std::setw(2) << J + 1 << ". ";
        for (int K = 0; K < J; ++K) {
            const BetweenClusterSums sums = betweenClusterSums(*this, J, K);
            const double D = sums.distance, S = sums.variance, w = sums.pairs;
            log << std::setw(6) << D / w << con::kPlusMinus;
            // A covariance matrix that is not positive definite can give a
            // negative variance: the error is then not available.
            if (S >= 0)
                log << std::setw(6) << std::sqrt(S) / w << ' ';
            else
                log << std::setw(6) << "n/a" << ' ';
        }
        log << '\n';
    }
    log.close();
    if (log.fail()) {
        con::dialog() << "Error....The table could not be written completely to the output file.\n";
        return false;
    }
    return true;
}
