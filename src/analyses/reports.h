// The reports: formatters of the analyses' values, the same for the dialog
// window and the output log (where the two differ, `toDialog` says which is
// written).  A report never changes a result: the four-cluster report's
// second printout scales the errors as it writes them.
#pragma once

#include <ostream>
#include <string>

#include "analyses/analyses.h"
#include "analyses/bootstrap.h"

// The closing line of every test report in the output log.
inline constexpr const char* kReportEnd = "******------*******\n";

// The log's heading of a test report: the data title and the first k
// clusters as "A: names (size)".
void writeReportHeading(std::ostream& log, const MFourCluster& s, int k);
// The dialog's listing of the same clusters, "Cluster A: names (size)".
void writeClusterListing(std::ostream& dialog, const MFourCluster& s, int k);

// The concordance of the loci (analyses/concordance.h) in the output log:
//   Concordance of 3 loci for ((A,B),(C,D)) and its rivals
//   Locus   Sites  Best tree      CP  Interior branch of tree 1
//   gene1     300          1  0.9980  0.021300 ± 0.006100
//   gene2     300       none       -  -0.001230 ± 0.004560
//   gene3      12     failed
//   Tree 1 preferred by 1 locus (1 with CP >= 0.95); tree 2 by 0 (0); tree 3 by 0 (0); no tree 1; failed 1
// The names left-aligned as wide as the longest (at least "Locus"), the
// sites in 6 columns, the best tree in 9 ("none" when the signs name none,
// "failed" for a locus whose analysis gave no numbers, the row ending
// there), its CP (the smaller of its two comparisons) with 4 decimals in 6
// columns ("-" without a best tree), the interior branch and its standard
// error with 6 decimals joined by the log's plus-minus sign ("-" when the
// test gave none).
struct ConcordanceTable;
void writeConcordanceTable(std::ostream& log, const ConcordanceTable& t);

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

// The normal-theory inference beside a test's own lines (--p-values), after
// them and before the bootstrap's, the same in the dialog window and the
// log.  The four-cluster analysis, each S difference signed S(tree i) -
// S(tree j), then the three S-values' chi-square on 2 df,
//   ((A,B),(C,D)) - ((A,C),(B,D)): p = 0.1445, 95% interval -0.0120925 to 0.00177052
//   ((A,B),(C,D)) - ((A,D),(B,C)): p = 0.03125, 95% interval ... to ...
//   ((A,C),(B,D)) - ((A,D),(B,C)): p = 0.5, 95% interval ... to ...
//   Three S-values: chi-square 0.8526 on 2 df, p = 0.653
// ("Three S-values: not tested" when it is not formed); the interior-branch
// test,
//   Interior branch: one-sided p = 0.1126 (b > 0), two-sided p = 0.2251, 95% interval -0.00485 to 0.0206
// the relative rate test,
//   La - Lb: p = 0.7422, 95% interval -0.0282 to 0.0201
// ("La - Lb: not tested" when its standard error is not positive); then
// each of the analysis' warnings on a line of its own ("Warning: ...").
// p-values and the chi-square with four significant digits, the bounds
// with six; a p-value below 1e-300 (a z beyond about 37, where the double
// may have run out to 0) as "p < 1e-300".
void writeFourClusterInference(std::ostream& out, const FourClusterResult& r);
// A number as printf's %.Ng writes it (the C locale's point, never -0).
std::string printfGeneral(double v, int digits);
// "NAME = P" with four significant digits, or "NAME < 1e-300".
inline constexpr double kSmallestPrintedP = 1e-300;
std::string pValueText(const std::string& name, double p);
void writeInteriorBranchInference(std::ostream& out, const InteriorBranchResult& r);
void writeRelativeRateInference(std::ostream& out, const RelativeRateResult& r);
