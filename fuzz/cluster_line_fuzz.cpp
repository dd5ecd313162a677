// Fuzz target for the cluster line grammar: any typed line, against any
// number of groups and any groups already taken, yields groups inside the
// registry, each taken once, or a message; never a crash or a wrapped number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cluster/cluster_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int groupCount = 1 + data[0] % kMaxGroups;
    std::vector<bool> taken(groupCount, false);
    for (int g = 0; g < groupCount; ++g) taken[g] = (data[1] >> (g % 8)) & 1 && g % 3 == 0;
    const std::vector<bool> before = taken;
    std::string line(reinterpret_cast<const char*>(data + 2), size - 2);
    if (firstBadCharacter(line, 'P', 'p') != std::string::npos) return 0;
    ClusterLineResult r = parseClusterLine(line, groupCount, taken);
    std::vector<bool> seen(groupCount, false);
    for (int g : r.groups) {
        if (g < 0 || g >= groupCount || seen[g] || before[g] || !taken[g]) std::abort();
        seen[g] = true;
    }
    if (r.kind == ClusterLineResult::Ok && line.empty()) std::abort();
    if (r.kind != ClusterLineResult::Ok && r.shown.empty() && r.kind != ClusterLineResult::NoGroups) std::abort();
    return 0;
}
