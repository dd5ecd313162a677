// The fast distance engine.  The covariance of two OTU-pair distances,
//
//   C_ij = f_i f_j (J_ij - p_i p_j L12_ij) / (L_i L_j),
//
// is a sum over sites of products of per-pair site terms: J_ij counts the
// sites where both pairs differ (or show the joint categories of the Kimura
// methods) and L12_ij the sites where both are comparable; two pairs without
// a common site add 0.  So the covariance of two group-pair sums is an inner
// product over sites,
//
//   M[k][k2] = sum_s A_k(s) A_k2(s) - sum_s B_k(s) B_k2(s),
//
// with A_k(s) the sum over the OTU pairs of group pair k of f_i x_i(s) / L_i
// and B_k(s) the sum of f_i p_i m_i(s) / L_i (x the category indicator, m the
// comparability indicator).  The self terms of this sum are exactly the
// variances V_i, so M[k][k] is the variance of the sum.
//
// The engine runs in three steps, each spread over the engine's threads:
//   1. the counts of every OTU pair from bit planes of the sequences (one
//      plane of comparable sites and one per bit of the code), by popcount;
//      from them the same per-pair estimate as the reference engine;
//   2. per site, the aggregates A_k(s) and B_k(s) of every group pair, from
//      each group's majority code: all OTU pairs of a group pair whose two
//      OTUs show their group's majority contribute one known total, so only
//      the few OTUs that differ from their group's majority (or lack a base)
//      add terms of their own;
//   3. the two products A A' - B B' over blocks of sites, as fixed tiles of
//      M (on OpenBLAS where it is built in, single-threaded inside the
//      engine's threads).
// Every tile, site and pair is computed the same way whichever thread takes
// it, and the blocks are added in site order, so the result is the same for
// every number of threads.
#include "distance/fast_engine.h"

#include <chrono>

#ifdef TREV_HAVE_OPENBLAS
#include <cblas.h>
#endif

#include "distance/fast_engine_parts.h"

using namespace fast_engine;

namespace {

// Progress: the pair whose share of the work is done, at most four times a
// second; the pair estimates count for a fifth of the work.
struct EngineProgress {
    EngineProgress(const DistanceProgress& callback, const std::vector<OtuPair>& otuPairs, int blockCount)
        : progress(callback), pairs(otuPairs), P(otuPairs.size()), blocks(blockCount), shownIndex(P) {}

    void show(std::size_t index) {
        if (!progress || index == shownIndex) return;
        shownIndex = index;
        progress(pairs[index].r, pairs[index].s);
    }
    void tick() {
        const auto now = std::chrono::steady_clock::now();
        if (now - shown < std::chrono::milliseconds(250)) return;
        shown = now;
        const double done = 0.2 * static_cast<double>(pairsDone.load()) / static_cast<double>(P) +
                            (blocks > 0 ? 0.8 * blocksDone.load() / blocks : 0.8);
        show(std::min(P - 1, static_cast<std::size_t>(done * static_cast<double>(P))));
    }

    const DistanceProgress& progress;
    const std::vector<OtuPair>& pairs;
    const std::size_t P;
    const int blocks;
    std::atomic<std::size_t> pairsDone{0};
    std::atomic<int> blocksDone{0};
    std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now();
    std::size_t shownIndex;
};

// Step 1's results, per pair in enumeration order; every entry is written
// by the workers.
struct PairResults {
    std::vector<std::size_t> rowStart;  // first pair of each row of the enumeration, and P
    std::unique_ptr<double[]> distance;
    std::unique_ptr<unsigned char[]> kind;  // DistanceFailure::Kind
    std::unique_ptr<SiteTerms[]> terms;
};

// The first pair of each row of the enumeration: row r holds the pairs of
// OTU r with the earlier OTUs of other groups.
std::vector<std::size_t> rowStarts(const MFourCluster& st) {
    const int N = st.otuCount;
    std::vector<std::size_t> rowStart(N + 1, 0);
    for (int r = 0; r < N; ++r) {
        std::size_t n = 0;
        for (int y = 0; y < r; ++y) n += st.otuGroup[y] != st.otuGroup[r];
        rowStart[r + 1] = rowStart[r] + n;
    }
    return rowStart;
}

// Step 1: counts and estimates of every pair, row by row of the
// enumeration, with their site terms.
PairResults estimatePairs(const MFourCluster& st, const MethodInfo* method, const Planes& planes, std::size_t P,
                          WorkerPool& pool, EngineProgress& shown) {
    const bool protein = st.dataType == kProteinData;
    const int N = st.otuCount;
    PairResults out;
    out.rowStart = rowStarts(st);
    const std::vector<std::size_t>& rowStart = out.rowStart;
    std::vector<std::vector<RawCounts>> raw(pool.size(),
                                            std::vector<RawCounts>(static_cast<std::size_t>(kTileRows) * N));
    out.distance = std::make_unique_for_overwrite<double[]>(P);
    out.kind = std::make_unique_for_overwrite<unsigned char[]>(P);
    out.terms = std::make_unique_for_overwrite<SiteTerms[]>(P);
    const CountTile countTile = countTileFor(protein);
    const int rowTiles = (N + kTileRows - 1) / kTileRows;
    pool.run(rowTiles, [&](int item, int worker) {
        const int r0 = (rowTiles - 1 - item) * kTileRows, r1 = std::min(N, r0 + kTileRows);  // longest first
        RawCounts* counted = raw[worker].data();
        countTile(planes, r0, r1, st.otuGroup.data(), N, counted);
        for (int r = r0; r < r1; ++r) {
            std::size_t i = rowStart[r];
            for (int y = 0; y < r; ++y) {
                if (st.otuGroup[y] == st.otuGroup[r]) continue;
                const RawCounts& c = counted[static_cast<std::size_t>(r - r0) * N + y];
                PairCounts counts;
                counts.L = c.compared + st.constantSiteCount;
                counts.differences = c.differences;
                counts.transitions = c.transitions;
                counts.transversions = c.differences - c.transitions;
                PairEstimate e;
                const DistanceFailure::Kind k =
                    protein ? estimateProteinCounts(st, counts, e) : estimateNucleotideCounts(st, counts, e);
                out.kind[i] = static_cast<unsigned char>(k);
                out.distance[i] = e.d;
                out.terms[i] =
                    k == DistanceFailure::None && method != nullptr ? siteTerms(st, *method, e) : SiteTerms{};
                ++i;
            }
            shown.pairsDone.fetch_add(rowStart[r + 1] - rowStart[r]);
        }
    });
    return out;
}

// The distance sums of the group pairs.  A failure stops at the first
// failing pair in enumeration order, with the sums of the pairs before it,
// as in the reference engine.
bool addDistanceSums(MFourCluster& st, const std::vector<OtuPair>& pairs, const PairResults& results,
                     EngineProgress& shown, DistanceFailure& failure) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (results.kind[i] != DistanceFailure::None) {
            shown.show(i);
            failure = pairFailure(st, static_cast<DistanceFailure::Kind>(results.kind[i]), pairs[i].r, pairs[i].s);
            return false;
        }
        st.groupDistance[pairs[i].groupPair] += results.distance[i];
    }
    return true;
}

// The covariances from M.  Constant sites: identities (no A term) at which
// every pair is comparable, so that B_k is W_k there.  Without missing codes
// B_k is W_k at every scanned site too.
void storeCovariances(MFourCluster& st, const std::vector<double>& M, const Aggregator& agg, int S, bool complete) {
    const int K = st.pairCount;
    const double constants = st.constantSiteCount + (complete ? S : 0);
    for (int k = 0; k < K; ++k)
        for (int k2 = 0; k2 <= k; ++k2) {
            double v = M[k + static_cast<std::size_t>(k2) * K];
            if (constants > 0) v -= constants * agg.total[k].b * agg.total[k2].b;
            st.pairCovariance[k][k2] = v;
        }
}

}  // namespace

bool fastDistances(MFourCluster& st, const DistanceProgress& progress, DistanceFailure& failure, int threads,
                   FastEngineTimes* times) {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    auto lap = [&](double FastEngineTimes::*field) {
        const auto now = Clock::now();
        if (times) times->*field += std::chrono::duration<double>(now - t0).count();
        t0 = now;
    };
    if (times) *times = FastEngineTimes{};
    const bool protein = st.dataType == kProteinData;
    const MethodInfo* method = findMethod(protein ? kProteinData : kNucleotideData, st.distanceMethod);
    const int S = st.siteCount - st.constantSiteCount;
    const auto pairs = betweenGroupPairs(st);
    const std::size_t P = pairs.size();
    clearDistanceSums(st);
    if (P == 0) return true;
#ifdef TREV_HAVE_OPENBLAS
    openblas_set_num_threads(1);  // the engine owns the threads
#endif

    EngineProgress shown(progress, pairs, (S + kBlockSites - 1) / kBlockSites);
    shown.show(0);
    WorkerPool pool(threads > 0 ? std::min(threads, kMaxThreads) : distanceThreadCount(), [&] { shown.tick(); });

    const Alphabet alpha = makeAlphabet(protein);
    const Planes planes = makePlanes(st, alpha, S, pool);
    PairResults results = estimatePairs(st, method, planes, P, pool, shown);
    lap(&FastEngineTimes::counts);
    if (!addDistanceSums(st, pairs, results, shown, failure)) return false;

    // Step 2 set-up: the OTUs group by group, the totals W_k and the row
    // sums R_x,h.
    Aggregator agg(st, alpha);
    agg.N = st.otuCount;
    agg.G = st.groupCount;
    agg.K = st.pairCount;
    agg.arrangeGroups();
    agg.addTotals(pairs, results.terms.get());
    agg.fillPairTerms(results.terms.get(), results.rowStart, pool);
    results.terms.reset();
    agg.fillRowSums(pool);
    lap(&FastEngineTimes::aggregates);

    // Steps 2 and 3 over the blocks of sites.
    const bool complete = everySiteComparable(planes, st.otuCount, S);  // every scanned site comparable in every OTU
    const std::vector<double> M = siteBlockProducts(agg, S, complete, pool, shown.blocksDone, times);
    storeCovariances(st, M, agg, S, complete);
    shown.show(P - 1);
    return true;
}
