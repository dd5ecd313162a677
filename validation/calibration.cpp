// Calibration runs: see calibration.h.
#include "calibration.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>

#include "analyses/analyses.h"
#include "distance/distance_engine.h"
#include "distance/methods.h"
#include "state/MFourCluster.h"

namespace trev::validation {

namespace {

std::uint64_t nameHash(const std::string& s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

bool isGammaMethod(int m) { return methodUsesGamma(m); }

// The G + C share of each cluster's sequences (OTU names begin with the
// cluster's letter).
std::array<double, 4> clusterGc(const Alignment& a) {
    std::array<double, 4> gc{}, known{};
    for (std::size_t k = 0; k < a.row.size(); ++k) {
        const int c = a.name[k][0] - 'A';
        for (char ch : a.row[k]) {
            const bool base = ch == 'A' || ch == 'C' || ch == 'G' || ch == 'T';
            known[c] += base;
            gc[c] += ch == 'C' || ch == 'G';
        }
    }
    for (int c = 0; c < 4; ++c) gc[c] = known[c] > 0 ? gc[c] / known[c] : 0.0;
    return gc;
}

// Puts the groups of each simulated cluster into clusters A to D.
void defineClusters(MFourCluster& st, const SimSetup& setup) {
    st.groupCluster.fill(-1);
    for (int c = 0; c < 4; ++c) {
        ClusterRecord rec;
        const int groups = std::min(setup.groupsPerCluster, setup.clusterSize[c]);
        for (int g = 0; g < groups; ++g) {
            const std::string name = groupName(setup, c, g);
            for (int i = 0; i < st.groupCount; ++i)
                if (st.groupName[i] == name) {
                    rec.group[rec.count++] = static_cast<Int>(i);
                    st.groupCluster[i] = static_cast<Int>(c);
                }
        }
        st.cluster[c] = rec;
    }
    st.clusterCount = 4;
    st.clusterState = 1;
}

// The analyses are decisions on the replicate's own state (they read no
// keyboard and write no screen), so they run on the replicate's thread.
void analyse(MFourCluster& st, MethodReplicate& out) {
    const AnalysisOutcome<FourClusterResult> four = fourClusterAnalysis(st);
    out.fourClusterOk = static_cast<bool>(four);
    if (four) {
        for (int i = 0; i < 3; ++i) {
            out.s[i] = four->difference[i];
            out.sVar[i] = four->se[i] * four->se[i];
        }
        out.bestTree = four->bestTree;
        // Between-cluster means and their variances, as the table of the W
        // command forms them from the cluster-pair sums.
        const ClusterPairSums cs = buildClusterPairSums(st, 4);
        for (int x = 1; x < 4; ++x)
            for (int y = 0; y < x; ++y) {
                const int k = st.clusterPairIndex[x][y];
                const double w = static_cast<double>(st.clusterSize[x]) * st.clusterSize[y];
                out.mean[k] = cs.d[k] / w;
                out.meanVar[k] = cs.m[k][k] / (w * w);
            }
    }
    const AnalysisOutcome<InteriorBranchResult> interior = interiorBranchTest(st, 1);
    out.interiorOk = static_cast<bool>(interior);
    if (interior) {
        out.b = interior->length;
        out.bVar = interior->se * interior->se;
    }
    // The relative rate test of clusters A and B against C: the first three
    // clusters in force.
    st.clusterCount = 3;
    const AnalysisOutcome<RelativeRateResult> rate = relativeRateTest(st);
    st.clusterCount = 4;
    if (rate && rate->se > 0) {
        out.rateOk = true;
        out.rateDiff = rate->difference;
        out.rateVar = rate->se * rate->se;
    }
}

// The program's fast engine on one thread (the replicates are the parallel
// work) through the engine dispatch, which hands the methods the fast engine
// does not carry to the reference engine, with the dispatcher's refusal of
// sums that are not finite.  Each engine holds all its working storage per
// call, and the two agree to rounding.
bool distanceSums(MFourCluster& st) {
    DistanceFailure failure;
    if (!computeDistanceSums(st, DistanceEngine::Fast, {}, failure, 1)) return false;
    for (int k = 0; k < st.pairCount; ++k) {
        if (!std::isfinite(st.groupDistance[k])) return false;
        for (double v : st.pairCovariance[k])
            if (!std::isfinite(v)) return false;
    }
    return true;
}

std::uint64_t replicateSeed(const Scenario& sc, std::uint64_t masterSeed, std::uint64_t r) {
    return deriveSeed(masterSeed, nameHash(sc.name), r);
}

void runReplicate(const Scenario& sc, std::uint64_t seed, std::vector<MethodReplicate*>& out,
                  std::array<double, 4>* gc) {
    const Alignment alignment = simulate(sc.setup, seed);
    if (gc) *gc = clusterGc(alignment);
    const std::string text = sequenceFileText(alignment, sc.name);
    MFourCluster st;
    st.readerThreads = 1;  // the replicates are the parallel work
    std::ostream silent(nullptr);
    if (!st.readSequenceText(text, ReaderSinks{silent, silent, silent})) return;
    defineClusters(st, sc.setup);
    for (std::size_t m = 0; m < sc.methods.size(); ++m) {
        MethodReplicate& r = *out[m];
        st.distanceMethod = static_cast<Int>(sc.methods[m]);
        st.gammaParameter = isGammaMethod(sc.methods[m]) ? sc.gammaParameter : 0.0;
        st.inverseGammaParameter = st.gammaParameter > 0 ? 1 / st.gammaParameter : 0.0;
        r.distancesOk = distanceSums(st);
        if (!r.distancesOk) continue;
        r.distance = st.groupDistance;
        r.covariance.clear();
        for (const auto& row : st.pairCovariance) r.covariance.insert(r.covariance.end(), row.begin(), row.end());
        analyse(st, r);
    }
}

}  // namespace

ScenarioRun runScenario(const Scenario& sc, std::uint64_t masterSeed, int threads) {
    const auto start = std::chrono::steady_clock::now();
    ScenarioRun run;
    run.scenario = sc;
    const std::size_t methods = sc.methods.size(), reps = static_cast<std::size_t>(sc.replicates);
    run.records.assign(methods, std::vector<MethodReplicate>(reps));
    if (sc.setup.model != Model::Poisson) run.gc.assign(reps, {});
    std::atomic<std::size_t> nextReplicate{0};
    auto worker = [&] {
        std::vector<MethodReplicate*> out(methods);
        for (;;) {
            const std::size_t r = nextReplicate.fetch_add(1);
            if (r >= reps) return;
            for (std::size_t m = 0; m < methods; ++m) out[m] = &run.records[m][r];
            runReplicate(sc, replicateSeed(sc, masterSeed, r), out, run.gc.empty() ? nullptr : &run.gc[r]);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::max(1, threads); ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

std::string replicateFile(const Scenario& sc, std::uint64_t masterSeed, int r) {
    return sequenceFileText(simulate(sc.setup, replicateSeed(sc, masterSeed, static_cast<std::uint64_t>(r))), sc.name);
}

const char* methodName(int code) {
    switch (code) {
        case 10: return "p-distance";
        case 11: return "transversion proportion";
        case 20: return "Jukes-Cantor / Poisson";
        case 21: return "Jukes-Cantor / Poisson, gamma";
        case 30: return "Kimura 2-parameter";
        case 31: return "Kimura transversions";
        case 32: return "Kimura 2-parameter, gamma";
        case 22: return "Kimura protein";
        case 40: return "Tamura (1992)";
        case 50: return "Tamura-Nei (1993)";
        case 51: return "Tamura-Nei, gamma";
        case 60: return "F84";
        case 70: return "LogDet / paralinear";
        default: return "?";
    }
}

bool methodOffered(Model model, int code) {
    return findMethod(model == Model::Poisson ? kProteinData : kNucleotideData, code) != nullptr;
}

}  // namespace trev::validation
