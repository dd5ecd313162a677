// The distance computation as the program runs it: the progress line of
// each current pair in the status window, and a failure shown to the user.
#pragma once

#include "distance/pair_estimates.h"

// Runs the engine for the state's method with the progress line of each
// current pair in the status window, which ends in lineEnd; 1 on success, 0
// on failure (shown by reportDistanceFailure).
Int computeWithProgress(MFourCluster& s, const char* lineEnd);

// Shows a failure in the dialog window (saturation shows nothing: the
// status window keeps the progress line of the pair).
void reportDistanceFailure(const DistanceFailure& f);
