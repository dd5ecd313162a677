// The values the reports print, computed in one place for the reports and
// for the machine-readable results of the batch mode.
#pragma once

#include <array>

#include "state/MFourCluster.h"

// The four-cluster tree with the smallest S-value by the three differences
// S1-S2, S1-S3, S2-S3; 0 when the signs name no tree.
int bestFourClusterTree(const std::array<double, 3>& difference);
// The two differences that compare best tree (1 to 3) with the other two.
inline std::array<int, 2> bestTreeDifferences(int tree) {
    switch (tree) {
        case 1: return {0, 1};
        case 2: return {0, 2};
        default: return {1, 2};
    }
}
// CP of an S difference; 1 when its standard error is not positive.
double sDifferenceCP(double difference, double error);
// The probability that the three S-values differ, from the two differences
// that involve the best tree; -2 when their correlation is above 0.99 or
// the value would not be finite (no chi-square value is formed).
double threeSValueProbability(const MFourCluster& s);

// Sums over the group pairs of clusters J and K: the distance sum, the
// variance of that sum and the number of OTU pairs it covers.  The average
// distance is distance / pairs, its standard error sqrt(variance) / pairs
// (not available when the variance is negative).
struct BetweenClusterSums {
    double distance = 0;
    double variance = 0;
    double pairs = 0;
};
BetweenClusterSums betweenClusterSums(const MFourCluster& s, int J, int K);
