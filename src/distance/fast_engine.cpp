// The fast distance engine.  The covariance of two OTU-pair distances,
//
//   C_ij = f_i f_j (J_ij - p_i p_j L12_ij) / (L_i L_j),
//
// is a sum over sites of products of per-pair site terms: J_ij counts the
// sites where both pairs differ (or show the joint categories of the Kimura
// methods) and L12_ij the sites where both are comparable.  So the
// covariance of two group-pair sums is an inner product over sites,
//
//   M[k][k2] = sum_s A_k(s) A_k2(s) - sum_s B_k(s) B_k2(s),
//
// with A_k(s) the sum over the OTU pairs of group pair k of f_i x_i(s) / L_i
// and B_k(s) the sum of f_i p_i m_i(s) / L_i (x the category indicator, m the
// comparability indicator).  The self terms of this sum are exactly the
// variances V_i, so M[k][k] is the variance of the sum.  The work grows with
// (OTU pairs + group pairs squared) times sites instead of OTU pairs squared
// times sites.  Distances and variances come from the same per-pair estimate
// as the reference engine, in the same order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "distance/fast_engine.h"
#include "distance/methods.h"

namespace {

constexpr int kBlock = 256;  // sites per block of the site-term matrices

// Valid (comparable) character of a row: a base for nucleotides, a letter
// for proteins.
inline bool valid(bool protein, unsigned char c) { return protein ? c != '?' : c < 4; }

// Looks for a site at which every OTU is comparable; with one (or with any
// constant site) every two OTU pairs share a site.
bool everyTwoPairsShareASite(const MFourCluster& st, bool protein, int S) {
    if (st.constantSiteCount > 0) return true;
    for (int j = 0; j < S; ++j) {
        bool all = true;
        for (int k = 0; k < st.otuCount && all; ++k) all = valid(protein, st.sequences[k][j]);
        if (all) return true;
    }
    return false;
}

struct Bitsets {
    int words = 0;
    std::vector<std::uint64_t> bits;  // otu-major
    const std::uint64_t* row(int otu) const { return bits.data() + static_cast<std::size_t>(otu) * words; }
};

Bitsets comparableBitsets(const MFourCluster& st, bool protein, int S) {
    Bitsets b;
    b.words = (S + 63) / 64;
    b.bits.assign(static_cast<std::size_t>(b.words) * st.otuCount, 0);
    for (int k = 0; k < st.otuCount; ++k)
        for (int j = 0; j < S; ++j)
            if (valid(protein, st.sequences[k][j]))
                b.bits[static_cast<std::size_t>(k) * b.words + j / 64] |= std::uint64_t{1} << (j % 64);
    return b;
}

bool shareASite(const Bitsets& b, const OtuPair& x, const OtuPair& y) {
    const std::uint64_t *p = b.row(x.r), *q = b.row(x.s), *u = b.row(y.r), *w = b.row(y.s);
    for (int i = 0; i < b.words; ++i)
        if (p[i] & q[i] & u[i] & w[i]) return true;
    return false;
}

// The site terms of one OTU pair: the A term of a transition and of a
// transversion (nucleotides) or of a difference (proteins, in tv), and the B
// term of a comparable site.
struct SiteTerms {
    double ts = 0, tv = 0, b = 0;
};

SiteTerms nucleotideTerms(const MFourCluster& st, const PairEstimate& e) {
    SiteTerms t;
    const double L = e.L, invAlpha = st.inverseGammaParameter;
    switch (st.distanceMethod) {
        case kMethodP:
        case kMethodJukesCantor:
        case kMethodJukesCantorGamma: {
            double f = 1;
            if (st.distanceMethod == kMethodJukesCantor) f = 1 / (1 - (4 * e.p) / 3);
            if (st.distanceMethod == kMethodJukesCantorGamma) f = 1 / std::pow(1 - e.p / 0.75, invAlpha + 1);
            t.ts = t.tv = f / L;
            t.b = f * e.p / L;
            break;
        }
        case kMethodTransversionP:
        case kMethodKimuraTransversions: {
            const double f = st.distanceMethod == kMethodKimuraTransversions ? 1 / (1 - 2 * e.Q) : 1.0;
            t.tv = f / L;
            t.b = f * e.Q / L;
            break;
        }
        case kMethodKimura:
        case kMethodKimuraGamma:
            t.ts = e.c1 / L;
            t.tv = e.c3 / L;
            t.b = (e.c1 * e.P + e.c3 * e.Q) / L;
            break;
        default:
            break;
    }
    return t;
}

SiteTerms proteinTerms(const MFourCluster& st, const PairEstimate& e) {
    SiteTerms t;
    double f = 1;
    if (st.distanceMethod == kMethodPoisson) f = 1 / (1 - e.p);
    if (st.distanceMethod == kMethodPoissonGamma) f = 1 / std::pow(1 - e.p, st.inverseGammaParameter + 1);
    t.tv = f / e.L;
    t.b = f * e.p / e.L;
    return t;
}

// Adds one pair's site terms over a block of sites.
void addNucleotideTerms(const unsigned char* x, const unsigned char* y, int width, const SiteTerms& t, double* a,
                        double* b) {
    // By the exclusive or of two base codes: 0 identity, 3 transition
    // (A 0 with G 3, T 1 with C 2), 1 and 2 transversion.
    const double byXor[4] = {0, t.tv, t.tv, t.ts};
    for (int j = 0; j < width; ++j) {
        const unsigned c = x[j] | y[j];
        const double comparable = (c & 4) ? 0.0 : 1.0;  // code 4: no base
        a[j] += comparable * byXor[(x[j] ^ y[j]) & 3];
        b[j] += comparable * t.b;
    }
}

void addProteinTerms(const unsigned char* x, const unsigned char* y, int width, const SiteTerms& t, double* a,
                     double* b) {
    for (int j = 0; j < width; ++j) {
        const double comparable = (x[j] == '?' || y[j] == '?') ? 0.0 : 1.0;
        a[j] += comparable * (x[j] != y[j] ? t.tv : 0.0);
        b[j] += comparable * t.b;
    }
}

// Sum over a block of a_k a_k2 - b_k b_k2, in four running sums.
double blockProduct(const double* ak, const double* bk, const double* a2, const double* b2, int width) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int j = 0;
    for (; j + 4 <= width; j += 4) {
        s0 += ak[j] * a2[j] - bk[j] * b2[j];
        s1 += ak[j + 1] * a2[j + 1] - bk[j + 1] * b2[j + 1];
        s2 += ak[j + 2] * a2[j + 2] - bk[j + 2] * b2[j + 2];
        s3 += ak[j + 3] * a2[j + 3] - bk[j + 3] * b2[j + 3];
    }
    for (; j < width; ++j) s0 += ak[j] * a2[j] - bk[j] * b2[j];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

bool fastDistances(MFourCluster& st, const DistanceProgress& progress, DistanceFailure& failure) {
    const bool protein = st.dataType == kProteinData;
    const int S = st.siteCount - st.constantSiteCount;
    const int K = st.pairCount;
    const auto pairs = betweenGroupPairs(st);
    clearDistanceSums(st);

    // Every pair's distance, variance and site terms, in enumeration order;
    // a failure stops at the same pair, with the same message, as the
    // reference engine.
    const bool shared = everyTwoPairsShareASite(st, protein, S);
    Bitsets bits;
    if (!shared) bits = comparableBitsets(st, protein, S);
    std::vector<SiteTerms> terms(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const OtuPair& cur = pairs[i];
        if (progress) progress(cur.r, cur.s);
        PairEstimate e;
        const DistanceFailure::Kind kind =
            protein ? estimateProteinPair(st, cur.r, cur.s, e) : estimateNucleotidePair(st, cur.r, cur.s, e);
        if (kind != DistanceFailure::None) {
            failure = DistanceFailure{kind, cur.r, cur.s};
            return false;
        }
        if (!shared)
            for (std::size_t j = 0; j < i; ++j)
                if (!shareASite(bits, cur, pairs[j])) {
                    failure = DistanceFailure{DistanceFailure::NoCommonSites, cur.r, cur.s, pairs[j].r, pairs[j].s};
                    return false;
                }
        st.groupDistance[cur.groupPair] += e.d;
        terms[i] = protein ? proteinTerms(st, e) : nucleotideTerms(st, e);
    }

    // M accumulated over blocks of sites; row k holds k + 1 entries.
    std::vector<double> M(static_cast<std::size_t>(K) * (K + 1) / 2, 0.0);
    auto tri = [](int k, int k2) { return static_cast<std::size_t>(k) * (k + 1) / 2 + k2; };
    std::vector<double> A(static_cast<std::size_t>(K) * kBlock), B(static_cast<std::size_t>(K) * kBlock);
    for (int start = 0; start < S; start += kBlock) {
        const int width = std::min(kBlock, S - start);
        std::fill(A.begin(), A.end(), 0.0);
        std::fill(B.begin(), B.end(), 0.0);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const unsigned char* x = st.sequences[pairs[i].r].data() + start;
            const unsigned char* y = st.sequences[pairs[i].s].data() + start;
            const SiteTerms& t = terms[i];
            double* a = A.data() + static_cast<std::size_t>(pairs[i].groupPair) * kBlock;
            double* b = B.data() + static_cast<std::size_t>(pairs[i].groupPair) * kBlock;
            if (protein)
                addProteinTerms(x, y, width, t, a, b);
            else
                addNucleotideTerms(x, y, width, t, a, b);
        }
        for (int k = 0; k < K; ++k) {
            const double* ak = A.data() + static_cast<std::size_t>(k) * kBlock;
            const double* bk = B.data() + static_cast<std::size_t>(k) * kBlock;
            for (int k2 = 0; k2 <= k; ++k2) {
                const double* a2 = A.data() + static_cast<std::size_t>(k2) * kBlock;
                const double* b2 = B.data() + static_cast<std::size_t>(k2) * kBlock;
                M[tri(k, k2)] += blockProduct(ak, bk, a2, b2, width);
            }
        }
    }
    // Constant sites: identities (no A term) at which every pair is comparable.
    if (st.constantSiteCount > 0) {
        std::vector<double> bsum(K, 0.0);
        for (std::size_t i = 0; i < pairs.size(); ++i) bsum[pairs[i].groupPair] += terms[i].b;
        for (int k = 0; k < K; ++k)
            for (int k2 = 0; k2 <= k; ++k2) M[tri(k, k2)] -= st.constantSiteCount * bsum[k] * bsum[k2];
    }
    for (int k = 0; k < K; ++k)
        for (int k2 = 0; k2 <= k; ++k2) st.pairCovariance[k][k2] = M[tri(k, k2)];
    return true;
}
