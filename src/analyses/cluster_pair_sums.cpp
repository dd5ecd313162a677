// Distance sums between the groups of two clusters and their covariances:
// M[k][k2] is the sum of the group-pair covariances over all pairs of group
// pairs, one from each of the two cluster pairs.
#include <algorithm>

#include "analyses/analyses.h"

ClusterPairSums buildClusterPairSums(const MFourCluster& s, int clusters) {
    ClusterPairSums r;
    struct Qualifying {
        int P, k;
    };
    std::vector<Qualifying> seen;
    for (int a = 1; a < s.groupCount; ++a)
        for (int b = 0; b < a; ++b) {
            const int ca = s.groupCluster[a], cb = s.groupCluster[b];
            if (ca < 0 || cb < 0 || ca >= clusters || cb >= clusters || ca == cb) continue;
            const int P = s.groupPairIndex[a][b];
            const int k = s.clusterPairIndex[ca][cb];
            r.d[k] += s.groupDistance[P];
            r.m[k][k] += s.covariance(P, P);
            for (const Qualifying& q : seen) {
                const double c = s.covariance(P, q.P);
                if (q.k == k)
                    r.m[k][k] += 2 * c;
                else
                    r.m[std::max(k, q.k)][std::min(k, q.k)] += c;
            }
            seen.push_back(Qualifying{P, k});
        }
    return r;
}

std::vector<ClusterPairAverage> clusterPairAverages(const MFourCluster& s, const ClusterPairSums& sums, int clusters) {
    std::vector<ClusterPairAverage> pairs;
    for (int a = 1; a < clusters; ++a)
        for (int b = 0; b < a; ++b) {
            const int k = s.clusterPairIndex[a][b];
            const double n = static_cast<double>(s.clusterSize[a]) * s.clusterSize[b];
            pairs.push_back(ClusterPairAverage{std::string{static_cast<char>('A' + b), static_cast<char>('A' + a)},
                                               sums.d[k] / n, sums.m[k][k] / n / n});
        }
    return pairs;
}
