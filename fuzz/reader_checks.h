// What a successful read must leave behind, for the reader fuzz targets: a
// consistent analysis state (counts within their limits, groups that add up,
// finite distances and covariances, sequences recoded in range).
#pragma once

#include <cmath>
#include <cstdlib>

#include "state/MFourCluster.h"

// Calls abort rather than assert, so a broken rule still stops the fuzzer in a build with NDEBUG.
inline void fuzzCheck(bool ok) {
    if (!ok) std::abort();
}

inline void checkReadState(const MFourCluster& s) {
    fuzzCheck(s.groupCount >= 1 && s.groupCount <= kMaxGroups);
    fuzzCheck(s.otuCount >= 4 && s.otuCount <= kMaxOtus);
    // Each unordered pair of groups counts once: 4 groups give 4 * 3 / 2 = 6, and a single group
    // gives 0, with both vectors empty.
    fuzzCheck(s.pairCount == s.groupCount * (s.groupCount - 1) / 2);
    fuzzCheck(static_cast<int>(s.groupDistance.size()) == s.pairCount);
    fuzzCheck(static_cast<int>(s.pairCovariance.size()) == s.pairCount);
    int total = 0;
    for (int g = 0; g < s.groupCount; ++g) {
        fuzzCheck(s.groupSize[g] >= 1);
        total += s.groupSize[g];
    }
    fuzzCheck(total == s.otuCount);
    if (s.dataType == 2) {
        for (int k = 0; k < s.pairCount; ++k) {
            fuzzCheck(std::isfinite(s.groupDistance[k]) && s.groupDistance[k] >= 0);
            // Row k is the lower triangle up to its diagonal, so this size must hold before [k][k]
            // is read below; only that diagonal entry must not be negative.
            fuzzCheck(static_cast<int>(s.pairCovariance[k].size()) == k + 1);
            for (double v : s.pairCovariance[k]) fuzzCheck(std::isfinite(v));
            fuzzCheck(s.pairCovariance[k][k] >= 0);
        }
    } else {
        fuzzCheck(s.sequences.rows() == s.otuCount);
        fuzzCheck(s.constantSiteCount >= 0 && s.constantSiteCount <= s.siteCount);
        // The stored rows leave out the constant sites: 100 sites with 30 constant leave 70
        // columns.
        const int scanned = s.siteCount - s.constantSiteCount;
        fuzzCheck(s.sequences.sites() == scanned);
        for (int k = 0; k < s.otuCount; ++k) {
            const std::vector<unsigned char> row = s.sequences.row(k);
            // Type 0 holds codes 0 to 4, the other type capital letters or '?'.
            for (int j = 0; j < scanned; ++j)
                fuzzCheck(s.dataType == 0 ? row[j] <= 4 : ((row[j] >= 'A' && row[j] <= 'Z') || row[j] == '?'));
        }
        for (int k = 0; k < s.otuCount; ++k) fuzzCheck(s.otuGroup[k] >= 0 && s.otuGroup[k] < s.groupCount);
    }
}
