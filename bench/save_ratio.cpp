// The saved distance file's formatting side by side in one run: the former
// formatter (iostream, one thread), the present one on one thread and on
// several, at the default precision and at full precision, for 40 groups
// (780 group pairs, 304,590 covariance entries) and 100 groups (4950 pairs,
// 12.3 million entries), with the ratios to the former and the check that
// the bytes are the same.
//
//   save_ratio            40 and 100 groups, on the cores the process may use
//   save_ratio --threads N
//
// Run it under taskset to choose the cores, e.g. taskset -c 0-7.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>

#include "state/MFourCluster.h"

namespace {

using Clock = std::chrono::steady_clock;
using Precision = MFourCluster::SavePrecision;

// A computation of P groups with covariances of the magnitudes a real one has.
void fill(MFourCluster& s, int P) {
    std::ostringstream dialog;
    s.title = "Synthetic computation";
    s.groupCount = static_cast<Int>(P);
    s.otuCount = 0;
    for (int g = 0; g < P; ++g) {
        s.groupName[g] = "group" + std::to_string(g);
        s.groupSize[g] = 3;
        s.otuCount = static_cast<Int>(s.otuCount + 3);
    }
    if (!s.preparePairStorage(dialog)) {
        std::fprintf(stderr, "no memory for %d groups\n", P);
        std::exit(1);
    }
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < s.pairCount; ++k) {
        s.groupDistance[k] = 0.05 + 0.4 * u(rng);
        for (int m = 0; m < k; ++m) s.pairCovariance[k][m] = 1e-6 * (u(rng) - 0.2);
        s.pairCovariance[k][k] = 1e-5 * (0.5 + u(rng));
    }
}

// The formatter as it was: one stream, iostream's fixed notation.
std::string former(const MFourCluster& s) {
    std::ostringstream out;
    const int P = s.groupCount;
    out << s.title << '\n' << "distance\n";
    out << s.otuCount << "  " << P << "  " << std::setprecision(6) << 10000.0 << '\n';
    for (int g = 0; g < P; ++g) out << "#{" << s.groupName[g] << "}  " << s.groupSize[g] << '\n';
    out << '\n' << std::fixed << std::showpoint << std::setprecision(6);
    for (int i = 1; i < P; ++i) {
        for (int j = 0; j < i; ++j) out << std::setw(12) << s.groupDistance[s.groupPairIndex[i][j]] << ' ';
        out << '\n';
    }
    out << '\n' << std::setprecision(12);
    for (int k = 0; k < s.pairCount; ++k) {
        for (int m = 0; m <= k; ++m) out << std::setw(14) << 10000 * s.pairCovariance[k][m] << ' ';
        out << '\n';
    }
    return out.str();
}

// The best of a few runs: seconds, and the text of the last.
template <class F>
double best(F&& f, std::string& text) {
    double least = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        text = f();
        least = std::min(least, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return least;
}

int cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = cores();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
    std::printf("%-7s %-9s %9s %9s %9s %8s %8s %10s  %s\n", "groups", "precision", "former s", "1 thr s",
                (std::to_string(threads) + " thr s").c_str(), "1/former", "N/former", "MB", "bytes");
    for (int P : {40, 100}) {
        if (P > kMaxGroups) continue;
        MFourCluster s;
        fill(s, P);
        std::string reference;
        const double was = best([&] { return former(s); }, reference);
        for (Precision p : {Precision::Decimals, Precision::Full}) {
            std::string one, many;
            auto text = [&](int n) {
                std::string t;
                if (!s.computationText(t, p, n)) std::exit(1);
                return t;
            };
            const double t1 = best([&] { return text(1); }, one);
            const double tn = best([&] { return text(threads); }, many);
            const bool same = one == many && (p == Precision::Full || one == reference);
            std::printf("%-7d %-9s %9.3f %9.3f %9.3f %8.1f %8.1f %10.1f  %s\n", P,
                        p == Precision::Full ? "full" : "6", was, t1, tn, was / t1, was / tn, one.size() / 1e6,
                        same ? "same" : "DIFFER");
        }
    }
}
