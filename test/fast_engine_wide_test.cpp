// The fast distance engine at trev486's limits: a hundred groups (4950
// group pairs, many bands of tiles of the covariance matrix).  The
// reference engine is too slow for so many pairs, but the entries of the
// covariance matrix among the group pairs of four groups depend on the OTUs
// of those groups only: the same alignment cut down to them, computed by
// the reference, gives the same entries.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "distance/distance_engine.h"
#include "engine_agreement.h"

namespace {

using namespace engine_agreement;

// The alignment with only the OTUs of the named groups.
std::string keepGroups(const std::string& text, const std::set<std::string>& groups) {
    std::istringstream in(text);
    std::string title, type, counts, name, seq, kept;
    std::getline(in, title);
    std::getline(in, type);
    std::getline(in, counts);
    int n = 0;
    while (std::getline(in, name) && std::getline(in, seq)) {
        const std::size_t open = name.find('{');
        if (groups.count(name.substr(open + 1, name.size() - open - 2)) == 0) continue;
        kept += name + "\n" + seq + "\n";
        ++n;
    }
    return title + "\n" + type + "\n" + std::to_string(n) + counts.substr(counts.find(' ')) + "\n" + kept;
}

int groupNamed(const MFourCluster& s, const std::string& name) {
    for (int g = 0; g < s.groupCount; ++g)
        if (s.groupName[g] == name) return g;
    return -1;
}

TEST(FastEngineWide, AHundredGroupsAgreeWithTheReferenceFourGroupsAtATime) {
    static_assert(kMaxGroups >= 100, "built on the 32-bit layers");
    std::mt19937 rng(100);
    for (const Method& m : {Method{false, 32, 1.5}, Method{true, 21, 0.5}}) {
        const std::string text = randomAlignment(rng, m.protein, 100, 300, 0.05, Shape::Plain, 3, 0.15);
        auto all = read(text);
        ASSERT_TRUE(all);
        ASSERT_EQ(all->pairCount, 4950);
        setMethod(*all, m);
        DistanceFailure f;
        ASSERT_TRUE(fastDistances(*all, nullptr, f, 1)) << "fixture: no pair saturated";
        const auto cov = all->pairCovariance;
        ASSERT_TRUE(fastDistances(*all, nullptr, f, 8));
        EXPECT_EQ(all->pairCovariance, cov) << "1 and 8 threads";

        std::uniform_int_distribution<int> group(0, 99);
        for (int trial = 0; trial < 6; ++trial) {
            std::set<std::string> names;
            while (names.size() < 4) names.insert("g" + std::to_string(group(rng)));
            auto part = read(keepGroups(text, names));
            ASSERT_TRUE(part);
            setMethod(*part, m);
            ASSERT_TRUE(computeDistanceSums(*part, DistanceEngine::Reference, nullptr, f));
            double scale = 0;
            for (int k = 0; k < part->pairCount; ++k) scale = std::max(scale, std::fabs(part->covariance(k, k)));
            const std::vector<std::string> order(names.begin(), names.end());
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < a; ++b)
                    for (int c = 0; c < 4; ++c)
                        for (int d = 0; d < c; ++d) {
                            auto pairIn = [&](const MFourCluster& s, int x, int y) {
                                return s.groupPairIndex[groupNamed(s, order[x])][groupNamed(s, order[y])];
                            };
                            const int k = pairIn(*all, a, b), k2 = pairIn(*all, c, d);
                            const int j = pairIn(*part, a, b), j2 = pairIn(*part, c, d);
                            const std::string what = order[a] + order[b] + " " + order[c] + order[d];
                            EXPECT_DOUBLE_EQ(all->groupDistance[k], part->groupDistance[j]) << what;
                            EXPECT_NEAR(all->covariance(k, k2), part->covariance(j, j2), 1e-12 * scale) << what;
                        }
        }
    }
}

}  // namespace
