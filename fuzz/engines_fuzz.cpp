// Differential fuzz target for the distance engines: the first byte picks the
// method (of the data type read), the second its gamma parameter, the rest is
// a sequence file.  On any alignment the reader accepts, the fast engine must
// give what the reference engine gives: the same success or the same failure
// at the same OTU pair, the same distance sums and the covariances to
// rounding.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::ostream null(nullptr);
    MFourCluster s;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    if (!s.readSequenceText(text, ReaderSinks{null, null, null})) return 0;
    checkReadState(s);
    static const int nucleotide[] = {kMethodP, kMethodTransversionP, kMethodJukesCantor, kMethodJukesCantorGamma,
                                     kMethodKimura, kMethodKimuraTransversions, kMethodKimuraGamma};
    static const int protein[] = {kMethodP, kMethodPoisson, kMethodPoissonGamma};
    const int method = s.dataType == kProteinData ? protein[data[0] % 3] : nucleotide[data[0] % 7];
    const double alpha = (data[1] + 1) / 32.0;  // 1/32 to 8
    s.distanceMethod = static_cast<Int>(method);
    s.gammaParameter = alpha;
    s.inverseGammaParameter = 1 / alpha;

    const Result ref = compute(s, DistanceEngine::Reference);
    const Result fast = compute(s, DistanceEngine::Fast);
    fuzzCheck(ref.ok == fast.ok);
    fuzzCheck(ref.lastR == fast.lastR && ref.lastS == fast.lastS);
    if (!ref.ok) {
        fuzzCheck(ref.failure.kind == fast.failure.kind);
        return 0;
    }
    double scale = 0;
    for (const auto& row : ref.cov)
        for (double v : row) scale = std::max(scale, std::fabs(v));
    // Relative to the largest entry; the absolute floor covers a matrix of
    // rounding noise, such as the variance p(1 - p) / L of p = 1, which one
    // engine forms as 3e-17 and the other as 0.
    const double tolerance = 1e-12 * scale + 1e-15;
    for (std::size_t k = 0; k < ref.d.size(); ++k) {
        fuzzCheck(std::isfinite(ref.d[k]) && ref.d[k] == fast.d[k]);
        for (std::size_t m = 0; m <= k; ++m) fuzzCheck(std::fabs(ref.cov[k][m] - fast.cov[k][m]) <= tolerance);
    }
    return 0;
}
