// Clusters as decisions: cluster lines put in force, and the cluster check
// that every analysis runs first.  No keyboard or screen here; the dialogs
// gather the lines and show the failures.
#pragma once

#include <string>
#include <vector>

#include "state/MFourCluster.h"
#include "state/outcome.h"

// Validates lines as clusters A, B, ... against the groups of the data and,
// when every line is valid, puts them in force: the cluster records,
// groupCluster, clusterCount and clusterState 1.  A failure changes nothing
// and names the line that failed (Failure::item, from 0) with the message
// the dialog shows ("Invalid gp: 7").  Lines hold group numbers from 1
// joined by '+' and '-' (a range), at most kMaxClusterLine characters; the
// scan skips the command letter of a dialog (P or D, either case) when it
// is given as `letter`.
Outcome<Done> defineClusters(MFourCluster& s, const std::vector<std::string>& lines, char letter = '0');

// The cluster check: each of the first k clusters has groups; their sizes
// (clusterSize) and the cluster pair index are set and clusterState is 1.
Outcome<Done> checkClusters(MFourCluster& s, int k);
