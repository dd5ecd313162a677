// Protein distances (p, Poisson correction and its gamma form) with their
// variances and the covariance of every two OTU-pair distances.
#include <cmath>

#include "distance/distance_engine.h"
#include "console/console.h"

namespace {
// Any ASCII letter of either case counts as a residue, ambiguity codes such as X included; gaps
// and other symbols fail the test and drop the site from a comparison.
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

// Sites are deleted pair by pair, so L belongs to this pair alone. The output is reset first and
// filled only on success; the covariance loop later reads its L and p again.
DistanceFailure::Kind estimateProteinPair(const MFourCluster& st, int r, int q, PairEstimate& c) {
    const int method = st.distanceMethod;
    const double alpha = st.gammaParameter, invAlpha = st.inverseGammaParameter;
    const int S = st.siteCount - st.constantSiteCount;
    const unsigned char* x = st.sequences[r].data();
    const unsigned char* y = st.sequences[q].data();
    c = PairEstimate{};
    int I = 0, D = 0;
    for (int j = 0; j < S; ++j) {
        if (!isLetter(x[j]) || !isLetter(y[j])) continue;
        if (x[j] == y[j])
            ++I;
        else
            ++D;
    }
    // Constant sites lie outside the scanned columns and enter as identities. With 70 identities
    // and 20 differences scanned plus 10 constant sites, L = 100 and p = 0.2.
    if (st.constantSiteCount != 0) I += st.constantSiteCount;
    const int L1 = I + D;
    if (L1 <= 0) return DistanceFailure::NoComparableSites;
    const double L = L1;
    const double p = D / L;
    double d = 0, V = 0;
    bool saturated = false;
    switch (method) {
        case 10:
            d = p;
            V = p * (1 - p) / L;
            break;
        case 20:
            // At p = 1 the logarithm's argument would be 0 and the variance would divide by 0.
            saturated = p >= 1;
            if (!saturated) {
                // For p = 0.2 and L = 100, d = -ln 0.8 = 0.223 and V = 0.2 / 0.8 / 100 = 0.0025.
                d = -std::log(1 - p);
                V = p / (1 - p) / L;
            }
            break;
        case 21:
            saturated = p >= 1;
            if (!saturated) {
                // With alpha 2, its inverse 0.5 and p = 0.2, d = (0.8^-0.5 - 1) * 2 = 0.236.
                d = (std::pow(1 - p, -invAlpha) - 1) * alpha;
                V = p / std::pow(1 - p, invAlpha * 2 + 1) / L;
            }
            break;
        default:
            saturated = true;
            break;
    }
    if (saturated) return DistanceFailure::Saturated;
    c.L = L1;
    c.p = p;
    c.d = d;
    c.V = V;
    return DistanceFailure::None;
}

bool referenceProteinDistances(MFourCluster& st, const DistanceProgress& progress, DistanceFailure& failure) {
    const int method = st.distanceMethod;
    const double invAlpha = st.inverseGammaParameter;
    const int S = st.siteCount - st.constantSiteCount;
    const int constants = st.constantSiteCount;
    const auto pairs = betweenGroupPairs(st);
    // The loops below only add to the sums, so they must start from 0.
    clearDistanceSums(st);

    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const OtuPair& cur = pairs[i];
        if (progress) progress(cur.r, cur.s);
        PairEstimate c;
        const DistanceFailure::Kind kind = estimateProteinPair(st, cur.r, cur.s, c);
        if (kind != DistanceFailure::None) {
            failure = DistanceFailure{kind, cur.r, cur.s};
            // The sums already hold the pairs before this one, so they are incomplete after a
            // false return.
            return false;
        }
        const unsigned char* x = st.sequences[cur.r].data();
        const unsigned char* y = st.sequences[cur.s].data();
        const double L = c.L, p = c.p, d = c.d, V = c.V;
        const int k = cur.groupPair;
        st.groupDistance[k] += d;
        st.pairCovariance[k][k] += V;

        // Looking only at earlier pairs meets each combination of two pairs once. Those pairs have
        // already passed their own estimate, so 1 - p2 below is not 0 for the logarithmic and
        // gamma methods.
        for (std::size_t e = 0; e < i; ++e) {
            const OtuPair& ear = pairs[e];
            const unsigned char* u = st.sequences[ear.r].data();
            const unsigned char* w = st.sequences[ear.s].data();
            int L12 = 0, I2 = 0, D2 = 0, J = 0;
            for (int j = 0; j < S; ++j) {
                // L2 needs only the earlier pair's residues, while L12 and J also need the current
                // pair's.
                if (!isLetter(u[j]) || !isLetter(w[j])) continue;
                const bool common = isLetter(x[j]) && isLetter(y[j]);
                if (common) ++L12;
                if (u[j] == w[j]) {
                    ++I2;
                } else {
                    ++D2;
                    if (common && x[j] != y[j]) ++J;
                }
            }
            if (constants != 0) {
                L12 += constants;
                I2 += constants;
            }
            const int L2 = I2 + D2;
            if (L12 <= 0 || L2 <= 0) {
                failure = DistanceFailure{DistanceFailure::NoCommonSites, cur.r, cur.s, ear.r, ear.s};
                return false;
            }
            const double l12 = L12;
            const double p1 = p, p2 = D2 / static_cast<double>(L2), p12 = J / l12;
            // With L = 100, L2 = 80 and 60 shared sites, the scale is 60 / 8000 = 0.0075.
            const double scale = l12 / (L * static_cast<double>(L2));
            double C = 0;
            switch (method) {
                case 10:
                    C = (p12 - p1 * p2) * scale;
                    break;
                case 20:
                    // Dividing by 1 - p multiplies by the derivative of -ln(1 - p), once for each
                    // pair.
                    C = (p12 - p1 * p2) / (1 - p1) / (1 - p2) * scale;
                    break;
                case 21:
                    C = (p12 - p1 * p2) / std::pow(1 - p1, invAlpha + 1) / std::pow(1 - p2, invAlpha + 1) * scale;
                    break;
                default:
                    break;
            }
            const int k2 = ear.groupPair;
            // The variance of a sum contains each covariance twice; the covariance of two
            // different sums contains it once.
            if (k2 == k)
                st.pairCovariance[k][k] += 2 * C;
            else
                st.covariance(k, k2) += C;
        }
    }
    return true;
}

// The protein progress line ends in a blank before its newline.
Int MFourCluster::computeProteinDistances() { return computeWithProgress(*this, " \n"); }
