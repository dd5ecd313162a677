// Step 2 of the fast engine: the site terms of one OTU pair and the per-site
// aggregates of the group pairs.  With m_g the majority code of group g at
// a site, D_g the OTUs of g whose code differs from it, w_xy the site terms
// of the OTU pair (x, y) and F the class indicator of two codes, the sum over
// the OTU pairs of a group pair (g, h) is
//
//   sum w_xy F(c_x, c_y) = W_k F(m_g, m_h)
//     + sum_{x in D_g} R_x,h [F(c_x, m_h) - F(m_g, m_h)]     (and alike for h)
//     + sum_{x in D_g, y in D_h} w_xy G(c_x, c_y),
//
// with W_k the sum of w over the group pair, R_x,h the sum of w_xy over the
// OTUs y of group h, and
//
//   G(a, b) = F(a, b) - F(a, m_h) - F(m_g, b) + F(m_g, m_h).
//
// Exact by inclusion and exclusion.  The first two lines cost G^2 + |D| G
// per site; the third visits the pairs of deviating OTUs only.
//
// The sites are taken in blocks: chunks of a block find their deviations and
// add the first two lines, then each group pair runs through the whole block
// for the third, so that its block of pair terms stays in the processor's
// cache while it is read at every site.
#include "distance/fast_engine_parts.h"

namespace fast_engine {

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

int termCount(const MethodInfo* m) {
    if (m != nullptr && m->dataType == kNucleotideData && m->usesPairTable())
        return m->model == PairModel::LogDet ? kTableTerms : kClassTerms;
    return m != nullptr && m->proportion == Proportion::Kimura ? 3 : 2;
}

// With two terms the A term multiplies a difference (transition or
// transversion: the transition term of a difference method is that of a
// transversion, and proteins have none) or a transversion only.
Aggregator::Aggregator(const MFourCluster& s, const Alphabet& a, const MethodInfo* m)
    : st(s), alpha(a), C(termCount(m)), table(C == kTableTerms || C == kClassTerms) {
    if (table)
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y) {
                signed char* t = termOf[x][y];
                int n = 0;
                if (C == kTableTerms) {
                    t[n++] = static_cast<signed char>(4 * x + y);
                } else {
                    t[n++] = 0;
                    if ((x ^ y) == kXorTransition) t[n++] = static_cast<signed char>(x == kBaseA || x == kBaseG ? 1 : 2);
                    else if (x != y) t[n++] = 3;
                    if (x != kBaseG) t[n++] = static_cast<signed char>(4 + x);
                    if (y != kBaseG) t[n++] = static_cast<signed char>(4 + y);
                }
                termCountOf[x][y] = static_cast<signed char>(n);
            }
    const bool transitionsCount = m == nullptr || m->proportion != Proportion::Transversions;
    // The table terms index the bases directly: no class table.
    for (int x = 0; x < kMaxCodes && !table; ++x)
        for (int y = 0; y < kMaxCodes; ++y) {
            if (C == 3) {
                cls[0][x][y] = a.ts[x][y];
                cls[1][x][y] = a.tv[x][y];
            } else {
                cls[0][x][y] = static_cast<signed char>((transitionsCount ? a.ts[x][y] : 0) + a.tv[x][y]);
            }
            cls[C - 1][x][y] = a.val[x][y];
        }
    constexpr int kTabledCodes = 8;
    if (a.codes <= kTabledCodes && !table) {
        const int n = a.codes;
        auto pack = [&](auto coefficient) {
            std::uint32_t word = 0;
            for (int t = 0; t < C; ++t)
                word |= static_cast<std::uint32_t>(static_cast<unsigned char>(coefficient(t))) << (8 * t);
            return word;
        };
        pairCoef.resize(static_cast<std::size_t>(n) * n * n * n * C);
        oneCoef.resize(static_cast<std::size_t>(n) * n * n);
        for (int mg = 0; mg < n; ++mg)
            for (int mh = 0; mh < n; ++mh)
                for (int x = 0; x < n; ++x) {
                    oneCoef[(mg * n + mh) * n + x] =
                        pack([&](int t) { return cls[t][x][mh] - cls[t][mg][mh]; });
                    for (int y = 0; y < n; ++y)
                        for (int t = 0; t < C; ++t)
                            pairCoef[(((mg * n + mh) * n + x) * n + y) * C + t] =
                                cls[t][x][y] - cls[t][x][mh] - cls[t][mg][y] + cls[t][mg][mh];
                }
    }
    N = st.otuCount;
    G = st.groupCount;
    K = st.pairCount;
    groupStart.assign(G + 1, 0);
    for (int x = 0; x < N; ++x) ++groupStart[st.otuGroup[x] + 1];
    for (int g = 0; g < G; ++g) groupStart[g + 1] += groupStart[g];
    index.assign(N, 0);
    order.assign(N, 0);
    std::vector<int> next(groupStart.begin(), groupStart.end() - 1);
    for (int x = 0; x < N; ++x) {
        index[x] = next[st.otuGroup[x]]++;
        order[index[x]] = x;
    }
    pairOf.assign(static_cast<std::size_t>(G) * G, 0);
    pairG.assign(K, 0);
    pairH.assign(K, 0);
    for (int g = 0; g < G; ++g)
        for (int h = 0; h < G; ++h)
            if (g != h) {
                const int k = st.groupPairIndex[g][h];
                pairOf[g * G + h] = k;
                pairG[k] = std::max(g, h);
                pairH[k] = std::min(g, h);
            }
    blockStart.assign(K + 1, 0);
    for (int k = 0; k < K; ++k) {
        const std::size_t ng = groupStart[pairG[k] + 1] - groupStart[pairG[k]];
        const std::size_t nh = groupStart[pairH[k] + 1] - groupStart[pairH[k]];
        blockStart[k + 1] = blockStart[k] + ng * nh * C;
    }
}

void Aggregator::allocate() { W = std::make_unique_for_overwrite<double[]>(blockStart[K]); }

// Block by block, each block read by one worker: the sums of its rows go to
// R of the OTUs of g, the sums of its columns (over the rows in order) to R
// of the OTUs of h.  Then W_k, the sum of R over the OTUs of g.
void Aggregator::fillRowSums(WorkerPool& pool) {
    R.assign(static_cast<std::size_t>(N) * G * C, 0.0);
    total.assign(static_cast<std::size_t>(K) * C, 0.0);
    pool.run(K, [&](int k, int) {
        const int g = pairG[k], h = pairH[k];
        const int ng = groupStart[g + 1] - groupStart[g], nh = groupStart[h + 1] - groupStart[h];
        const double* block = W.get() + blockStart[k];
        for (int x = 0; x < ng; ++x) {
            double* rx = R.data() + (static_cast<std::size_t>(groupStart[g] + x) * G + h) * C;
            const double* row = block + static_cast<std::size_t>(x) * nh * C;
            for (int y = 0; y < nh; ++y) {
                double* ry = R.data() + (static_cast<std::size_t>(groupStart[h] + y) * G + g) * C;
                for (int c = 0; c < C; ++c) {
                    rx[c] += row[y * C + c];
                    ry[c] += row[y * C + c];
                }
            }
        }
        double* t = total.data() + static_cast<std::size_t>(k) * C;
        for (int x = groupStart[g]; x < groupStart[g + 1]; ++x)
            for (int c = 0; c < C; ++c) t[c] += R[(static_cast<std::size_t>(x) * G + h) * C + c];
    });
}

void Aggregator::prepare(Scratch& s) const {
    s.codes.assign(static_cast<std::size_t>(kSiteChunk) * N, 0);
    s.place.assign(kMaxCodes, 0);
    s.rowSum.assign(static_cast<std::size_t>(G) * C, 0.0);
}

// The codes of a chunk from the bit planes: the chunk lies within one word
// of every plane.
void Aggregator::readCodes(int first, int width, Scratch& s) const {
    const Planes& p = *planes;
    const int w = first / 64, shift = first % 64;
    const Word mask = width == 64 ? ~Word{0} : (Word{1} << width) - 1;
    for (int i = 0; i < N; ++i) {
        const Word* row = p.row(order[i]);
        const Word valid = (row[w] >> shift) & mask;
        Word bit[6] = {};
        for (int b = 0; b < alpha.bits; ++b) bit[b] = row[static_cast<std::size_t>(b + 1) * p.words + w] >> shift;
        for (int j = 0; j < width; ++j) {
            unsigned code = 0;
            for (int b = 0; b < alpha.bits; ++b) code |= static_cast<unsigned>((bit[b] >> j) & 1) << b;
            s.codes[static_cast<std::size_t>(j) * N + i] =
                static_cast<unsigned char>((valid >> j) & 1 ? code : static_cast<unsigned>(alpha.none));
        }
    }
}

void Aggregator::buildChunk(int first, int width, int colBase, double* A, double* B, ChunkDeviations& dev,
                            Scratch& s) const {
    readCodes(first, width, s);
    dev.width = width;
    dev.majority.resize(static_cast<std::size_t>(width) * G);
    dev.start.resize(static_cast<std::size_t>(width + 1) * G);
    dev.entry.clear();
    dev.code.clear();
    for (int g = 0; g < G; ++g) {
        for (int j = 0; j < width; ++j) findDeviations(s.codes.data() + static_cast<std::size_t>(j) * N, g, j, dev, s);
        dev.start[static_cast<std::size_t>(g) * (width + 1) + width] = static_cast<int>(dev.entry.size());
    }
    for (int j = 0; j < width; ++j) {
        double* a = A + static_cast<std::size_t>(first - colBase + j) * K;
        double* b = B + static_cast<std::size_t>(first - colBase + j) * K;
        addMajorityTerms(dev, j, a, b);
        addOneDeviating(dev, j, a, b, s);
    }
}

// The majority of group g at a site (the smallest code among equals) and
// its deviating OTUs, sorted by their code (a counting sort).
void Aggregator::findDeviations(const unsigned char* c, int g, int site, ChunkDeviations& dev, Scratch& s) const {
    const int codes = alpha.codes;
    int n[kMaxCodes] = {};
    for (int i = groupStart[g]; i < groupStart[g + 1]; ++i) ++n[c[i]];
    int best = 0;
    for (int code = 1; code < codes; ++code)
        if (n[code] > n[best]) best = code;
    dev.majority[static_cast<std::size_t>(g) * dev.width + site] = static_cast<unsigned char>(best);
    const std::size_t base = dev.entry.size();
    dev.start[static_cast<std::size_t>(g) * (dev.width + 1) + site] = static_cast<int>(base);
    std::uint32_t at = static_cast<std::uint32_t>(base);
    for (int code = 0; code < codes; ++code) {
        s.place[code] = at;
        if (code != best) at += static_cast<std::uint32_t>(n[code]);
    }
    dev.entry.resize(at);
    dev.code.resize(at);
    for (int i = groupStart[g]; i < groupStart[g + 1]; ++i)
        if (c[i] != best) {
            const std::uint32_t to = s.place[c[i]]++;
            dev.entry[to] = static_cast<std::uint32_t>((i - groupStart[g]) * C);
            dev.code[to] = c[i];
        }
}

// Every OTU pair at its groups' majorities.
void Aggregator::addMajorityTerms(const ChunkDeviations& dev, int site, double* a, double* b) const {
    const unsigned char* m = dev.majority.data() + site;
    const int w = dev.width;
    if (table) {
        for (int k = 0; k < K; ++k) {
            const int mg = m[pairG[k] * w], mh = m[pairH[k] * w];
            a[k] = termSum(total.data() + static_cast<std::size_t>(k) * C, mg, mh);
            b[k] = 0;
        }
        return;
    }
    for (int k = 0; k < K; ++k) {
        const int mg = m[pairG[k] * w], mh = m[pairH[k] * w];
        const double* t = total.data() + static_cast<std::size_t>(k) * C;
        a[k] = C == 3 ? cls[0][mg][mh] * t[0] + cls[1][mg][mh] * t[1] : cls[0][mg][mh] * t[0];
        b[k] = cls[C - 1][mg][mh] * t[C - 1];
    }
}

// One deviating OTU x of g against the majority of another group h:
// R_x,h [F(c_x, m_h) - F(m_g, m_h)].  The OTUs of g showing one code share
// the coefficient, so their rows of R are summed first.
void Aggregator::addOneDeviating(const ChunkDeviations& dev, int site, double* a, double* b, Scratch& s) const {
    const unsigned char* m = dev.majority.data() + site;
    const int n = alpha.codes, w = dev.width;
    const std::size_t rowLength = static_cast<std::size_t>(G) * C;
    for (int g = 0; g < G; ++g) {
        const int mg = m[g * w];
        int d = dev.start[static_cast<std::size_t>(g) * (w + 1) + site];
        const int end = dev.start[static_cast<std::size_t>(g) * (w + 1) + site + 1];
        const int* pair = pairOf.data() + static_cast<std::size_t>(g) * G;
        // The row of R of a deviation: its entry is its index within g times C.
        const double* rows = R.data() + static_cast<std::size_t>(groupStart[g]) * rowLength;
        while (d != end) {
            const int cx = dev.code[d];
            const double* r = rows + static_cast<std::size_t>(dev.entry[d]) * G;
            ++d;
            if (d != end && dev.code[d] == cx) {
                double* sum = s.rowSum.data();
                std::copy(r, r + rowLength, sum);
                for (; d != end && dev.code[d] == cx; ++d) {
                    const double* more = rows + static_cast<std::size_t>(dev.entry[d]) * G;
                    for (std::size_t i = 0; i < rowLength; ++i) sum[i] += more[i];
                }
                r = sum;
            }
            for (int h = 0; h < G; ++h) {
                if (h == g) continue;
                const int mh = m[h * w], k = pair[h];
                const double* rh = r + static_cast<std::size_t>(h) * C;
                if (table) {
                    // The term of (c_x, m_h) less that of (m_g, m_h), with the
                    // base of the higher group first.
                    a[k] += g > h ? termSum(rh, cx, mh) - termSum(rh, mg, mh) : termSum(rh, mh, cx) - termSum(rh, mh, mg);
                    continue;
                }
                int d0, d1 = 0, dB;
                if (!oneCoef.empty()) {
                    const std::uint32_t word = oneCoef[(mg * n + mh) * n + cx];
                    d0 = static_cast<signed char>(word);
                    if (C == 3) d1 = static_cast<signed char>(word >> 8);
                    dB = static_cast<signed char>(word >> (8 * (C - 1)));
                } else {
                    d0 = cls[0][cx][mh] - cls[0][mg][mh];
                    if (C == 3) d1 = cls[1][cx][mh] - cls[1][mg][mh];
                    dB = cls[C - 1][cx][mh] - cls[C - 1][mg][mh];
                }
                a[k] += C == 3 ? d0 * rh[0] + d1 * rh[1] : d0 * rh[0];
                b[k] += dB * rh[C - 1];
            }
        }
    }
}

void Aggregator::addPairTerms(int k, const ChunkDeviations* chunks, int chunkCount, double* A, double* B,
                              const ChunkWait& ready) const {
    const bool tabled = !pairCoef.empty();
    if (table)
        addTablePairTerms(k, chunks, chunkCount, A, ready);
    else if (C == 3)
        tabled ? addPairTermsOf<3, true>(k, chunks, chunkCount, A, B, ready)
               : addPairTermsOf<3, false>(k, chunks, chunkCount, A, B, ready);
    else
        tabled ? addPairTermsOf<2, true>(k, chunks, chunkCount, A, B, ready)
               : addPairTermsOf<2, false>(k, chunks, chunkCount, A, B, ready);
}

// The table terms of two deviating OTUs x of g and y of h: G(c_x, c_y) is
// +1 at (c_x, c_y) and (m_g, m_h) and -1 at (c_x, m_h) and (m_g, c_y), each
// where both are bases.
void Aggregator::addTablePairTerms(int k, const ChunkDeviations* chunks, int chunkCount, double* A,
                                   const ChunkWait& ready) const {
    const int g = pairG[k], h = pairH[k];
    const std::size_t nh = static_cast<std::size_t>(groupStart[h + 1] - groupStart[h]);
    const double* block = W.get() + blockStart[k];
    for (std::size_t i = 0, size = blockStart[k + 1] - blockStart[k]; i < size; i += 8) __builtin_prefetch(block + i);
    int column = 0;
    for (int c = 0; c < chunkCount; ++c) {
        ready(c);
        const ChunkDeviations& dev = chunks[c];
        const int w = dev.width;
        const int* startG = dev.start.data() + static_cast<std::size_t>(g) * (w + 1);
        const int* startH = dev.start.data() + static_cast<std::size_t>(h) * (w + 1);
        const unsigned char* majorityG = dev.majority.data() + static_cast<std::size_t>(g) * w;
        const unsigned char* majorityH = dev.majority.data() + static_cast<std::size_t>(h) * w;
        const std::uint32_t* entry = dev.entry.data();
        const unsigned char* code = dev.code.data();
        for (int j = 0; j < w; ++j, ++column) {
            const int x0 = startG[j], x1 = startG[j + 1], y0 = startH[j], y1 = startH[j + 1];
            if (x0 == x1 || y0 == y1) continue;
            const int mg = majorityG[j], mh = majorityH[j];
            double s0 = 0, s1 = 0;
            for (int x = x0; x < x1; ++x) {
                const double* row = block + entry[x] * nh;
                const int ca = code[x];
                for (int y = y0; y < y1; ++y) {
                    const double* e = row + entry[y];
                    const int cb = code[y];
                    s0 += termSum(e, ca, cb) + termSum(e, mg, mh);
                    s1 -= termSum(e, ca, mh) + termSum(e, mg, cb);
                }
            }
            A[static_cast<std::size_t>(column) * K + k] += s0 + s1;
        }
    }
}

// Two deviating OTUs x of g and y of h: their terms times G(c_x, c_y),
// from the table of coefficients of the site's majorities where there is
// one.  The pairs are visited row by row of the group pair's block, with two
// sums of each term over alternate columns, so that the additions do not
// wait on each other.
template <int Terms, bool Tabled>
void Aggregator::addPairTermsOf(int k, const ChunkDeviations* chunks, int chunkCount, double* A, double* B,
                                const ChunkWait& ready) const {
    const int g = pairG[k], h = pairH[k];
    const std::size_t nh = static_cast<std::size_t>(groupStart[h + 1] - groupStart[h]);
    const double* block = W.get() + blockStart[k];
    // The block is read at random places at every site; read in order
    // first, it comes into the cache at the memory's full speed instead of
    // one wait per line.
    for (std::size_t i = 0, size = blockStart[k + 1] - blockStart[k]; i < size; i += 8) __builtin_prefetch(block + i);
    const int n = alpha.codes;
    int column = 0;
    for (int c = 0; c < chunkCount; ++c) {
        ready(c);
        const ChunkDeviations& dev = chunks[c];
        const int w = dev.width;
        const int* startG = dev.start.data() + static_cast<std::size_t>(g) * (w + 1);
        const int* startH = dev.start.data() + static_cast<std::size_t>(h) * (w + 1);
        const unsigned char* majorityG = dev.majority.data() + static_cast<std::size_t>(g) * w;
        const unsigned char* majorityH = dev.majority.data() + static_cast<std::size_t>(h) * w;
        const std::uint32_t* entry = dev.entry.data();
        const unsigned char* code = dev.code.data();
        for (int j = 0; j < w; ++j, ++column) {
            const int x0 = startG[j], x1 = startG[j + 1], y0 = startH[j], y1 = startH[j + 1];
            if (x0 == x1 || y0 == y1) continue;
            const int mg = majorityG[j], mh = majorityH[j];
            double s0[Terms] = {}, s1[Terms] = {};
            for (int x = x0; x < x1; ++x) {
                const double* row = block + entry[x] * nh;
                const int ca = code[x];
                if constexpr (Tabled) {
                    const double* coef = pairCoef.data() + static_cast<std::size_t>(((mg * n + mh) * n + ca) * n) * Terms;
                    int y = y0;
                    for (; y + 1 < y1; y += 2) {
                        const double* e0 = row + entry[y];
                        const double* e1 = row + entry[y + 1];
                        const double* c0 = coef + code[y] * Terms;
                        const double* c1 = coef + code[y + 1] * Terms;
                        for (int t = 0; t < Terms; ++t) {
                            s0[t] += c0[t] * e0[t];
                            s1[t] += c1[t] * e1[t];
                        }
                    }
                    if (y != y1) {
                        const double* e0 = row + entry[y];
                        const double* c0 = coef + code[y] * Terms;
                        for (int t = 0; t < Terms; ++t) s0[t] += c0[t] * e0[t];
                    }
                } else {
                    // G(a, b) = [F(a, b) - F(m_g, b)] - [F(a, m_h) - F(m_g, m_h)]
                    int base[Terms];
                    for (int t = 0; t < Terms; ++t) base[t] = cls[t][ca][mh] - cls[t][mg][mh];
                    for (int y = y0; y < y1; ++y) {
                        const double* e = row + entry[y];
                        const int cb = code[y];
                        for (int t = 0; t < Terms; ++t) s0[t] += (cls[t][ca][cb] - cls[t][mg][cb] - base[t]) * e[t];
                    }
                }
            }
            double sumA = 0;
            for (int t = 0; t + 1 < Terms; ++t) sumA += s0[t] + s1[t];
            A[static_cast<std::size_t>(column) * K + k] += sumA;
            B[static_cast<std::size_t>(column) * K + k] += s0[Terms - 1] + s1[Terms - 1];
        }
    }
}

}  // namespace fast_engine
