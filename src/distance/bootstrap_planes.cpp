// The replicate's planes: the data's bit planes compacted through the unary
// masks of a replicate's weights, M_k = the sites drawn at least k times
// (k = 1 .. the largest weight), so that each site stands in the replicate's
// planes as often as it was drawn.  One word of M_k's sites at a time by
// PEXT (BMI2, chosen at run time) or its portable form, appended to a bit
// stream; every OTU and plane takes the same segments, so the replicate's
// sites line up across them.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>

#include "distance/bootstrap_parts.h"

namespace bootstrap_planes {

std::size_t makeSegments(const std::vector<std::uint32_t>& weight, std::vector<Segment>& out) {
    out.clear();
    const std::size_t S = weight.size();
    std::size_t sites = 0;
    Word mask[64];
    for (std::size_t w0 = 0; w0 < S; w0 += 64) {
        const int n = static_cast<int>(std::min<std::size_t>(64, S - w0));
        std::uint32_t top = 0;
        for (int j = 0; j < n; ++j) top = std::max(top, weight[w0 + j]);
        for (std::uint32_t k = 1; k <= top; k += 64) {
            // Up to 64 levels at a time (a site drawn more often is rare).
            const int levels = static_cast<int>(std::min<std::uint32_t>(64, top - k + 1));
            std::fill(mask, mask + levels, Word{0});
            for (int j = 0; j < n; ++j) {
                const std::uint32_t wj = weight[w0 + j];
                if (wj < k) continue;
                const int upto =
                    static_cast<int>(std::min<std::uint32_t>(wj - k + 1, static_cast<std::uint32_t>(levels)));
                for (int l = 0; l < upto; ++l) mask[l] |= Word{1} << j;
            }
            for (int l = 0; l < levels; ++l) {
                out.push_back(Segment{static_cast<std::uint32_t>(w0 / 64), mask[l]});
                sites += static_cast<std::size_t>(std::popcount(mask[l]));
            }
        }
    }
    return sites;
}

namespace {

// The bits of x under mask m, packed low (PEXT).
inline Word extractPortable(Word x, Word m) {
    Word r = 0;
    for (int i = 0; m != 0; m &= m - 1, ++i) r |= ((x >> std::countr_zero(m)) & 1) << i;
    return r;
}

// The P planes of one OTU (each srcWords words) through the segments into
// outWords words a plane: the planes side by side, so that the extractions
// of a segment run together and share the bookkeeping of the stream.
template <int P, Word (*Extract)(Word, Word)>
[[gnu::always_inline]] inline void compactOtu(const Word* src, std::size_t srcWords, const Segment* seg,
                                              std::size_t segments, Word* out, std::size_t outWords) {
    Word acc[P] = {};
    int fill = 0;
    std::size_t o = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        const Word m = seg[i].mask;
        const std::size_t w = seg[i].word;
        const int n = std::popcount(m);
        Word bits[P];
        for (int p = 0; p < P; ++p) bits[p] = Extract(src[static_cast<std::size_t>(p) * srcWords + w], m);
        for (int p = 0; p < P; ++p) acc[p] |= bits[p] << fill;
        if (fill + n >= 64) {
            for (int p = 0; p < P; ++p) {
                out[static_cast<std::size_t>(p) * outWords + o] = acc[p];
                acc[p] = fill != 0 ? bits[p] >> (64 - fill) : 0;
            }
            ++o;
            fill = fill + n - 64;
        } else {
            fill += n;
        }
    }
    if (fill > 0) {
        for (int p = 0; p < P; ++p) out[static_cast<std::size_t>(p) * outWords + o] = acc[p];
        ++o;
    }
    for (; o < outWords; ++o)
        for (int p = 0; p < P; ++p) out[static_cast<std::size_t>(p) * outWords + o] = 0;
}

template <Word (*Extract)(Word, Word)>
[[gnu::always_inline]] inline void compactRowsBody(const Planes& src, int x0, int x1, const Segment* seg,
                                                   std::size_t segments, Planes& out) {
    const std::size_t srcWords = static_cast<std::size_t>(src.words), outWords = static_cast<std::size_t>(out.words);
    for (int x = x0; x < x1; ++x) {
        const Word* from = src.row(x);
        Word* to = out.bits.get() + static_cast<std::size_t>(x) * out.planes * outWords;
        if (src.planes == 3) {  // nucleotides
            compactOtu<3, Extract>(from, srcWords, seg, segments, to, outWords);
        } else if (src.planes == 7) {  // proteins
            compactOtu<7, Extract>(from, srcWords, seg, segments, to, outWords);
        } else {
            for (int p = 0; p < src.planes; ++p)
                compactOtu<1, Extract>(from + p * srcWords, srcWords, seg, segments, to + p * outWords, outWords);
        }
    }
}

}  // namespace

void compactRowsPortable(const Planes& src, int x0, int x1, const Segment* seg, std::size_t segments, Planes& out) {
    compactRowsBody<extractPortable>(src, x0, x1, seg, segments, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TREV_BOOTSTRAP_BMI2 1
namespace {
__attribute__((target("bmi2,popcnt"))) inline Word extractBmi2(Word x, Word m) {
    return static_cast<Word>(_pext_u64(x, m));
}
__attribute__((target("bmi2,popcnt"))) void compactRowsBmi2(const Planes& src, int x0, int x1, const Segment* seg,
                                                            std::size_t segments, Planes& out) {
    compactRowsBody<extractBmi2>(src, x0, x1, seg, segments, out);
}
}  // namespace
#endif

// PEXT where the processor has it (BMI2), else the portable loop.
CompactRows compactRowsFor() {
#ifdef TREV_BOOTSTRAP_BMI2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) return compactRowsBmi2;
#endif
    return compactRowsPortable;
}

}  // namespace bootstrap_planes
