// Names of the files that leave the program beside the ones the user names.
#pragma once

#include <string>

namespace trev::output {

// The companion of FILE that holds the standard errors of its values: "-se"
// before the extension of the last path component ("groups.csv" gives
// "groups-se.csv", "dir.v2/groups" gives "dir.v2/groups-se", ".hidden"
// gives ".hidden-se").
std::string standardErrorFileName(const std::string& file);

}  // namespace trev::output
