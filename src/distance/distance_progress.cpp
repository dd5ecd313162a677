// The progress line and the failure messages of a distance computation.
#include "distance/distance_progress.h"

#include "console/console.h"
#include "distance/engine_dispatch.h"

void reportDistanceFailure(const DistanceFailure& f) {
    std::ostream& dlg = con::dialog();
    switch (f.kind) {
        case DistanceFailure::NoComparableSites:
            // OTU indices count from 0 but are shown from 1: r = 0, s = 4 reads as sequences 1 and
            // 5.
            dlg << "Sequences " << f.r + 1 << " and " << f.s + 1
                << " have no comparable sites: no distance can be estimated.\n";
            break;
        // Covers both the estimate checked before a fast run and an allocation that throws inside
        // either engine.
        case DistanceFailure::NoMemory:
            dlg << "Not enough memory to compute the distances and their covariances.\n";
            break;
        case DistanceFailure::NotFinite:
            dlg << "The distances or their variances overflow with this method and gamma parameter: "
                   "choose another method or gamma parameter.\n";
            break;
        default: return;  // saturation: the status window keeps the pair's progress line
    }
    // Saturation has already returned, so a key is awaited only after a message was written.
    con::waitForKey();
}

Int computeWithProgress(MFourCluster& state, const char* lineEnd) {
    con::console().clear(con::Status);
    std::ostream& st = con::status();
    DistanceFailure failure;
    const int n = state.otuCount;
    bool ok = computeDistanceSums(
        state, DistanceEngine::Automatic,
        [&](int r, int s) {
            st << "Computing covariances: Sequences " << n << ", Current Pair " << r + 1 << "," << s + 1 << lineEnd;
        },
        failure);
    // Returning before the clear below leaves the last pair's line in the status window, which is
    // all the user sees after saturation.
    if (!ok) {
        reportDistanceFailure(failure);
        return 0;
    }
    con::console().clear(con::Status);
    return 1;
}

// Only the line ending differs between these two: computeDistanceSums tells proteins from
// nucleotides by the state's dataType, not by which one is called.
Int MFourCluster::computeNucleotideDistances() { return computeWithProgress(*this, "\n"); }

// The protein progress line ends in a blank before its newline.
Int MFourCluster::computeProteinDistances() { return computeWithProgress(*this, " \n"); }
