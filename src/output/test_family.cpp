// The run's tests gathered into Holm's families.
#include "output/test_family.h"

#include <variant>

#include "analyses/inference.h"

namespace trev::output {

namespace {

// Indexed by tree number less 1.
const char* const kTreeNames[3] = {"((A,B),(C,D))", "((A,C),(B,D))", "((A,D),(B,C))"};

}  // namespace

std::vector<FamilyTest> analysisTests(const AnalysisRecord& a, std::size_t index) {
    std::vector<FamilyTest> out;
    FamilyTest t;
    t.analysis = index;
    if (const auto* f = std::get_if<FourClusterResult>(&a.result)) {
        // Each row holds the two trees whose difference is tested: 1 - 2, 1 - 3, then 2 - 3. The
        // order has to match that of f->test, since x indexes both.
        static const int kTrees[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        t.kind = "four-cluster";
        for (int x = 0; x < 3; ++x) {
            t.test = std::string(kTreeNames[kTrees[x][0]]) + " - " + kTreeNames[kTrees[x][1]];
            t.p = f->test[x].p;
            out.push_back(t);
        }
    } else if (const auto* b = std::get_if<InteriorBranchResult>(&a.result)) {
        t.kind = "interior-branch";
        t.test = std::string("b > 0 in ") + kTreeNames[b->tree - 1];
        t.p = b->pOneSided;
        out.push_back(t);
    } else if (const auto* r = std::get_if<RelativeRateResult>(&a.result)) {
        // The empty list makes testFamilies pass over this analysis.
        if (!r->hasTest) return out;
        t.kind = "relative-rate";
        t.test = "La - Lb";
        t.p = r->test.p;
        out.push_back(t);
    }
    return out;
}

std::vector<TestFamily> testFamilies(const RunRecord& run) {
    std::vector<TestFamily> families;
    // Finds or creates the family of a locus. The reference points into the vector, so it holds
    // only until the next family is added; the loop below asks again for each analysis.
    auto familyOf = [&](const std::string& locus) -> TestFamily& {
        for (TestFamily& f : families)
            if (f.locus == locus) return f;
        TestFamily f;
        f.locus = locus;
        // The whole data's family first.
        if (locus.empty()) return *families.insert(families.begin(), f);
        families.push_back(f);
        return families.back();
    };
    for (std::size_t i = 0; i < run.analyses.size(); ++i) {
        const std::vector<FamilyTest> tests = analysisTests(run.analyses[i], i);
        // Skipped before familyOf is called, which would otherwise create a family with no tests.
        if (tests.empty()) continue;
        TestFamily& f = familyOf(run.analyses[i].locus);
        f.tests.insert(f.tests.end(), tests.begin(), tests.end());
    }
    // Adjusted only once all tests are gathered, because Holm's factors depend on the family's
    // size: p of 0.01, 0.04 and 0.03 become 0.03, 0.06 and 0.06.
    for (TestFamily& f : families) {
        std::vector<double> p;
        for (const FamilyTest& t : f.tests) p.push_back(t.p);
        const std::vector<double> adjusted = holmAdjusted(p);
        for (std::size_t i = 0; i < f.tests.size(); ++i) f.tests[i].adjusted = adjusted[i];
    }
    return families;
}

}  // namespace trev::output
