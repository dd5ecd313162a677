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

#include <sched.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef TREV_HAVE_OPENBLAS
#include <cblas.h>
#endif

#include "distance/methods.h"

namespace {

using Word = std::uint64_t;

constexpr int kBlockSites = 1024;  // sites per block of the products
constexpr int kSiteChunk = 32;     // sites per work item of the aggregates
constexpr int kBandRows = 160;      // about the rows of one band of tiles of M
constexpr int kMaxThreads = 256;

// ---------------------------------------------------------------------------
// Threads.  The calling thread owns the console: while the workers run it
// only waits and calls tick() a few times a second.
class WorkerPool {
public:
    using Job = std::function<void(int item, int worker)>;

    // As many threads as the system grants, up to threads; with none the
    // calling thread does the work itself.
    WorkerPool(int threads, std::function<void()> tick) : tick_(std::move(tick)) {
        try {
            for (int w = 0; w < threads; ++w) threads_.emplace_back([this, w] { work(w); });
        } catch (const std::system_error&) {
        }
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    int size() const { return std::max(1, static_cast<int>(threads_.size())); }

    // Runs job(item, worker) for every item from 0 to count - 1.
    void run(int count, const Job& job) {
        if (count <= 0) return;
        if (threads_.empty()) {
            for (int item = 0; item < count; ++item) job(item, 0);
            return;
        }
        std::unique_lock<std::mutex> lock(m_);
        job_ = &job;
        count_ = count;
        next_.store(0);
        active_ = size();
        ++generation_;
        wake_.notify_all();
        while (active_ > 0) {
            if (done_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout && tick_) {
                lock.unlock();
                tick_();
                lock.lock();
            }
        }
        job_ = nullptr;
    }

private:
    void work(int worker) {
        unsigned seen = 0;
        for (;;) {
            const Job* job;
            int count;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                job = job_;
                count = count_;
            }
            for (int item; (item = next_.fetch_add(1)) < count;) (*job)(item, worker);
            std::lock_guard<std::mutex> lock(m_);
            if (--active_ == 0) done_.notify_all();
        }
    }

    std::function<void()> tick_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    const Job* job_ = nullptr;
    int count_ = 0, active_ = 0;
    unsigned generation_ = 0;
    bool stop_ = false;
    std::atomic<int> next_{0};
};

// ---------------------------------------------------------------------------
// Codes.  Each row is read through a map to small codes, the last of which
// stands for no base or residue.  Proteins: 'A' to 'Z' are 0 to 25, 'a' to
// 'z' 26 to 51 (two residues are the same only when they are the same
// character), anything else 52.
constexpr int kMaxCodes = 64;

struct Alphabet {
    int codes = 0;   // codes 0 .. codes - 1
    int none = 0;    // the code of no base or residue
    int bits = 0;    // bits of a code in the bit planes
    unsigned char map[256] = {};
    // Per two codes: transition, transversion (for proteins: difference),
    // both comparable.
    signed char ts[kMaxCodes][kMaxCodes] = {}, tv[kMaxCodes][kMaxCodes] = {}, val[kMaxCodes][kMaxCodes] = {};
};

Alphabet makeAlphabet(bool protein) {
    Alphabet a;
    if (protein) {
        a.codes = 53;
        a.none = 52;
        a.bits = 6;
        for (int c = 0; c < 256; ++c)
            a.map[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z'   ? c - 'A'
                                                  : c >= 'a' && c <= 'z' ? 26 + c - 'a'
                                                                         : a.none);
    } else {
        a.codes = 5;
        a.none = kNoBase;
        a.bits = 2;
        for (int c = 0; c < 256; ++c) a.map[c] = static_cast<unsigned char>(c < kNoBase ? c : kNoBase);
    }
    for (int x = 0; x < a.codes; ++x)
        for (int y = 0; y < a.codes; ++y) {
            if (x == a.none || y == a.none) continue;
            a.val[x][y] = 1;
            if (protein) {
                a.tv[x][y] = x != y;
            } else {
                a.ts[x][y] = (x ^ y) == kXorTransition;
                a.tv[x][y] = (x ^ y) != kXorTransition && (x ^ y) != kXorIdentity;
            }
        }
    return a;
}

// ---------------------------------------------------------------------------
// Step 1: per-pair counts over bit planes.  Plane 0 of an OTU marks its
// comparable sites, planes 1 .. bits the bits of its codes.
struct Planes {
    int words = 0, planes = 0;
    std::unique_ptr<Word[]> bits;  // per OTU, plane by plane; every word written
    const Word* row(int otu) const { return bits.get() + static_cast<std::size_t>(otu) * planes * words; }
};

// The planes of one OTU, 64 sites a word.
void fillPlanes(const MFourCluster& st, const Alphabet& a, int S, int otu, Planes& p) {
    Word* row = p.bits.get() + static_cast<std::size_t>(otu) * p.planes * p.words;
    const unsigned char* seq = st.sequences[otu].data();
    for (int w = 0; w < p.words; ++w) {
        const int first = w * 64, last = std::min(S, first + 64);
        Word valid = 0, bit[6] = {};
        for (int j = first; j < last; ++j) {
            const unsigned c = a.map[seq[j]];
            const Word here = c != static_cast<unsigned>(a.none);
            valid |= here << (j - first);
            for (int b = 0; b < a.bits; ++b) bit[b] |= (here & (c >> b)) << (j - first);
        }
        row[w] = valid;
        for (int b = 0; b < a.bits; ++b) row[static_cast<std::size_t>(b + 1) * p.words + w] = bit[b];
    }
}

struct RawCounts {
    int compared = 0, differences = 0, transitions = 0;
};

constexpr int kTileRows = 8;  // rows of the enumeration counted together

// The counts of two OTUs.  Nucleotide bits: the exclusive or of two bases
// is 3 for a transition.
template <int Bits>
[[gnu::always_inline]] inline RawCounts countPair(const Word* x, const Word* z, int words) {
    std::uint64_t compared = 0, differences = 0, transitions = 0;
    for (int w = 0; w < words; ++w) {
        const Word both = x[w] & z[w];
        Word any = 0;
        for (int b = 1; b <= Bits; ++b) any |= x[b * words + w] ^ z[b * words + w];
        compared += static_cast<std::uint64_t>(std::popcount(both));
        differences += static_cast<std::uint64_t>(std::popcount(both & any));
        if constexpr (Bits == 2)
            transitions += static_cast<std::uint64_t>(
                std::popcount(both & (x[words + w] ^ z[words + w]) & (x[2 * words + w] ^ z[2 * words + w])));
    }
    return RawCounts{static_cast<int>(compared), static_cast<int>(differences), static_cast<int>(transitions)};
}

// The counts of the rows r0 .. r1 - 1 against every earlier OTU of another
// group, into out[(r - r0) * stride + y]; each earlier OTU is read once for
// all rows of the tile.
template <int Bits>
[[gnu::always_inline]] inline void countTileBody(const Planes& p, int r0, int r1, const Int* group, int stride,
                                                 RawCounts* out) {
    for (int y = 0; y + 1 < r1; ++y) {
        const Word* z = p.row(y);
        for (int r = std::max(r0, y + 1); r < r1; ++r)
            if (group[r] != group[y])
                out[static_cast<std::size_t>(r - r0) * stride + y] = countPair<Bits>(p.row(r), z, p.words);
    }
}

using CountTile = void (*)(const Planes&, int, int, const Int*, int, RawCounts*);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TREV_X86_DISPATCH 1
// Eight words at a time with the vector popcount.
#define TREV_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq")))
TREV_WIDE inline int laneSum(__m512i v) {
    alignas(64) std::uint64_t lane[8];
    _mm512_store_si512(lane, v);
    std::uint64_t sum = 0;
    for (std::uint64_t x : lane) sum += x;
    return static_cast<int>(sum);
}
template <int Bits>
TREV_WIDE RawCounts countPairWide(const Word* x, const Word* z, int words) {
    __m512i compared = _mm512_setzero_si512(), differences = compared, transitions = compared;
    int w = 0;
    for (; w + 8 <= words; w += 8) {
        const __m512i both = _mm512_and_si512(_mm512_loadu_si512(x + w), _mm512_loadu_si512(z + w));
        __m512i any = _mm512_setzero_si512();
        for (int b = 1; b <= Bits; ++b)
            any = _mm512_or_si512(any, _mm512_xor_si512(_mm512_loadu_si512(x + b * words + w),
                                                        _mm512_loadu_si512(z + b * words + w)));
        compared = _mm512_add_epi64(compared, _mm512_popcnt_epi64(both));
        differences = _mm512_add_epi64(differences, _mm512_popcnt_epi64(_mm512_and_si512(both, any)));
        if constexpr (Bits == 2) {
            const __m512i d0 = _mm512_xor_si512(_mm512_loadu_si512(x + words + w), _mm512_loadu_si512(z + words + w));
            const __m512i d1 =
                _mm512_xor_si512(_mm512_loadu_si512(x + 2 * words + w), _mm512_loadu_si512(z + 2 * words + w));
            transitions = _mm512_add_epi64(
                transitions, _mm512_popcnt_epi64(_mm512_and_si512(both, _mm512_and_si512(d0, d1))));
        }
    }
    RawCounts c{laneSum(compared), laneSum(differences), laneSum(transitions)};
    for (; w < words; ++w) {
        const Word both = x[w] & z[w];
        Word any = 0;
        for (int b = 1; b <= Bits; ++b) any |= x[b * words + w] ^ z[b * words + w];
        c.compared += std::popcount(both);
        c.differences += std::popcount(both & any);
        if constexpr (Bits == 2)
            c.transitions += std::popcount(both & (x[words + w] ^ z[words + w]) & (x[2 * words + w] ^ z[2 * words + w]));
    }
    return c;
}
template <int Bits>
TREV_WIDE void countTileWide(const Planes& p, int r0, int r1, const Int* group, int stride, RawCounts* out) {
    for (int y = 0; y + 1 < r1; ++y) {
        const Word* z = p.row(y);
        for (int r = std::max(r0, y + 1); r < r1; ++r)
            if (group[r] != group[y])
                out[static_cast<std::size_t>(r - r0) * stride + y] = countPairWide<Bits>(p.row(r), z, p.words);
    }
}
template <int Bits>
__attribute__((target("popcnt"))) void countTilePopcnt(const Planes& p, int r0, int r1, const Int* group,
                                                       int stride, RawCounts* out) {
    countTileBody<Bits>(p, r0, r1, group, stride, out);
}
#endif
template <int Bits>
void countTilePlain(const Planes& p, int r0, int r1, const Int* group, int stride, RawCounts* out) {
    countTileBody<Bits>(p, r0, r1, group, stride, out);
}

// The widest counting path this processor runs: vector popcount where the
// processor has it, the popcount instruction, or the portable form.
template <int Bits>
CountTile countTileFor() {
#ifdef TREV_X86_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl"))
        return countTileWide<Bits>;
    if (__builtin_cpu_supports("popcnt")) return countTilePopcnt<Bits>;
#endif
    return countTilePlain<Bits>;
}

// ---------------------------------------------------------------------------
// Site terms of one OTU pair: the A term of a transition and of a
// transversion (nucleotides) or of a difference (proteins, in tv), and the B
// term of a comparable site.
// Left uninitialised where a buffer of them is written in full anyway.
struct SiteTerms {
    double ts, tv, b;
};

SiteTerms siteTerms(const MFourCluster& st, const MethodInfo& m, const PairEstimate& e) {
    SiteTerms t{};
    const double L = e.L, invAlpha = st.inverseGammaParameter;
    switch (m.proportion) {
        case Proportion::Differences: {
            const double f = 1 / derivativeDivisor(m.derivative, e.p, invAlpha);
            t.ts = m.dataType == kProteinData ? 0.0 : f / L;
            t.tv = f / L;
            t.b = f * e.p / L;
            break;
        }
        case Proportion::Transversions: {
            const double f = 1 / derivativeDivisor(m.derivative, e.Q, invAlpha);
            t.tv = f / L;
            t.b = f * e.Q / L;
            break;
        }
        case Proportion::Kimura:
            t.ts = e.c1 / L;
            t.tv = e.c3 / L;
            t.b = (e.c1 * e.P + e.c3 * e.Q) / L;
            break;
    }
    return t;
}

// ---------------------------------------------------------------------------
// Step 3: the tiles of M.  The rows of M form bands of about kBandRows; a
// tile is a band against itself (on and below the diagonal) or against an
// earlier band.  The bands depend only on K.
struct Tile {
    int row0, rows, col0, cols;
};

std::vector<Tile> makeTiles(int K) {
    const int bands = std::max(1, (K + kBandRows - 1) / kBandRows);
    std::vector<int> edge(bands + 1);
    for (int b = 0; b <= bands; ++b) edge[b] = static_cast<int>(static_cast<long long>(K) * b / bands);
    std::vector<Tile> tiles;
    for (int bi = 0; bi < bands; ++bi)
        for (int bj = 0; bj <= bi; ++bj)
            tiles.push_back(Tile{edge[bi], edge[bi + 1] - edge[bi], edge[bj], edge[bj + 1] - edge[bj]});
    return tiles;
}

// M += A A' - B B' on one tile; A and B hold K aggregates per site, site
// after site (column-major K x width).  B is nullptr when every site is
// comparable in every OTU: B is then the same at every site and its product
// is added once at the end.
void addTileProducts(const Tile& t, const double* A, const double* B, int K, int width, double* M) {
    double* c = M + t.row0 + static_cast<std::size_t>(t.col0) * K;
    const bool diagonal = t.row0 == t.col0;
#ifdef TREV_HAVE_OPENBLAS
    if (diagonal) {
        cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, t.rows, width, 1.0, A + t.row0, K, 1.0, c, K);
        if (B) cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, t.rows, width, -1.0, B + t.row0, K, 1.0, c, K);
    } else {
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, t.rows, t.cols, width, 1.0, A + t.row0, K, A + t.col0,
                    K, 1.0, c, K);
        if (B)
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, t.rows, t.cols, width, -1.0, B + t.row0, K,
                        B + t.col0, K, 1.0, c, K);
    }
#else
    for (int s = 0; s < width; ++s) {
        const double* a = A + static_cast<std::size_t>(s) * K;
        const double* b = B ? B + static_cast<std::size_t>(s) * K : nullptr;
        for (int j = 0; j < t.cols; ++j) {
            const double aj = a[t.col0 + j];
            double* cj = c + static_cast<std::size_t>(j) * K;
            if (b) {
                const double bj = b[t.col0 + j];
                for (int i = diagonal ? j : 0; i < t.rows; ++i) cj[i] += a[t.row0 + i] * aj - b[t.row0 + i] * bj;
            } else {
                for (int i = diagonal ? j : 0; i < t.rows; ++i) cj[i] += a[t.row0 + i] * aj;
            }
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// Step 2: the per-site aggregates.  With m_g the majority code of group g at
// a site, D the OTUs whose code differs from their group's majority, w_xy
// the site terms of the OTU pair (x, y) and F the class indicator of two
// codes, the sum over the OTU pairs of a group pair (g, h) is
//
//   sum w_xy F(c_x, c_y) = W_k F(m_g, m_h)
//     + sum_{x in D} R_x,h Delta_x(m_h)                (x in g, and alike for h)
//     + sum_{x, y in D} w_xy [Delta_x(c_y) - Delta_x(m_h)],
//
// with Delta_x(b) = F(c_x, b) - F(m_g, b), W_k the sum of w over the group
// pair and R_x,h the sum of w_xy over the OTUs y of group h.  Exact by
// inclusion and exclusion; the work grows with the deviating OTUs, not with
// all of them.  The OTUs are taken group by group (their order within a
// group kept), so that each group is one range of indices.
struct Aggregator {
    Aggregator(const MFourCluster& s, const Alphabet& a) : st(s), alpha(a) {}
    const MFourCluster& st;
    const Alphabet& alpha;
    int N = 0, G = 0, K = 0;
    std::vector<int> order;               // OTU at each index, group by group
    std::vector<int> groupStart;          // first index of each group, and N
    std::vector<int> pairOf;              // group pair index per (g, h), G x G
    std::unique_ptr<SiteTerms[]> W;       // per (index, index), N x N
    std::vector<SiteTerms> R;             // per (index, h), N x G
    std::vector<SiteTerms> total;         // per group pair

    struct Scratch {
        std::vector<unsigned char> codes;  // kSiteChunk x N, by index
        std::vector<unsigned char> majority;
        std::vector<int> devIndex, devStart;
        std::vector<unsigned char> devCode;
        std::vector<SiteTerms> delta;      // per deviating OTU and code
    };

    void prepare(Scratch& s) const {
        s.codes.assign(static_cast<std::size_t>(kSiteChunk) * N, 0);
        s.majority.assign(G, 0);
        s.devIndex.resize(N);
        s.devCode.resize(N);
        s.devStart.resize(G + 1);
        s.delta.resize(static_cast<std::size_t>(N) * alpha.codes);
    }

    // The aggregates of the sites first .. first + width - 1, written to
    // column (site - colBase) of A and B.
    void build(int first, int width, int colBase, double* A, double* B, Scratch& s) const {
        for (int i = 0; i < N; ++i) {
            const unsigned char* seq = st.sequences[order[i]].data() + first;
            for (int j = 0; j < width; ++j) s.codes[static_cast<std::size_t>(j) * N + i] = alpha.map[seq[j]];
        }
        for (int j = 0; j < width; ++j)
            site(s.codes.data() + static_cast<std::size_t>(j) * N, A + static_cast<std::size_t>(first - colBase + j) * K,
                 B + static_cast<std::size_t>(first - colBase + j) * K, s);
    }

    void site(const unsigned char* c, double* a, double* b, Scratch& s) const {
        const int codes = alpha.codes;
        // Majorities (the smallest code among equals) and the deviating OTUs.
        int nd = 0;
        for (int g = 0; g < G; ++g) {
            int n[kMaxCodes] = {};
            for (int i = groupStart[g]; i < groupStart[g + 1]; ++i) ++n[c[i]];
            int best = 0;
            for (int code = 1; code < codes; ++code)
                if (n[code] > n[best]) best = code;
            s.majority[g] = static_cast<unsigned char>(best);
            s.devStart[g] = nd;
            for (int i = groupStart[g]; i < groupStart[g + 1]; ++i)
                if (c[i] != best) {
                    s.devIndex[nd] = i;
                    s.devCode[nd] = c[i];
                    SiteTerms* d = s.delta.data() + static_cast<std::size_t>(nd) * codes;
                    for (int e = 0; e < codes; ++e)
                        d[e] = SiteTerms{static_cast<double>(alpha.ts[c[i]][e] - alpha.ts[best][e]),
                                         static_cast<double>(alpha.tv[c[i]][e] - alpha.tv[best][e]),
                                         static_cast<double>(alpha.val[c[i]][e] - alpha.val[best][e])};
                    ++nd;
                }
        }
        s.devStart[G] = nd;
        const unsigned char* m = s.majority.data();

        // Every OTU pair at its groups' majorities.
        for (int g = 1; g < G; ++g)
            for (int h = 0; h < g; ++h) {
                const int k = pairOf[g * G + h];
                const SiteTerms& t = total[k];
                a[k] = alpha.ts[m[g]][m[h]] * t.ts + alpha.tv[m[g]][m[h]] * t.tv;
                b[k] = alpha.val[m[g]][m[h]] * t.b;
            }
        // One deviating OTU against the majority of another group.
        for (int g = 0; g < G; ++g)
            for (int d = s.devStart[g]; d < s.devStart[g + 1]; ++d) {
                const SiteTerms* delta = s.delta.data() + static_cast<std::size_t>(d) * codes;
                const SiteTerms* rx = R.data() + static_cast<std::size_t>(s.devIndex[d]) * G;
                for (int h = 0; h < G; ++h) {
                    if (h == g) continue;
                    const SiteTerms& e = delta[m[h]];
                    const int k = pairOf[g * G + h];
                    a[k] += e.ts * rx[h].ts + e.tv * rx[h].tv;
                    b[k] += e.b * rx[h].b;
                }
            }
        // Two deviating OTUs of different groups: their site terms are
        // scattered over W, so all of them are fetched before use.
        for (int g = 1; g < G; ++g) {
            if (s.devStart[g] == s.devStart[g + 1]) continue;
            for (int d = s.devStart[g]; d < s.devStart[g + 1]; ++d) {
                const SiteTerms* wx = W.get() + static_cast<std::size_t>(s.devIndex[d]) * N;
                for (int e = 0; e < s.devStart[g]; ++e) __builtin_prefetch(wx + s.devIndex[e]);
            }
        }
        for (int g = 1; g < G; ++g) {
            if (s.devStart[g] == s.devStart[g + 1]) continue;
            for (int h = 0; h < g; ++h) {
                if (s.devStart[h] == s.devStart[h + 1]) continue;
                const int mh = m[h];
                double sumA = 0, sumB = 0;
                for (int d = s.devStart[g]; d < s.devStart[g + 1]; ++d) {
                    const SiteTerms* delta = s.delta.data() + static_cast<std::size_t>(d) * codes;
                    const SiteTerms& base = delta[mh];
                    const SiteTerms* wx = W.get() + static_cast<std::size_t>(s.devIndex[d]) * N;
                    for (int e = s.devStart[h]; e < s.devStart[h + 1]; ++e) {
                        const SiteTerms& q = delta[s.devCode[e]];
                        const SiteTerms& w = wx[s.devIndex[e]];
                        sumA += (q.ts - base.ts) * w.ts + (q.tv - base.tv) * w.tv;
                        sumB += (q.b - base.b) * w.b;
                    }
                }
                const int k = pairOf[g * G + h];
                a[k] += sumA;
                b[k] += sumB;
            }
        }
    }
};

}  // namespace

int distanceThreadCount() {
    if (const char* text = std::getenv("TREVANTA_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n > 0) return static_cast<int>(std::min<long>(n, kMaxThreads));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::clamp(CPU_COUNT(&set), 1, kMaxThreads);
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
}

double productFloorSeconds(int K, int sites, int threads) {
#ifdef TREV_HAVE_OPENBLAS
    openblas_set_num_threads(std::max(1, threads));
    std::vector<double> A(static_cast<std::size_t>(K) * kBlockSites), B(A.size()), M(static_cast<std::size_t>(K) * K);
    for (std::size_t i = 0; i < A.size(); ++i) {
        A[i] = 1e-4 * static_cast<double>((i * 7919) % 1000);
        B[i] = 1e-4 * static_cast<double>((i * 104729) % 1000);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int start = 0; start < sites; start += kBlockSites) {
        const int width = std::min(kBlockSites, sites - start);
        cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, K, width, 1.0, A.data(), K, 1.0, M.data(), K);
        cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, K, width, -1.0, B.data(), K, 1.0, M.data(), K);
    }
    const auto t1 = std::chrono::steady_clock::now();
    openblas_set_num_threads(1);
    return std::chrono::duration<double>(t1 - t0).count();
#else
    (void)K;
    (void)sites;
    (void)threads;
    return -1;
#endif
}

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
    const int N = st.otuCount, G = st.groupCount, K = st.pairCount;
    const int S = st.siteCount - st.constantSiteCount;
    const auto pairs = betweenGroupPairs(st);
    const std::size_t P = pairs.size();
    clearDistanceSums(st);
    if (P == 0) return true;
#ifdef TREV_HAVE_OPENBLAS
    openblas_set_num_threads(1);  // the engine owns the threads
#endif

    // Progress: the pair whose share of the work is done, at most four
    // times a second; the pair estimates count for a fifth of the work.
    std::atomic<std::size_t> pairsDone{0};
    std::atomic<int> blocksDone{0};
    const int blocks = (S + kBlockSites - 1) / kBlockSites;
    auto shown = std::chrono::steady_clock::now();
    std::size_t shownIndex = P;
    auto show = [&](std::size_t index) {
        if (!progress || index == shownIndex) return;
        shownIndex = index;
        progress(pairs[index].r, pairs[index].s);
    };
    auto tick = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - shown < std::chrono::milliseconds(250)) return;
        shown = now;
        const double done = 0.2 * static_cast<double>(pairsDone.load()) / static_cast<double>(P) +
                            (blocks > 0 ? 0.8 * blocksDone.load() / blocks : 0.8);
        show(std::min(P - 1, static_cast<std::size_t>(done * static_cast<double>(P))));
    };
    show(0);
    WorkerPool pool(threads > 0 ? std::min(threads, kMaxThreads) : distanceThreadCount(), tick);

    // Step 1: counts and estimates of every pair, row by row of the
    // enumeration, with their site terms.
    const Alphabet alpha = makeAlphabet(protein);
    Planes planes;
    planes.words = (S + 63) / 64;
    planes.planes = 1 + alpha.bits;
    planes.bits = std::make_unique_for_overwrite<Word[]>(static_cast<std::size_t>(N) * planes.planes * planes.words);
    pool.run(N, [&](int x, int) { fillPlanes(st, alpha, S, x, planes); });
    std::vector<std::size_t> rowStart(N + 1, 0);
    for (int r = 0; r < N; ++r) {
        std::size_t n = 0;
        for (int y = 0; y < r; ++y) n += st.otuGroup[y] != st.otuGroup[r];
        rowStart[r + 1] = rowStart[r] + n;
    }
    std::vector<std::vector<RawCounts>> raw(pool.size(),
                                            std::vector<RawCounts>(static_cast<std::size_t>(kTileRows) * N));
    // Written for every pair by the workers.
    auto distance = std::make_unique_for_overwrite<double[]>(P);
    auto kind = std::make_unique_for_overwrite<unsigned char[]>(P);
    auto terms = std::make_unique_for_overwrite<SiteTerms[]>(P);
    const CountTile countTile = protein ? countTileFor<6>() : countTileFor<2>();
    const int rowTiles = (N + kTileRows - 1) / kTileRows;
    pool.run(rowTiles, [&](int item, int worker) {
        const int r0 = (rowTiles - 1 - item) * kTileRows, r1 = std::min(N, r0 + kTileRows);  // longest first
        RawCounts* out = raw[worker].data();
        countTile(planes, r0, r1, st.otuGroup.data(), N, out);
        for (int r = r0; r < r1; ++r) {
            std::size_t i = rowStart[r];
            for (int y = 0; y < r; ++y) {
                if (st.otuGroup[y] == st.otuGroup[r]) continue;
                const RawCounts& c = out[static_cast<std::size_t>(r - r0) * N + y];
                PairCounts counts;
                counts.L = c.compared + st.constantSiteCount;
                counts.differences = c.differences;
                counts.transitions = c.transitions;
                counts.transversions = c.differences - c.transitions;
                PairEstimate e;
                const DistanceFailure::Kind k =
                    protein ? estimateProteinCounts(st, counts, e) : estimateNucleotideCounts(st, counts, e);
                kind[i] = static_cast<unsigned char>(k);
                distance[i] = e.d;
                terms[i] = k == DistanceFailure::None && method != nullptr ? siteTerms(st, *method, e) : SiteTerms{};
                ++i;
            }
            pairsDone.fetch_add(rowStart[r + 1] - rowStart[r]);
        }
    });

    lap(&FastEngineTimes::counts);

    // A failure stops at the first failing pair in enumeration order, with
    // the sums of the pairs before it, as in the reference engine.
    for (std::size_t i = 0; i < P; ++i) {
        if (kind[i] != DistanceFailure::None) {
            show(i);
            failure = DistanceFailure{static_cast<DistanceFailure::Kind>(kind[i]), pairs[i].r, pairs[i].s};
            return false;
        }
        st.groupDistance[pairs[i].groupPair] += distance[i];
    }

    // Step 2 set-up: the OTUs group by group, the totals W_k and the row
    // sums R_x,h.
    Aggregator agg(st, alpha);
    agg.N = N;
    agg.G = G;
    agg.K = K;
    agg.groupStart.assign(G + 1, 0);
    for (int x = 0; x < N; ++x) ++agg.groupStart[st.otuGroup[x] + 1];
    for (int g = 0; g < G; ++g) agg.groupStart[g + 1] += agg.groupStart[g];
    std::vector<int> index(N);
    {
        std::vector<int> next(agg.groupStart.begin(), agg.groupStart.end() - 1);
        agg.order.assign(N, 0);
        for (int x = 0; x < N; ++x) {
            index[x] = next[st.otuGroup[x]]++;
            agg.order[index[x]] = x;
        }
    }
    agg.pairOf.assign(static_cast<std::size_t>(G) * G, 0);
    for (int g = 0; g < G; ++g)
        for (int h = 0; h < G; ++h)
            if (g != h) agg.pairOf[g * G + h] = st.groupPairIndex[g][h];
    agg.total.assign(K, SiteTerms{});
    for (std::size_t i = 0; i < P; ++i) {
        const SiteTerms& t = terms[i];
        SiteTerms& sum = agg.total[pairs[i].groupPair];
        sum.ts += t.ts;
        sum.tv += t.tv;
        sum.b += t.b;
    }
    // W and R row by row, each row written by one worker: the pair (r, y)
    // is, in the enumeration, the pair of the later OTU with the earlier,
    // at its place among the earlier OTUs of other groups.
    std::vector<int> earlierInGroup(static_cast<std::size_t>(N) * G);  // OTUs before x in group g
    for (int x = 1; x < N; ++x)
        for (int g = 0; g < G; ++g)
            earlierInGroup[static_cast<std::size_t>(x) * G + g] =
                earlierInGroup[static_cast<std::size_t>(x - 1) * G + g] + (st.otuGroup[x - 1] == g);
    agg.W = std::make_unique_for_overwrite<SiteTerms[]>(static_cast<std::size_t>(N) * N);
    pool.run(N, [&](int r, int) {
        SiteTerms* row = agg.W.get() + static_cast<std::size_t>(index[r]) * N;
        const int gr = st.otuGroup[r];
        for (int y = 0; y < N; ++y) {
            const int gy = st.otuGroup[y];
            SiteTerms& w = row[index[y]];
            if (gy == gr)
                w = SiteTerms{};
            else if (y < r)
                w = terms[rowStart[r] + (y - earlierInGroup[static_cast<std::size_t>(y) * G + gr])];
            else
                w = terms[rowStart[y] + (r - earlierInGroup[static_cast<std::size_t>(r) * G + gy])];
        }
    });
    terms.reset();
    agg.R.assign(static_cast<std::size_t>(N) * G, SiteTerms{});
    pool.run(N, [&](int x, int) {
        SiteTerms* rx = agg.R.data() + static_cast<std::size_t>(x) * G;
        const SiteTerms* wx = agg.W.get() + static_cast<std::size_t>(x) * N;
        for (int h = 0; h < G; ++h)
            for (int y = agg.groupStart[h]; y < agg.groupStart[h + 1]; ++y) {
                rx[h].ts += wx[y].ts;
                rx[h].tv += wx[y].tv;
                rx[h].b += wx[y].b;
            }
    });

    lap(&FastEngineTimes::aggregates);

    // Steps 2 and 3, block after block of sites: while the tiles of one
    // block are multiplied, the aggregates of the next are built.  Each tile
    // of M takes its blocks in site order.
    std::vector<double> M(static_cast<std::size_t>(K) * K, 0.0);
    const std::vector<Tile> tiles = makeTiles(K);
    bool complete = true;  // every scanned site comparable in every OTU
    for (int x = 0; x < N && complete; ++x)
        for (int w = 0; w < planes.words && complete; ++w)
            complete = planes.row(x)[w] == (w + 1 < planes.words || S % 64 == 0 ? ~Word{0} : (Word{1} << (S % 64)) - 1);
    const int nt = static_cast<int>(tiles.size());
    const int blockWidth = std::min(kBlockSites, std::max(S, 1));
    // Every aggregate of a block is written before it is used.
    std::unique_ptr<double[]> A[2], B[2];
    for (int i = 0; i < 2; ++i) {
        A[i] = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(K) * blockWidth);
        B[i] = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(K) * blockWidth);
    }
    // Each worker's own working storage and clocks, a cache line apart from
    // the others'; nothing is allocated while the workers run.
    struct alignas(64) WorkerState {
        Aggregator::Scratch scratch;
        double buildSeconds = 0, productSeconds = 0;
    };
    std::vector<WorkerState> workerState(pool.size());
    for (WorkerState& ws : workerState) agg.prepare(ws.scratch);
    // One run over all blocks, without a pause between them: the items are
    // taken in the order [chunks of block 0] [tiles of block 0, chunks of
    // block 1] [tiles of block 1, chunks of block 2] ..., and an item whose
    // inputs are not ready yet waits for them.  A chunk of block i needs the
    // tiles of block i - 2 done (its buffer free), a tile of block i the
    // chunks of block i and the same tile of block i - 1.  Every item
    // waited for comes earlier in the order and is taken already, so the
    // run always finishes.
    auto widthOf = [&](int block) { return std::min(kBlockSites, S - block * kBlockSites); };
    auto chunksOf = [&](int block) { return (widthOf(block) + kSiteChunk - 1) / kSiteChunk; };
    struct Item {
        int block, index;
        bool tile;
    };
    std::vector<Item> items;
    for (int step = 0; step <= blocks; ++step) {
        if (step > 0)
            for (int t = 0; t < nt; ++t) items.push_back(Item{step - 1, t, true});
        if (step < blocks)
            for (int c = 0; c < chunksOf(step); ++c) items.push_back(Item{step, c, false});
    }
    std::vector<std::atomic<int>> chunksDone(std::max(blocks, 1)), tilesDone(std::max(blocks, 1)), tileBlocks(nt);
    for (auto& n : chunksDone) n.store(0);
    for (auto& n : tilesDone) n.store(0);
    for (auto& n : tileBlocks) n.store(0);
    auto waitFor = [](const std::atomic<int>& value, int wanted) {
        while (value.load(std::memory_order_acquire) < wanted) std::this_thread::yield();
    };
    pool.run(static_cast<int>(items.size()), [&](int i, int worker) {
        const Item& it = items[i];
        const int block = it.block, width = widthOf(block);
        double* a = A[block % 2].get();
        double* b = B[block % 2].get();
        if (it.tile) {
            waitFor(chunksDone[block], chunksOf(block));
            waitFor(tileBlocks[it.index], block);
            const auto begin = Clock::now();
            addTileProducts(tiles[it.index], a, complete ? nullptr : b, K, width, M.data());
            workerState[worker].productSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
            tileBlocks[it.index].store(block + 1, std::memory_order_release);
            if (tilesDone[block].fetch_add(1, std::memory_order_acq_rel) + 1 == nt) blocksDone.fetch_add(1);
        } else {
            if (block >= 2) waitFor(tilesDone[block - 2], nt);
            const auto begin = Clock::now();
            WorkerState& ws = workerState[worker];
            const int start = block * kBlockSites, first = start + it.index * kSiteChunk;
            agg.build(first, std::min(kSiteChunk, start + width - first), start, a, b, ws.scratch);
            ws.buildSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
            chunksDone[block].fetch_add(1, std::memory_order_release);
        }
    });
    if (times) {
        // Thread-seconds of each step over the threads, in place of the
        // wall clock of the overlapped steps.
        for (int w = 0; w < pool.size(); ++w) {
            times->aggregates += workerState[w].buildSeconds / pool.size();
            times->products += workerState[w].productSeconds / pool.size();
        }
    }

    // Constant sites: identities (no A term) at which every pair is
    // comparable, so that B_k is W_k there.
    // Without missing codes B_k is W_k at every scanned site too.
    const double constants = st.constantSiteCount + (complete ? S : 0);
    for (int k = 0; k < K; ++k)
        for (int k2 = 0; k2 <= k; ++k2) {
            double v = M[k + static_cast<std::size_t>(k2) * K];
            if (constants > 0) v -= constants * agg.total[k].b * agg.total[k2].b;
            st.pairCovariance[k][k2] = v;
        }
    show(P - 1);
    return true;
}
