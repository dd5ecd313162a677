// The confidence probability of a ratio: 2 Phi(z) - 1 read from the
// four-decimal normal table for z = 0.00 to 3.49, the ratio truncated to
// two decimals.  Single precision throughout, as the table is held.
#include <cmath>

#include "analyses/analyses.h"

namespace {

struct NormalTable {
    float z[350];
    float phi[350];
    NormalTable() {
        for (int i = 0; i < 350; ++i) {
            z[i] = static_cast<float>(i / 100.0);
            const double p = 0.5 * std::erfc(-(i / 100.0) / std::sqrt(2.0));
            phi[i] = static_cast<float>(std::round(p * 10000.0) / 10000.0);
        }
    }
};

const NormalTable& table() {
    static const NormalTable t;
    return t;
}

}  // namespace

float confidenceProbability(float x) {
    const NormalTable& t = table();
    if (x < 0) x = static_cast<float>(x * -1.0);
    int row = 349;
    while (row > 0 && t.z[row] > x) --row;
    return (t.phi[row] - 0.5f) * 2.0f;
}
