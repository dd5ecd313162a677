// Chooses the engine and refuses sums that are no estimate.
#include "distance/engine_dispatch.h"

#include <cmath>
#include <new>
#include <sstream>
#include <vector>

#include "distance/fast_engine.h"
#include "distance/methods.h"
#include "distance/reference_engine.h"
#include "state/memory_budget.h"

bool computeDistanceSums(MFourCluster& st, DistanceEngine engine, const DistanceProgress& progress,
                         DistanceFailure& failure, int threads) {
    if (engine == DistanceEngine::Automatic) {
        // The reference rebuilds a four-way table over every scanned site for
        // every two OTU pairs; below about 10^8 table cells it takes well
        // under a second.
        std::vector<double> size(st.groupCount, 0.0);
        for (int x = 0; x < st.otuCount; ++x) ++size[st.otuGroup[x]];
        double pairs = static_cast<double>(st.otuCount) * st.otuCount;
        for (double n : size) pairs -= n * n;
        pairs /= 2;
        const double scanned = st.siteCount - st.constantSiteCount;
        const double cost = pairs * (pairs + 1) / 2 * (scanned + 1250);
        engine = cost < 1e8 ? DistanceEngine::Reference : DistanceEngine::Fast;
    }
    // The fast engine's storage depends on the method (the models of the
    // whole pair table keep up to sixteen terms a pair, where the check
    // before the data were read reckoned with three): what it would set
    // aside is checked against what is left before anything is taken.
    if (engine == DistanceEngine::Fast) {
        MemoryEstimate need;
        need.engine = fastEngineMemoryBytes(st.otuCount, st.siteCount - st.constantSiteCount, st.groupCount,
                                            st.dataType == kProteinData, st.distanceMethod, threads);
        std::ostringstream why;
        if (!enoughMemoryFor(need, why)) {
            failure = DistanceFailure{DistanceFailure::NoMemory};
            failure.memory = why.str();
            return false;
        }
    }
    bool ok = false;
    try {
        ok = engine == DistanceEngine::Fast ? fastDistances(st, progress, failure, threads)
             : st.dataType == kProteinData  ? referenceProteinDistances(st, progress, failure)
                                            : referenceNucleotideDistances(st, progress, failure);
    } catch (const std::bad_alloc&) {
        failure = DistanceFailure{DistanceFailure::NoMemory};
        return false;
    }
    if (!ok) return false;
    // A gamma parameter close to 0 makes the gamma distances overflow: such
    // sums are no estimate and must not reach a test or a saved file.
    for (int k = 0; k < st.pairCount; ++k) {
        bool finite = std::isfinite(st.groupDistance[k]);
        for (double v : st.pairCovariance[k]) finite = finite && std::isfinite(v);
        if (!finite) {
            failure = DistanceFailure{DistanceFailure::NotFinite};
            return false;
        }
    }
    return true;
}
