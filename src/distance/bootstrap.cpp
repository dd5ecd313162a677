// The bootstrap over sites.  A replicate is a weight per site of the data
// file (how often it was drawn); its pair counts are those of the alignment
// whose columns are the drawn sites.  They come from the bit planes of the
// sequences (bit_plane_counts.cpp): per replicate the planes of every OTU are
// compacted through the weights' unary masks, M_k = the sites drawn at least
// k times (k = 1 .. the largest weight), so that the replicate's planes hold
// each site as often as it was drawn; then the engine's own tile counters
// count them.  The constant sites drawn add to every pair's compared sites
// (and, for the models of the pair table, to the diagonal of its table).
// Each pair's estimate is the engines' (estimateNucleotideCounts,
// estimateProteinCounts, estimateTableModel) and the distances are summed per
// group pair in the enumeration's order, so a replicate's sums are those of a
// run on the resampled alignment, bit for bit.
//
// Threads: each thread takes whole replicates while their planes fit in a
// bound; for larger data (or fewer replicates than threads) all threads work
// on one replicate at a time, tiles of rows each, its distances held for a
// window of pairs and summed in order.  Either way a replicate's sums are
// formed in the same order, so they do not depend on the number of threads,
// nor on the layout chosen.  The draws are made on the calling thread, a
// batch of replicates ahead of the threads that count them.
#include "distance/bootstrap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <new>
#include <sstream>

#include "distance/bootstrap_parts.h"
#include "distance/fast_engine_parts.h"
#include "state/memory_budget.h"
#include "state/random_stream.h"

using namespace fast_engine;
using namespace bootstrap_planes;

namespace {

// ---- the draws -------------------------------------------------------------

// The loci as drawn: each its sites that remain (not dropped by a complete
// deletion, within the file's sites), in ascending declared order, and one
// stream per locus.
class SiteDraws {
public:
    SiteDraws(const std::vector<std::int32_t>& columns, const BootstrapPlan& plan) {
        const auto kept = [&](long long j) {
            return j >= 0 && j < static_cast<long long>(columns.size()) &&
                   columns[static_cast<std::size_t>(j)] != MFourCluster::kDeletedSite;
        };
        if (plan.loci.empty()) {
            loci_.emplace_back();
            for (std::size_t j = 0; j < columns.size(); ++j)
                if (kept(static_cast<long long>(j))) loci_.back().push_back(static_cast<int>(j));
        } else {
            for (const auto& locus : plan.loci) {
                loci_.emplace_back();
                for (int j : locus)
                    if (kept(j)) loci_.back().push_back(j);
                std::sort(loci_.back().begin(), loci_.back().end());
                loci_.back().erase(std::unique(loci_.back().begin(), loci_.back().end()), loci_.back().end());
            }
        }
        for (std::size_t i = 0; i < loci_.size(); ++i)
            streams_.emplace_back(trev::random::deriveSeed(plan.seed, trev::random::kBootstrapStream, i));
    }
    // The next replicate's draws: take(site) for every site drawn, locus
    // after locus, in the order drawn.
    template <class Take>
    void next(Take&& take) {
        for (std::size_t i = 0; i < loci_.size(); ++i) {
            const std::vector<int>& sites = loci_[i];
            const std::uint64_t L = sites.size();
            for (std::uint64_t t = 0; t < L; ++t)
                take(sites[static_cast<std::size_t>(trev::random::indexBelow(streams_[i].next(), L))]);
        }
    }

private:
    std::vector<std::vector<int>> loci_;
    std::vector<trev::random::Xoshiro256> streams_;
};

// One replicate as the engine takes it: the weight of each scanned column,
// and the constant sites drawn (by base for nucleotides).
struct ReplicateWeights {
    std::vector<std::uint32_t> column;
    std::int64_t constants = 0;
    std::int64_t constantBase[4] = {};
};

void drawReplicate(SiteDraws& draws, const std::vector<std::int32_t>& columns, bool nucleotide, ReplicateWeights& w) {
    std::fill(w.column.begin(), w.column.end(), 0u);
    w.constants = 0;
    std::fill(std::begin(w.constantBase), std::end(w.constantBase), 0);
    draws.next([&](int site) {
        const std::int32_t c = columns[static_cast<std::size_t>(site)];
        if (c >= 0) {
            ++w.column[static_cast<std::size_t>(c)];
        } else {
            ++w.constants;
            if (nucleotide) ++w.constantBase[(-1 - c) & 3];
        }
    });
}

// ---- the pairs of one replicate --------------------------------------------

// The pairs of the enumeration: row r holds the pairs of OTU r with the
// earlier OTUs of other groups, in their order.
std::vector<std::size_t> rowStarts(const MFourCluster& st) {
    const int N = st.otuCount;
    std::vector<std::size_t> start(static_cast<std::size_t>(N) + 1, 0);
    std::vector<std::size_t> seen(static_cast<std::size_t>(std::max<int>(st.groupCount, 1)), 0);
    for (int r = 0; r < N; ++r) {
        start[r + 1] = start[r] + (static_cast<std::size_t>(r) - seen[st.otuGroup[r]]);
        ++seen[st.otuGroup[r]];
    }
    return start;
}

// What every replicate shares: the data, its method and the counters.
struct Context {
    explicit Context(const MFourCluster& s) : st(s) {}
    const MFourCluster& st;
    const MethodInfo* method = nullptr;
    bool protein = false, table = false;
    int N = 0, S = 0, K = 0;
    std::size_t D = 0;  // the sites a replicate draws
    BaseFrequencies frequencies;
    CountTile countTile = nullptr;
    CountTableTile countTable = nullptr;
    CompactRows compactRows = nullptr;
    std::vector<std::int32_t> columns;
    std::vector<std::size_t> rowStart;
    Planes planes;  // the data's planes over its S scanned columns
};

// The buffers of one worker.
struct Scratch {
    std::vector<RawCounts> raw;
    std::vector<TableCounts> tables;
};

// The estimate of the pair (r, y) from its counts in the replicate: its
// distance, or false when it has none (saturated, no comparable site, not
// finite).
inline bool pairDistance(const Context& c, const RawCounts& n, std::int64_t constants, double& d) {
    PairCounts counts;
    counts.L = n.compared + static_cast<int>(constants);
    counts.differences = n.differences;
    counts.transitions = n.transitions;
    counts.transversions = n.differences - n.transitions;
    PairEstimate est;
    const DistanceFailure::Kind k =
        c.protein ? estimateProteinCounts(c.st, counts, est) : estimateNucleotideCounts(c.st, counts, est);
    d = est.d;
    return k == DistanceFailure::None && std::isfinite(d);
}

inline bool tableDistance(const Context& c, const TableCounts& n, const ReplicateWeights& w, double& d) {
    PairTable t;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) t.n[a][b] = n.n[4 * a + b];
    for (int b = 0; b < 4; ++b) t.n[b][b] += static_cast<double>(w.constantBase[b]);
    TableEstimate est;
    const bool ok = estimateTableModel(*c.method, c.st.gammaParameter, t, c.frequencies, est);
    d = est.d;
    return ok && std::isfinite(d);
}

// The distances of the rows r0 .. r1 - 1 of a replicate's planes against
// every earlier OTU of another group: take(r, y, d, defined) in the
// enumeration's order.
template <class Take>
void rowDistances(const Context& c, const Planes& planes, const ReplicateWeights& w, int r0, int r1, Scratch& s,
                  Take&& take) {
    const int N = c.N;
    if (c.table) {
        for (int t0 = r0; t0 < r1; t0 += kTileRows) {
            const int t1 = std::min(r1, t0 + kTileRows);
            c.countTable(planes, t0, t1, c.st.otuGroup.data(), N, s.tables.data());
            for (int r = t0; r < t1; ++r)
                for (int y = 0; y < r; ++y) {
                    if (c.st.otuGroup[y] == c.st.otuGroup[r]) continue;
                    double d = 0;
                    const bool ok = tableDistance(c, s.tables[static_cast<std::size_t>(r - t0) * N + y], w, d);
                    take(r, y, d, ok);
                }
        }
        return;
    }
    c.countTile(planes, r0, r1, c.st.otuGroup.data(), N, s.raw.data());
    for (int r = r0; r < r1; ++r)
        for (int y = 0; y < r; ++y) {
            if (c.st.otuGroup[y] == c.st.otuGroup[r]) continue;
            double d = 0;
            const bool ok = pairDistance(c, s.raw[static_cast<std::size_t>(r - r0) * N + y], w.constants, d);
            take(r, y, d, ok);
        }
}

// The replicate's planes: words for `sites` sites, in storage taken once
// for the most a replicate may hold (every site drawn a scanned one).
void shapePlanes(const Context& c, std::size_t sites, Planes& p) {
    if (p.bits == nullptr) {
        p.planes = c.planes.planes;
        p.bits = std::make_unique_for_overwrite<Word[]>(static_cast<std::size_t>(c.N) * p.planes *
                                                        std::max<std::size_t>((c.D + 63) / 64, 1));
    }
    p.words = static_cast<int>((sites + 63) / 64);  // sites <= D
}

// ---- the layout ------------------------------------------------------------

// How the threads share the work, for data of N OTUs and S scanned columns
// (D sites drawn a replicate) on T threads, and what each takes.
struct Layout {
    bool acrossReplicates = true;
    int threads = 1;
    int rows = kTileRows;  // rows of a tile
    int batch = 1;         // replicates drawn ahead
};

// Whole replicates per thread, each counted on its own (the tiles of the
// largest height, no waiting between steps): the faster way wherever the
// threads' replicate planes fit in kAcrossBytes (at the format's limits
// 12 MB a thread).  One replicate at a time, shared by all threads in tiles
// of rows, when they would not, or when there are fewer replicates than
// threads and a replicate is more than a small piece of work.
constexpr std::size_t kSmallReplicateBytes = std::size_t{2} << 20;
constexpr std::size_t kAcrossBytes = std::size_t{256} << 20;

Layout chooseLayout(int N, int planes, std::size_t S, std::size_t D, int T, int replicates) {
    Layout l;
    l.threads = std::clamp(T, 1, kMaxThreads);
    const std::size_t planeBytes = static_cast<std::size_t>(N) * planes * ((D + 63) / 64 + 1) * sizeof(Word);
    l.acrossReplicates = l.threads == 1 || planeBytes <= kSmallReplicateBytes ||
                         (replicates >= l.threads && planeBytes * static_cast<std::size_t>(l.threads) <= kAcrossBytes);
    if (l.acrossReplicates) {
        l.rows = tileRows(N, 1);
        // Drawn ahead: as many as 16 MiB of weights hold, up to 256 (few
        // waits between batches where replicates are small), but one a
        // thread at least.
        const std::size_t perReplicate = std::max<std::size_t>(1, S * sizeof(std::uint32_t));
        const int byMemory = static_cast<int>(std::min<std::size_t>((std::size_t{16} << 20) / perReplicate, 256));
        l.batch = std::max(1, std::min(replicates, std::max(l.threads, byMemory)));
    } else {
        l.rows = tileRows(N, l.threads);
        l.batch = 1;
    }
    return l;
}

// At most this many pairs' distances are held at a time within a replicate.
constexpr std::size_t kWindowPairs = std::size_t{1} << 22;

std::size_t layoutBytes(const Layout& l, int N, int planes, std::size_t S, std::size_t D, bool table,
                        std::size_t pairs) {
    const std::size_t words = (S + 63) / 64, drawnWords = (D + 63) / 64 + 1;
    std::size_t bytes = static_cast<std::size_t>(N) * planes * words * sizeof(Word);  // the data's planes
    const std::size_t replicatePlanes = static_cast<std::size_t>(N) * planes * drawnWords * sizeof(Word);
    // A replicate's weights, and its segments: one a word and level, at
    // most a word's each plus one for every site drawn.
    const std::size_t weights = S * sizeof(std::uint32_t);
    const std::size_t segments = 2 * (words + D) * sizeof(Segment);  // a vector's growth
    const std::size_t counts = table ? static_cast<std::size_t>(kTileRows) * N * sizeof(TableCounts)
                                     : static_cast<std::size_t>(l.rows) * N * sizeof(RawCounts);
    if (l.acrossReplicates) {
        bytes += static_cast<std::size_t>(l.threads) * (replicatePlanes + segments + counts);
        bytes += static_cast<std::size_t>(l.batch) * weights;
    } else {
        bytes += replicatePlanes + weights + segments + static_cast<std::size_t>(l.threads) * counts;
        bytes += std::min(pairs, std::max(kWindowPairs, static_cast<std::size_t>(2 * l.threads * l.rows) * N)) *
                 (sizeof(double) + 1);
    }
    return bytes;
}

std::size_t resultBytes(int replicates, int K) {
    return static_cast<std::size_t>(std::max(replicates, 0)) * (static_cast<std::size_t>(K) * sizeof(double) + 1);
}

std::size_t drawnSites(const std::vector<std::int32_t>& columns, const BootstrapPlan& plan) {
    std::size_t D = 0;
    if (plan.loci.empty()) {
        for (std::int32_t c : columns) D += c != MFourCluster::kDeletedSite;
        return D;
    }
    for (const auto& locus : plan.loci)
        for (int j : locus)
            D += j >= 0 && j < static_cast<int>(columns.size()) &&
                 columns[static_cast<std::size_t>(j)] != MFourCluster::kDeletedSite;
    return D;
}

int threadCount(int threads) { return threads > 0 ? std::min(threads, kMaxThreads) : distanceThreadCount(); }

// ---- the runs --------------------------------------------------------------

struct Progress {
    Progress(const BootstrapProgress& callback, int total) : progress(callback), total(total) {}
    void tick() {
        if (!progress) return;
        const auto now = std::chrono::steady_clock::now();
        const int d = done.load();
        if (d == shownDone || now - shown < std::chrono::milliseconds(250)) return;
        shown = now;
        shownDone = d;
        progress(d, total);
    }
    const BootstrapProgress& progress;
    const int total;
    std::atomic<int> done{0};
    int shownDone = -1;
    std::chrono::steady_clock::time_point shown{};
};

// Stores one replicate's sums: the distances when every one is defined,
// else zeros.
void storeReplicate(BootstrapReplicates& out, int b, const std::vector<double>& sums, bool defined) {
    double* row = out.groupDistance.data() + static_cast<std::size_t>(b) * out.pairCount;
    bool finite = defined;
    for (double v : sums) finite = finite && std::isfinite(v);
    for (int k = 0; k < out.pairCount; ++k) row[k] = finite ? sums[static_cast<std::size_t>(k)] : 0.0;
    out.defined[static_cast<std::size_t>(b)] = finite ? 1 : 0;
}

void runAcrossReplicates(const Context& c, const Layout& l, SiteDraws& draws, BootstrapReplicates& out,
                         WorkerPool& pool, Progress& shown) {
    const int threads = pool.size();
    std::vector<ReplicateWeights> batch(static_cast<std::size_t>(l.batch));
    for (auto& w : batch) w.column.assign(static_cast<std::size_t>(c.S), 0u);
    struct Worker {
        Scratch scratch;
        Planes planes;
        std::vector<Segment> segments;
        std::vector<double> sums;
    };
    std::vector<Worker> workers(static_cast<std::size_t>(threads));
    for (auto& w : workers) {
        if (c.table)
            w.scratch.tables.resize(static_cast<std::size_t>(kTileRows) * c.N);
        else
            w.scratch.raw.resize(static_cast<std::size_t>(l.rows) * c.N);
        w.sums.assign(static_cast<std::size_t>(c.K), 0.0);
    }
    const bool nucleotide = !c.protein;
    for (int b0 = 0; b0 < out.replicates; b0 += l.batch) {
        const int n = std::min(l.batch, out.replicates - b0);
        for (int i = 0; i < n; ++i) drawReplicate(draws, c.columns, nucleotide, batch[static_cast<std::size_t>(i)]);
        pool.run(n, [&](int item, int worker) {
            Worker& me = workers[static_cast<std::size_t>(worker)];
            const ReplicateWeights& w = batch[static_cast<std::size_t>(item)];
            const std::size_t sites = makeSegments(w.column, me.segments);
            shapePlanes(c, sites, me.planes);
            c.compactRows(c.planes, 0, c.N, me.segments.data(), me.segments.size(), me.planes);
            std::fill(me.sums.begin(), me.sums.end(), 0.0);
            bool defined = true;
            for (int r0 = 0; r0 < c.N && defined; r0 += l.rows)
                rowDistances(
                    c, me.planes, w, r0, std::min(c.N, r0 + l.rows), me.scratch, [&](int r, int y, double d, bool ok) {
                        defined = defined && ok;
                        me.sums[static_cast<std::size_t>(c.st.groupPairIndex[c.st.otuGroup[r]][c.st.otuGroup[y]])] += d;
                    });
            storeReplicate(out, b0 + item, me.sums, defined);
            shown.done.fetch_add(1);
        });
        shown.tick();
    }
}

void runWithinReplicates(const Context& c, const Layout& l, SiteDraws& draws, BootstrapReplicates& out,
                         WorkerPool& pool, Progress& shown) {
    const int threads = pool.size(), N = c.N;
    ReplicateWeights w;
    w.column.assign(static_cast<std::size_t>(c.S), 0u);
    std::vector<Segment> segments;
    Planes planes;
    std::vector<Scratch> scratch(static_cast<std::size_t>(threads));
    for (auto& s : scratch) {
        if (c.table)
            s.tables.resize(static_cast<std::size_t>(kTileRows) * N);
        else
            s.raw.resize(static_cast<std::size_t>(l.rows) * N);
    }
    // The windows of rows: whole tiles, at most kWindowPairs pairs unless
    // two tiles a thread hold more.
    const std::size_t cap = std::max(kWindowPairs, static_cast<std::size_t>(2 * threads * l.rows) * N);
    std::vector<int> windows{0};
    std::size_t held = 0;
    while (windows.back() < N) {
        const int r0 = windows.back();
        int r1 = std::min(N, r0 + l.rows);
        while (r1 < N && c.rowStart[std::min(N, r1 + l.rows)] - c.rowStart[r0] <= cap) r1 = std::min(N, r1 + l.rows);
        held = std::max(held, c.rowStart[r1] - c.rowStart[r0]);
        windows.push_back(r1);
    }
    std::vector<double> distance(held);
    std::vector<unsigned char> ok(held);
    std::vector<double> sums(static_cast<std::size_t>(c.K));
    const bool nucleotide = !c.protein;
    const int xItems = std::min(N, 4 * threads);
    for (int b = 0; b < out.replicates; ++b) {
        drawReplicate(draws, c.columns, nucleotide, w);
        const std::size_t sites = makeSegments(w.column, segments);
        shapePlanes(c, sites, planes);
        pool.run(xItems, [&](int item, int) {
            c.compactRows(c.planes, N * item / xItems, N * (item + 1) / xItems, segments.data(), segments.size(),
                          planes);
        });
        std::fill(sums.begin(), sums.end(), 0.0);
        bool defined = true;
        for (std::size_t wi = 0; wi + 1 < windows.size() && defined; ++wi) {
            const int w0 = windows[wi], w1 = windows[wi + 1];
            const std::size_t base = c.rowStart[w0];
            const int tiles = (w1 - w0 + l.rows - 1) / l.rows;
            pool.run(tiles, [&](int item, int worker) {
                const int r0 = w0 + (tiles - 1 - item) * l.rows, r1 = std::min(w1, r0 + l.rows);  // longest first
                std::size_t i = c.rowStart[r0] - base;
                rowDistances(c, planes, w, r0, r1, scratch[static_cast<std::size_t>(worker)],
                             [&](int, int, double d, bool defined) {
                                 distance[i] = d;
                                 ok[i] = defined;
                                 ++i;
                             });
            });
            std::size_t i = 0;
            for (int r = w0; r < w1; ++r)
                for (int y = 0; y < r; ++y) {
                    const int gr = c.st.otuGroup[r], gy = c.st.otuGroup[y];
                    if (gr == gy) continue;
                    defined = defined && ok[i] != 0;
                    sums[static_cast<std::size_t>(c.st.groupPairIndex[gr][gy])] += distance[i];
                    ++i;
                }
        }
        storeReplicate(out, b, sums, defined);
        shown.done.fetch_add(1);
        shown.tick();
    }
}

}  // namespace

std::vector<std::vector<std::uint32_t>> bootstrapSiteWeights(const MFourCluster& s, const BootstrapPlan& plan) {
    const std::vector<std::int32_t> columns = s.declaredSiteColumns();
    SiteDraws draws(columns, plan);
    std::vector<std::vector<std::uint32_t>> out;
    for (int b = 0; b < plan.replicates; ++b) {
        std::vector<std::uint32_t> w(columns.size(), 0u);
        draws.next([&](int site) { ++w[static_cast<std::size_t>(site)]; });
        out.push_back(std::move(w));
    }
    return out;
}

std::size_t bootstrapMemoryBytes(const MFourCluster& s, const BootstrapPlan& plan, int threads) {
    if (s.dataType == kDistanceData) return 0;
    const bool protein = s.dataType == kProteinData;
    const MethodInfo* m = findMethod(protein ? kProteinData : kNucleotideData, s.distanceMethod);
    const bool table = m != nullptr && m->usesPairTable();
    const std::vector<std::int32_t> columns = s.declaredSiteColumns();
    const std::size_t S = static_cast<std::size_t>(std::max(0, s.siteCount - s.constantSiteCount));
    const std::size_t D = drawnSites(columns, plan);
    const int planes = 1 + (protein ? 6 : 2);
    const Layout l = chooseLayout(s.otuCount, planes, S, D, threadCount(threads), plan.replicates);
    const std::vector<std::size_t> start = rowStarts(s);
    return layoutBytes(l, s.otuCount, planes, S, D, table, start.back()) + resultBytes(plan.replicates, s.pairCount) +
           columns.size() * sizeof(std::int32_t);
}

Outcome<BootstrapReplicates, DistanceFailure> bootstrapReplicates(const MFourCluster& s, const BootstrapPlan& plan,
                                                                  int threads, const BootstrapProgress& progress) {
    if (s.dataType == kDistanceData || s.otuCount <= 0) return DistanceFailure{DistanceFailure::NotFinite};
    {
        MemoryEstimate need;
        need.engine = bootstrapMemoryBytes(s, plan, threads);
        std::ostringstream why;
        if (!enoughMemoryFor(need, why)) {
            DistanceFailure f{DistanceFailure::NoMemory};
            f.memory = why.str();
            return f;
        }
    }
    try {
        BootstrapReplicates out;
        out.replicates = std::max(plan.replicates, 0);
        out.seed = plan.seed;
        out.pairCount = s.pairCount;
        out.groupDistance.assign(static_cast<std::size_t>(out.replicates) * static_cast<std::size_t>(s.pairCount), 0.0);
        out.defined.assign(static_cast<std::size_t>(out.replicates), 0);

        Context c(s);
        c.protein = s.dataType == kProteinData;
        c.method = findMethod(c.protein ? kProteinData : kNucleotideData, s.distanceMethod);
        c.table = c.method != nullptr && c.method->usesPairTable();
        c.N = s.otuCount;
        c.S = std::max(0, s.siteCount - s.constantSiteCount);
        c.K = s.pairCount;
        // With --base-frequencies all the models keep the data's frequencies
        // in every replicate, as the analytical variance holds them fixed;
        // with the pair's own, each pair's are its replicate table's.
        if (c.table) c.frequencies = modelFrequencies(s);
        c.countTile = countTileFor(c.protein);
        c.countTable = countTableTileFor();
        c.compactRows = compactRowsFor();
        c.columns = s.declaredSiteColumns();
        c.rowStart = rowStarts(s);
        SiteDraws draws(c.columns, plan);
        c.D = drawnSites(c.columns, plan);
        const Layout l = chooseLayout(c.N, 1 + (c.protein ? 6 : 2), static_cast<std::size_t>(c.S), c.D,
                                      threadCount(threads), out.replicates);
        Progress shown(progress, out.replicates);
        WorkerPool pool(l.threads, [&] { shown.tick(); });
        const Alphabet alpha = makeAlphabet(c.protein);
        c.planes = makePlanes(s, alpha, c.S, pool);
        if (out.replicates > 0 && c.K > 0) {
            if (l.acrossReplicates)
                runAcrossReplicates(c, l, draws, out, pool, shown);
            else
                runWithinReplicates(c, l, draws, out, pool, shown);
        } else {
            // No pair of different groups: every replicate is defined, its
            // (empty) sums those of the data; the draws are made all the same.
            ReplicateWeights w;
            w.column.assign(static_cast<std::size_t>(c.S), 0u);
            for (int b = 0; b < out.replicates; ++b) {
                drawReplicate(draws, c.columns, !c.protein, w);
                out.defined[static_cast<std::size_t>(b)] = 1;
            }
        }
        if (progress) progress(out.replicates, out.replicates);
        return out;
    } catch (const std::bad_alloc&) {
        return DistanceFailure{DistanceFailure::NoMemory};
    }
}

Outcome<const BootstrapReplicates*, DistanceFailure> ensureBootstrap(const MFourCluster& s, BootstrapCache& cache,
                                                                     const BootstrapPlan& plan, int threads,
                                                                     const BootstrapProgress& progress) {
    if (cache.valid && cache.method == s.distanceMethod && cache.gamma == s.gammaParameter &&
        cache.replicates == plan.replicates && cache.seed == plan.seed && cache.loci == plan.loci)
        return &cache.result;
    cache.valid = false;
    auto r = bootstrapReplicates(s, plan, threads, progress);
    if (!r) return r.failure();
    cache.method = s.distanceMethod;
    cache.gamma = s.gammaParameter;
    cache.replicates = plan.replicates;
    cache.seed = plan.seed;
    cache.loci = plan.loci;
    cache.result = std::move(r.value());
    cache.valid = true;
    return &cache.result;
}
