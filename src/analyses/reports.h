// The reports: formatters of the analyses' values, the same for the dialog
// window and the output log (where the two differ, `toDialog` says which is
// written).  A report never changes a result: the four-cluster report's
// second printout scales the errors as it writes them.
#pragma once

#include <ostream>

#include "analyses/analyses.h"
#include "analyses/bootstrap.h"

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

// The bootstrap's lines after a test's own (inside its frame, before
// kReportEnd), the same in the dialog window and the log:
//   Bootstrap over sites: N replicates, seed S
//   D replicates defined, E excluded (distances not defined)
// ("(distances not defined)" only when some are excluded), then for the
// four-cluster analysis one line per S difference in the order S1-S2,
// S1-S3, S2-S3,
//   ((A,B),(C,D)) - ((A,C),(B,D)): bootstrap SE 0.02812, CP 0.998
// and the share of the defined replicates in which each tree has the
// smallest S-value,
//   Smallest S-value in the replicates: tree 1 0.974, tree 2 0.021, tree 3 0.005, none 0
// (n/a in place of the shares when no replicate is defined); for the
// interior-branch test "Interior branch: bootstrap SE ..., CP ...", for the
// relative rate test "La - Lb: bootstrap SE ..., CP ...".  An SE has four
// significant digits, a CP and a share three; a value that is not formed
// shows as n/a.
void writeFourClusterBootstrap(std::ostream& out, const FourClusterBootstrap& b);
void writeInteriorBranchBootstrap(std::ostream& out, const InteriorBranchBootstrap& b);
void writeRelativeRateBootstrap(std::ostream& out, const RelativeRateBootstrap& b);
