// Step 2 of the fast engine: the site terms of one OTU pair and the per-site
// aggregates of the group pairs.  With m_g the majority code of group g at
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
// all of them.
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

void Aggregator::arrangeGroups() {
    groupStart.assign(G + 1, 0);
    for (int x = 0; x < N; ++x) ++groupStart[st.otuGroup[x] + 1];
    for (int g = 0; g < G; ++g) groupStart[g + 1] += groupStart[g];
    index.assign(N, 0);
    {
        std::vector<int> next(groupStart.begin(), groupStart.end() - 1);
        order.assign(N, 0);
        for (int x = 0; x < N; ++x) {
            index[x] = next[st.otuGroup[x]]++;
            order[index[x]] = x;
        }
    }
    pairOf.assign(static_cast<std::size_t>(G) * G, 0);
    for (int g = 0; g < G; ++g)
        for (int h = 0; h < G; ++h)
            if (g != h) pairOf[g * G + h] = st.groupPairIndex[g][h];
}

void Aggregator::addTotals(const std::vector<OtuPair>& pairs, const SiteTerms* terms) {
    total.assign(K, SiteTerms{});
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const SiteTerms& t = terms[i];
        SiteTerms& sum = total[pairs[i].groupPair];
        sum.ts += t.ts;
        sum.tv += t.tv;
        sum.b += t.b;
    }
}

// Row by row, each row written by one worker: the pair (r, y) is, in the
// enumeration, the pair of the later OTU with the earlier, at its place
// among the earlier OTUs of other groups.
void Aggregator::fillPairTerms(const SiteTerms* terms, const std::vector<std::size_t>& rowStart, WorkerPool& pool) {
    std::vector<int> earlierInGroup(static_cast<std::size_t>(N) * G);  // OTUs before x in group g
    for (int x = 1; x < N; ++x)
        for (int g = 0; g < G; ++g)
            earlierInGroup[static_cast<std::size_t>(x) * G + g] =
                earlierInGroup[static_cast<std::size_t>(x - 1) * G + g] + (st.otuGroup[x - 1] == g);
    W = std::make_unique_for_overwrite<SiteTerms[]>(static_cast<std::size_t>(N) * N);
    pool.run(N, [&](int r, int) {
        SiteTerms* row = W.get() + static_cast<std::size_t>(index[r]) * N;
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
}

void Aggregator::fillRowSums(WorkerPool& pool) {
    R.assign(static_cast<std::size_t>(N) * G, SiteTerms{});
    pool.run(N, [&](int x, int) {
        SiteTerms* rx = R.data() + static_cast<std::size_t>(x) * G;
        const SiteTerms* wx = W.get() + static_cast<std::size_t>(x) * N;
        for (int h = 0; h < G; ++h)
            for (int y = groupStart[h]; y < groupStart[h + 1]; ++y) {
                rx[h].ts += wx[y].ts;
                rx[h].tv += wx[y].tv;
                rx[h].b += wx[y].b;
            }
    });
}

void Aggregator::prepare(Scratch& s) const {
    s.codes.assign(static_cast<std::size_t>(kSiteChunk) * N, 0);
    s.majority.assign(G, 0);
    s.devIndex.resize(N);
    s.devCode.resize(N);
    s.devStart.resize(G + 1);
    s.delta.resize(static_cast<std::size_t>(N) * alpha.codes);
}

void Aggregator::build(int first, int width, int colBase, double* A, double* B, Scratch& s) const {
    for (int i = 0; i < N; ++i) {
        unsigned char seq[kSiteChunk];
        st.sequences.unpack(order[i], first, width, seq);
        for (int j = 0; j < width; ++j) s.codes[static_cast<std::size_t>(j) * N + i] = alpha.map[seq[j]];
    }
    for (int j = 0; j < width; ++j)
        site(s.codes.data() + static_cast<std::size_t>(j) * N, A + static_cast<std::size_t>(first - colBase + j) * K,
             B + static_cast<std::size_t>(first - colBase + j) * K, s);
}

// The aggregates of one site from the codes c of the OTUs by index.
void Aggregator::site(const unsigned char* c, double* a, double* b, Scratch& s) const {
    findDeviations(c, s);
    addMajorityTerms(s, a, b);
    addOneDeviating(s, a, b);
    addTwoDeviating(s, a, b);
}

// Majorities (the smallest code among equals) and the deviating OTUs, group
// by group, with their Delta against every code.
void Aggregator::findDeviations(const unsigned char* c, Scratch& s) const {
    const int codes = alpha.codes;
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
}

// Every OTU pair at its groups' majorities.
void Aggregator::addMajorityTerms(const Scratch& s, double* a, double* b) const {
    const unsigned char* m = s.majority.data();
    for (int g = 1; g < G; ++g)
        for (int h = 0; h < g; ++h) {
            const int k = pairOf[g * G + h];
            const SiteTerms& t = total[k];
            a[k] = alpha.ts[m[g]][m[h]] * t.ts + alpha.tv[m[g]][m[h]] * t.tv;
            b[k] = alpha.val[m[g]][m[h]] * t.b;
        }
}

// One deviating OTU against the majority of another group.
void Aggregator::addOneDeviating(const Scratch& s, double* a, double* b) const {
    const int codes = alpha.codes;
    const unsigned char* m = s.majority.data();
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
}

// Two deviating OTUs of different groups: their site terms are scattered
// over W, so all of them are fetched before use.
void Aggregator::addTwoDeviating(const Scratch& s, double* a, double* b) const {
    const int codes = alpha.codes;
    const unsigned char* m = s.majority.data();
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

}  // namespace fast_engine
