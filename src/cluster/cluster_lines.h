// The cluster line grammar shared by the four-cluster and the many-group
// specification: group numbers joined by '+' and '-' (a range).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "state/types.h"

// The longest cluster line: room for every group named one by one
// ("1+2+...+100" is 291 characters in trev486).
inline constexpr std::size_t kMaxClusterLine = kMaxGroups <= 40 ? 127 : 511;

// The lines of the last successful specification, for P and for the
// previous-choice display; alive for the whole run.
struct PreviousClusterLines {
    std::array<std::string, kMaxGroups> line;
    bool previousLinesSaved = false;
};
PreviousClusterLines& previousClusterLines();

struct ClusterLineResult {
    enum Kind { Ok, InvalidGroup, DuplicateGroup, NoGroups } kind = Ok;
    std::string shown;        // the number shown with the message
    std::vector<int> groups;  // groups taken, in order (0-based)
};

// Parses one line and validates every group against groupCount and the
// marks of groups already taken in this specification run; the groups taken
// are marked.  Marks of a failing line stay as far as it got.
ClusterLineResult parseClusterLine(const std::string& line, int groupCount, std::vector<bool>& taken);

// Position of the first character that is not a digit, '+', '-' or one of the
// two letters allowed; npos when the line is clean.
std::size_t firstBadCharacter(const std::string& line, char upper, char lower);
