// The distance and delta-method variance of one OTU pair for every method
// (p, transversions, Jukes-Cantor, Kimura 2-parameter and their gamma and
// transversion forms; for proteins p, the Poisson correction and its gamma
// form), from the pair's site counts.
#include "distance/pair_estimates.h"

#include <algorithm>
#include <cmath>

#include "distance/methods.h"

void clearDistanceSums(MFourCluster& s) {
    for (double& d : s.groupDistance) d = 0;
    for (auto& row : s.pairCovariance)
        for (double& c : row) c = 0;
}

std::vector<OtuPair> betweenGroupPairs(const MFourCluster& s) {
    std::vector<OtuPair> pairs;
    for (int r = 1; r < s.otuCount; ++r)
        for (int q = 0; q < r; ++q) {
            const int gr = s.otuGroup[r], gq = s.otuGroup[q];
            if (gr != gq) pairs.push_back(OtuPair{r, q, s.groupPairIndex[gr][gq]});
        }
    return pairs;
}

namespace {
// Sites unpacked at a time from the packed rows.
constexpr int kPairBlock = 1024;
}  // namespace

PairCounts nucleotidePairCounts(const MFourCluster& st, int r, int s) {
    const int S = st.siteCount - st.constantSiteCount;
    // The pair table by the codes of the two sequences, folded so that each
    // cell counts its two codes in either order.
    int t[5][5] = {};
    unsigned char x[kPairBlock], y[kPairBlock];
    for (int first = 0; first < S; first += kPairBlock) {
        const int n = std::min(kPairBlock, S - first);
        st.sequences.unpack(r, first, n, x);
        st.sequences.unpack(s, first, n, y);
        for (int j = 0; j < n; ++j) ++t[x[j]][y[j]];
    }
    if (st.constantSiteCount != 0)
        for (int b = 0; b < 4; ++b) t[b][b] += st.constantBaseCount[b];
    for (int i = 0; i < 5; ++i)
        for (int h = 0; h < i; ++h) t[i][h] = t[h][i] = t[i][h] + t[h][i];
    constexpr int A = kBaseA, T = kBaseT, C = kBaseC, G = kBaseG, N = kNoBase;
    PairCounts c;
    c.L = st.siteCount - (t[A][N] + t[T][N] + t[C][N] + t[G][N] + t[N][N]);
    c.differences = c.L - (t[A][A] + t[T][T] + t[C][C] + t[G][G]);
    c.transitions = t[A][G] + t[C][T];
    c.transversions = t[A][C] + t[G][T] + t[A][T] + t[G][C];
    return c;
}

PairCounts proteinPairCounts(const MFourCluster& st, int r, int q) {
    const int S = st.siteCount - st.constantSiteCount;
    int I = 0, D = 0;
    unsigned char x[kPairBlock], y[kPairBlock];
    for (int first = 0; first < S; first += kPairBlock) {
        const int n = std::min(kPairBlock, S - first);
        st.sequences.unpack(r, first, n, x);
        st.sequences.unpack(q, first, n, y);
        for (int j = 0; j < n; ++j) {
            if (!isResidueLetter(x[j]) || !isResidueLetter(y[j])) continue;
            if (x[j] == y[j])
                ++I;
            else
                ++D;
        }
    }
    if (st.constantSiteCount != 0) I += st.constantSiteCount;
    PairCounts c;
    c.L = I + D;
    c.differences = D;
    return c;
}

namespace {

// A proportion x of L sites as the distance itself, with its binomial
// variance.
void proportionAsDistance(double x, double L, double& d, double& V) {
    d = x;
    V = x * (1 - x) / L;
}

// The Kimura distance of c's proportions P and Q of L sites (c.L), with or
// without gamma rates, and its derivatives c1 and c3 in c; false when
// saturated.
bool kimuraEstimate(bool gamma, double alpha, double invAlpha, PairEstimate& c, double& d, double& V) {
    const double L = c.L, P = c.P, Q = c.Q;
    const double a1 = 1 - 2 * P - Q, a2 = 1 - 2 * Q;
    if (a1 <= 0 || a2 <= 0) return false;
    double c2;
    if (!gamma) {
        d = std::log(a1) * (-0.5) - std::log(a2) * 0.25;
        c.c1 = 1 / a1;
        c2 = 1 / a2;
    } else {
        d = (alpha * 0.5) * (0.5 * std::pow(a2, -invAlpha) + std::pow(a1, -invAlpha) - 1.5);
        c.c1 = std::pow(a1, -invAlpha) / a1;
        c2 = std::pow(a2, -invAlpha) / a2;
    }
    c.c3 = (c.c1 + c2) / 2;
    const double m = c.c1 * P + c.c3 * Q;
    V = (c.c1 * c.c1 * P + c.c3 * c.c3 * Q - m * m) / L;
    return true;
}

}  // namespace

DistanceFailure::Kind estimateNucleotideCounts(const MFourCluster& st, const PairCounts& n, PairEstimate& c) {
    const int method = st.distanceMethod;
    const double alpha = st.gammaParameter, invAlpha = st.inverseGammaParameter;
    c = PairEstimate{};
    if (n.L <= 0) return DistanceFailure::NoComparableSites;
    const double L = n.L;
    const double p = n.differences / L, Q = n.transversions / L, P = n.transitions / L;
    c.L = n.L;
    c.p = p;
    c.P = P;
    c.Q = Q;
    double d = 0, V = 0;
    bool saturated = false;
    switch (method) {
        case kMethodP: proportionAsDistance(p, L, d, V); break;
        case kMethodTransversionP: proportionAsDistance(Q, L, d, V); break;
        case kMethodJukesCantor:
            saturated = p >= 0.75;
            if (!saturated) {
                const double f = 1 - (4 * p) / 3;
                d = std::log(f) * (-0.75);
                V = p * (1 - p) / f / f / L;
            }
            break;
        case kMethodJukesCantorGamma:
            saturated = p >= 0.75;
            if (!saturated) {
                const double f = 1 - p / 0.75;
                d = (std::pow(f, -invAlpha) - 1) * (alpha * 0.75);
                V = p * (1 - p) * std::pow(f, -2 * (invAlpha + 1)) / L;
            }
            break;
        case kMethodKimura:
        case kMethodKimuraGamma:
            saturated = !kimuraEstimate(method == kMethodKimuraGamma, alpha, invAlpha, c, d, V);
            break;
        case kMethodKimuraTransversions:
            saturated = Q >= 0.5;
            if (!saturated) {
                const double f = 1 - 2 * Q;
                d = std::log(f) * (-0.5);
                V = Q * (1 - Q) / f / f / L;
            }
            break;
        default: saturated = true; break;
    }
    if (saturated) return DistanceFailure::Saturated;
    c.d = d;
    c.V = V;
    return DistanceFailure::None;
}

DistanceFailure::Kind estimateProteinCounts(const MFourCluster& st, const PairCounts& n, PairEstimate& c) {
    const int method = st.distanceMethod;
    const double alpha = st.gammaParameter, invAlpha = st.inverseGammaParameter;
    c = PairEstimate{};
    if (n.L <= 0) return DistanceFailure::NoComparableSites;
    const double L = n.L;
    const double p = n.differences / L;
    double d = 0, V = 0;
    bool saturated = false;
    switch (method) {
        case kMethodP: proportionAsDistance(p, L, d, V); break;
        case kMethodPoisson:
            saturated = p >= 1;
            if (!saturated) {
                d = -std::log(1 - p);
                V = p / (1 - p) / L;
            }
            break;
        case kMethodPoissonGamma:
            saturated = p >= 1;
            if (!saturated) {
                d = (std::pow(1 - p, -invAlpha) - 1) * alpha;
                V = p / std::pow(1 - p, invAlpha * 2 + 1) / L;
            }
            break;
        default: saturated = true; break;
    }
    if (saturated) return DistanceFailure::Saturated;
    c.L = n.L;
    c.p = p;
    c.d = d;
    c.V = V;
    return DistanceFailure::None;
}

namespace {

// The proportion that a saturated pair's method needs below its limit, by
// the conditions of the estimates above: p below 3/4 for Jukes-Cantor, p
// below 1 for the Poisson correction, Q below 1/2 for the transversion
// distance, and for Kimura's both 1 - 2Q and 1 - 2P - Q above 0 (Q first).
SaturatedProportion saturatedProportion(const MFourCluster& st, const PairCounts& n) {
    const bool protein = st.dataType == kProteinData;
    const MethodInfo* method = findMethod(protein ? kProteinData : kNucleotideData, st.distanceMethod);
    SaturatedProportion sp;
    sp.counts = n;
    if (method == nullptr || n.L <= 0) return sp;
    sp.method = method->name();
    const double L = n.L, P = n.transitions / L, Q = n.transversions / L;
    switch (method->proportion) {
        case Proportion::Differences:
            sp.value = n.differences / L;
            sp.limit = protein ? 1 : 0.75;
            break;
        case Proportion::Transversions:
            sp.which = SaturatedProportion::Transversions;
            sp.value = Q;
            sp.limit = 0.5;
            break;
        case Proportion::Kimura:
            if (1 - 2 * Q <= 0) {
                sp.which = SaturatedProportion::Transversions;
                sp.value = Q;
                sp.limit = 0.5;
            } else {
                sp.which = SaturatedProportion::TransitionsAndTransversions;
                sp.value = 2 * P + Q;
                sp.limit = 1;
            }
            break;
    }
    return sp;
}

}  // namespace

DistanceFailure pairFailure(const MFourCluster& st, DistanceFailure::Kind kind, int r, int q) {
    DistanceFailure f{kind, r, q};
    const int otus[2] = {r, q};
    for (int i = 0; i < 2; ++i) {
        const int k = otus[i];
        if (k < 0 || k >= st.otuCount) continue;
        if (static_cast<std::size_t>(k) < st.otuName.size()) f.otu[i] = st.otuName[k];
        const int g = st.otuGroup[k];
        if (g >= 0 && g < st.groupCount) f.group[i] = st.groupName[g];
    }
    if (kind == DistanceFailure::Saturated)
        f.saturation = saturatedProportion(
            st, st.dataType == kProteinData ? proteinPairCounts(st, r, q) : nucleotidePairCounts(st, r, q));
    return f;
}

DistanceFailure::Kind estimateNucleotidePair(const MFourCluster& s, int r, int q, PairEstimate& out) {
    return estimateNucleotideCounts(s, nucleotidePairCounts(s, r, q), out);
}

DistanceFailure::Kind estimateProteinPair(const MFourCluster& s, int r, int q, PairEstimate& out) {
    return estimateProteinCounts(s, proteinPairCounts(s, r, q), out);
}
