// The many-group specification: any number of clusters, ended by D.
#include "cluster/cluster_input.h"
#include "cluster/cluster_lines.h"
#include "console/console.h"

// Both clusterState and clusterCount drop to 0 before the first prompt, so each early return
// leaves no clusters in force.
Int MFourCluster::specifyManyGroups(Int maxLines) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    clusterState = 0;
    clusterCount = 0;
    writeGroupListing(dlg);
    for (int g = 0; g < groupCount; ++g) groupCluster[g] = -1;
    dlg << "Specify many groups in four lines (use + to separate gps; - for range)\n"
        << "Use '0' for cancelling the operation, D=for done\n";
    std::vector<std::string> lines;
    std::string line;
    int i = 0;
    // Clusters cannot share a group, so there can be no more of them than groups; a maxLines of 0
    // or less sets no further limit.
    while (i < groupCount) {
        dlg << "Cluster " << static_cast<char>('A' + i) << ": ";
        if (!readClusterLine(line, 'D', 'd')) return 0;
        if (!line.empty() && line[0] == '0') return 0;
        // Only the first character counts, and the line with D is not stored as a cluster.
        if (!line.empty() && (line[0] == 'D' || line[0] == 'd')) break;
        lines.push_back(line);
        ++i;
        if (maxLines > 0 && i == maxLines) break;
    }
    if (i == 0) return 0;
    if (!validateClusterLines(*this, lines)) return 0;
    clusterState = 1;
    clusterCount = static_cast<Int>(i);
    PreviousClusterLines& prev = previousClusterLines();
    for (int c = 0; c < i; ++c) prev.line[c] = lines[c];
    return 1;
}
