// Nucleotide distances (p, transversions, Jukes-Cantor, Kimura 2-parameter and
// their gamma and transversion forms) with delta-method variances, and the
// covariance of every two OTU-pair distances from the sites the four
// sequences share.  With missing data each pair's proportion is measured on
// its own L sites, of which L12 are shared by both pairs, so the covariance
// of two proportions is (p12 - p1 p2) L12 / (L1 L2).
#include <cmath>

#include "distance/distance_engine.h"
#include "console/console.h"

namespace {

using Table2 = int[5][5];
using Table4 = int[5][5][5][5];

// Holds the proportions over L, the sites where neither sequence has the missing code 4. All stay
// zero when no such site exists, so callers test L before using the rest.
struct PairQuantities {
    int L = 0;
    double p = 0, P = 0, Q = 0;
};

// L, p, P and Q of a folded pair table.
PairQuantities quantities(const Table2& t, int siteCount) {
    PairQuantities q;
    // Missing sites are subtracted from siteCount rather than the valid cells being summed, so the
    // constant sites must already be in the table. With 100 sites of which 10 have a missing code,
    // L is 90.
    q.L = siteCount - (t[0][4] + t[1][4] + t[2][4] + t[3][4] + t[4][4]);
    if (q.L <= 0) return q;
    const double L = q.L;
    // Whatever is not on the diagonal counts as a difference: with L = 90 and 72 matches, p = 18 /
    // 90 = 0.2.
    q.p = (q.L - (t[0][0] + t[1][1] + t[2][2] + t[3][3])) / L;
    q.Q = (t[0][2] + t[3][1] + t[0][1] + t[3][2]) / L;
    q.P = (t[0][3] + t[2][1]) / L;
    return q;
}

// Puts the total of both orders into both mirrored cells and leaves the diagonal alone: 2 at
// [0][3] and 5 at [3][0] become 7 in each. It must run just once per table, because a second pass
// would double the off-diagonal counts.
void fold(Table2& t) {
    for (int i = 0; i < 5; ++i)
        for (int h = 0; h < i; ++h) t[i][h] = t[h][i] = t[i][h] + t[h][i];
}

bool isTransition(int a, int b) { return (a == 3 && b == 0) || (a == 2 && b == 1); }          // a > b
// Like isTransition, it expects the larger code first and returns false for the reverse order. For
// codes 0 to 3 with a > b, exactly one of the two functions is true.
bool isTransversion(int a, int b) {
    return (a == 2 && b == 0) || (a == 3 && b == 1) || (a == 1 && b == 0) || (a == 3 && b == 2);
}


}  // namespace

void clearDistanceSums(MFourCluster& s) {
    for (double& d : s.groupDistance) d = 0;
    for (auto& row : s.pairCovariance)
        for (double& c : row) c = 0;
}

// Lists the pairs with r > q in rising r, then rising q, and skips pairs inside one group. Three
// OTUs in groups 0, 0, 1 give (2,0) and (2,1). The covariance loop relies on each pair appearing
// once.
std::vector<OtuPair> betweenGroupPairs(const MFourCluster& s) {
    std::vector<OtuPair> pairs;
    for (int r = 1; r < s.otuCount; ++r)
        for (int q = 0; q < r; ++q) {
            const int gr = s.otuGroup[r], gq = s.otuGroup[q];
            if (gr != gq) pairs.push_back(OtuPair{r, q, s.groupPairIndex[gr][gq]});
        }
    return pairs;
}

// Resets c first, then fills L and the proportions before the method is applied, so they are set
// even when the result is Saturated. The distance and variance are stored only on None.
DistanceFailure::Kind estimateNucleotidePair(const MFourCluster& st, int r, int s, PairEstimate& c) {
    const int method = st.distanceMethod;
    const double alpha = st.gammaParameter, invAlpha = st.inverseGammaParameter;
    const int S = st.siteCount - st.constantSiteCount;
    const unsigned char* x = st.sequences[r].data();
    const unsigned char* y = st.sequences[s].data();
    c = PairEstimate{};
    Table2 t{};
    // Only the first S sites are scanned, and the codes index the table directly, so they must lie
    // in 0 to 4.
    for (int j = 0; j < S; ++j) ++t[x[j]][y[j]];
    // Constant sites are not scanned but enter as matches on the diagonal. Without them,
    // quantities would take them for differences, because siteCount includes them.
    if (st.constantSiteCount != 0)
        for (int b = 0; b < 4; ++b) t[b][b] += st.constantBaseCount[b];
    fold(t);
    const PairQuantities q = quantities(t, st.siteCount);
    if (q.L <= 0) return DistanceFailure::NoComparableSites;
    c.L = q.L;
    c.p = q.p;
    c.P = q.P;
    c.Q = q.Q;
    const double L = q.L, p = q.p, P = q.P, Q = q.Q;
    double d = 0, V = 0;
    bool saturated = false;
    switch (method) {
        case 10:
            d = p;
            V = p * (1 - p) / L;
            break;
        case 11:
            d = Q;
            V = Q * (1 - Q) / L;
            break;
        case 20:
            // At p = 0.75 the logarithm's argument reaches 0, so the limit itself is already
            // saturated.
            saturated = p >= 0.75;
            if (!saturated) {
                // f is also the inverse of the derivative of d in p, hence the division by f twice
                // in the variance. For p = 0.3 and L = 100, f = 0.6, d = 0.383 and V = 0.21 / 0.36
                // / 100 = 0.00583.
                const double f = 1 - (4 * p) / 3;
                d = std::log(f) * (-0.75);
                V = p * (1 - p) / f / f / L;
            }
            break;
        case 21:
            saturated = p >= 0.75;
            if (!saturated) {
                const double f = 1 - p / 0.75;
                // The variance uses f to the power -(1/alpha + 1) as the derivative, which holds
                // only while invAlpha is 1 / alpha. With alpha = 1 and p = 0.3, d = (1 / 0.6 - 1)
                // * 0.75 = 0.5.
                d = (std::pow(f, -invAlpha) - 1) * (alpha * 0.75);
                V = p * (1 - p) * std::pow(f, -2 * (invAlpha + 1)) / L;
            }
            break;
        case 30:
        case 32: {
            const double a1 = 1 - 2 * P - Q, a2 = 1 - 2 * Q;
            // Both terms must be positive, as each goes into a logarithm or a negative power.
            saturated = a1 <= 0 || a2 <= 0;
            if (saturated) break;
            double c2;
            if (method == 30) {
                d = std::log(a1) * (-0.5) - std::log(a2) * 0.25;
                // c1 is the derivative of d in P. It is kept in the estimate, with c3, because the
                // covariance step needs both for the current pair.
                c.c1 = 1 / a1;
                c2 = 1 / a2;
            } else {
                d = (alpha * 0.5) * (0.5 * std::pow(a2, -invAlpha) + std::pow(a1, -invAlpha) - 1.5);
                c.c1 = std::pow(a1, -invAlpha) / a1;
                c2 = std::pow(a2, -invAlpha) / a2;
            }
            // c3 is the derivative of d in Q, which occurs in both terms. For P = Q = 0.1, a1 =
            // 0.7 and a2 = 0.8, so c1 = 1.429, c2 = 1.25 and c3 = 1.339.
            c.c3 = (c.c1 + c2) / 2;
            const double m = c.c1 * P + c.c3 * Q;
            V = (c.c1 * c.c1 * P + c.c3 * c.c3 * Q - m * m) / L;
            break;
        }
        case 31:
            saturated = Q >= 0.5;
            if (!saturated) {
                const double f = 1 - 2 * Q;
                d = std::log(f) * (-0.5);
                V = Q * (1 - Q) / f / f / L;
            }
            break;
        default:
            // An unknown method code is reported as Saturated, so the covariance switch never runs
            // with one.
            saturated = true;
            break;
    }
    if (saturated) return DistanceFailure::Saturated;
    c.d = d;
    c.V = V;
    return DistanceFailure::None;
}

// Adds each pair's distance and variance to its group pair, then its covariance with each earlier
// pair. The results are sums, not means. It stops at the first failure and returns false, leaving
// the sums incomplete.
bool referenceNucleotideDistances(MFourCluster& st, const DistanceProgress& progress, DistanceFailure& failure) {
    const int method = st.distanceMethod;
    const double invAlpha = st.inverseGammaParameter;
    const int S = st.siteCount - st.constantSiteCount;
    const auto pairs = betweenGroupPairs(st);
    clearDistanceSums(st);

    // Static storage is shared by all calls, so two calls must not run at once. It is cleared
    // again for each earlier pair.
    static Table4 four;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const OtuPair& cur = pairs[i];
        if (progress) progress(cur.r, cur.s);
        PairEstimate c;
        const DistanceFailure::Kind kind = estimateNucleotidePair(st, cur.r, cur.s, c);
        if (kind != DistanceFailure::None) {
            failure = DistanceFailure{kind, cur.r, cur.s};
            return false;
        }
        const unsigned char* x = st.sequences[cur.r].data();
        const unsigned char* y = st.sequences[cur.s].data();
        const double p = c.p, P = c.P, Q = c.Q, d = c.d, V = c.V;
        const int k = cur.groupPair;
        st.groupDistance[k] += d;
        st.pairCovariance[k][k] += V;

        // Going only through earlier pairs visits each combination once, and each of them has
        // already passed its own saturation test, so the divisions and powers below stay defined.
        for (std::size_t e = 0; e < i; ++e) {
            const OtuPair& ear = pairs[e];
            const unsigned char* u = st.sequences[ear.r].data();
            const unsigned char* w = st.sequences[ear.s].data();
            std::fill(&four[0][0][0][0], &four[0][0][0][0] + 625, 0);
            for (int j = 0; j < S; ++j) ++four[x[j]][y[j]][u[j]][w[j]];
            // At a constant site all four sequences carry the same base.
            if (st.constantSiteCount != 0)
                for (int b = 0; b < 4; ++b) four[b][b][b][b] += st.constantBaseCount[b];
            // Folds the order within each pair separately, so cells that differ only by swapping a
            // with b, or cc with ee, hold one common total. Visiting just b <= a and ee <= cc
            // folds each set once.
            for (int a = 0; a < 5; ++a)
                for (int b = 0; b <= a; ++b)
                    for (int cc = 0; cc < 5; ++cc)
                        for (int ee = 0; ee <= cc; ++ee) {
                            if (a != b && cc != ee) {
                                int sum = four[a][b][cc][ee] + four[a][b][ee][cc] + four[b][a][cc][ee] +
                                          four[b][a][ee][cc];
                                four[a][b][cc][ee] = four[a][b][ee][cc] = four[b][a][cc][ee] =
                                    four[b][a][ee][cc] = sum;
                            } else if (a == b && cc != ee) {
                                int sum = four[a][a][cc][ee] + four[a][a][ee][cc];
                                four[a][a][cc][ee] = four[a][a][ee][cc] = sum;
                            } else if (a != b && cc == ee) {
                                int sum = four[a][b][cc][cc] + four[b][a][cc][cc];
                                four[a][b][cc][cc] = four[b][a][cc][cc] = sum;
                            }
                        }
            // The earlier pair's own table.
            Table2 t2{};
            // Summing over all states of the current pair, missing included, recovers the earlier
            // pair's table on its own sites. It comes out symmetric and must not be folded again.
            for (int cc = 0; cc < 5; ++cc)
                for (int ee = 0; ee <= cc; ++ee) {
                    int sum = 0;
                    for (int a = 0; a < 5; ++a)
                        for (int b = 0; b <= a; ++b) sum += four[a][b][cc][ee];
                    t2[cc][ee] = t2[ee][cc] = sum;
                }
            const PairQuantities q2 = quantities(t2, st.siteCount);
            // Counts sites complete in the current pair but missing in the earlier one. Taking
            // them from c.L leaves the sites complete in all four sequences: 100 less 40 gives L12
            // = 60.
            int missing = 0;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b <= a; ++b)
                    for (int cc = 0; cc < 5; ++cc) missing += four[a][b][cc][4];
            const int L12 = c.L - missing;
            if (L12 <= 0 || q2.L <= 0) {
                failure = DistanceFailure{DistanceFailure::NoCommonSites, cur.r, cur.s, ear.r, ear.s};
                return false;
            }
            // Joint counts of sites where both pairs differ. In the mixed names the first half
            // refers to the current pair and the second to the earlier one.
            int diff = 0, tvtv = 0, tsts = 0, tstv = 0, tvts = 0;
            for (int a = 1; a < 4; ++a)
                for (int b = 0; b < a; ++b)
                    for (int cc = 1; cc < 4; ++cc)
                        for (int ee = 0; ee < cc; ++ee) {
                            const int n = four[a][b][cc][ee];
                            diff += n;
                            const bool ts1 = isTransition(a, b), tv1 = isTransversion(a, b);
                            const bool ts2 = isTransition(cc, ee), tv2 = isTransversion(cc, ee);
                            if (ts1 && ts2) tsts += n;
                            if (ts1 && tv2) tstv += n;
                            if (tv1 && ts2) tvts += n;
                            if (tv1 && tv2) tvtv += n;
                        }
            const double l12 = L12;
            // Delta-method factor of the two proportions' covariance.
            const double scale = l12 / (static_cast<double>(c.L) * static_cast<double>(q2.L));
            const double p1 = p, p2 = q2.p, Q1 = Q, Q2 = q2.Q, P1 = P, P2 = q2.P;
            double C = 0;
            switch (method) {
                case 10:
                    // With L = 100, L2 = 80 and L12 = 60, scale is 0.0075. If both pairs differ at
                    // 12 shared sites and p1 = 0.3, p2 = 0.25, C = (0.2 - 0.075) * 0.0075 =
                    // 0.00094.
                    C = (diff / l12 - p1 * p2) * scale;
                    break;
                case 11:
                    C = (tvtv / l12 - Q1 * Q2) * scale;
                    break;
                case 20:
                    C = (diff / l12 - p1 * p2) / (1 - (4 * p1) / 3) / (1 - (4 * p2) / 3) * scale;
                    break;
                case 21:
                    C = (diff / l12 - p1 * p2) / std::pow(1 - p1 / 0.75, invAlpha + 1) /
                        std::pow(1 - p2 / 0.75, invAlpha + 1) * scale;
                    break;
                case 30:
                case 32: {
                    // The earlier pair's derivatives are recomputed from its table because its
                    // estimate was not kept.
                    const double a1 = 1 - 2 * P2 - Q2, a2 = 1 - 2 * Q2;
                    double c1p, c2p;
                    if (method == 30) {
                        c1p = 1 / a1;
                        c2p = 1 / a2;
                    } else {
                        c1p = std::pow(a1, -invAlpha - 1);
                        c2p = std::pow(a2, -invAlpha - 1);
                    }
                    const double c3p = (c1p + c2p) / 2;
                    // Each joint term is weighted by one derivative from each pair: c1 or c1p for
                    // transitions, c3 or c3p for transversions.
                    C = (c.c1 * (c1p * (tsts / l12 - P1 * P2) + c3p * (tstv / l12 - P1 * Q2)) +
                         c.c3 * (c1p * (tvts / l12 - Q1 * P2) + c3p * (tvtv / l12 - Q1 * Q2))) *
                        scale;
                    break;
                }
                case 31:
                    C = (tvtv / l12 - Q1 * Q2) / (1 - 2 * Q1) / (1 - 2 * Q2) * scale;
                    break;
                default:
                    break;
            }
            const int k2 = ear.groupPair;
            // The variance of a sum contains each covariance twice, while the covariance of two
            // different group sums contains it once.
            if (k2 == k)
                st.pairCovariance[k][k] += 2 * C;
            else
                st.covariance(k, k2) += C;
        }
    }
    return true;
}

// Prints OTU numbers from 1 and waits for a key, except for kinds that fall to the default, which
// return at once without a message.
void reportDistanceFailure(const DistanceFailure& f) {
    std::ostream& dlg = con::dialog();
    switch (f.kind) {
        case DistanceFailure::NoComparableSites:
            dlg << "Sequences " << f.r + 1 << " and " << f.s + 1
                << " have no comparable sites: no distance can be estimated.\n";
            break;
        case DistanceFailure::NoCommonSites:
            dlg << "Sequence pairs " << f.r + 1 << "," << f.s + 1 << " and " << f.m + 1 << "," << f.q + 1
                << " have no comparable sites in common: no covariance can be estimated.\n";
            break;
        case DistanceFailure::NotFinite:
            dlg << "The distances or their variances overflow with this method and gamma parameter: "
                   "choose another method or gamma parameter.\n";
            break;
        default:
            return;  // saturation: the status window keeps the pair's progress line
    }
    con::waitForKey();
}

// Returns 1 on success and 0 on failure, after reporting the failure.
Int computeWithProgress(MFourCluster& state, const char* lineEnd) {
    con::console().clear(con::Status);
    std::ostream& st = con::status();
    DistanceFailure failure;
    const int n = state.otuCount;
    bool ok = computeDistanceSums(
        state, DistanceEngine::Automatic,
        [&](int r, int s) {
            st << "Computing covariances: Sequences " << n << ", Current Pair " << r + 1 << "," << s + 1 << lineEnd;
        },
        failure);
    if (!ok) {
        reportDistanceFailure(failure);
        return 0;
    }
    // Reached only on success; after a failure the last progress line stays on the status window,
    // which the saturation case depends on.
    con::console().clear(con::Status);
    return 1;
}

Int MFourCluster::computeNucleotideDistances() { return computeWithProgress(*this, "\n"); }
