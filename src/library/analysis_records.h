// The library's analyses as records of the output layer, for the figures
// (and whatever else draws or writes from a record).  Shared by the
// library's files that link the output layer.
#pragma once

#include <string>
#include <vector>

#include "library/analysis_state.h"
#include "output/run_record.h"

namespace trevanta {

// An analysis run on the clusters of the lines (put in force, the
// distances computed first) and recorded as the batch mode records it for
// its figures and report; the Errors of the Analysis call of its name.
trev::output::AnalysisRecord fourClusterRecord(Analysis::State& st, const std::vector<std::string>& clusterLines);
trev::output::AnalysisRecord interiorBranchRecord(Analysis::State& st, const std::vector<std::string>& clusterLines,
                                                  int tree);
trev::output::AnalysisRecord relativeRateRecord(Analysis::State& st, const std::vector<std::string>& clusterLines);
trev::output::AnalysisRecord betweenRecord(Analysis::State& st, const std::vector<std::string>& clusterLines);

}  // namespace trevanta
