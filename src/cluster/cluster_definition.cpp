// Cluster lines put in force, and the cluster check.
#include "cluster/cluster_definition.h"

#include <cctype>

#include "cluster/cluster_lines.h"

// Works in two passes: each line is checked and parsed into a local list first, and s is written
// only once the last line has passed, so a failure leaves the old clusters in place. clusterSize
// is not set here; checkClusters does that.
Outcome<Done> defineClusters(MFourCluster& s, const std::vector<std::string>& lines, char letter) {
    if (lines.empty()) return Failure{"No clusters are given\n"};
    if (lines.size() > static_cast<std::size_t>(kMaxGroups))
        return Failure{"At most " + std::to_string(kMaxGroups) + " clusters can be given\n"};
    // One set of marks serves all lines, so a group named in two clusters is caught as a duplicate
    // just like one named twice in a line.
    std::vector<bool> taken(s.groupCount, false);
    std::vector<std::vector<int>> groups(lines.size());
    for (std::size_t c = 0; c < lines.size(); ++c) {
        const int item = static_cast<int>(c);
        const std::string& line = lines[c];
        if (line.size() > kMaxClusterLine)
            return Failure{"The cluster line is longer than " + std::to_string(kMaxClusterLine) + " characters\n",
                           item};
        // This has to come before the parsing, because parseClusterLine steps from sign to sign:
        // it would read "1x+2" as groups 1 and 2 and pass over the x. With the default letter '0'
        // both cases are a digit and allow nothing extra.
        if (const std::size_t bad =
                firstBadCharacter(line, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))),
                                  static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
            bad != std::string::npos)
            return Failure{"Check the input at " + line.substr(bad) + "\n", item};
        ClusterLineResult r = parseClusterLine(line, s.groupCount, taken);
        switch (r.kind) {
            case ClusterLineResult::InvalidGroup: return Failure{"Invalid gp: " + r.shown + "\n", item};
            case ClusterLineResult::DuplicateGroup: return Failure{"Duplicate gps: " + r.shown + "\n", item};
            case ClusterLineResult::NoGroups:
                return Failure{"No gps in Cluster: " + std::to_string(c + 1) + "\n", item};
            case ClusterLineResult::Ok: break;
        }
        groups[c] = std::move(r.groups);
    }
    // Groups that no line names keep -1.
    for (int g = 0; g < s.groupCount; ++g) s.groupCluster[g] = -1;
    for (std::size_t c = 0; c < lines.size(); ++c) {
        ClusterRecord& rec = s.cluster[c];
        rec.count = static_cast<Int>(groups[c].size());
        for (std::size_t i = 0; i < groups[c].size(); ++i) {
            rec.group[i] = static_cast<Int>(groups[c][i]);
            s.groupCluster[groups[c][i]] = static_cast<Int>(c);
        }
    }
    s.clusterCount = static_cast<Int>(lines.size());
    s.clusterState = 1;
    return Done{};
}

Outcome<Done> checkClusters(MFourCluster& s, int k) {
    for (int c = 0; c < k; ++c) {
        const ClusterRecord& rec = s.cluster[c];
        if (rec.count < 1) return Failure{"Group " + std::to_string(c + 1) + " has no populations\n"};
        int size = 0;
        for (int i = 0; i < rec.count; ++i) size += s.groupSize[rec.group[i]];
        s.clusterSize[c] = static_cast<Int>(size);
    }
    s.clusterState = 1;
    // For four clusters A to D the pairs are numbered AB 0, AC 1, BC 2, AD 3, BD 4, CD 5, the same
    // in either order; with more than four the table stays as it was.
    if (k > 4) return Done{};
    int p = 0;
    for (int a = 0; a < k; ++a)
        for (int b = 0; b < a; ++b) {
            s.clusterPairIndex[b][a] = s.clusterPairIndex[a][b] = static_cast<Int>(p);
            ++p;
        }
    return Done{};
}
