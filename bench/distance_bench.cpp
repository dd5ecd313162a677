// Cost of the reference distance engine on the public alignments: distance
// sums with the full covariance matrix.  The counters report the number of
// covariance terms (pairs of OTU pairs) and the terms per second, the figure
// that a faster engine is compared with.
#include <benchmark/benchmark.h>

#include <ostream>
#include <string>

#include "distance/distance_engine.h"
#include "input/text_scanner.h"

namespace {

MFourCluster* load(const std::string& name) {
    std::string text;
    if (!loadTextFile(std::string(TREV_SOURCE_DIR) + "/test/data/real/" + name, text)) return nullptr;
    static std::ostream null(nullptr);
    auto* s = new MFourCluster;
    if (!s->readDataText(text, ReaderSinks{null, null, null})) {
        delete s;
        return nullptr;
    }
    return s;
}

void engine(benchmark::State& state, const char* file, int method) {
    MFourCluster* s = load(file);
    if (!s) {
        state.SkipWithError("data file missing");
        return;
    }
    s->distanceMethod = static_cast<Int>(method);
    s->gammaParameter = 0.5;
    s->inverseGammaParameter = 2.0;
    const double pairs = static_cast<double>(betweenGroupPairs(*s).size());
    for (auto _ : state) {
        DistanceFailure f;
        bool ok =
            s->dataType == 1 ? referenceProteinDistances(*s, nullptr, f) : referenceNucleotideDistances(*s, nullptr, f);
        benchmark::DoNotOptimize(ok);
    }
    const double terms = pairs * (pairs + 1) / 2;
    state.counters["otu_pairs"] = pairs;
    state.counters["cov_terms"] = terms;
    state.counters["terms_per_s"] = benchmark::Counter(terms, benchmark::Counter::kIsIterationInvariantRate);
    delete s;
}

}  // namespace

BENCHMARK_CAPTURE(engine, woodmouse_k2p, "woodmouse15_cytb.txt", 30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine, woodmouse_k2p_gamma, "woodmouse15_cytb.txt", 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine, hominoid_jc, "hominoid5_mtdna.txt", 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engine, chloroplast_poisson, "chloroplast19_protein.txt", 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
