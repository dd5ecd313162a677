// Differential fuzz target for the distance engines: the first byte picks the
// method (of the data type read) and a number of threads, the second the
// gamma parameter, the rest is a sequence file.  On any alignment the reader
// accepts, the fast engine must give what the reference engine gives: the
// same success or the same failure at the same OTU pair, the same distance
// sums and the covariances to rounding; and on 2 to 4 threads exactly what it
// gives on one.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "distance/distance_engine.h"
#include "distance/methods.h"
#include "reader_checks.h"

namespace {

struct Result {
    bool ok = false;
    DistanceFailure failure;
    int lastR = -1, lastS = -1;
    std::vector<double> d;
    std::vector<std::vector<double>> cov;
};

Result compute(MFourCluster& s, DistanceEngine engine) {
    Result r;
    r.ok = computeDistanceSums(
        s, engine,
        [&](int a, int b) {
            r.lastR = a;
            r.lastS = b;
        },
        r.failure);
    r.d = s.groupDistance;
    r.cov = s.pairCovariance;
    return r;
}

// The fast engine on a given number of threads, its sums refused as the
// engine dispatch refuses them when they are not finite.
Result computeFast(MFourCluster& s, int threads) {
    Result r;
    r.ok = fastDistances(
        s,
        [&](int a, int b) {
            r.lastR = a;
            r.lastS = b;
        },
        r.failure, threads);
    r.d = s.groupDistance;
    r.cov = s.pairCovariance;
    bool finite = true;
    for (double v : r.d) finite = finite && std::isfinite(v);
    for (const auto& row : r.cov)
        for (double v : row) finite = finite && std::isfinite(v);
    if (r.ok && !finite) {
        r.ok = false;
        r.failure = DistanceFailure{DistanceFailure::NotFinite};
    }
    return r;
}

bool same(const Result& a, const Result& b) {
    if (a.ok != b.ok || a.lastR != b.lastR || a.lastS != b.lastS || a.failure.kind != b.failure.kind) return false;
    return !a.ok || (a.d == b.d && a.cov == b.cov);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::ostream null(nullptr);
    MFourCluster s;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    if (!s.readSequenceText(text, ReaderSinks{null, null, null})) return 0;
    checkReadState(s);
    static const int nucleotide[] = {
        kMethodP,      kMethodTransversionP,       kMethodJukesCantor, kMethodJukesCantorGamma,
        kMethodKimura, kMethodKimuraTransversions, kMethodKimuraGamma};
    static const int protein[] = {kMethodP, kMethodPoisson, kMethodPoissonGamma};
    const int method = s.dataType == kProteinData ? protein[data[0] % 3] : nucleotide[data[0] % 7];
    const int threads = 2 + (data[0] >> 4) % 3;
    const double alpha = (data[1] + 1) / 32.0;  // 1/32 to 8
    s.distanceMethod = static_cast<Int>(method);
    s.gammaParameter = alpha;
    s.inverseGammaParameter = 1 / alpha;

    const Result ref = compute(s, DistanceEngine::Reference);
    const Result fast = computeFast(s, 1);
    fuzzCheck(same(fast, computeFast(s, threads)));
    fuzzCheck(ref.ok == fast.ok);
    fuzzCheck(ref.lastR == fast.lastR && ref.lastS == fast.lastS);
    if (!ref.ok) {
        fuzzCheck(ref.failure.kind == fast.failure.kind);
        return 0;
    }
    // The fast engine forms a covariance as a difference of sums over sites,
    // so its rounding error follows the size of those terms, which the
    // largest entry or the square of the largest distance sum bounds: a
    // variance of 0 may come out as -2e-15 beside distance sums of 1.
    double scale = 0;
    for (double d : ref.d) scale = std::max(scale, d * d);
    for (const auto& row : ref.cov)
        for (double v : row) scale = std::max(scale, std::fabs(v));
    const double tolerance = 1e-12 * scale;
    for (std::size_t k = 0; k < ref.d.size(); ++k) {
        fuzzCheck(std::isfinite(ref.d[k]) && ref.d[k] == fast.d[k]);
        for (std::size_t m = 0; m <= k; ++m) fuzzCheck(std::fabs(ref.cov[k][m] - fast.cov[k][m]) <= tolerance);
    }
    return 0;
}
