// The four-cluster specification, the previous-choice display and the
// cluster check that every test runs first.
#include "cluster/cluster_input.h"
#include "cluster/cluster_lines.h"
#include "console/console.h"
#include "console/keyboard.h"

// The check lets the command letter stand anywhere in the line; it is the caller that looks for it
// at the front.
bool readClusterLine(std::string& line, char upper, char lower) {
    bool tooLong = false;
    line = con::keyboard().readWord(kMaxClusterLine, &tooLong);
    std::ostream& dlg = con::dialog();
    if (tooLong) {
        dlg << "The cluster line is longer than " << kMaxClusterLine << " characters\n";
        con::waitForKey();
        return false;
    }
    std::size_t bad = firstBadCharacter(line, upper, lower);
    if (bad != std::string::npos) {
        dlg << "Check the input at " << line.substr(bad) << '\n';
        con::waitForKey();
        return false;
    }
    return true;
}

// Marks groupCluster as it goes, but writes the cluster records only after every line has passed.
// A failed call therefore leaves marks in groupCluster; specifyClusters and specifyManyGroups set
// it to -1 beforehand and set clusterState to 1 only on true.
bool validateClusterLines(MFourCluster& s, const std::vector<std::string>& lines) {
    std::ostream& dlg = con::dialog();
    std::vector<bool> taken(s.groupCount, false);
    std::vector<std::vector<int>> groups(lines.size());
    for (std::size_t c = 0; c < lines.size(); ++c) {
        dlg << "Validating Cluster " << static_cast<char>('A' + c) << ": \n";
        ClusterLineResult r = parseClusterLine(lines[c], s.groupCount, taken);
        // This runs before the switch, so the groups a failing line got through are marked too;
        // the duplicate itself is not in r.groups and keeps its earlier cluster.
        for (int g : r.groups) s.groupCluster[g] = static_cast<Int>(c);
        switch (r.kind) {
            case ClusterLineResult::InvalidGroup:
                dlg << "Invalid gp: " << r.shown << '\n';
                con::waitForKey();
                return false;
            case ClusterLineResult::DuplicateGroup:
                dlg << "Duplicate gps: " << r.shown << '\n';
                con::waitForKey();
                return false;
            case ClusterLineResult::NoGroups:
                dlg << "No gps in Cluster: " << c + 1 << '\n';
                con::waitForKey();
                return false;
            case ClusterLineResult::Ok: break;
        }
        groups[c] = std::move(r.groups);
    }
    for (std::size_t c = 0; c < lines.size(); ++c) {
        ClusterRecord& rec = s.cluster[c];
        rec.count = static_cast<Int>(groups[c].size());
        for (std::size_t i = 0; i < groups[c].size(); ++i) rec.group[i] = static_cast<Int>(groups[c][i]);
    }
    return true;
}

// The lines are gathered first, with P replaced by the stored line of the same position, and
// validated together at the end. clusterState is 0 from the start, so a cancelled or failed
// specification leaves no clusters in force.
Int MFourCluster::specifyClusters(Int n) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    clusterState = 0;
    if (n > 4) {
        dlg << "Atmost 4 clusters can be selected in this function\n";
        return 0;
    }
    writeGroupListing(dlg);
    for (int g = 0; g < groupCount; ++g) groupCluster[g] = -1;
    dlg << "Specify " << n << " clusters in " << n << " lines (use + to add gps; - for range)\n";
    PreviousClusterLines& prev = previousClusterLines();
    std::vector<std::string> lines(n);
    for (int c = 0; c < n; ++c) {
        dlg << "Cluster " << static_cast<char>('A' + c) << ": ";
        if (!readClusterLine(lines[c], 'P', 'p')) return 0;
        if (!lines[c].empty() && (lines[c][0] == 'P' || lines[c][0] == 'p')) {
            if (!prev.previousLinesSaved) {
                dlg << "Use P after first round\n";
                con::waitForKey();
                return 0;
            }
            // For cluster C this is line[2]. A position that no successful specification has
            // filled is empty, and validation then rejects it with "No gps in Cluster".
            lines[c] = prev.line[c];
            dlg << lines[c] << '\n';
        }
        // The first character decides, so "02" cancels as well as "0".
        if (!lines[c].empty() && lines[c][0] == '0') return 0;
    }
    if (!validateClusterLines(*this, lines)) return 0;
    clusterState = 1;
    // Saved only after validation, so after a failed round P still recalls lines that were
    // accepted.
    for (int c = 0; c < n; ++c) prev.line[c] = lines[c];
    prev.previousLinesSaved = true;
    clusterCount = n;
    return 1;
}

// A negative n stands for the number in clusterCount. The lines come from the store as text and
// are not rebuilt from the cluster records.
Int MFourCluster::showPreviousClusters(Int n) {
    con::console().clear(con::Dialog);
    std::ostream& dlg = con::dialog();
    writeGroupListing(dlg);
    const int m = n < 0 ? clusterCount : n;
    const PreviousClusterLines& prev = previousClusterLines();
    for (int c = 0; c < m; ++c) dlg << static_cast<char>('A' + c) << ": " << prev.line[c] << '\n';
    return 1;
}

// Sizes are set cluster by cluster, so when a later cluster is empty the earlier ones already have
// their new clusterSize, while clusterState keeps the value it had.
Int MFourCluster::checkClusters(Int k) {
    con::console().clear(con::Dialog);
    for (int c = 0; c < k; ++c) {
        const ClusterRecord& rec = cluster[c];
        if (rec.count < 1) {
            con::dialog() << "Group " << c + 1 << " has no populations\n";
            return 0;
        }
        int size = 0;
        for (int i = 0; i < rec.count; ++i) size += groupSize[rec.group[i]];
        clusterSize[c] = static_cast<Int>(size);
    }
    clusterState = 1;
    if (k > 4) return 1;
    int p = 0;
    for (int a = 0; a < k; ++a)
        for (int b = 0; b < a; ++b) {
            clusterPairIndex[b][a] = clusterPairIndex[a][b] = static_cast<Int>(p);
            ++p;
        }
    return 1;
}
