// The --trees output: the trees of every analysis of a run in Newick, one
// per line, in the order the analyses ran (a four-cluster analysis gives
// its three trees, 1 to 3).
#pragma once

#include <string>

#include "output/run_record.h"

namespace trev::output {

std::string treesText(const RunRecord& run);

}  // namespace trev::output
