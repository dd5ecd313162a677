/*
 * Lays out the pair storage of the analysis state and maps sites to columns. Group pairs and
 * cluster pairs are numbered by one triangular scheme, and the distances and covariances are sized
 * to it. preparePairStorage therefore has to run after groupCount is set and before covariance()
 * or the index tables are used.
 */
#include "state/MFourCluster.h"

#include <new>
#include <ostream>

MFourCluster::MFourCluster() {
    for (auto& g : groupCluster) g = 0;
    for (auto& c : clusterSize) c = 0;
}

MFourCluster::~MFourCluster() = default;

bool MFourCluster::preparePairStorage(std::ostream& dialog) {
    int counter = 0;
    for (int i = 0; i < groupCount; ++i)
        for (int j = 0; j < i; ++j) {
            // The pair (i, j) with j < i gets i(i-1)/2 + j, so (3, 1) gets 4; both orders lead to
            // the same number.
            groupPairIndex[i][j] = groupPairIndex[j][i] = static_cast<Int>(counter);
            ++counter;
        }
    counter = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j) {
            clusterPairIndex[i][j] = clusterPairIndex[j][i] = static_cast<Int>(counter);
            ++counter;
        }
    pairCount = static_cast<Int>(groupCount * (groupCount - 1) / 2);
    // The OTU pairs' extremes are the engines' (distance data have none).
    groupPairFewestSites.clear();
    groupPairLargestVariance.clear();
    try {
        groupDistance.assign(pairCount, 0.0);
    } catch (const std::bad_alloc&) {
        dialog << "Not enough memory for distance matrix\n";
        return false;
    }
    try {
        pairCovariance.clear();
        pairCovariance.resize(pairCount);
        // Only the lower triangle is stored: 6 pairs take 21 doubles, not 36.
        for (int k = 0; k < pairCount; ++k) pairCovariance[k].assign(k + 1, 0.0);
    } catch (const std::bad_alloc&) {
        dialog << "Not enough memory for covariance matrix\n";
        return false;
    }
    return true;
}

std::vector<std::int32_t> MFourCluster::declaredSiteColumns() const {
    if (!siteColumn.empty() || dataType == kDistanceData) return siteColumn;
    std::vector<std::int32_t> columns(static_cast<std::size_t>(sequences.sites()));
    for (std::size_t j = 0; j < columns.size(); ++j) columns[j] = static_cast<std::int32_t>(j);
    return columns;
}
