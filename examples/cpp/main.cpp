// The table of average distances between the groups of a data file, each
// group a cluster of its own, as the W command writes it to the output log
// (in UTF-8).  Sequence data are analysed with Kimura's 2-parameter distance.
//
//   trevanta_between DATA_FILE
#include <trevanta/trevanta.h>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: trevanta_between DATA_FILE\n";
        return 2;
    }
    try {
        trevanta::Analysis a = trevanta::Analysis::readFile(argv[1]);
        if (a.dataType() != trevanta::DataType::Distance) a.setMethod("k2p");
        std::vector<std::string> clusters;
        for (int g = 1; g <= a.groupCount(); ++g) clusters.push_back(std::to_string(g));
        const trevanta::BetweenResult r = a.between(clusters);

        std::cout << a.title() << '\n'
                  << "Between cluster distances and their std. errors\n"
                  << "No of OTUs..      " << r.otus << '\n'
                  << "No of Clusters..  " << r.clusters.size() << '\n';
        for (std::size_t c = 0; c < r.clusters.size(); ++c) {
            std::cout << "Cluster " << std::setw(3) << c + 1 << ": ";
            for (std::size_t i = 0; i < r.clusters[c].size(); ++i) std::cout << (i ? "+" : "") << r.clusters[c][i];
            std::cout << "(" << r.cluster_sizes[c] << ")\n";
        }
        std::cout << '\n' << std::fixed << std::showpoint << std::setprecision(4);
        std::cout << std::setw(2) << 1 << ". \n";
        int row = 1;
        for (const trevanta::BetweenEntry& e : r.table) {
            if (e.row != row) {
                if (row > 1) std::cout << '\n';
                row = e.row;
                std::cout << std::setw(2) << row << ". ";
            }
            std::cout << std::setw(6) << e.distance << "±";
            if (e.se)
                std::cout << std::setw(6) << *e.se << ' ';
            else
                std::cout << std::setw(6) << "n/a" << ' ';
        }
        if (row > 1) std::cout << '\n';
    } catch (const trevanta::Error& e) {
        std::cerr << argv[1] << ": " << e.what() << '\n';
        return 1;
    }
    return std::cout ? 0 : 1;
}
