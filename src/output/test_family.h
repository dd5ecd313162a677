// The family of a run's tests for Holm's adjustment, one family per locus
// (the whole data, or the concatenation, first): the two-sided p of each
// four-cluster S difference, the one-sided p of each interior-branch test
// (b > 0) and the two-sided p of each relative rate test, in the order run.
// Computed once, when the run ends (at Q in a session, at the end of a batch
// run); a test whose p-value is not formed (a relative rate test whose
// variance was not positive) is not in the family.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "output/run_record.h"

namespace trev::output {

struct FamilyTest {
    std::size_t analysis = 0;  // index into RunRecord::analyses
    std::string kind;          // "four-cluster", "interior-branch" or "relative-rate"
    // What is tested: "((A,B),(C,D)) - ((A,C),(B,D))" (S1 - S2, and so on),
    // "b > 0 in ((A,B),(C,D))", "La - Lb".
    std::string test;
    double p = 1;         // two-sided, one-sided for the interior branch
    double adjusted = 1;  // Holm's over the family
};

struct TestFamily {
    std::string locus;  // empty for the whole data (UTF-8 otherwise)
    std::vector<FamilyTest> tests;
};

// The tests of one analysis (run.analyses[index]), in the family's order,
// their adjusted p-values not yet formed; none for the between-cluster
// table and a relative rate test without a standard error.
std::vector<FamilyTest> analysisTests(const AnalysisRecord& a, std::size_t index);

// The families of the run's analyses, the whole data's first, then each
// locus in the order its first analysis ran; none without a test.
std::vector<TestFamily> testFamilies(const RunRecord& run);

}  // namespace trev::output
