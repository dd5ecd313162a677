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
//      from them the same per-pair estimate as the reference engine, whose
//      distances are summed window by window of the pairs in their order and
//      whose site terms are kept group pair by group pair;
//   2. per site, the aggregates A_k(s) and B_k(s) of every group pair, from
//      each group's majority code: all OTU pairs of a group pair whose two
//      OTUs show their group's majority contribute one known total, so only
//      the few OTUs that differ from their group's majority (or lack a base)
//      add terms of their own, and two such OTUs of a group pair only the
//      sum of their terms per two codes;
//   3. the two products A A' - B B' over blocks of sites, as fixed tiles of
//      M (on OpenBLAS where it is built in, single-threaded inside the
//      engine's threads).
// Every tile, site and pair is computed the same way whichever thread takes
// it, and the blocks are added in site order, so the result is the same for
// every number of threads.
#include "distance/fast_engine.h"

#include <chrono>
#include <climits>

#ifdef TREV_HAVE_OPENBLAS
#include <cblas.h>
#endif

#include "distance/fast_engine_parts.h"
#include "state/memory_budget.h"

using namespace fast_engine;

namespace {

// The pairs of the enumeration: row r holds the pairs of OTU r with the
// earlier OTUs of other groups, in their order.
struct Enumeration {
    explicit Enumeration(const MFourCluster& st) : group(st.otuGroup.data()), rowStart(st.otuCount + 1, 0) {
        const int N = st.otuCount;
        std::vector<std::size_t> seen(st.groupCount, 0);
        for (int r = 0; r < N; ++r) {
            rowStart[r + 1] = rowStart[r] + (static_cast<std::size_t>(r) - seen[group[r]]);
            ++seen[group[r]];
        }
    }
    std::size_t pairs() const { return rowStart.back(); }
    // The two OTUs of the pair at an index.
    std::pair<int, int> pairAt(std::size_t i) const {
        const int r = static_cast<int>(std::upper_bound(rowStart.begin(), rowStart.end(), i) - rowStart.begin()) - 1;
        std::size_t n = i - rowStart[r];
        int y = 0;
        for (;; ++y)
            if (group[y] != group[r] && n-- == 0) break;
        return {r, y};
    }
    const Int* group;
    std::vector<std::size_t> rowStart;  // first pair of each row, and P
};

// Progress: the pair whose share of the work is done, at most four times a
// second; the pair estimates count for a fifth of the work.
struct EngineProgress {
    EngineProgress(const DistanceProgress& callback, const Enumeration& e, int blockCount)
        : progress(callback), pairs(e), P(e.pairs()), blocks(blockCount), shownIndex(P) {}

    void show(std::size_t index) {
        if (!progress || index == shownIndex) return;
        shownIndex = index;
        const auto [r, s] = pairs.pairAt(index);
        progress(r, s);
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
    const Enumeration& pairs;
    const std::size_t P;
    const int blocks;
    std::atomic<std::size_t> pairsDone{0};
    std::atomic<int> blocksDone{0};
    std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now();
    std::size_t shownIndex;
};

// At most this many pairs' distances are held at a time (unless two tiles of
// rows for every thread hold more).
constexpr std::size_t kWindowPairs = std::size_t{1} << 22;

// The end of the window of rows that starts at r0: whole tiles of `rows`
// rows of the enumeration.
int windowEnd(const Enumeration& e, int r0, int N, int threads, int rows) {
    const std::size_t cap = std::max(kWindowPairs, static_cast<std::size_t>(2 * threads * rows) * N);
    int r1 = std::min(N, r0 + rows);
    while (r1 < N && e.rowStart[std::min(N, r1 + rows)] - e.rowStart[r0] <= cap) r1 = std::min(N, r1 + rows);
    return r1;
}

// Step 1: counts and estimates of every pair, window after window of rows
// of the enumeration: the site terms of each pair into its entry of the
// aggregator's blocks, the distances summed per group pair in the
// enumeration's order once the window is done.  A failure stops at the
// first failing pair in enumeration order, with the sums of the pairs before
// it, as in the reference engine.
bool estimatePairs(MFourCluster& st, const MethodInfo* method, const Planes& planes, const Enumeration& e,
                   Aggregator& agg, WorkerPool& pool, EngineProgress& shown, DistanceFailure& failure) {
    const bool protein = st.dataType == kProteinData;
    const int N = st.otuCount, C = agg.C;
    const int threads = pool.size(), rows = tileRows(N, threads);
    // The models of the whole pair table count each pair's table of bases,
    // kTileRows rows at a time (a table is 64 bytes).
    const bool table = agg.table;
    std::vector<std::vector<RawCounts>> raw(table ? 0 : threads,
                                            std::vector<RawCounts>(static_cast<std::size_t>(rows) * N));
    std::vector<std::vector<TableCounts>> tables(table ? threads : 0,
                                                 std::vector<TableCounts>(static_cast<std::size_t>(kTileRows) * N));
    std::size_t held = 0;
    for (int r0 = 0; r0 < N;) {
        const int r1 = windowEnd(e, r0, N, threads, rows);
        held = std::max(held, e.rowStart[r1] - e.rowStart[r0]);
        r0 = r1;
    }
    const auto distance = std::make_unique_for_overwrite<double[]>(held);
    const auto kind = std::make_unique_for_overwrite<unsigned char[]>(held);
    const CountTile countTile = countTileFor(protein);
    const BaseFrequencies frequencies = table ? modelFrequencies(st) : BaseFrequencies{};
    const CountTableTile countTable = countTableTileFor();
    // Each worker's extremes of the group pairs (fewest sites, largest
    // variance), merged once all windows are done: a minimum and a maximum
    // do not depend on which worker saw which pair.
    const auto K = static_cast<std::size_t>(st.pairCount);
    std::vector<std::vector<std::int32_t>> fewest(threads, std::vector<std::int32_t>(K, INT32_MAX));
    std::vector<std::vector<double>> largest(threads, std::vector<double>(K, 0.0));
    const auto note = [&](int worker, int r, int y, int L, double V) {
        const auto k = static_cast<std::size_t>(st.groupPairIndex[st.otuGroup[r]][st.otuGroup[y]]);
        fewest[worker][k] = std::min(fewest[worker][k], static_cast<std::int32_t>(L));
        largest[worker][k] = std::max(largest[worker][k], V);
    };
    for (int w0 = 0; w0 < N;) {
        const int w1 = windowEnd(e, w0, N, threads, rows);
        const std::size_t base = e.rowStart[w0];
        const int rowTiles = (w1 - w0 + rows - 1) / rows;
        pool.run(rowTiles, [&](int item, int worker) {
            const int r0 = w0 + (rowTiles - 1 - item) * rows, r1 = std::min(w1, r0 + rows);  // longest first
            if (table) {
                TableCounts* counted = tables[worker].data();
                for (int r = r0; r < r1; ++r) {
                    const int t0 = r0 + (r - r0) / kTileRows * kTileRows;
                    if (r == t0) countTable(planes, t0, std::min(r1, t0 + kTileRows), st.otuGroup.data(), N, counted);
                    std::size_t i = e.rowStart[r] - base;
                    for (int y = 0; y < r; ++y) {
                        if (st.otuGroup[y] == st.otuGroup[r]) continue;
                        const TableCounts& c = counted[static_cast<std::size_t>(r - t0) * N + y];
                        PairTable t;
                        for (int a = 0; a < 4; ++a)
                            for (int b = 0; b < 4; ++b) t.n[a][b] = c.n[4 * a + b];
                        if (st.constantSiteCount != 0)
                            for (int b = 0; b < 4; ++b) t.n[b][b] += st.constantBaseCount[b];
                        TableEstimate est;
                        const bool ok = estimateTableModel(*method, st.gammaParameter, t, frequencies, est);
                        kind[i] = static_cast<unsigned char>(ok           ? DistanceFailure::None
                                                             : est.L > 0 ? DistanceFailure::Saturated
                                                                         : DistanceFailure::NoComparableSites);
                        distance[i] = est.d;
                        if (ok) note(worker, r, y, static_cast<int>(est.L), est.V);
                        // The score over L, the base of the OTU of the later
                        // group first.
                        double* to = agg.entry(r, y);
                        if (!ok) {
                            std::fill(to, to + C, 0.0);
                        } else if (C == kTableTerms) {
                            const bool rowFirst = st.otuGroup[r] > st.otuGroup[y];
                            for (int a = 0; a < 4; ++a)
                                for (int b = 0; b < 4; ++b) to[rowFirst ? 4 * a + b : 4 * b + a] = est.w[a][b] / est.L;
                        } else {
                            // The class weights and the one-sequence terms
                            // (rowWeight = columnWeight), G's in c0.
                            const double id = est.classWeight[kBaseA][kBaseA], u3 = est.rowWeight[kBaseG];
                            to[0] = (id + 2 * u3) / est.L;
                            to[1] = (est.classWeight[kBaseA][kBaseG] - id) / est.L;
                            to[2] = (est.classWeight[kBaseC][kBaseT] - id) / est.L;
                            to[3] = (est.classWeight[kBaseA][kBaseC] - id) / est.L;
                            for (int b = 0; b < 3; ++b) to[4 + b] = (est.rowWeight[b] - u3) / est.L;
                        }
                        ++i;
                    }
                    shown.pairsDone.fetch_add(e.rowStart[r + 1] - e.rowStart[r]);
                }
                return;
            }
            RawCounts* counted = raw[worker].data();
            countTile(planes, r0, r1, st.otuGroup.data(), N, counted);
            for (int r = r0; r < r1; ++r) {
                std::size_t i = e.rowStart[r] - base;
                for (int y = 0; y < r; ++y) {
                    if (st.otuGroup[y] == st.otuGroup[r]) continue;
                    const RawCounts& c = counted[static_cast<std::size_t>(r - r0) * N + y];
                    PairCounts counts;
                    counts.L = c.compared + st.constantSiteCount;
                    counts.differences = c.differences;
                    counts.transitions = c.transitions;
                    counts.transversions = c.differences - c.transitions;
                    PairEstimate est;
                    const DistanceFailure::Kind k = protein ? estimateProteinCounts(st, counts, est)
                                                            : estimateNucleotideCounts(st, counts, est);
                    kind[i] = static_cast<unsigned char>(k);
                    distance[i] = est.d;
                    if (k == DistanceFailure::None) note(worker, r, y, est.L, est.V);
                    if (method != nullptr) {
                        const SiteTerms t = k == DistanceFailure::None ? siteTerms(st, *method, est) : SiteTerms{};
                        double* to = agg.entry(r, y);
                        if (C == 3) {
                            to[0] = t.ts;
                            to[1] = t.tv;
                            to[2] = t.b;
                        } else {
                            to[0] = t.tv;
                            to[1] = t.b;
                        }
                    }
                    ++i;
                }
                shown.pairsDone.fetch_add(e.rowStart[r + 1] - e.rowStart[r]);
            }
        });
        std::size_t i = 0;
        for (int r = w0; r < w1; ++r)
            for (int y = 0; y < r; ++y) {
                const int gr = st.otuGroup[r], gy = st.otuGroup[y];
                if (gr == gy) continue;
                if (kind[i] != DistanceFailure::None) {
                    shown.show(base + i);
                    failure = pairFailure(st, static_cast<DistanceFailure::Kind>(kind[i]), r, y);
                    return false;
                }
                st.groupDistance[st.groupPairIndex[gr][gy]] += distance[i];
                ++i;
            }
        w0 = w1;
    }
    for (int worker = 0; worker < threads; ++worker)
        for (std::size_t k = 0; k < K; ++k)
            noteGroupPairExtremes(st, static_cast<int>(k), fewest[worker][k], largest[worker][k]);
    return true;
}

// The covariances from M.  Constant sites: identities (no A term) at which
// every pair is comparable, so that B_k is W_k there.  Without missing codes
// B_k is W_k at every scanned site too.
void storeCovariances(MFourCluster& st, const std::vector<double>& M, const Aggregator& agg, int S, bool complete) {
    const int K = st.pairCount, C = agg.C;
    if (agg.table) {
        // A constant site of base b adds the terms (b, b) of every pair.
        for (int k = 0; k < K; ++k)
            for (int k2 = 0; k2 <= k; ++k2) {
                double v = M[k + static_cast<std::size_t>(k2) * K];
                for (int b = 0; b < 4 && st.constantSiteCount != 0; ++b)
                    v += st.constantBaseCount[b] * agg.termSum(agg.total.data() + static_cast<std::size_t>(k) * C, b, b) *
                         agg.termSum(agg.total.data() + static_cast<std::size_t>(k2) * C, b, b);
                st.pairCovariance[k][k2] = v;
            }
        return;
    }
    const double constants = st.constantSiteCount + (complete ? S : 0);
    for (int k = 0; k < K; ++k)
        for (int k2 = 0; k2 <= k; ++k2) {
            double v = M[k + static_cast<std::size_t>(k2) * K];
            if (constants > 0)
                v -= constants * agg.total[static_cast<std::size_t>(k) * C + C - 1] *
                     agg.total[static_cast<std::size_t>(k2) * C + C - 1];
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
    const Enumeration pairs(st);
    const std::size_t P = pairs.pairs();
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
    // The OTUs group by group and the blocks of their pairs' site terms,
    // filled by step 1.
    Aggregator agg(st, alpha, method);
    agg.planes = &planes;
    if (method != nullptr) agg.allocate();
    const bool ok = estimatePairs(st, method, planes, pairs, agg, pool, shown, failure);
    lap(&FastEngineTimes::counts);
    if (!ok) return false;
    if (method == nullptr) {
        shown.show(P - 1);
        return true;
    }

    // Step 2 set-up: the row sums R_x,h and the totals W_k.
    agg.fillRowSums(pool);
    lap(&FastEngineTimes::aggregates);

    // Steps 2 and 3 over the blocks of sites.
    // (The table terms have no B: their products skip it.)
    const bool complete = agg.table || everySiteComparable(planes, st.otuCount, S);  // every scanned site comparable in every OTU
    const std::vector<double> M = siteBlockProducts(agg, S, complete, pool, shown.blocksDone, times);
    storeCovariances(st, M, agg, S, complete);
    shown.show(P - 1);
    return true;
}

// The storage is reckoned by the state layer's fastEngineStorage, which the
// check before a run uses too: its layout is the engine's.
static_assert(engine_layout::kBlockSites == fast_engine::kBlockSites &&
              engine_layout::kSiteChunk == fast_engine::kSiteChunk &&
              engine_layout::kMaxCodes == fast_engine::kMaxCodes &&
              engine_layout::kMaxThreads == fast_engine::kMaxThreads &&
              engine_layout::kTileRows == fast_engine::kTileRows &&
              engine_layout::kMaxTileRows == fast_engine::kMaxTileRows &&
              engine_layout::kWindowPairs == kWindowPairs &&
              engine_layout::kWordBytes == sizeof(fast_engine::Word) &&
              engine_layout::kCountBytes == sizeof(fast_engine::RawCounts) &&
              engine_layout::kTableTerms == fast_engine::kTableTerms &&
              engine_layout::kTableCountBytes == sizeof(fast_engine::TableCounts));

std::size_t fastEngineMemoryBytes(int otus, int sites, int groups, bool protein, int method, int threads) {
    const int T = std::clamp(threads > 0 ? threads : distanceThreadCount(), 1, kMaxThreads);
    const int C = termCount(findMethod(protein ? kProteinData : kNucleotideData, method));
    return static_cast<std::size_t>(fastEngineStorage(static_cast<std::uint64_t>(std::max(otus, 0)),
                                                      static_cast<std::uint64_t>(std::max(sites, 0)),
                                                      static_cast<std::uint64_t>(std::max(groups, 0)), protein, C, T,
                                                      tileRows(std::max(otus, 0), T)));
}
