// The distance and delta-method variance of one OTU pair for every method
// (p, transversions, Jukes-Cantor, Kimura 2-parameter and their gamma and
// transversion forms; for proteins p, the Poisson correction, its gamma
// form and Kimura's protein distance), from the pair's site counts; and the
// models of the whole pair table (Tamura, Tamura-Nei, F84, LogDet) with
// their per-site scores.
#include "distance/pair_estimates.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "distance/methods.h"

void clearDistanceSums(MFourCluster& s) {
    for (double& d : s.groupDistance) d = 0;
    for (auto& row : s.pairCovariance)
        for (double& c : row) c = 0;
    // The extremes start where any OTU pair's value replaces them.
    s.groupPairFewestSites.assign(static_cast<std::size_t>(s.pairCount), INT32_MAX);
    s.groupPairLargestVariance.assign(static_cast<std::size_t>(s.pairCount), 0.0);
}

void noteGroupPairExtremes(MFourCluster& s, int groupPair, int sites, double variance) {
    auto& fewest = s.groupPairFewestSites[static_cast<std::size_t>(groupPair)];
    auto& largest = s.groupPairLargestVariance[static_cast<std::size_t>(groupPair)];
    fewest = std::min(fewest, static_cast<std::int32_t>(sites));
    largest = std::max(largest, variance);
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
// The p at which Kimura's protein distance ends: the root of 1 - p - 0.2 p^2.
const double kKimuraProteinLimit = (std::sqrt(1.8) - 1) / 0.4;
// Sites unpacked at a time from the packed rows.
constexpr int kPairBlock = 1024;

// The table of the nucleotide codes (0-4, 4 missing) of sequences r and q
// over the scanned sites: t[code of r][code of q].
void countCodePairs(const MFourCluster& st, int r, int q, int (&t)[5][5]) {
    const int S = st.siteCount - st.constantSiteCount;
    unsigned char x[kPairBlock], y[kPairBlock];
    for (int first = 0; first < S; first += kPairBlock) {
        const int n = std::min(kPairBlock, S - first);
        st.sequences.unpack(r, first, n, x);
        st.sequences.unpack(q, first, n, y);
        for (int j = 0; j < n; ++j) ++t[x[j]][y[j]];
    }
}
}  // namespace

PairCounts nucleotidePairCounts(const MFourCluster& st, int r, int s) {
    // The pair table by the codes of the two sequences, folded so that each
    // cell counts its two codes in either order.
    int t[5][5] = {};
    countCodePairs(st, r, s, t);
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
        case kMethodKimuraProtein: {
            // Kimura (1983): d = -ln(1 - p - 0.2 p^2), defined below
            // p = (sqrt(1.8) - 1) / 0.4 = 0.854.
            const double f = 1 - p - 0.2 * p * p;
            saturated = !(f > 0);
            if (!saturated) {
                d = -std::log(f);
                const double D = derivativeDivisor(Derivative::KimuraProtein, p, invAlpha);
                V = p * (1 - p) / D / D / L;
            }
            break;
        }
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
    if (method->usesPairTable()) return sp;  // the reason is the table model's (pairFailure)
    const double L = n.L, P = n.transitions / L, Q = n.transversions / L;
    switch (method->proportion) {
        case Proportion::Differences:
            sp.value = n.differences / L;
            sp.limit = method->derivative == Derivative::KimuraProtein ? kKimuraProteinLimit : protein ? 1 : 0.75;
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
    if (kind == DistanceFailure::Saturated) {
        f.saturation = saturatedProportion(
            st, st.dataType == kProteinData ? proteinPairCounts(st, r, q) : nucleotidePairCounts(st, r, q));
        const MethodInfo* m = findMethod(st.dataType, st.distanceMethod);
        if (st.dataType == kNucleotideData && m != nullptr && m->usesPairTable()) {
            TableEstimate e;
            estimateTablePair(st, r, q, e);
            f.saturation.method = m->name();
            f.saturation.undefined = e.undefined.empty() ? std::string("its distance is not defined") : e.undefined;
        }
    }
    return f;
}

DistanceFailure::Kind estimateNucleotidePair(const MFourCluster& s, int r, int q, PairEstimate& out) {
    const MethodInfo* m = findMethod(kNucleotideData, s.distanceMethod);
    if (m == nullptr || !m->usesPairTable()) return estimateNucleotideCounts(s, nucleotidePairCounts(s, r, q), out);
    out = PairEstimate{};
    TableEstimate e;
    const bool ok = estimateTablePair(s, r, q, e);
    out.L = static_cast<int>(e.L);
    if (!(e.L > 0)) return DistanceFailure::NoComparableSites;
    if (!ok) return DistanceFailure::Saturated;
    out.d = e.d;
    out.V = e.V;
    return DistanceFailure::None;
}

DistanceFailure::Kind estimateProteinPair(const MFourCluster& s, int r, int q, PairEstimate& out) {
    return estimateProteinCounts(s, proteinPairCounts(s, r, q), out);
}

// ---- the models of the whole pair table ------------------------------------------

namespace {

constexpr int A = kBaseA, T = kBaseT, C = kBaseC, G = kBaseG;

std::string shortNumber(double x) {
    std::ostringstream o;
    o << x;
    return o.str();
}

// The class of an ordered cell (a, b) of bases.
enum CellClass { Identity, PurineTransition, PyrimidineTransition, Transversion };
CellClass cellClass(int a, int b) {
    if (a == b) return Identity;
    if ((a ^ b) != kXorTransition) return Transversion;
    return (a == A || a == G) ? PurineTransition : PyrimidineTransition;
}

// A distance as a function of P1 (A<->G), P2 (C<->T), Q (transversions) and
// the frequencies pi, with its derivatives in each (u: in pi_k).
struct ProportionModel {
    double d = 0, dP1 = 0, dP2 = 0, dQ = 0;
    double u[4] = {};
};

// The terms f(w) of a distance and their derivative -f'(w): -ln w and 1/w,
// or with gamma rates alpha (w^(-1/alpha) - 1) and w^(-1/alpha - 1).
struct LogOrPower {
    bool gamma;
    double alpha, invAlpha;
    double f(double w) const { return gamma ? alpha * (std::pow(w, -invAlpha) - 1) : -std::log(w); }
    double c(double w) const { return gamma ? std::pow(w, -invAlpha - 1) : 1 / w; }
};

std::string nonPositive(bool gamma, const char* what, double value) {
    return std::string(gamma ? "a power of a non-positive number (" : "the logarithm of a non-positive number (") +
           what + " = " + shortNumber(value) + ")";
}

const char* const kBaseLetter[4] = {"A", "T", "C", "G"};

// Tamura (1992): d = -h ln(1 - P/h - Q) - (1 - h)/2 ln(1 - 2Q), h = 2 theta
// (1 - theta), theta the GC content pi_C + pi_G.
bool tamura(const double pi[4], bool fixed, double P1, double P2, double Q, ProportionModel& m, std::string& why) {
    const double theta = pi[C] + pi[G], h = 2 * theta * (1 - theta), P = P1 + P2;
    if (!(h > 0)) {
        why = "the GC content is " + shortNumber(theta) + (fixed ? " in all sequences" : " in the pair") +
              ", and Tamura's distance needs it above 0 and below 1";
        return false;
    }
    const double w1 = 1 - P / h - Q, w2 = 1 - 2 * Q;
    if (!(w1 > 0)) {
        why = nonPositive(false, "1 - P/h - Q", w1);
        return false;
    }
    if (!(w2 > 0)) {
        why = nonPositive(false, "1 - 2Q", w2);
        return false;
    }
    m.d = -h * std::log(w1) - 0.5 * (1 - h) * std::log(w2);
    m.dP1 = m.dP2 = 1 / w1;
    m.dQ = h / w1 + (1 - h) / w2;
    if (!fixed) {
        const double dh = -std::log(w1) - P / (h * w1) + 0.5 * std::log(w2);
        m.u[C] = m.u[G] = dh * 2 * (1 - 2 * theta);
    }
    return true;
}

// Tamura-Nei (1993), in the form of k1 = 2 pi_A pi_G / gR, k2 = 2 pi_C pi_T /
// gY, k3 = 2 (gR gY - pi_A pi_G gY / gR - pi_C pi_T gR / gY):
// d = k1 f(w1) + k2 f(w2) + k3 f(w3), w1 = 1 - P1/k1 - Q/(2 gR),
// w2 = 1 - P2/k2 - Q/(2 gY), w3 = 1 - Q/(2 gR gY).
bool tamuraNei(const double pi[4], bool fixed, double P1, double P2, double Q, const LogOrPower& lp,
               ProportionModel& m, std::string& why) {
    for (int b : {A, C, G, T})
        if (!(pi[b] > 0)) {
            why = std::string("base ") + kBaseLetter[b] + " is absent from " +
                  (fixed ? "all sequences" : "both sequences") + " (its frequency is 0)";
            return false;
        }
    const double pA = pi[A], pG = pi[G], pC = pi[C], pT = pi[T];
    const double gR = pA + pG, gY = pC + pT, RY = gR * gY;
    const double k1 = 2 * pA * pG / gR, k2 = 2 * pC * pT / gY;
    const double k3 = 2 * (RY - pA * pG * gY / gR - pC * pT * gR / gY);
    const double w1 = 1 - P1 / k1 - Q / (2 * gR), w2 = 1 - P2 / k2 - Q / (2 * gY), w3 = 1 - Q / (2 * RY);
    if (!(w1 > 0)) {
        why = nonPositive(lp.gamma, "1 - P1/k1 - Q/(2 gR)", w1);
        return false;
    }
    if (!(w2 > 0)) {
        why = nonPositive(lp.gamma, "1 - P2/k2 - Q/(2 gY)", w2);
        return false;
    }
    if (!(w3 > 0)) {
        why = nonPositive(lp.gamma, "1 - Q/(2 gR gY)", w3);
        return false;
    }
    const double f1 = lp.f(w1), f2 = lp.f(w2), f3 = lp.f(w3);
    const double c1 = lp.c(w1), c2 = lp.c(w2), c3 = lp.c(w3);
    m.d = k1 * f1 + k2 * f2 + k3 * f3;
    m.dP1 = c1;
    m.dP2 = c2;
    m.dQ = k1 * c1 / (2 * gR) + k2 * c2 / (2 * gY) + k3 * c3 / (2 * RY);
    if (fixed) return true;
    for (int b = 0; b < 4; ++b) {
        const double dgR = (b == A || b == G) ? 1 : 0, dgY = 1 - dgR;
        const double dk1 = b == A ? 2 * pG * pG / (gR * gR) : b == G ? 2 * pA * pA / (gR * gR) : 0;
        const double dk2 = b == C ? 2 * pT * pT / (gY * gY) : b == T ? 2 * pC * pC / (gY * gY) : 0;
        const double dRY = dgR * gY + gR * dgY;
        const double dk3 = 2 * dRY - (dk1 * gY + k1 * dgY) - (dk2 * gR + k2 * dgR);
        const double dw1 = P1 / (k1 * k1) * dk1 + Q / (2 * gR * gR) * dgR;
        const double dw2 = P2 / (k2 * k2) * dk2 + Q / (2 * gY * gY) * dgY;
        const double dw3 = Q / (2 * RY * RY) * dRY;
        m.u[b] = dk1 * f1 + dk2 * f2 + dk3 * f3 - (k1 * c1 * dw1 + k2 * c2 * dw2 + k3 * c3 * dw3);
    }
    return true;
}

// F84 in the Kishino-Hasegawa form: A = pi_C pi_T / pi_Y + pi_A pi_G / pi_R,
// B = pi_C pi_T + pi_A pi_G, C = pi_R pi_Y,
// d = -2A ln(1 - P/(2A) - (A - B) Q/(2AC)) + 2 (A - B - C) ln(1 - Q/(2C)).
bool felsenstein(const double pi[4], bool fixed, double P1, double P2, double Q, ProportionModel& m,
                 std::string& why) {
    const double pA = pi[A], pG = pi[G], pC = pi[C], pT = pi[T];
    const double gR = pA + pG, gY = pC + pT, P = P1 + P2;
    const char* where = fixed ? "all sequences" : "the pair";
    if (!(gR > 0) || !(gY > 0)) {
        why = std::string(gR > 0 ? "no pyrimidine" : "no purine") + " occurs in " + where;
        return false;
    }
    const double a = pC * pT / gY + pA * pG / gR, b = pC * pT + pA * pG, c = gR * gY;
    if (!(a > 0)) {
        why = std::string("no transition can occur in ") + where + " (A and G, or C and T, absent)";
        return false;
    }
    const double w1 = 1 - P / (2 * a) - (a - b) * Q / (2 * a * c), w2 = 1 - Q / (2 * c);
    if (!(w1 > 0)) {
        why = nonPositive(false, "1 - P/(2A) - (A - B) Q/(2AC)", w1);
        return false;
    }
    if (!(w2 > 0)) {
        why = nonPositive(false, "1 - Q/(2C)", w2);
        return false;
    }
    const double l1 = std::log(w1), l2 = std::log(w2);
    m.d = -2 * a * l1 + 2 * (a - b - c) * l2;
    m.dP1 = m.dP2 = 1 / w1;
    m.dQ = (a - b) / (c * w1) - (a - b - c) / (c * w2);
    if (fixed) return true;
    const double dA = -2 * l1 - 2 * a * (P / (2 * a * a) - Q * b / (2 * c * a * a)) / w1 + 2 * l2;
    const double dB = -Q / (c * w1) - 2 * l2;
    const double dC = -(a - b) * Q / (c * c * w1) - 2 * l2 + (a - b - c) * Q / (c * c * w2);
    const double aOf[4] = {pG * pG / (gR * gR), pC * pC / (gY * gY), pT * pT / (gY * gY), pA * pA / (gR * gR)};
    const double bOf[4] = {pG, pC, pT, pA};
    const double cOf[4] = {gY, gR, gR, gY};
    for (int k = 0; k < 4; ++k) m.u[k] = dA * aOf[k] + dB * bOf[k] + dC * cOf[k];
    return true;
}

// LU decomposition with partial pivoting of a 4 x 4 matrix: its determinant
// and inverse; false when a pivot is 0.
bool invert4(const double in[4][4], double& det, double inv[4][4]) {
    double m[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) m[i][j] = j < 4 ? in[i][j] : (j - 4 == i ? 1 : 0);
    det = 1;
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int i = col + 1; i < 4; ++i)
            if (std::fabs(m[i][col]) > std::fabs(m[pivot][col])) pivot = i;
        if (m[pivot][col] == 0) {
            det = 0;
            return false;
        }
        if (pivot != col) {
            for (int j = 0; j < 8; ++j) std::swap(m[pivot][j], m[col][j]);
            det = -det;
        }
        const double p = m[col][col];
        det *= p;
        for (int j = 0; j < 8; ++j) m[col][j] /= p;
        for (int i = 0; i < 4; ++i)
            if (i != col && m[i][col] != 0) {
                const double f = m[i][col];
                for (int j = 0; j < 8; ++j) m[i][j] -= f * m[col][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) inv[i][j] = m[i][j + 4];
    return true;
}

// LogDet (Lockhart et al. 1994), equal to the paralinear distance (Lake
// 1994): d = -1/4 [ln det F - 1/2 (sum ln r_a + sum ln c_b)], r and c the
// row and column sums of the divergence matrix F.
bool logDet(const double F[4][4], TableEstimate& e, std::string& why) {
    double r[4] = {}, c[4] = {};
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            r[a] += F[a][b];
            c[b] += F[a][b];
        }
    for (int k = 0; k < 4; ++k)
        if (!(r[k] > 0) || !(c[k] > 0)) {
            // The rows are the later OTU of the pair, named first in the messages.
            why = std::string("the divergence matrix is singular (base ") + kBaseLetter[k] + " is absent from the " +
                  (r[k] > 0 ? "second" : "first") + " of them)";
            return false;
        }
    double det = 0, inv[4][4];
    if (!invert4(F, det, inv)) {
        why = "the divergence matrix is singular (its determinant is 0)";
        return false;
    }
    if (!(det > 0)) {
        why = "the logarithm of a non-positive number (the determinant of the divergence matrix is " +
              shortNumber(det) + ")";
        return false;
    }
    double logs = 0;
    for (int k = 0; k < 4; ++k) logs += std::log(r[k]) + std::log(c[k]);
    e.d = -0.25 * (std::log(det) - 0.5 * logs);
    for (int a = 0; a < 4; ++a) {
        e.rowWeight[a] = 1 / (8 * r[a]);
        e.columnWeight[a] = 1 / (8 * c[a]);
        for (int b = 0; b < 4; ++b) e.classWeight[a][b] = -0.25 * inv[b][a];
    }
    return true;
}

}  // namespace

bool estimateTableModel(const MethodInfo& method, double alpha, const PairTable& table,
                        const BaseFrequencies& frequencies, TableEstimate& e) {
    e = TableEstimate{};
    const double L = table.sites();
    e.L = L;
    if (!(L > 0)) {
        e.undefined = "the pair has no site compared";
        return false;
    }
    double F[4][4];
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) F[a][b] = table.n[a][b] / L;
    bool ok = false;
    if (method.model == PairModel::LogDet) {
        ok = logDet(F, e, e.undefined);
    } else {
        double P1 = 0, P2 = 0, Q = 0, pi[4] = {};
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                switch (cellClass(a, b)) {
                    case PurineTransition: P1 += F[a][b]; break;
                    case PyrimidineTransition: P2 += F[a][b]; break;
                    case Transversion: Q += F[a][b]; break;
                    case Identity: break;
                }
                pi[a] += F[a][b] / 2;
                pi[b] += F[a][b] / 2;
            }
        if (frequencies.fixed)
            for (int k = 0; k < 4; ++k) pi[k] = frequencies.pi[k];
        ProportionModel m;
        const LogOrPower lp{method.gamma, alpha, method.gamma ? 1 / alpha : 0};
        switch (method.model) {
            case PairModel::Tamura: ok = tamura(pi, frequencies.fixed, P1, P2, Q, m, e.undefined); break;
            case PairModel::TamuraNei: ok = tamuraNei(pi, frequencies.fixed, P1, P2, Q, lp, m, e.undefined); break;
            case PairModel::Felsenstein: ok = felsenstein(pi, frequencies.fixed, P1, P2, Q, m, e.undefined); break;
            default: e.undefined = "the method has no pair table"; break;
        }
        if (ok) {
            e.d = m.d;
            for (int a = 0; a < 4; ++a) {
                e.rowWeight[a] = e.columnWeight[a] = m.u[a] / 2;
                for (int b = 0; b < 4; ++b) {
                    const CellClass k = cellClass(a, b);
                    e.classWeight[a][b] = k == PurineTransition       ? m.dP1
                                          : k == PyrimidineTransition ? m.dP2
                                          : k == Transversion         ? m.dQ
                                                                      : 0;
                }
            }
        }
    }
    if (!ok) return false;
    // The weighted sum of the score over the pair's table made zero (it is
    // zero but for rounding, and for the classes without the frequencies'
    // terms it is the mean of the uncentred derivatives).
    double mean = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) mean += F[a][b] * (e.classWeight[a][b] + e.rowWeight[a] + e.columnWeight[b]);
    double V = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            e.classWeight[a][b] -= mean;
            e.w[a][b] = e.classWeight[a][b] + e.rowWeight[a] + e.columnWeight[b];
            V += F[a][b] * e.w[a][b] * e.w[a][b];
        }
    e.V = V / L;
    if (!std::isfinite(e.d) || !std::isfinite(e.V)) {
        e.undefined = "the distance or its variance is not finite";
        return false;
    }
    return true;
}

PairTable nucleotidePairTable(const MFourCluster& st, int r, int q) {
    int t[5][5] = {};
    countCodePairs(st, r, q, t);
    PairTable table;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) table.n[a][b] = t[a][b];
    if (st.constantSiteCount != 0)
        for (int b = 0; b < 4; ++b) table.n[b][b] += st.constantBaseCount[b];
    return table;
}

std::array<double, 4> allSequenceFrequencies(const MFourCluster& st) {
    const int S = st.siteCount - st.constantSiteCount;
    std::array<double, 4> count{};
    unsigned char x[kPairBlock];
    for (int r = 0; r < st.otuCount; ++r)
        for (int first = 0; first < S; first += kPairBlock) {
            const int n = std::min(kPairBlock, S - first);
            st.sequences.unpack(r, first, n, x);
            for (int j = 0; j < n; ++j)
                if (x[j] < 4) ++count[x[j]];
        }
    if (st.constantSiteCount != 0)
        for (int b = 0; b < 4; ++b) count[b] += static_cast<double>(st.otuCount) * st.constantBaseCount[b];
    const double total = count[0] + count[1] + count[2] + count[3];
    if (total > 0)
        for (double& c : count) c /= total;
    return count;
}

BaseFrequencies modelFrequencies(const MFourCluster& st) {
    BaseFrequencies f;
    if (st.baseFrequencyMode != MFourCluster::BaseFrequencyMode::All) return f;
    f.fixed = true;
    const std::array<double, 4> pi = st.allBaseFrequencyKnown ? st.allBaseFrequency : allSequenceFrequencies(st);
    for (int k = 0; k < 4; ++k) f.pi[k] = pi[k];
    return f;
}

bool estimateTablePair(const MFourCluster& st, int r, int q, TableEstimate& out) {
    const MethodInfo* method = findMethod(kNucleotideData, st.distanceMethod);
    if (method == nullptr || !method->usesPairTable()) {
        out = TableEstimate{};
        out.undefined = "the method has no pair table";
        return false;
    }
    return estimateTableModel(*method, st.gammaParameter, nucleotidePairTable(st, r, q), modelFrequencies(st), out);
}
