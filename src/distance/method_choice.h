// The distance method as a decision, and the distances computed for it.
// No keyboard or screen here: the method dialog, the batch mode and the
// library call these and show or pass on what they return.
#pragma once

#include <ostream>
#include <string>

#include "distance/engine_dispatch.h"
#include "distance/methods.h"
#include "state/outcome.h"

// The method in force and its gamma parameter (0 for the other methods).
struct MethodChoice {
    const MethodInfo* method = nullptr;
    double alpha = 0;
    // For a method with base frequencies: those of all sequences (true) or
    // of each pair (false, the default).
    bool allFrequencies = false;
    // After a complete deletion: the sites left and the sites declared
    // before it (both 0 without one).
    int sitesLeft = 0, sitesBefore = 0;
};

// The data type whose methods a data type offers: distance data is offered
// the protein methods, whose codes are those of p, the Poisson correction
// and its gamma form.
inline int methodDataType(int dataType) { return dataType == kNucleotideData ? kNucleotideData : kProteinData; }

// Puts the method of `code` in force (distanceMethod, and for a gamma method
// gammaParameter and inverseGammaParameter from alpha, which must be positive
// with a finite inverse).  A failure changes nothing.
Outcome<MethodChoice> chooseMethod(MFourCluster& s, int code, double alpha);

// The output log's record of a chosen method: "Dist type 32 with alpha = 2",
// then, only where they are not the default, "Base frequencies: all
// sequences" (a method with base frequencies) and "Complete deletion: 812 of
// 1000 sites left".
void writeMethodRecord(std::ostream& log, const MethodChoice& choice);

// Drops every site at which some OTU holds a gap, a missing or an
// ambiguous code (sequence data), before anything is computed; the base
// frequencies of all sequences are counted first.  Fails when no site is
// left (the state is then unchanged) or on distance data.  Once per data.
Outcome<Done> applyCompleteDeletion(MFourCluster& s);

// When distances must be computed again for the method in force.
struct ComputedMethod {
    Int method = -1;     // last successful computation; -1 = none valid
    double gamma = 0.0;  // its gamma parameter, for the gamma methods
    bool current(const MFourCluster& s) const;
    void set(const MFourCluster& s);
    void invalidate() { method = -1; }
};

// For sequence data, the distances and their covariances computed for the
// method in force unless they already are (distance data has them).
// progress (may be empty) is called before each current OTU pair; threads
// are those of the fast engine (0: its own choice; the sums do not depend on
// it).  After a failure nothing may use or save the sums.
Outcome<Done, DistanceFailure> ensureDistances(MFourCluster& s, ComputedMethod& computed,
                                               const DistanceProgress& progress = {}, int threads = 0);

// The status line of a computation at its current pair (r, q), 0-based,
// without its newline: "Computing covariances: Sequences 5, Current Pair 3,1"
// (the protein line ends in a blank).
std::string progressLine(const MFourCluster& s, int r, int q);
// The message of a failed computation as the dialog shows it; empty for
// saturation, where the progress line of the pair stays on the screen.
std::string distanceFailureMessage(const DistanceFailure& f);
// Why a saturated pair has no distance, as one line: the two OTUs by number,
// name and group, the proportion with its counts, and the method's limit
// ("Sequences 2 (two, group b) and 1 (one, group a) are saturated: the
// proportion of differences p = 0.8 (8 of 10 sites) is not below the limit
// 0.75 of Jukes-Cantor (1969) distance").  Empty for the other failures.
std::string saturationMessage(const DistanceFailure& f);
// The failure as the batch and the library give it, one UTF-8 line after
// "the distances could not be computed": its message, the saturated pair,
// or else the last progress line shown (lastProgress, empty when none).
std::string distanceFailureReason(const DistanceFailure& f, const std::string& lastProgress);
