// Step 1 of the fast engine: the sequences as bit planes (one plane of
// comparable sites and one per bit of the code) and the counts of every OTU
// pair from them by popcount, on the widest popcount this processor runs.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <iterator>

#include "distance/fast_engine_parts.h"

namespace fast_engine {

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

namespace {

// The planes of one OTU, 64 sites a word.
void fillPlanes(const MFourCluster& st, const Alphabet& a, int S, int otu, Planes& p) {
    Word* row = p.bits.get() + static_cast<std::size_t>(otu) * p.planes * p.words;
    unsigned char seq[64];
    for (int w = 0; w < p.words; ++w) {
        const int first = w * 64, last = std::min(S, first + 64);
        st.sequences.unpack(otu, first, last - first, seq);
        Word valid = 0, bit[6] = {};
        for (int j = first; j < last; ++j) {
            const unsigned c = a.map[seq[j - first]];
            const Word here = c != static_cast<unsigned>(a.none);
            valid |= here << (j - first);
            for (int b = 0; b < a.bits; ++b) bit[b] |= (here & (c >> b)) << (j - first);
        }
        row[w] = valid;
        for (int b = 0; b < a.bits; ++b) row[static_cast<std::size_t>(b + 1) * p.words + w] = bit[b];
    }
}

// The counts of two OTUs over `words` words of their planes (each plane
// `stride` words after the one before).  Nucleotide bits: the exclusive or
// of two bases is 3 for a transition.
template <int Bits>
[[gnu::always_inline]] inline RawCounts countPair(const Word* x, const Word* z, int words, int stride) {
    std::uint64_t compared = 0, differences = 0, transitions = 0;
    for (int w = 0; w < words; ++w) {
        const Word both = x[w] & z[w];
        Word any = 0;
        for (int b = 1; b <= Bits; ++b) any |= x[b * stride + w] ^ z[b * stride + w];
        compared += static_cast<std::uint64_t>(std::popcount(both));
        differences += static_cast<std::uint64_t>(std::popcount(both & any));
        if constexpr (Bits == 2)
            transitions += static_cast<std::uint64_t>(
                std::popcount(both & (x[stride + w] ^ z[stride + w]) & (x[2 * stride + w] ^ z[2 * stride + w])));
    }
    return RawCounts{static_cast<int>(compared), static_cast<int>(differences), static_cast<int>(transitions)};
}

inline void addCounts(RawCounts& to, const RawCounts& c, bool first) {
    if (first) {
        to = c;
    } else {
        to.compared += c.compared;
        to.differences += c.differences;
        to.transitions += c.transitions;
    }
}

// Words of the planes taken at a time: the rows of a tile are read once per
// earlier OTU, so the part of them in use must stay in the cache however
// long the sequences are.
constexpr int kChunkWords = 256;

// The counts of the rows r0 .. r1 - 1 against every earlier OTU of another
// group, into out[(r - r0) * stride + y]; each earlier OTU is read once for
// all rows of the tile, a chunk of its words at a time.
template <int Bits>
[[gnu::always_inline]] inline void countTileBody(const Planes& p, int r0, int r1, const Int* group, int stride,
                                                 RawCounts* out) {
    for (int w0 = 0; w0 == 0 || w0 < p.words; w0 += kChunkWords) {
        const int n = std::min(kChunkWords, p.words - w0);
        for (int y = 0; y + 1 < r1; ++y) {
            const Word* z = p.row(y) + w0;
            for (int r = std::max(r0, y + 1); r < r1; ++r)
                if (group[r] != group[y])
                    addCounts(out[static_cast<std::size_t>(r - r0) * stride + y],
                              countPair<Bits>(p.row(r) + w0, z, n, p.words), w0 == 0);
        }
    }
}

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
TREV_WIDE RawCounts countPairWide(const Word* x, const Word* z, int words, int stride) {
    __m512i compared = _mm512_setzero_si512(), differences = compared, transitions = compared;
    int w = 0;
    for (; w + 8 <= words; w += 8) {
        const __m512i both = _mm512_and_si512(_mm512_loadu_si512(x + w), _mm512_loadu_si512(z + w));
        __m512i any = _mm512_setzero_si512();
        for (int b = 1; b <= Bits; ++b)
            any = _mm512_or_si512(
                any, _mm512_xor_si512(_mm512_loadu_si512(x + b * stride + w), _mm512_loadu_si512(z + b * stride + w)));
        compared = _mm512_add_epi64(compared, _mm512_popcnt_epi64(both));
        differences = _mm512_add_epi64(differences, _mm512_popcnt_epi64(_mm512_and_si512(both, any)));
        if constexpr (Bits == 2) {
            const __m512i d0 = _mm512_xor_si512(_mm512_loadu_si512(x + stride + w), _mm512_loadu_si512(z + stride + w));
            const __m512i d1 =
                _mm512_xor_si512(_mm512_loadu_si512(x + 2 * stride + w), _mm512_loadu_si512(z + 2 * stride + w));
            transitions =
                _mm512_add_epi64(transitions, _mm512_popcnt_epi64(_mm512_and_si512(both, _mm512_and_si512(d0, d1))));
        }
    }
    RawCounts c{laneSum(compared), laneSum(differences), laneSum(transitions)};
    for (; w < words; ++w) {
        const Word both = x[w] & z[w];
        Word any = 0;
        for (int b = 1; b <= Bits; ++b) any |= x[b * stride + w] ^ z[b * stride + w];
        c.compared += std::popcount(both);
        c.differences += std::popcount(both & any);
        if constexpr (Bits == 2)
            c.transitions +=
                std::popcount(both & (x[stride + w] ^ z[stride + w]) & (x[2 * stride + w] ^ z[2 * stride + w]));
    }
    return c;
}
template <int Bits>
TREV_WIDE void countTileWide(const Planes& p, int r0, int r1, const Int* group, int stride, RawCounts* out) {
    for (int w0 = 0; w0 == 0 || w0 < p.words; w0 += kChunkWords) {
        const int n = std::min(kChunkWords, p.words - w0);
        for (int y = 0; y + 1 < r1; ++y) {
            const Word* z = p.row(y) + w0;
            for (int r = std::max(r0, y + 1); r < r1; ++r)
                if (group[r] != group[y])
                    addCounts(out[static_cast<std::size_t>(r - r0) * stride + y],
                              countPairWide<Bits>(p.row(r) + w0, z, n, p.words), w0 == 0);
        }
    }
}
template <int Bits>
__attribute__((target("popcnt"))) void countTilePopcnt(const Planes& p, int r0, int r1, const Int* group, int stride,
                                                       RawCounts* out) {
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
CountTile widestCountTile() {
#ifdef TREV_X86_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl"))
        return countTileWide<Bits>;
    if (__builtin_cpu_supports("popcnt")) return countTilePopcnt<Bits>;
#endif
    return countTilePlain<Bits>;
}

// The ordered table of bases of two OTUs over `words` words of their
// planes, added to t: per word the sites of each base in either OTU (both
// comparable), and the popcount of each of the sixteen intersections.
[[gnu::always_inline]] inline void addPairTable(const Word* x, const Word* z, int words, int stride, int* t) {
    std::uint64_t n[16] = {};
    for (int w = 0; w < words; ++w) {
        const Word both = x[w] & z[w];
        const Word x1 = x[stride + w], x2 = x[2 * stride + w], z1 = z[stride + w], z2 = z[2 * stride + w];
        const Word xa[4] = {both & ~x1 & ~x2, both & x1 & ~x2, both & ~x1 & x2, both & x1 & x2};
        const Word zb[4] = {~z1 & ~z2, z1 & ~z2, ~z1 & z2, z1 & z2};
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) n[4 * a + b] += static_cast<std::uint64_t>(std::popcount(xa[a] & zb[b]));
    }
    for (int i = 0; i < 16; ++i) t[i] += static_cast<int>(n[i]);
}

// The tables of the rows r0 .. r1 - 1 against every earlier OTU of another
// group, a chunk of words at a time, as countTileBody.
[[gnu::always_inline]] inline void countTableTileBody(const Planes& p, int r0, int r1, const Int* group, int stride,
                                                      TableCounts* out) {
    for (int r = r0; r < r1; ++r)
        for (int y = 0; y < r; ++y)
            if (group[r] != group[y]) std::fill(std::begin(out[static_cast<std::size_t>(r - r0) * stride + y].n),
                                                std::end(out[static_cast<std::size_t>(r - r0) * stride + y].n), 0);
    for (int w0 = 0; w0 < p.words; w0 += kChunkWords) {
        const int n = std::min(kChunkWords, p.words - w0);
        for (int y = 0; y + 1 < r1; ++y) {
            const Word* z = p.row(y) + w0;
            for (int r = std::max(r0, y + 1); r < r1; ++r)
                if (group[r] != group[y])
                    addPairTable(p.row(r) + w0, z, n, p.words, out[static_cast<std::size_t>(r - r0) * stride + y].n);
        }
    }
}

#ifdef TREV_X86_DISPATCH
__attribute__((target("popcnt"))) void countTableTilePopcnt(const Planes& p, int r0, int r1, const Int* group,
                                                            int stride, TableCounts* out) {
    countTableTileBody(p, r0, r1, group, stride, out);
}
#endif
void countTableTilePlain(const Planes& p, int r0, int r1, const Int* group, int stride, TableCounts* out) {
    countTableTileBody(p, r0, r1, group, stride, out);
}

}  // namespace

CountTableTile countTableTileFor() {
#ifdef TREV_X86_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("popcnt")) return countTableTilePopcnt;
#endif
    return countTableTilePlain;
}

Planes makePlanes(const MFourCluster& st, const Alphabet& a, int S, WorkerPool& pool) {
    const int N = st.otuCount;
    Planes planes;
    planes.words = (S + 63) / 64;
    planes.planes = 1 + a.bits;
    planes.bits = std::make_unique_for_overwrite<Word[]>(static_cast<std::size_t>(N) * planes.planes * planes.words);
    pool.run(N, [&](int x, int) { fillPlanes(st, a, S, x, planes); });
    return planes;
}

bool everySiteComparable(const Planes& p, int N, int S) {
    bool complete = true;
    for (int x = 0; x < N && complete; ++x)
        for (int w = 0; w < p.words && complete; ++w)
            complete = p.row(x)[w] == (w + 1 < p.words || S % 64 == 0 ? ~Word{0} : (Word{1} << (S % 64)) - 1);
    return complete;
}

CountTile countTileFor(bool protein) { return protein ? widestCountTile<6>() : widestCountTile<2>(); }

}  // namespace fast_engine
