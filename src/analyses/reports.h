// The reports: formatters of the analyses' values, the same for the dialog
// window and the output log (where the two differ, `toDialog` says which is
// written).  A report never changes a result: the four-cluster report's
// second printout scales the errors as it writes them.
#pragma once

#include <ostream>

#include "analyses/analyses.h"

// The closing line of every test report in the output log.
inline constexpr const char* kReportEnd = "******------*******\n";

// The log's heading of a test report: the data title and the first k
// clusters as "A: names (size)".
void writeReportHeading(std::ostream& log, const MFourCluster& s, int k);
// The dialog's listing of the same clusters, "Cluster A: names (size)".
void writeClusterListing(std::ostream& dialog, const MFourCluster& s, int k);

// The three result lines and the three-S-value line; when multiplier is
// above 1, the same once more with the standard errors multiplied by it.
void writeFourClusterReport(std::ostream& out, const FourClusterResult& r, float multiplier);
void writeInteriorBranchReport(std::ostream& out, const InteriorBranchResult& r);
void writeRelativeRateReport(std::ostream& out, const RelativeRateResult& r, bool toDialog);
// The whole table of between-cluster distances as the output log holds it.
void writeBetweenClusterTable(std::ostream& log, const MFourCluster& s, const BetweenClusterResult& r);
