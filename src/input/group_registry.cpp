// The group registry: the groups named in a data file, in the order first seen.
#include <new>

#include "state/MFourCluster.h"

Int MFourCluster::registerGroup(const std::string& name) {
    for (int i = 0; i < groupCount; ++i)
        if (groupName[i] == name) {
            ++groupSize[i];
            return static_cast<Int>(i);
        }
    if (groupCount == kMaxGroups) return kTooManyGroups;
    try {
        groupName[groupCount] = name;
    } catch (const std::bad_alloc&) {
        return kNoGroupMemory;
    }
    groupSize[groupCount] = 1;
    ++groupCount;
    return static_cast<Int>(groupCount - 1);
}
