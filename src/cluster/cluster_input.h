// Reading and validating cluster lines at the keyboard; shared by the
// four-cluster and the many-group specification.
#pragma once

#include <string>
#include <vector>

#include "state/MFourCluster.h"

// Reads one cluster line; false (message shown, key awaited) when it is
// longer than a line may be or holds a character that is not allowed.
bool readClusterLine(std::string& line, char upper, char lower);

// Validates lines 0..m-1 as clusters A..; on success stores them in the
// state (counts and groups) and returns true.
bool validateClusterLines(MFourCluster& s, const std::vector<std::string>& lines);
