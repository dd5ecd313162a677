// The fast distance engine at trev486's limits: up to a hundred groups (4950
// group pairs, many bands of tiles of the covariance matrix).  The
// reference engine is too slow for so many pairs, but the entries of the
// covariance matrix among the group pairs of four groups depend on the OTUs
// of those groups only: the same alignment cut down to them, computed by
// the reference, gives the same entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "distance/distance_engine.h"
#include "distance/method_choice.h"
#include "distance/pair_estimates.h"
#include "engine_agreement.h"

namespace {

using namespace engine_agreement;

// An alignment's text: its three header lines and its records.
struct AlignmentText {
    std::string title, type, counts;
    std::vector<std::string> names, rows;

    explicit AlignmentText(const std::string& text) {
        std::istringstream in(text);
        std::getline(in, title);
        std::getline(in, type);
        std::getline(in, counts);
        std::string name, seq;
        while (std::getline(in, name) && std::getline(in, seq)) {
            names.push_back(name);
            rows.push_back(seq);
        }
    }

    std::string str() const {
        std::string t = title + "\n" + type + "\n" + std::to_string(names.size()) + " " +
                        std::to_string(rows.empty() ? 0 : rows.front().size()) + "\n";
        for (std::size_t i = 0; i < names.size(); ++i) t += names[i] + "\n" + rows[i] + "\n";
        return t;
    }
};

// The alignment with only the OTUs of the named groups.
std::string keepGroups(const std::string& text, const std::set<std::string>& groups) {
    AlignmentText a(text), kept(text);
    kept.names.clear();
    kept.rows.clear();
    for (std::size_t i = 0; i < a.names.size(); ++i) {
        const std::string& name = a.names[i];
        const std::size_t open = name.find('{');
        if (groups.count(name.substr(open + 1, name.size() - open - 2)) == 0) continue;
        kept.names.push_back(name);
        kept.rows.push_back(a.rows[i]);
    }
    return kept.str();
}

// The alignment with only the columns marked in keep.
std::string keepColumns(const std::string& text, const std::vector<bool>& keep) {
    AlignmentText a(text);
    for (std::string& row : a.rows) {
        std::string cut;
        for (std::size_t j = 0; j < row.size(); ++j)
            if (keep[j]) cut += row[j];
        row = cut;
    }
    return a.str();
}

// The alignment with a share of its columns made constant: every OTU holds
// one base there (drawn from the skewed composition), over any gap or
// missing code.
std::string withConstantColumns(std::mt19937& rng, const std::string& text, double share) {
    AlignmentText a(text);
    std::uniform_real_distribution<double> u(0, 1);
    std::discrete_distribution<int> base(kSkewedComposition.begin(), kSkewedComposition.end());
    for (std::size_t j = 0; j < a.rows.front().size(); ++j)
        if (u(rng) < share) {
            const char b = "ACGT"[base(rng)];
            for (std::string& row : a.rows) row[j] = b;
        }
    return a.str();
}

int groupNamed(const MFourCluster& s, const std::string& name) {
    for (int g = 0; g < s.groupCount; ++g)
        if (s.groupName[g] == name) return g;
    return -1;
}

// The entries among the group pairs of four groups of `all` (computed by
// the fast engine) against the reference on `part`, the alignment cut down
// to the OTUs of those groups: the distance sums exactly, each covariance
// within 1e-12 of part's largest variance.
void expectFourGroupsAgree(const MFourCluster& all, MFourCluster& part, const std::set<std::string>& names,
                           const std::string& label) {
    DistanceFailure f;
    ASSERT_TRUE(computeDistanceSums(part, DistanceEngine::Reference, nullptr, f)) << label;
    double scale = 0;
    for (int k = 0; k < part.pairCount; ++k) scale = std::max(scale, std::fabs(part.covariance(k, k)));
    const std::vector<std::string> order(names.begin(), names.end());
    auto pairIn = [&](const MFourCluster& s, int x, int y) {
        return s.groupPairIndex[groupNamed(s, order[x])][groupNamed(s, order[y])];
    };
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < a; ++b)
            for (int c = 0; c < 4; ++c)
                for (int d = 0; d < c; ++d) {
                    const int k = pairIn(all, a, b), k2 = pairIn(all, c, d);
                    const int j = pairIn(part, a, b), j2 = pairIn(part, c, d);
                    const std::string what = label + ": " + order[a] + order[b] + " " + order[c] + order[d];
                    EXPECT_EQ(all.groupDistance[k], part.groupDistance[j]) << what;
                    EXPECT_NEAR(all.covariance(k, k2), part.covariance(j, j2), 1e-12 * scale) << what;
                }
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
            expectFourGroupsAgree(*all, *part, names, "method " + std::to_string(m.code));
        }
    }
}

// The models of the whole pair table (Tamura, Tamura-Nei with and without
// gamma, F84, LogDet) under an unequal composition, with the pair's and all
// sequences' base frequencies, constant sites and a complete deletion.  All
// sequences' frequencies and the complete sites are the whole alignment's:
// the cut-down alignment keeps the whole one's complete columns and is
// given its frequencies.  Fifty to seventy groups (1225 to 2415 group
// pairs, eight to fifteen bands of tiles) keep the run short in a
// sanitized build; the hundred groups are the test above's.
TEST(FastEngineWide, TableModelsAgreeWithTheReferenceFourGroupsAtATime) {
    static_assert(kMaxGroups >= 100, "built on the 32-bit layers");
    using Mode = MFourCluster::BaseFrequencyMode;
    const struct {
        Method method;
        Mode mode;
        bool completeDeletion;
        int groups, maxSize, sites;
        double missing, constantShare;
        Shape shape;
    } cases[] = {
        {{false, 40, 0}, Mode::Pair, false, 70, 3, 300, 0, 0.1, Shape::Plain},  // no missing code
        {{false, 50, 0}, Mode::All, false, 60, 5, 250, 0.2, 0, Shape::Plain},
        {{false, 51, 0.5}, Mode::Pair, false, 60, 4, 240, 0.03, 0.15, Shape::PartialCover},
        {{false, 51, 0.5}, Mode::All, true, 50, 2, 400, 0.002, 0.1, Shape::Plain},
        {{false, 60, 0}, Mode::All, false, 60, 1, 300, 0.1, 0.1, Shape::Plain},  // every group one OTU
        {{false, 60, 0}, Mode::Pair, true, 60, 3, 400, 0.002, 0, Shape::Plain},
        {{false, 70, 0}, Mode::Pair, false, 60, 5, 200, 0.1, 0.2, Shape::Plain},
    };
    std::mt19937 rng(2026);
    for (const auto& c : cases) {
        std::string text =
            randomAlignment(rng, false, c.groups, c.sites, c.missing, c.shape, c.maxSize, 0.1, kSkewedComposition);
        if (c.constantShare > 0) text = withConstantColumns(rng, text, c.constantShare);
        std::ostringstream label;
        label << "method " << c.method.code << (c.mode == Mode::All ? ", all" : ", pair") << " frequencies"
              << (c.completeDeletion ? ", complete deletion" : "");
        auto all = read(text);
        ASSERT_TRUE(all) << label.str();
        ASSERT_EQ(all->groupCount, c.groups);
        EXPECT_EQ(all->constantSiteCount > 0, c.constantShare > 0) << label.str() << ": fixture";
        setMethod(*all, c.method);
        all->baseFrequencyMode = c.mode;
        all->allBaseFrequency = allSequenceFrequencies(*all);
        all->allBaseFrequencyKnown = true;
        std::vector<bool> complete(static_cast<std::size_t>(c.sites), true);
        if (c.completeDeletion) {
            ASSERT_TRUE(applyCompleteDeletion(*all)) << label.str();
            for (const std::string& row : AlignmentText(text).rows)
                for (std::size_t j = 0; j < complete.size(); ++j)
                    if (row[j] == 'N' || row[j] == '-') complete[j] = false;
            const auto left = std::count(complete.begin(), complete.end(), true);
            ASSERT_EQ(all->siteCount, left) << label.str();
            EXPECT_TRUE(left > c.sites / 2 && left < c.sites) << label.str() << ": fixture deletes some sites";
        }
        DistanceFailure f;
        ASSERT_TRUE(fastDistances(*all, nullptr, f, 1)) << label.str() << ": fixture has no saturated pair";
        const auto cov = all->pairCovariance;
        const auto sums = all->groupDistance;
        ASSERT_TRUE(fastDistances(*all, nullptr, f, 8));
        EXPECT_EQ(all->pairCovariance, cov) << label.str() << ": 1 and 8 threads";
        EXPECT_EQ(all->groupDistance, sums) << label.str() << ": 1 and 8 threads";

        const std::string cut = keepColumns(text, complete);
        std::uniform_int_distribution<int> group(0, c.groups - 1);
        for (int trial = 0; trial < 3; ++trial) {
            std::set<std::string> names;
            while (names.size() < 4) names.insert("g" + std::to_string(group(rng)));
            auto part = read(keepGroups(cut, names));
            ASSERT_TRUE(part) << label.str();
            setMethod(*part, c.method);
            part->baseFrequencyMode = c.mode;
            part->allBaseFrequency = all->allBaseFrequency;
            part->allBaseFrequencyKnown = true;
            expectFourGroupsAgree(*all, *part, names, label.str());
        }
    }
}

}  // namespace
