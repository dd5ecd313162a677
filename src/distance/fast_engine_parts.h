// The pieces of the fast engine (fast_engine.h), shared by its files and by
// no one else:
//   engine_threads.cpp          the engine's threads and their count;
//   bit_plane_counts.cpp        the code map, the bit planes of the sequences
//                               and the per-pair counts, on the widest popcount
//                               this processor runs;
//   site_aggregates.cpp         the site terms of one pair and the per-site
//                               aggregates of the group pairs;
//   covariance_products.cpp     the tiles of the covariance matrix and their
//                               products over a block of sites;
//   site_block_stream.cpp       the blocks of sites as one stream of work items;
//   fast_engine.cpp             the engine's three steps in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "distance/fast_engine.h"
#include "distance/methods.h"

namespace fast_engine {

using Word = std::uint64_t;

constexpr int kBlockSites = 1024;  // sites per block of the products
constexpr int kSiteChunk = 32;     // sites per work item of the aggregates
constexpr int kBandRows = 160;     // about the rows of one band of tiles of M
constexpr int kMaxThreads = 256;
constexpr int kTileRows = 8;  // rows of the enumeration counted together: a multiple of this,
constexpr int kMaxTileRows = 64;  // up to this many

// The rows counted together for N OTUs on T threads: the more, the fewer
// times each earlier OTU is read, but at least about four tiles a thread,
// and the counts of a tile (rows x N) within about a million.
inline int tileRows(int N, int threads) {
    const int rows = std::min(N / (4 * std::max(threads, 1)), (1 << 20) / std::max(N, 1));
    return std::clamp(rows / kTileRows * kTileRows, kTileRows, kMaxTileRows);
}

// ---------------------------------------------------------------------------
// Threads.  The calling thread owns the console: while the workers run it
// only waits and calls tick() a few times a second.
class WorkerPool {
public:
    using Job = std::function<void(int item, int worker)>;

    // As many threads as the system grants, up to threads; with none the
    // calling thread does the work itself.
    WorkerPool(int threads, std::function<void()> tick);
    ~WorkerPool();
    int size() const { return std::max(1, static_cast<int>(threads_.size())); }

    // Runs job(item, worker) for every item from 0 to count - 1.
    void run(int count, const Job& job);

private:
    void work(int worker);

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
    int codes = 0;  // codes 0 .. codes - 1
    int none = 0;   // the code of no base or residue
    int bits = 0;   // bits of a code in the bit planes
    unsigned char map[256] = {};
    // Per two codes: transition, transversion (for proteins: difference),
    // both comparable.
    signed char ts[kMaxCodes][kMaxCodes] = {}, tv[kMaxCodes][kMaxCodes] = {}, val[kMaxCodes][kMaxCodes] = {};
};

Alphabet makeAlphabet(bool protein);

// ---------------------------------------------------------------------------
// Step 1: per-pair counts over bit planes.  Plane 0 of an OTU marks its
// comparable sites, planes 1 .. bits the bits of its codes.
struct Planes {
    int words = 0, planes = 0;
    std::unique_ptr<Word[]> bits;  // per OTU, plane by plane; every word written
    const Word* row(int otu) const { return bits.get() + static_cast<std::size_t>(otu) * planes * words; }
};

// The planes of every OTU over the S scanned sites, 64 sites a word.
Planes makePlanes(const MFourCluster& st, const Alphabet& a, int S, WorkerPool& pool);

// Whether every scanned site is comparable in every OTU.
bool everySiteComparable(const Planes& p, int N, int S);

struct RawCounts {
    int compared = 0, differences = 0, transitions = 0;
};

// The counts of the rows r0 .. r1 - 1 against every earlier OTU of another
// group, into out[(r - r0) * stride + y].
using CountTile = void (*)(const Planes&, int r0, int r1, const Int* group, int stride, RawCounts* out);

// The widest counting path this processor runs for the data type.
CountTile countTileFor(bool protein);

// For the models of the whole pair table: the ordered 4 x 4 table of bases
// of a pair over the scanned sites, n[4 a + b] with a the base of the later
// OTU r and b that of the earlier one.
struct TableCounts {
    int n[16];
};
using CountTableTile = void (*)(const Planes&, int r0, int r1, const Int* group, int stride, TableCounts* out);
CountTableTile countTableTileFor();

// ---------------------------------------------------------------------------
// Site terms of one OTU pair: the A term of a transition and of a
// transversion (nucleotides) or of a difference (proteins, in tv), and the B
// term of a comparable site.
struct SiteTerms {
    double ts, tv, b;
};

SiteTerms siteTerms(const MFourCluster& st, const MethodInfo& m, const PairEstimate& e);

// How many terms each OTU pair keeps: three (the transition and the
// transversion A terms and the B term) for the Kimura methods, two (one A
// term and the B term) for every other method, whose transition term is
// either that of a transversion or 0.
// The models of the whole pair table keep the pair's score over its L:
// LogDet sixteen, the score of each ordered pair of bases (kTableTerms);
// the others seven (kClassTerms), as the score of a class of two bases plus
// one-sequence terms of each base:
//   w[a][b] = c0 + c_class(a, b) + c_base(a) + c_base(b),
// the terms 0 (every two bases), 1 A<->G, 2 C<->T, 3 transversion, 4 + k
// base k (A, T, C; none for identities and for G).
int termCount(const MethodInfo* m);
constexpr int kTableTerms = 16, kClassTerms = 7;

// ---------------------------------------------------------------------------
// Step 2: the per-site aggregates (site_aggregates.cpp tells how).  The OTUs
// are taken group by group (their order within a group kept), so that each
// group is one range of indices.
//
// The site terms of the OTU pairs are kept group pair by group pair: the
// block of group pair k, between the groups g > h, holds n_g x n_h entries
// (row: an OTU of g, column: an OTU of h, each in their order), each entry C
// doubles.  Only the pairs of different groups are kept, each once.

// The deviations of a chunk of sites from their groups' majorities, group
// after group and within a group site after site (so that a group pair
// reads its two groups' deviations in two runs of memory): the majority code
// of the group at each site and the OTUs that differ from it, sorted by
// their code.
struct ChunkDeviations {
    int width = 0;
    std::vector<unsigned char> majority;  // G x width
    std::vector<int> start;               // G x (width + 1): first deviation of each site, and the end
    std::vector<std::uint32_t> entry;     // per deviation: its index within the group times C
    std::vector<unsigned char> code;      // and its code
};

struct Aggregator {
    Aggregator(const MFourCluster& s, const Alphabet& a, const MethodInfo* m);
    const MFourCluster& st;
    const Alphabet& alpha;
    const Planes* planes = nullptr;  // the codes of the sites
    int N = 0, G = 0, K = 0, C = 3;
    // The models of the whole pair table: C = 16 terms, the score of each
    // ordered pair of bases (entry 4 a + b: a the base of the OTU of the
    // block's row, of the later group g > h), and the aggregate of a site the
    // sum of the terms of its pairs' bases, into A alone (B stays 0).
    bool table = false;
    // Per two codes (the row's first): the terms whose sum is the score,
    // none where either is no base.
    signed char termOf[5][5][4] = {};
    signed char termCountOf[5][5] = {};
    double termSum(const double* e, int a, int b) const {
        double s = 0;
        for (int i = 0; i < termCountOf[a][b]; ++i) s += e[termOf[a][b][i]];
        return s;
    }
    // Per two codes and term: the class indicator that multiplies the term
    // (the A terms, then the B term).
    signed char cls[3][kMaxCodes][kMaxCodes] = {};
    // With few codes (nucleotides) the coefficients of the terms: per
    // majorities m_g, m_h and codes a, b, C doubles G(a, b) for two deviating
    // OTUs (pairCoef); per majorities m_g, m_h and code a, a signed byte per
    // term packed into one word, F(a, m_h) - F(m_g, m_h) for one (oneCoef).
    // Empty with many codes.
    std::vector<double> pairCoef;
    std::vector<std::uint32_t> oneCoef;
    std::vector<int> order;               // OTU at each index, group by group
    std::vector<int> index;               // index of each OTU
    std::vector<int> groupStart;          // first index of each group, and N
    std::vector<int> pairOf;              // group pair index per (g, h), G x G
    std::vector<int> pairG, pairH;        // the groups g > h of each group pair
    std::vector<std::size_t> blockStart;  // first double of each group pair's block, and the end
    std::unique_ptr<double[]> W;          // the blocks
    std::vector<double> R;                // per (index, h): the terms summed over group h, N x G x C
    std::vector<double> total;            // per group pair, K x C

    // The storage of the blocks (throws std::bad_alloc).
    void allocate();
    // The entry of two OTUs of different groups (OTU numbers).
    double* entry(int x, int y) const {
        int gx = st.otuGroup[x], gy = st.otuGroup[y];
        if (gx < gy) {
            std::swap(x, y);
            std::swap(gx, gy);
        }
        const int k = pairOf[gx * G + gy];
        const std::size_t cols = static_cast<std::size_t>(groupStart[gy + 1] - groupStart[gy]);
        return W.get() + blockStart[k] +
               (static_cast<std::size_t>(index[x] - groupStart[gx]) * cols + (index[y] - groupStart[gy])) * C;
    }
    // The row sums R and the totals W_k, once every entry is written.
    void fillRowSums(WorkerPool& pool);

    struct Scratch {
        std::vector<unsigned char> codes;  // kSiteChunk x N, by index
        std::vector<std::uint32_t> place;  // per code: the next place of its deviations
        std::vector<double> rowSum;        // G x C: rows of R summed
    };
    void prepare(Scratch& s) const;

    // The majority and one-deviation terms of the sites first .. first +
    // width - 1 (first a multiple of kSiteChunk), written to column (site -
    // colBase) of A and B, and the deviations found, into dev.
    void buildChunk(int first, int width, int colBase, double* A, double* B, ChunkDeviations& dev,
                    Scratch& s) const;
    // The terms of the two-deviation pairs of group pair k over the chunks of
    // one block, added to A and B; ready(c) returns once chunk c is found.
    using ChunkWait = std::function<void(int chunk)>;
    void addPairTerms(int k, const ChunkDeviations* chunks, int chunkCount, double* A, double* B,
                      const ChunkWait& ready) const;

private:
    void readCodes(int first, int width, Scratch& s) const;
    void findDeviations(const unsigned char* c, int g, int site, ChunkDeviations& dev, Scratch& s) const;
    void addMajorityTerms(const ChunkDeviations& dev, int site, double* a, double* b) const;
    void addOneDeviating(const ChunkDeviations& dev, int site, double* a, double* b, Scratch& s) const;
    void addTablePairTerms(int k, const ChunkDeviations* chunks, int chunkCount, double* A,
                           const ChunkWait& ready) const;
    template <int Terms, bool Tabled>
    void addPairTermsOf(int k, const ChunkDeviations* chunks, int chunkCount, double* A, double* B,
                        const ChunkWait& ready) const;
};

// ---------------------------------------------------------------------------
// Step 3: the tiles of M.  The rows of M form bands of about kBandRows; a
// tile is a band against itself (on and below the diagonal) or against an
// earlier band.  The bands depend only on K.
struct Tile {
    int row0, rows, col0, cols;
};

std::vector<Tile> makeTiles(int K);

// M += A A' - B B' on one tile; A and B hold K aggregates per site, site
// after site (column-major K x width).  B is nullptr when every site is
// comparable in every OTU: B is then the same at every site and its product
// is added once at the end.
void addTileProducts(const Tile& t, const double* A, const double* B, int K, int width, double* M);
// Before the products run: the engine's own threads take the tiles, so the
// BLAS runs each product on the calling thread (its own threads would only
// compete with the engine's and spin while they wait).
void prepareTileProducts();

// Steps 2 and 3 over the S scanned sites, block after block: M (K x K,
// column-major, lower triangle) receives A A' - B B' of every block, each
// tile taking its blocks in site order.  Per block, the chunks of sites find
// their deviations and add the majority and one-deviation terms, then the
// group pairs add their two-deviation terms, then the tiles multiply.  blocksDone counts the blocks
// finished; the thread-seconds of each step go to times when given.
std::vector<double> siteBlockProducts(const Aggregator& agg, int S, bool complete, WorkerPool& pool,
                                      std::atomic<int>& blocksDone, FastEngineTimes* times);

}  // namespace fast_engine
