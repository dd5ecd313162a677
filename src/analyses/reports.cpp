// The reports of the analyses: the heading of a test report, the result
// lines of each test and the table of between-cluster distances.
#include "analyses/reports.h"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "state/code_page.h"

namespace {

// The columns of the dialog window, newline included: a line longer than
// this wraps on the screen.
constexpr std::size_t kDialogColumns = 80;

// Joins the names of the cluster's groups with '+', so two groups X and Y show as "X+Y". A record
// with a count of zero writes nothing.
void writeClusterNames(std::ostream& o, const MFourCluster& s, int c) {
    const ClusterRecord& r = s.cluster[c];
    for (int i = 0; i < r.count; ++i) {
        if (i) o << '+';
        o << s.groupName[r.group[i]];
    }
}

// One line of the four-cluster printout. The same index picks the CP, the error and the
// difference, so negate changes only the sign of the value shown and must agree with the order of
// the trees in the label.
struct ResultLine {
    const char* label;
    int diff;     // index of the difference whose CP and error are shown
    bool negate;  // the value shown is minus the difference
};

// The three lines for a best tree (0: none).
void resultLines(int best, const std::array<double, 3>& v, ResultLine out[3]) {
    // The differences in v are S1-S2, S1-S3 and S2-S3. With a best tree, the first two lines show
    // a rival's S minus the best tree's S, and the third compares the two rivals, turned so that
    // its value is not negative. For S-values 1.0, 1.2 and 1.5 the differences are -0.2, -0.5 and
    // -0.3: tree 1 is best, the lines show 0.2 and 0.5, and the third becomes tree 3 minus tree 2,
    // 0.3.
    switch (best) {
        case 1:
            out[0] = {"((A,B),(C,D)) better than ((A,C),(B,D)): CP= ", 0, true};
            out[1] = {"              better than ((A,D),(B,C)): CP= ", 1, true};
            out[2] = v[2] > 0 ? ResultLine{"((A,C),(B,D)) - ((A,D),(B,C))          : CP= ", 2, false}
                              : ResultLine{"((A,D),(B,C)) - ((A,C),(B,D))          : CP= ", 2, true};
            break;
        case 2:
            out[0] = {"((A,C),(B,D)) better than ((A,B),(C,D)): CP= ", 0, false};
            out[1] = {"              better than ((A,D),(B,C)): CP= ", 2, true};
            out[2] = v[1] > 0 ? ResultLine{"((A,B),(C,D)) - ((A,D),(B,C))          : CP= ", 1, false}
                              : ResultLine{"((A,D),(B,C)) - ((A,B),(C,D))          : CP= ", 1, true};
            break;
        case 3:
            out[0] = {"((A,D),(B,C)) better than ((A,B),(C,D)): CP= ", 1, false};
            out[1] = {"              better than ((A,C),(B,D)): CP= ", 2, false};
            out[2] = v[0] > 0 ? ResultLine{"((A,B),(C,D)) - ((A,C),(B,D))          : CP= ", 0, false}
                              : ResultLine{"((A,C),(B,D)) - ((A,B),(C,D))          : CP= ", 0, true};
            break;
        // Without a best tree the differences keep their own order and sign, so values may be
        // negative.
        default:
            out[0] = {"((A,B),(C,D)) - ((A,C),(B,D))          : CP= ", 0, false};
            out[1] = {"((A,B),(C,D)) - ((A,D),(B,C))          : CP= ", 1, false};
            out[2] = {"((A,C),(B,D)) - ((A,D),(B,C))          : CP= ", 2, false};
            break;
    }
}

// One printout of the four-cluster results; the second has its standard
// errors multiplied by the report multiplier (and the variances by its
// square, formed in single precision as the multiplier is held).
void writeFourClusterPrintout(std::ostream& o, const FourClusterResult& r, bool scaled, float multiplier) {
    // Copies, so that scaling for the second printout leaves the result itself unchanged.
    std::array<double, 3> error = r.se, cp = r.cp;
    if (scaled)
        for (int x = 0; x < 3; ++x) {
            // The error is scaled first because the CP is formed again from it; a multiplier of 2
            // turns an error of 0.01 into 0.02.
            error[x] *= multiplier;
            cp[x] = sDifferenceCP(r.difference[x], error[x]);
        }
    const int best = r.bestTree;
    ResultLine lines[3];
    resultLines(best, r.difference, lines);
    const int cpWidth = best == 0 ? 6 : 5;
    for (const ResultLine& l : lines) {
        double shown = l.negate ? -r.difference[l.diff] : r.difference[l.diff];
        if (shown == 0) shown = 0;  // a zero difference shows as 0, never as -0
        // A width lasts for one item but a precision stays: the CP has three digits, and the six
        // set for the value also serve the error. The precision must therefore be set back to 3 on
        // each line.
        o << l.label << std::setw(cpWidth) << std::setprecision(3) << cp[l.diff] << " (" << std::setw(8)
          << std::setprecision(6) << shown << kPlusMinusSign << std::setw(8) << error[l.diff] << ")\n";
    }
    const char* const kLabel = "Probability that difference between three S-values is significant: CP = ";
    if (best != 0) {
        double three = r.threeSValueCP;
        if (scaled) {
            const float square = multiplier * multiplier;
            // Scaling both errors by the same factor multiplies their variances by its square and
            // leaves the correlation as it was.
            three = threeSValueProbability(r.bestPairDifference,
                                           {r.bestPairVariance[0] * square, r.bestPairVariance[1] * square},
                                           r.bestPairCorrelation);
        }
        o << kLabel << std::setw(5) << std::setprecision(3) << three << '\n';
    } else {
        o << kLabel << "-Use any one of the two given above\n";
    }
}

}  // namespace

// Letters follow the cluster's position, so k = 3 gives A, B and C. The first k clusters must
// already be filled in.
void writeReportHeading(std::ostream& log, const MFourCluster& s, int k) {
    log << s.title << '\n';
    for (int c = 0; c < k; ++c) {
        log << static_cast<char>('A' + c) << ": ";
        writeClusterNames(log, s, c);
        log << " (" << s.clusterSize[c] << ")\n";
    }
}

void writeClusterListing(std::ostream& dialog, const MFourCluster& s, int k) {
    for (int c = 0; c < k; ++c) {
        dialog << "Cluster " << static_cast<char>('A' + c) << ": ";
        writeClusterNames(dialog, s, c);
        dialog << " (" << s.clusterSize[c] << ")\n";
    }
}

void writeFourClusterReport(std::ostream& out, const FourClusterResult& r, float multiplier) {
    writeFourClusterPrintout(out, r, false, multiplier);
    // A multiplier of 1 or less gives the plain printout alone.
    if (multiplier > 1) writeFourClusterPrintout(out, r, true, multiplier);
}

void writeInteriorBranchReport(std::ostream& o, const InteriorBranchResult& r) {
    static const char* const kLabels[3] = {"((A,B)(C,D)): ", "((A,C)(B,D)): ", "((A,D)(B,C)): "};
    // A tree number outside 1 to 3 takes the label of tree 1, which keeps the index within the
    // array.
    const char* label = kLabels[(r.tree >= 1 && r.tree <= 3 ? r.tree : 1) - 1];
    o << "Interior Branch Length in " << label;
    // interiorBranchTest forms a CP only for a positive length, so the other branch shows just the
    // length and its standard error.
    if (r.length > 0)
        o << std::setw(8) << std::setprecision(6) << r.length << " " << kPlusMinusSign << " " << std::setw(8) << r.se
          << " (CP=" << std::setw(4) << std::setprecision(3) << static_cast<float>(r.cp) << ")\n";
    else
        o << std::setw(8) << std::setprecision(6) << r.length << " (std. err. = " << std::setw(8) << r.se << ")\n";
}

void writeRelativeRateReport(std::ostream& o, const RelativeRateResult& r, bool toDialog) {
    static const char* const kTree =
        "\n"
        "         La  \n"
        "       -----A\n"
        "   ---|\n"
        "  |    -----B\n"
        "  |      Lb  \n"
        "  |\n"
        "   --------C\n"
        "\n";
    o << kTree;
    o << "La = " << std::setw(6) << std::setprecision(4) << r.la << '\n' << "Lb = " << std::setw(6) << r.lb << '\n';
    // The line is left open here; each of the three cases below ends it in its own way. The
    // precision of 6 stays in force for the error and Z.
    o << "La - Lb = " << std::setw(8) << std::setprecision(6) << r.difference;
    // This case must come first: a negative error also leaves tested false, and would otherwise be
    // reported as rate constancy not rejected. What remains for the second case is a zero
    // difference with a usable error.
    if (r.se < 0) {
        o << "\nVariance was slightly negative, so no further computation possible.\n";
    } else if (!r.tested) {
        o << "\nRate constancy is not rejected at 5% level.\n";
    } else {
        const char* verdict = r.rejected ? "rejected at 5% level).\n" : "NOT rejected at 5% level).\n";
        std::string separator = toDialog ? ", " : "  ";
        if (toDialog) {
            // The dialog window is 80 columns wide: a line that does not fit
            // goes on after the Z value on a line of its own, never broken
            // inside a word.  The log keeps one line.
            std::ostringstream line;
            // The trial line needs the same precision and flags as the real stream, or its length
            // would not match what is printed.
            line.copyfmt(o);
            // Repeats the part already written above, because the width counts from the start of
            // the line.
            line << "La - Lb = " << std::setw(8) << r.difference << " " << kPlusMinusSign << " " << r.se
                 << " (Z = " << std::setw(2) << r.z << separator << "rate constancy is " << verdict;
            // The size includes the newline at the end of the verdict, so 79 characters of text
            // still fit and 80 do not.
            if (line.str().size() > kDialogColumns) separator = ",\n";
        }
        o << " " << kPlusMinusSign << " " << r.se << " (Z = " << std::setw(2) << r.z << separator
          << "rate constancy is " << verdict;
    }
}

// Writes the lower triangle of the cluster pairs, one row per cluster. r.table must hold the pairs
// in the same row order, C(C-1)/2 entries in all, because they are read in sequence and not looked
// up by J and K.
void writeBetweenClusterTable(std::ostream& log, const MFourCluster& s, const BetweenClusterResult& r) {
    const int C = s.clusterCount;
    log << s.title << '\n'
        << "Between cluster distances and their std. errors\n"
        << "No of OTUs..      " << r.otus << '\n'
        << "No of Clusters..  " << C << '\n';
    for (int c = 0; c < C; ++c) {
        log << "Cluster " << std::setw(3) << c + 1 << ": ";
        writeClusterNames(log, s, c);
        log << "(" << s.clusterSize[c] << ")\n";
    }
    log << '\n';
    log << std::fixed << std::showpoint << std::setprecision(4);
    // The first cluster has no earlier one to be compared with, so its row is only the number.
    log << std::setw(2) << 1 << ". \n";
    std::size_t e = 0;
    for (int J = 1; J < C; ++J) {
        log << std::setw(2) << J + 1 << ". ";
        // e runs on across the rows: J = 3, K = 1 reads entry 4, after one entry for J = 1, two
        // for J = 2 and K = 0 of this row.
        for (int K = 0; K < J; ++K, ++e) {
            const BetweenClusterEntry& entry = r.table[e];
            log << std::setw(6) << entry.distance << kPlusMinusSign;
            // The "n/a" takes the same six columns as a number, which keeps the later entries of
            // the row aligned.
            if (entry.hasSe)
                log << std::setw(6) << entry.se << ' ';
            else
                log << std::setw(6) << "n/a" << ' ';
        }
        log << '\n';
    }
}

namespace {

void writeBootstrapRun(std::ostream& o, const BootstrapRun& run) {
    o << "Bootstrap over sites: " << run.replicates << " replicates, seed " << run.seed << '\n'
      << run.defined << " replicates defined, " << run.excluded << " excluded";
    if (run.excluded > 0) o << " (distances not defined)";
    o << '\n';
}

// One quantity's line: "LABEL: bootstrap SE x, CP y".
void writeBootstrapValue(std::ostream& o, const char* label, const BootstrapValue& v) {
    // A stream of its own starts with the default format, so fixed notation or a precision left on
    // o cannot change these digits, and the precision set here does not reach o.
    std::ostringstream line;
    line << label << ": bootstrap SE ";
    if (v.se)
        line << std::setprecision(4) << *v.se;
    else
        line << "n/a";
    line << ", CP ";
    // The comparison is also true for -0, which is then written as 0.
    if (v.cp)
        line << std::setprecision(3) << (*v.cp == 0 ? 0.0 : *v.cp);
    else
        line << "n/a";
    o << line.str() << '\n';
}

}  // namespace

// The labels follow the order of b.difference: S1-S2, S1-S3, S2-S3. The shares of the trees are
// put together in a separate stream for the same reason as the single values.
void writeFourClusterBootstrap(std::ostream& o, const FourClusterBootstrap& b) {
    static const char* const kLabels[3] = {"((A,B),(C,D)) - ((A,C),(B,D))", "((A,B),(C,D)) - ((A,D),(B,C))",
                                           "((A,C),(B,D)) - ((A,D),(B,C))"};
    writeBootstrapRun(o, b.run);
    for (int x = 0; x < 3; ++x) writeBootstrapValue(o, kLabels[x], b.difference[x]);
    std::ostringstream line;
    line << "Smallest S-value in the replicates: ";
    // With no replicate defined there is nothing to take a share of.
    if (b.run.defined > 0) {
        line << std::setprecision(3);
        for (int t = 0; t < 3; ++t) line << "tree " << t + 1 << ' ' << b.treeShare[t] << ", ";
        line << "none " << b.noTreeShare;
    } else {
        line << "n/a";
    }
    o << line.str() << '\n';
}

void writeInteriorBranchBootstrap(std::ostream& o, const InteriorBranchBootstrap& b) {
    writeBootstrapRun(o, b.run);
    writeBootstrapValue(o, "Interior branch", b.length);
}

void writeRelativeRateBootstrap(std::ostream& o, const RelativeRateBootstrap& b) {
    writeBootstrapRun(o, b.run);
    writeBootstrapValue(o, "La - Lb", b.difference);
}

// Formats with %g, so digits counts significant digits: 0.00012345678 with 4 gives 0.0001235. The
// callers here ask for 4 or 6, which fit the buffer easily; a longer text would be cut by
// snprintf, not overrun it.
std::string printfGeneral(double v, int digits) {
    if (v == 0) v = 0;  // never -0
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

std::string pValueText(const std::string& name, double p) {
    // Catches an exact 0 as well, so a p-value that has run out of range is shown as a bound and
    // not as zero.
    if (p < kSmallestPrintedP) return name + " < 1e-300";
    return name + " = " + printfGeneral(p, 4);
}

namespace {

// "p = P, 95% interval LOW to HIGH"
std::string pAndInterval(const NormalTest& t) {
    // The p-value and the interval come from the same NormalTest, so both describe the same signed
    // estimate.
    return pValueText("p", t.p) + ", 95% interval " + printfGeneral(t.low, 6) + " to " + printfGeneral(t.high, 6);
}

void writeWarnings(std::ostream& o, const std::vector<InferenceWarning>& warnings) {
    for (const InferenceWarning& w : warnings) o << w.text << '\n';
}

}  // namespace

void writeFourClusterInference(std::ostream& o, const FourClusterResult& r) {
    static const char* const kLabels[3] = {"((A,B),(C,D)) - ((A,C),(B,D))", "((A,B),(C,D)) - ((A,D),(B,C))",
                                           "((A,C),(B,D)) - ((A,D),(B,C))"};
    for (int x = 0; x < 3; ++x) o << kLabels[x] << ": " << pAndInterval(r.test[x]) << '\n';
    // -2 lies outside the range of a probability, so the exact comparison cannot mistake a real
    // p-value for the mark that no test was formed.
    if (r.threeSValueP != -2)
        o << "Three S-values: chi-square " << printfGeneral(r.threeSChiSquare, 4) << " on 2 df, "
          << pValueText("p", r.threeSValueP) << '\n';
    else
        o << "Three S-values: not tested\n";
    writeWarnings(o, r.warnings);
}

void writeInteriorBranchInference(std::ostream& o, const InteriorBranchResult& r) {
    // The one-sided p-value comes from the result itself, the two-sided one and the interval from
    // r.test.
    o << "Interior branch: one-sided " << pValueText("p", r.pOneSided) << " (b > 0), two-sided " << pAndInterval(r.test)
      << '\n';
    writeWarnings(o, r.warnings);
}

void writeRelativeRateInference(std::ostream& o, const RelativeRateResult& r) {
    // Depends on hasTest, not tested: a zero difference with a positive error still gets its
    // p-value and interval here, although writeRelativeRateReport prints no Z for it.
    if (r.hasTest)
        o << "La - Lb: " << pAndInterval(r.test) << '\n';
    else
        o << "La - Lb: not tested\n";
    writeWarnings(o, r.warnings);
}
