/*
 * Walks the analyses and their stored trees in order; without trees the text is empty.
 */
#include "output/trees_file.h"

namespace trev::output {

std::string treesText(const RunRecord& run) {
    std::string text;
    for (const AnalysisRecord& a : run.analyses)
        for (const ClusterTree& t : a.trees) text += t.newick + "\n";
    return text;
}

}  // namespace trev::output
