/*
 * Checks that a new state has distance method -1 and no groups.
 */
#include <gtest/gtest.h>

#include "state/MFourCluster.h"

TEST(AnalysisState, ConstructedEmpty) {
    MFourCluster s;
    EXPECT_EQ(s.distanceMethod, -1);
    EXPECT_EQ(s.groupCount, 0);
}
