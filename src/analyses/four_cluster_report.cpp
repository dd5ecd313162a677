// The four-cluster test report: CPs of the three S differences, the lines
// worded after the best tree, the probability that the three S-values
// differ, and a second printout with inflated errors when asked for.
#include <cmath>
#include <iomanip>

#include "analyses/report_output.h"
#include "analyses/report_values.h"
#include "console/console.h"
#include "state/MFourCluster.h"

namespace {

// Prints the four-cluster test from numbers already held in the object: testValue, testError and
// the bestPair members must be filled before fourClusterReport runs. Each pass derives the CPs,
// picks the best tree from the signs, lets resultLines choose wording and sign, and sends the same
// text to dialog and log. A multiplier above 1 brings a second pass with larger errors. The passes
// share the object's members, so the CPs and errors left behind are those of the last pass.
struct ResultLine {
    const char* label;
    int diff;     // index of the difference whose CP and error are shown
    bool negate;  // the value shown is minus the difference
};

// The three lines for a best tree (0: none).
void resultLines(int best, const std::array<double, 3>& v, ResultLine out[3]) {
    // A named tree's lines show how far each rival's S-value exceeds the best one, so the chosen
    // signs make those two values positive. The third line compares the losers.
    switch (best) {
        case 1:
            // Tree 1 wins when S1-S2 is negative; negating it shows S2-S1.
            out[0] = {"((A,B),(C,D)) better than ((A,C),(B,D)): CP= ", 0, true};
            out[1] = {"              better than ((A,D),(B,C)): CP= ", 1, true};
            // The loser with the larger S-value is put first, so this value is not negative. An
            // exact 0 takes the negated branch.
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
            // For tree 3 both S1-S3 and S2-S3 are already positive, so neither is negated.
            out[0] = {"((A,D),(B,C)) better than ((A,B),(C,D)): CP= ", 1, false};
            out[1] = {"              better than ((A,C),(B,D)): CP= ", 2, false};
            out[2] = v[0] > 0 ? ResultLine{"((A,B),(C,D)) - ((A,C),(B,D))          : CP= ", 0, false}
                              : ResultLine{"((A,C),(B,D)) - ((A,B),(C,D))          : CP= ", 0, true};
            break;
        // Without a best tree the differences keep their own signs and a fixed order.
        default:
            out[0] = {"((A,B),(C,D)) - ((A,C),(B,D))          : CP= ", 0, false};
            out[1] = {"((A,B),(C,D)) - ((A,D),(B,C))          : CP= ", 1, false};
            out[2] = {"((A,C),(B,D)) - ((A,D),(B,C))          : CP= ", 2, false};
            break;
    }
}

}  // namespace

// For example {0.1, 0.3, 0.2} means S1 > S2 > S3 and gives 3. A NaN satisfies no comparison and
// cannot support a tree.
int bestFourClusterTree(const std::array<double, 3>& v) {
    if (v[0] < 0 && v[1] < 0) return 1;
    if (v[0] > 0 && v[2] < 0) return 2;
    if (v[1] > 0 && v[2] > 0) return 3;
    return 0;
}

// An error that is zero, negative or NaN gives 1.0 without a division.
double sDifferenceCP(double difference, double error) {
    return error > 0 ? confidenceProbability(static_cast<float>(std::fabs(difference) / error)) : 1.0;
}

// Reads the bestPair members as they stand, so the second pass works on the inflated variances.
// The correlation needs no change, since scaling both errors alike leaves it the same.
double threeSValueProbability(const MFourCluster& s) {
    const double r = s.bestPairCorrelation;
    if (r > 0.99) return -2;
    const double a = s.bestPairDifference[0], b = s.bestPairDifference[1];
    const double va = s.bestPairVariance[0], vb = s.bestPairVariance[1];
    const double q = a * a / va + b * b / vb - (r * 2 * a * b / std::sqrt(va)) / std::sqrt(vb);
    const double cp = 1 - std::exp(q / ((1 - r * r) * (-2)));
    // Differences correlated exactly -1 form no chi-square value either.
    return std::isfinite(cp) ? cp : -2;
}

Int MFourCluster::fourClusterReport(const std::string& logFileName, std::ios::openmode mode, float multiplier) {
    std::ofstream log;
    // If the log cannot be opened, the method returns 0 before any member is changed.
    if (!openReport(log, logFileName, mode, "Test Results", 4)) return 0;
    bool secondDue = multiplier > 1;
    for (;;) {
        // Recomputed in each pass because the errors may have grown; the best tree depends on the
        // differences alone and stays the same.
        for (int x = 0; x < 3; ++x) testCP[x] = sDifferenceCP(testValue[x], testError[x]);
        const int best = bestFourClusterTree(testValue);
        ResultLine lines[3];
        resultLines(best, testValue, lines);
        const int cpWidth = best == 0 ? 6 : 5;
        auto writeLines = [&](std::ostream& o) {
            for (const ResultLine& l : lines) {
                double shown = l.negate ? -testValue[l.diff] : testValue[l.diff];
                // Minus zero compares equal to 0, so the assignment replaces it with plain zero.
                if (shown == 0) shown = 0;  // a zero difference shows as 0, never as -0
                o << l.label << std::setw(cpWidth) << std::setprecision(3) << testCP[l.diff] << " (" << std::setw(8)
                  << std::setprecision(6) << shown << con::kPlusMinus << std::setw(8) << testError[l.diff] << ")\n";
            }
        };
        toDialogAndLog(log, writeLines);

        const char* const kLabel = "Probability that difference between three S-values is significant: CP = ";
        if (best != 0) {
            // May be -2, which is printed as it is. With no best tree the member keeps its earlier
            // value.
            threeSValueCP = threeSValueProbability(*this);
            toDialogAndLog(log, [&](std::ostream& o) {
                o << kLabel << std::setw(5) << std::setprecision(3) << threeSValueCP << '\n';
            });
        } else {
            toDialogAndLog(log, [&](std::ostream& o) { o << kLabel << "-Use any one of the two given above\n"; });
        }
        if (!secondDue) break;
        // With multiplier 1.25 a difference of 0.02 and error 0.01 goes from ratio 2 (CP 0.9544)
        // to 1.6 (CP 0.8904).
        for (double& e : testError) e *= multiplier;
        // Variances grow with the square of the factor applied to the errors.
        for (double& v : bestPairVariance) v *= multiplier * multiplier;
        // Ends the loop after the next pass and keeps the errors from being inflated twice in one
        // call.
        secondDue = false;
    }
    return closeReport(log);
}
