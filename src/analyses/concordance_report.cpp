// The concordance table of the loci in the output log: each locus's best
// four-cluster tree, the CP of its choice and its interior branch of the
// concatenation's tree, then how many loci prefer each tree.
#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string>

#include "analyses/concordance.h"
#include "analyses/reports.h"
#include "state/code_page.h"

namespace {

const char* lociWord(std::size_t n) { return n == 1 ? " locus" : " loci"; }

}  // namespace

void writeConcordanceTable(std::ostream& log, const ConcordanceTable& t) {
    static const char* const kTrees[3] = {"((A,B),(C,D))", "((A,C),(B,D))", "((A,D),(B,C))"};
    const int tree = t.tree >= 1 && t.tree <= 3 ? t.tree : 1;
    // Formatted apart, so that the caller's stream keeps its flags.
    std::ostringstream o;
    o << "Concordance of " << t.loci.size() << lociWord(t.loci.size()) << " for " << kTrees[tree - 1]
      << " and its rivals\n";
    std::size_t width = 5;
    for (const LocusConcordance& l : t.loci) width = std::max(width, l.locus.size());
    o << std::left << std::setw(static_cast<int>(width)) << "Locus" << std::right << "  " << std::setw(6) << "Sites"
      << "  " << std::setw(9) << "Best tree"
      << "  " << std::setw(6) << "CP"
      << "  Interior branch of tree " << tree << '\n';
    for (const LocusConcordance& l : t.loci) {
        o << std::left << std::setw(static_cast<int>(width)) << l.locus << std::right << "  " << std::setw(6) << l.sites
          << "  ";
        if (!l.error.empty()) {
            o << std::setw(9) << "failed" << '\n';
            continue;
        }
        const bool named = l.bestTree >= 1 && l.bestTree <= 3;
        o << std::setw(9) << (named ? std::to_string(l.bestTree) : std::string("none")) << "  " << std::fixed;
        if (named)
            o << std::setprecision(4) << std::setw(6) << l.bestTreeCp;
        else
            o << std::setw(6) << "-";
        o << "  ";
        if (l.interiorBranch && l.interiorBranchSe)
            o << std::setprecision(6) << *l.interiorBranch << ' ' << kPlusMinusSign << ' ' << *l.interiorBranchSe;
        else
            o << '-';
        o << '\n';
    }
    o << "Tree 1 preferred by " << t.prefer[0] << lociWord(static_cast<std::size_t>(t.prefer[0])) << " ("
      << t.preferCp95[0] << " with CP >= 0.95); tree 2 by " << t.prefer[1] << " (" << t.preferCp95[1] << "); tree 3 by "
      << t.prefer[2] << " (" << t.preferCp95[2] << "); no tree " << t.noTree << "; failed " << t.failed << '\n';
    log << o.str();
}
