// The run's Holm-adjusted p-values in the output log (--p-values), written
// once when the run ends: after the last report of a batch run, at Q in a
// session.
#pragma once

#include <string>

#include "output/run_record.h"

namespace trev {

// One block per family of output::testFamilies (the whole data's first,
// then each locus), each test numbered from 1 in the order run with its
// analysis, the cluster lines it ran on and what it tests:
//   Holm-adjusted p-values over the 5 tests of the whole data
//    1. four-cluster 1;2;3;4+5: ((A,B),(C,D)) - ((A,C),(B,D)): p = 0.1445, adjusted 0.578
//    2. four-cluster 1;2;3;4+5: ((A,B),(C,D)) - ((A,D),(B,C)): p = 0.03125, adjusted 0.1563
//    ...
//    5. relative-rate 1;2;3: La - Lb: p = 0.7422, adjusted 1
//   ******------*******
// ("of locus gene1" for a locus, its name in the log's code page; "1 test"
// for one).  The p-values with four significant digits.  Empty when no
// family has a test.
std::string holmBlockText(const output::RunRecord& run);

}  // namespace trev
