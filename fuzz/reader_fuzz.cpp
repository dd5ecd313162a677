// Fuzz target for the data file readers: any bytes given to the dispatcher
// (and so to the sequence or the distance reader) must end in success or a
// message, never in a crash, a hang or undefined behaviour; a successful read
// must leave a consistent analysis state.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string_view>

#include "state/MFourCluster.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ostream null(nullptr);
    ReaderSinks sinks{null, null, null};
    MFourCluster s;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!s.readDataText(text, sinks)) return 0;
    check(s.groupCount >= 1 && s.groupCount <= kMaxGroups);
    check(s.otuCount >= 4 && s.otuCount <= kMaxOtus);
    check(s.pairCount == s.groupCount * (s.groupCount - 1) / 2);
    check(static_cast<int>(s.groupDistance.size()) == s.pairCount);
    check(static_cast<int>(s.pairCovariance.size()) == s.pairCount);
    int total = 0;
    for (int g = 0; g < s.groupCount; ++g) {
        check(s.groupSize[g] >= 1);
        total += s.groupSize[g];
    }
    check(total == s.otuCount);
    if (s.dataType == 2) {
        for (int k = 0; k < s.pairCount; ++k) {
            check(std::isfinite(s.groupDistance[k]) && s.groupDistance[k] >= 0);
            check(static_cast<int>(s.pairCovariance[k].size()) == k + 1);
            for (double v : s.pairCovariance[k]) check(std::isfinite(v));
            check(s.pairCovariance[k][k] >= 0);
        }
    } else {
        check(static_cast<int>(s.sequences.size()) == s.otuCount);
        check(s.constantSiteCount >= 0 && s.constantSiteCount <= s.siteCount);
        const int scanned = s.siteCount - s.constantSiteCount;
        for (const auto& row : s.sequences) {
            check(static_cast<int>(row.size()) == s.siteCount);
            for (int j = 0; j < scanned; ++j)
                check(s.dataType == 0 ? row[j] <= 4 : ((row[j] >= 'A' && row[j] <= 'Z') || row[j] == '?'));
        }
        for (int k = 0; k < s.otuCount; ++k) check(s.otuGroup[k] >= 0 && s.otuGroup[k] < s.groupCount);
    }
    return 0;
}
