// The concordance of loci: how many loci prefer each four-cluster tree
// (and how many with a CP of at least 0.95 against both other trees), and
// each locus's interior branch of one tree with its standard error.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

struct LocusConcordance {
    std::string locus;
    int sites = 0;          // the locus's sites
    std::string error;      // why its analysis gave no numbers; empty when it did
    int bestTree = 0;       // the tree with the smallest S-value; 0 when the signs name none
    double bestTreeCp = 0;  // the smaller CP of the best tree's two comparisons
    // The interior branch of the table's tree and its standard error, when
    // the locus's test gave them.
    std::optional<double> interiorBranch, interiorBranchSe;
};

struct ConcordanceTable {
    int tree = 1;  // the tree whose interior branch each locus shows
    std::vector<LocusConcordance> loci;
    std::array<int, 3> prefer{};      // loci whose best tree is 1, 2, 3
    std::array<int, 3> preferCp95{};  // of them, those with bestTreeCp >= 0.95
    int noTree = 0;                   // loci whose analysis named no tree
    int failed = 0;                   // loci whose analysis failed
};

// The counts of a table from its loci.
inline ConcordanceTable concordanceTable(std::vector<LocusConcordance> loci, int tree) {
    ConcordanceTable t;
    t.tree = tree;
    t.loci = std::move(loci);
    for (const LocusConcordance& l : t.loci) {
        if (!l.error.empty()) {
            ++t.failed;
        } else if (l.bestTree < 1 || l.bestTree > 3) {
            ++t.noTree;
        } else {
            ++t.prefer[l.bestTree - 1];
            if (l.bestTreeCp >= 0.95) ++t.preferCp95[l.bestTree - 1];
        }
    }
    return t;
}
