// The fast distance engine against the reference engine, side by side in one
// run: seconds of each on the public alignments and their ratio, then the
// fast engine alone on synthetic alignments up to the format's limits
// (1000 sequences, 32000 sites), where the reference cannot finish.
//
//   engine_ratio            public alignments and a mid-size synthetic one
//   engine_ratio --limits   also 1000 sequences x 32000 sites
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "distance/distance_engine.h"
#include "input/text_scanner.h"

namespace {

std::ostream& nullStream() {
    static std::ostream null(nullptr);
    return null;
}

double seconds(MFourCluster& s, DistanceEngine e) {
    DistanceFailure f;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = computeDistanceSums(s, e, nullptr, f);
    auto t1 = std::chrono::steady_clock::now();
    if (!ok) std::printf("  (computation failed)\n");
    return std::chrono::duration<double>(t1 - t0).count();
}

std::string synthetic(int otus, int sites, int groups, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> base(0, 3);
    std::uniform_real_distribution<double> u(0, 1);
    const char* acgt = "ACGT";
    std::string ancestor;
    for (int j = 0; j < sites; ++j) ancestor += acgt[base(rng)];
    std::ostringstream t;
    t << "synthetic\ndna\n" << otus << " " << sites << "\n";
    std::vector<std::string> groupSeq(groups, ancestor);
    for (auto& g : groupSeq)
        for (char& c : g)
            if (u(rng) < 0.1) c = acgt[base(rng)];
    for (int i = 0; i < otus; ++i) {
        std::string s = groupSeq[i % groups];
        for (char& c : s) {
            if (u(rng) < 0.05) c = acgt[base(rng)];
            if (u(rng) < 0.01) c = 'N';
        }
        t << "#o" << i << " {g" << i % groups << "}\n" << s << "\n";
    }
    return t.str();
}

long peakMegabytes() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss / 1024;
}

void row(const char* name, MFourCluster& s, int method, bool reference) {
    s.distanceMethod = static_cast<Int>(method);
    s.gammaParameter = 0.5;
    s.inverseGammaParameter = 2;
    const std::size_t pairs = betweenGroupPairs(s).size();
    const double fast = seconds(s, DistanceEngine::Fast);
    if (reference) {
        const double ref = seconds(s, DistanceEngine::Reference);
        std::printf("%-28s %6d %8zu %12.4f %12.4f %10.1fx\n", name, method, pairs, ref, fast, ref / fast);
    } else {
        std::printf("%-28s %6d %8zu %12s %12.4f %11s  peak %ld MB\n", name, method, pairs, "-", fast, "-",
                    peakMegabytes());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool limits = argc > 1 && std::strcmp(argv[1], "--limits") == 0;
    std::printf("%-28s %6s %8s %12s %12s %11s\n", "data", "method", "pairs", "reference s", "fast s", "ratio");
    const struct {
        const char* file;
        int method;
    } files[] = {{"woodmouse15_cytb.txt", 30}, {"chloroplast19_protein.txt", 20}, {"laurasiatherian47.txt", 30},
                 {"laurasiatherian47.txt", 21}};
    for (const auto& f : files) {
        std::string text;
        if (!loadTextFile(std::string(TREV_SOURCE_DIR) + "/test/data/real/" + f.file, text)) continue;
        MFourCluster s;
        if (!s.readDataText(text, ReaderSinks{nullStream(), nullStream(), nullStream()})) continue;
        row(f.file, s, f.method, true);
    }
    const struct {
        int otus, sites, groups;
        bool reference;
    } synth[] = {{60, 2000, 6, true}, {300, 8000, 20, false}, {1000, 32000, 40, false}};
    for (const auto& c : synth) {
        if (c.otus == 1000 && !limits) continue;
        MFourCluster s;
        if (!s.readDataText(synthetic(c.otus, c.sites, c.groups, 7), ReaderSinks{nullStream(), nullStream(), nullStream()}))
            continue;
        char name[64];
        std::snprintf(name, sizeof name, "synthetic %dx%d", c.otus, c.sites);
        row(name, s, 30, c.reference);
    }
    return 0;
}
