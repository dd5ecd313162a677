// The reference engine.  With missing data each pair's proportion is
// measured on its own L sites, of which L12 are shared by both pairs, so the
// covariance of two proportions is (p12 - p1 p2) L12 / (L1 L2).  Two pairs
// without a common site (L12 = 0) are estimated from disjoint sets of sites:
// their estimates are independent and add nothing to the covariance.
#include "distance/reference_engine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "distance/methods.h"

namespace {

using Table2 = int[5][5];
using Table4 = int[5][5][5][5];

struct PairQuantities {
    int L = 0;
    double p = 0, P = 0, Q = 0;
};

// L, p, P and Q of a folded pair table.
PairQuantities quantities(const Table2& t, int siteCount) {
    PairQuantities q;
    q.L = siteCount - (t[0][4] + t[1][4] + t[2][4] + t[3][4] + t[4][4]);
    if (q.L <= 0) return q;
    const double L = q.L;
    q.p = (q.L - (t[0][0] + t[1][1] + t[2][2] + t[3][3])) / L;
    q.Q = (t[0][2] + t[3][1] + t[0][1] + t[3][2]) / L;
    q.P = (t[0][3] + t[2][1]) / L;
    return q;
}

// Classes of a folded cell (a, b), a > b, both bases.
bool isTransition(int a, int b) { return (a ^ b) == kXorTransition; }
bool isTransversion(int a, int b) { return (a ^ b) != kXorTransition && (a ^ b) != kXorIdentity; }

// The four-way table of the codes of x, y (current pair) and u, w (earlier
// pair) over the scanned sites, with the constant sites as identities.
// Sites unpacked at a time from the packed rows.
constexpr int kBlock = 512;

// The rows of four OTUs unpacked a block of sites at a time.
struct FourRows {
    unsigned char x[kBlock], y[kBlock], u[kBlock], w[kBlock];
    int unpack(const MFourCluster& st, const OtuPair& cur, const OtuPair& ear, int first, int S) {
        const int n = std::min(kBlock, S - first);
        st.sequences.unpack(cur.r, first, n, x);
        st.sequences.unpack(cur.s, first, n, y);
        st.sequences.unpack(ear.r, first, n, u);
        st.sequences.unpack(ear.s, first, n, w);
        return n;
    }
};

void countFourWay(const MFourCluster& st, const OtuPair& cur, const OtuPair& ear, Table4& four) {
    const int S = st.siteCount - st.constantSiteCount;
    std::fill(&four[0][0][0][0], &four[0][0][0][0] + 625, 0);
    FourRows b;
    for (int first = 0; first < S; first += kBlock) {
        const int n = b.unpack(st, cur, ear, first, S);
        for (int j = 0; j < n; ++j) ++four[b.x[j]][b.y[j]][b.u[j]][b.w[j]];
    }
    if (st.constantSiteCount != 0)
        for (int b = 0; b < 4; ++b) four[b][b][b][b] += st.constantBaseCount[b];
}

// Folds each pair of the four-way table: every cell with b <= a and e <= c
// then counts the sites whose first pair shows {a, b} and whose second pair
// shows {c, e}, each in either order.
void foldFourWay(Table4& four) {
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b <= a; ++b)
            for (int c = 0; c < 5; ++c)
                for (int e = 0; e <= c; ++e) {
                    if (a != b && c != e) {
                        int sum = four[a][b][c][e] + four[a][b][e][c] + four[b][a][c][e] + four[b][a][e][c];
                        four[a][b][c][e] = four[a][b][e][c] = four[b][a][c][e] = four[b][a][e][c] = sum;
                    } else if (a == b && c != e) {
                        int sum = four[a][a][c][e] + four[a][a][e][c];
                        four[a][a][c][e] = four[a][a][e][c] = sum;
                    } else if (a != b && c == e) {
                        int sum = four[a][b][c][c] + four[b][a][c][c];
                        four[a][b][c][c] = four[b][a][c][c] = sum;
                    }
                }
}

// The earlier pair's own folded pair table, summed out of the four-way one.
void earlierPairTable(const Table4& four, Table2& t2) {
    for (int c = 0; c < 5; ++c)
        for (int e = 0; e <= c; ++e) {
            int sum = 0;
            for (int a = 0; a < 5; ++a)
                for (int b = 0; b <= a; ++b) sum += four[a][b][c][e];
            t2[c][e] = t2[e][c] = sum;
        }
}

// Sites at which the current pair holds two bases but the earlier pair not.
int sitesMissingInEarlierPair(const Table4& four) {
    int missing = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b <= a; ++b)
            for (int c = 0; c < 5; ++c) missing += four[a][b][c][4];
    return missing;
}

// Common sites at which both pairs differ, and by class (ts transition, tv
// transversion; the current pair first).
struct JointCounts {
    int diff = 0, tvtv = 0, tsts = 0, tstv = 0, tvts = 0;
};

JointCounts jointCounts(const Table4& four) {
    JointCounts j;
    for (int a = 1; a < 4; ++a)
        for (int b = 0; b < a; ++b)
            for (int c = 1; c < 4; ++c)
                for (int e = 0; e < c; ++e) {
                    const int n = four[a][b][c][e];
                    j.diff += n;
                    const bool ts1 = isTransition(a, b), tv1 = isTransversion(a, b);
                    const bool ts2 = isTransition(c, e), tv2 = isTransversion(c, e);
                    if (ts1 && ts2) j.tsts += n;
                    if (ts1 && tv2) j.tstv += n;
                    if (tv1 && ts2) j.tvts += n;
                    if (tv1 && tv2) j.tvtv += n;
                }
    return j;
}

// The covariance of the two OTU-pair distances: the product of their
// derivatives and the covariance of their proportions over the L12 common
// sites, scaled by L12 / (L1 L2).
double nucleotideCovariance(const MFourCluster& st, const PairEstimate& cur, const PairQuantities& ear,
                            const JointCounts& j, int L12) {
    const MethodInfo* method = findMethod(kNucleotideData, st.distanceMethod);
    if (method == nullptr) return 0;
    const double invAlpha = st.inverseGammaParameter;
    const double l12 = L12;
    const double scale = l12 / (static_cast<double>(cur.L) * static_cast<double>(ear.L));
    const double P1 = cur.P, P2 = ear.P, Q1 = cur.Q, Q2 = ear.Q;
    switch (method->proportion) {
        case Proportion::Differences:
            return (j.diff / l12 - cur.p * ear.p) / derivativeDivisor(method->derivative, cur.p, invAlpha) /
                   derivativeDivisor(method->derivative, ear.p, invAlpha) * scale;
        case Proportion::Transversions:
            return (j.tvtv / l12 - Q1 * Q2) / derivativeDivisor(method->derivative, Q1, invAlpha) /
                   derivativeDivisor(method->derivative, Q2, invAlpha) * scale;
        case Proportion::Kimura: {
            double c1p, c2p;
            kimuraDerivatives(method->derivative, P2, Q2, invAlpha, c1p, c2p);
            const double c3p = (c1p + c2p) / 2;
            return (cur.c1 * (c1p * (j.tsts / l12 - P1 * P2) + c3p * (j.tstv / l12 - P1 * Q2)) +
                    cur.c3 * (c1p * (j.tvts / l12 - Q1 * P2) + c3p * (j.tvtv / l12 - Q1 * Q2))) *
                   scale;
        }
    }
    return 0;
}

// Adds a covariance of pairs of the group pairs k and k2: twice into the
// variance of one sum when both are the same.
void addCovariance(MFourCluster& st, int k, int k2, double C) {
    if (k2 == k)
        st.pairCovariance[k][k] += 2 * C;
    else
        st.covariance(k, k2) += C;
}

// What both data types share: each between-group pair in enumeration order,
// its estimate added to the sum and the variance of its group pair, then its
// covariance with every earlier pair.  covariance(cur, estimate, earlier, C)
// is false for two pairs without a common site.  A failing estimate stops
// the computation at its pair.
template <class Estimate, class Covariance>
bool addEveryPair(MFourCluster& st, const DistanceProgress& progress, DistanceFailure& failure, Estimate estimate,
                  Covariance covariance) {
    const auto pairs = betweenGroupPairs(st);
    clearDistanceSums(st);

    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const OtuPair& cur = pairs[i];
        if (progress) progress(cur.r, cur.s);
        PairEstimate c;
        const DistanceFailure::Kind kind = estimate(st, cur.r, cur.s, c);
        if (kind != DistanceFailure::None) {
            failure = pairFailure(st, kind, cur.r, cur.s);
            return false;
        }
        const int k = cur.groupPair;
        st.groupDistance[k] += c.d;
        st.pairCovariance[k][k] += c.V;
        noteGroupPairExtremes(st, k, c.L, c.V);

        for (std::size_t e = 0; e < i; ++e) {
            double C = 0;
            if (covariance(cur, c, pairs[e], C)) addCovariance(st, k, pairs[e].groupPair, C);
        }
    }
    return true;
}

}  // namespace

namespace {

// The models of the whole pair table: each pair's per-site score w (see
// pair_estimates.h), and the covariance of two pairs the sum of w1 w2 over
// the sites both compare, over L1 L2.  The scores of the earlier pairs are
// kept as they are computed.
bool tableModelDistances(MFourCluster& st, const MethodInfo& method, const DistanceProgress& progress,
                         DistanceFailure& failure) {
    const auto pairs = betweenGroupPairs(st);
    clearDistanceSums(st);
    const BaseFrequencies frequencies = modelFrequencies(st);
    std::vector<TableEstimate> estimates(pairs.size());
    Table4 four;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const OtuPair& cur = pairs[i];
        if (progress) progress(cur.r, cur.s);
        TableEstimate& c = estimates[i];
        if (!estimateTableModel(method, st.gammaParameter, nucleotidePairTable(st, cur.r, cur.s), frequencies, c)) {
            failure = pairFailure(st, c.L > 0 ? DistanceFailure::Saturated : DistanceFailure::NoComparableSites,
                                  cur.r, cur.s);
            return false;
        }
        const int k = cur.groupPair;
        st.groupDistance[k] += c.d;
        st.pairCovariance[k][k] += c.V;
        noteGroupPairExtremes(st, k, static_cast<int>(c.L), c.V);
        for (std::size_t e = 0; e < i; ++e) {
            const TableEstimate& ear = estimates[e];
            countFourWay(st, cur, pairs[e], four);
            double sum = 0;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) {
                    double inner = 0;
                    for (int u = 0; u < 4; ++u)
                        for (int w = 0; w < 4; ++w) inner += four[a][b][u][w] * ear.w[u][w];
                    sum += c.w[a][b] * inner;
                }
            if (sum != 0) addCovariance(st, k, pairs[e].groupPair, sum / (c.L * ear.L));
        }
    }
    return true;
}

}  // namespace

bool referenceNucleotideDistances(MFourCluster& st, const DistanceProgress& progress, DistanceFailure& failure) {
    if (const MethodInfo* m = findMethod(kNucleotideData, st.distanceMethod); m != nullptr && m->usesPairTable())
        return tableModelDistances(st, *m, progress, failure);
    // The computation's own table (2.5 KB): computations of two analyses may
    // run at once on threads of their own.
    Table4 four;
    return addEveryPair(st, progress, failure, estimateNucleotidePair,
                        [&](const OtuPair& cur, const PairEstimate& c, const OtuPair& ear, double& C) {
                            countFourWay(st, cur, ear, four);
                            foldFourWay(four);
                            Table2 t2{};
                            earlierPairTable(four, t2);
                            const PairQuantities q2 = quantities(t2, st.siteCount);
                            const int L12 = c.L - sitesMissingInEarlierPair(four);
                            if (L12 == 0) return false;
                            C = nucleotideCovariance(st, c, q2, jointCounts(four), L12);
                            return true;
                        });
}

namespace {

// The common sites of two protein OTU pairs and the earlier pair's own
// counts: identities I2 and differences D2, and J, the common sites at which
// both differ.
struct ProteinJoint {
    int L12 = 0, I2 = 0, D2 = 0, J = 0;
};

ProteinJoint proteinJoint(const MFourCluster& st, const OtuPair& cur, const OtuPair& ear) {
    const int S = st.siteCount - st.constantSiteCount;
    ProteinJoint n;
    FourRows b;
    for (int first = 0; first < S; first += kBlock) {
        const int sites = b.unpack(st, cur, ear, first, S);
        const unsigned char *x = b.x, *y = b.y, *u = b.u, *w = b.w;
        for (int j = 0; j < sites; ++j) {
            if (!isResidueLetter(u[j]) || !isResidueLetter(w[j])) continue;
            const bool common = isResidueLetter(x[j]) && isResidueLetter(y[j]);
            if (common) ++n.L12;
            if (u[j] == w[j]) {
                ++n.I2;
            } else {
                ++n.D2;
                if (common && x[j] != y[j]) ++n.J;
            }
        }
    }
    if (st.constantSiteCount != 0) {
        n.L12 += st.constantSiteCount;
        n.I2 += st.constantSiteCount;
    }
    return n;
}

double proteinCovariance(const MFourCluster& st, const PairEstimate& cur, const ProteinJoint& n) {
    const MethodInfo* method = findMethod(kProteinData, st.distanceMethod);
    if (method == nullptr) return 0;
    const int L2 = n.I2 + n.D2;
    const double l12 = n.L12;
    const double p1 = cur.p, p2 = n.D2 / static_cast<double>(L2), p12 = n.J / l12;
    const double scale = l12 / (static_cast<double>(cur.L) * static_cast<double>(L2));
    return (p12 - p1 * p2) / derivativeDivisor(method->derivative, p1, st.inverseGammaParameter) /
           derivativeDivisor(method->derivative, p2, st.inverseGammaParameter) * scale;
}

}  // namespace

bool referenceProteinDistances(MFourCluster& st, const DistanceProgress& progress, DistanceFailure& failure) {
    return addEveryPair(st, progress, failure, estimateProteinPair,
                        [&](const OtuPair& cur, const PairEstimate& c, const OtuPair& ear, double& C) {
                            const ProteinJoint n = proteinJoint(st, cur, ear);
                            if (n.L12 == 0) return false;
                            C = proteinCovariance(st, c, n);
                            return true;
                        });
}
