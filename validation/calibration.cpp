// Calibration runs: see calibration.h.
#include "calibration.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>

#include "analyses/analyses.h"
#include "analyses/bootstrap.h"
#include "analyses/inference.h"
#include "distance/bootstrap.h"
#include "distance/distance_engine.h"
#include "distance/methods.h"
#include "state/MFourCluster.h"
#include "state/random_stream.h"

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

// Puts the groups of simulated cluster order[c] into cluster c (A to D in
// their own order by default).
void defineClusters(MFourCluster& st, const SimSetup& setup, const std::array<int, 4>& order = {0, 1, 2, 3}) {
    st.groupCluster.fill(-1);
    for (int c = 0; c < 4; ++c) {
        ClusterRecord rec;
        const int sim = order[static_cast<std::size_t>(c)];
        const int groups = std::min(setup.groupsPerCluster, setup.clusterSize[sim]);
        for (int g = 0; g < groups; ++g) {
            const std::string name = groupName(setup, sim, g);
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

// The saturation level of a method's proportion: 1/2 for the
// transversion-only methods, 19/20 for proteins, else 3/4.
double saturationLevel(const MFourCluster& st) {
    if (st.dataType == kProteinData) return 19.0 / 20;
    const int m = st.distanceMethod;
    return m == 11 || m == 31 ? 0.5 : 0.75;
}

// The largest saturation index over the group pairs between two clusters.
double saturationIndex(const MFourCluster& st) {
    if (st.groupPairLargestVariance.size() != static_cast<std::size_t>(st.pairCount)) return 0;
    double worst = 0;
    for (int a = 1; a < st.groupCount; ++a)
        for (int b = 0; b < a; ++b) {
            const int ca = st.groupCluster[a], cb = st.groupCluster[b];
            if (ca < 0 || cb < 0 || ca == cb) continue;
            const double v = st.groupPairLargestVariance[static_cast<std::size_t>(st.groupPairIndex[a][b])];
            if (v > 0) worst = std::max(worst, std::sqrt(v) / saturationLevel(st));
        }
    return worst;
}

// The null family of ten tests (see MethodReplicate::familyP), from the
// data in force with the simulated clusters in their own order; the
// clusters are put back in that order after.
void nullFamily(MFourCluster& st, const SimSetup& setup, MethodReplicate& out) {
    const AnalysisOutcome<FourClusterResult> four = fourClusterAnalysis(st);
    if (!four) return;
    std::size_t k = 0;
    for (int i = 0; i < 3; ++i) out.familyP[k++] = four->test[static_cast<std::size_t>(i)].p;
    for (int tree = 1; tree <= 3; ++tree) {
        const AnalysisOutcome<InteriorBranchResult> ib = interiorBranchTest(st, tree);
        if (!ib || !(ib->se > 0)) return;
        out.familyP[k++] = ib->pOneSided;
    }
    static constexpr std::array<std::array<int, 4>, 4> kOrders{
        {{0, 1, 2, 3}, {0, 1, 3, 2}, {2, 3, 0, 1}, {2, 3, 1, 0}}};
    bool ok = true;
    for (const auto& order : kOrders) {
        defineClusters(st, setup, order);
        st.clusterCount = 3;
        const AnalysisOutcome<RelativeRateResult> rate = relativeRateTest(st);
        if (!rate || !rate->hasTest) {
            ok = false;
            break;
        }
        out.familyP[k++] = rate->test.p;
    }
    defineClusters(st, setup);
    out.familyOk = ok;
}

// OTU triples and quadruples of the alignment that share no site at which
// all of them have a base.
void countCoverage(const Alignment& a, MethodReplicate& out) {
    const std::size_t n = a.row.size(), sites = n ? a.row[0].size() : 0;
    auto known = [](char c) { return c != '-' && c != '?'; };
    std::vector<std::vector<bool>> has(n, std::vector<bool>(sites));
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < sites; ++j) has[k][j] = known(a.row[k][j]);
    auto common = [&](std::initializer_list<std::size_t> otus) {
        for (std::size_t j = 0; j < sites; ++j) {
            bool all = true;
            for (std::size_t k : otus) all = all && has[k][j];
            if (all) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            for (std::size_t k = j + 1; k < n; ++k) {
                out.triplesWithoutCommonSite += !common({i, j, k});
                for (std::size_t l = k + 1; l < n; ++l) out.quadruplesWithoutCommonSite += !common({i, j, k, l});
            }
}

void record(const BootstrapValue& v, std::optional<double>& se, std::optional<double>& cp) {
    se = v.se;
    cp = v.cp;
}

// The analyses are decisions on the replicate's own state (they read no
// keyboard and write no screen), so they run on the replicate's thread.
// With bootstrap replicates of the method in force, each test's bootstrap
// is formed on the same clusters as the test itself.
void analyse(MFourCluster& st, MethodReplicate& out, const BootstrapReplicates* boot = nullptr) {
    if (boot) {
        out.boot.ok = true;
        out.boot.defined = boot->definedCount();
        out.boot.excluded = boot->replicates - out.boot.defined;
    }
    const AnalysisOutcome<FourClusterResult> four = fourClusterAnalysis(st);
    out.fourClusterOk = static_cast<bool>(four);
    if (four) {
        for (int i = 0; i < 3; ++i) {
            out.s[i] = four->difference[i];
            out.sVar[i] = four->se[i] * four->se[i];
        }
        out.bestTree = four->bestTree;
        out.sTest = four->test;
        out.threeSP = four->threeSValueP;
        for (const InferenceWarning& w : four->warnings) ++out.warnings[static_cast<std::size_t>(w.kind)];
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
        if (boot) {
            const FourClusterBootstrap fb = fourClusterBootstrap(st, four.value(), *boot);
            for (int i = 0; i < 3; ++i) record(fb.difference[i], out.boot.sSe[i], out.boot.sCp[i]);
            out.boot.treeShare = fb.treeShare;
        }
    }
    const AnalysisOutcome<InteriorBranchResult> interior = interiorBranchTest(st, 1);
    out.interiorOk = static_cast<bool>(interior);
    if (interior) {
        out.b = interior->length;
        out.bVar = interior->se * interior->se;
        out.bTest = interior->test;
        out.bPOneSided = interior->pOneSided;
        if (boot) record(interiorBranchBootstrap(st, interior.value(), *boot).length, out.boot.bSe, out.boot.bCp);
    }
    // The relative rate test of clusters A and B against C: the first three
    // clusters in force.
    st.clusterCount = 3;
    const AnalysisOutcome<RelativeRateResult> rate = relativeRateTest(st);
    if (rate && rate->se > 0) {
        out.rateOk = true;
        out.rateDiff = rate->difference;
        out.rateVar = rate->se * rate->se;
        out.rateHasTest = rate->hasTest;
        out.rateTest = rate->test;
        if (boot) record(relativeRateBootstrap(st, rate.value(), *boot).difference, out.boot.rateSe, out.boot.rateCp);
    }
    st.clusterCount = 4;
}

// The program's fast engine on one thread (the replicates are the parallel
// work) through the engine dispatch, which hands the methods the fast engine
// does not carry to the reference engine, with the dispatcher's refusal of
// sums that are not finite.  Each engine holds all its working storage per
// call, and the two agree to rounding.
bool distanceSums(MFourCluster& st, DistanceEngine engine = DistanceEngine::Fast) {
    DistanceFailure failure;
    if (!computeDistanceSums(st, engine, {}, failure, 1)) return false;
    for (int k = 0; k < st.pairCount; ++k) {
        if (!std::isfinite(st.groupDistance[k])) return false;
        for (double v : st.pairCovariance[k])
            if (!std::isfinite(v)) return false;
    }
    return true;
}

std::uint64_t replicateSeed(const std::string& name, std::uint64_t masterSeed, std::uint64_t r) {
    return deriveSeed(masterSeed, nameHash(name), r);
}

// The bootstrap's seed of data set r: a stream of its own beside the data's.
std::uint64_t bootstrapSeed(const std::string& name, std::uint64_t masterSeed, std::uint64_t r) {
    return deriveSeed(masterSeed, nameHash(name) ^ trev::random::kBootstrapStream, r);
}

// The bootstrap replicates of the method in force on one thread (the data
// sets are the parallel work); none when the program refuses them.
std::optional<BootstrapReplicates> drawBootstrap(const MFourCluster& st, int replicates, std::uint64_t seed,
                                                 std::vector<std::vector<int>> loci = {}) {
    BootstrapPlan plan;
    plan.replicates = replicates;
    plan.seed = seed;
    plan.loci = std::move(loci);
    auto b = bootstrapReplicates(st, plan, 1);
    if (!b) return std::nullopt;
    return std::move(b.value());
}

// The data in st's methods: distances, the analyses and, when asked, the
// bootstrap of each method.
void analyseMethods(MFourCluster& st, const std::vector<int>& methods, double gammaParameter,
                    std::vector<MethodReplicate*>& out, int bootstrap, std::uint64_t bootSeed,
                    const std::vector<std::vector<int>>& loci = {}, DistanceEngine engine = DistanceEngine::Fast,
                    const SimSetup* family = nullptr) {
    for (std::size_t m = 0; m < methods.size(); ++m) {
        MethodReplicate& r = *out[m];
        st.distanceMethod = static_cast<Int>(methods[m]);
        st.gammaParameter = isGammaMethod(methods[m]) ? gammaParameter : 0.0;
        st.inverseGammaParameter = st.gammaParameter > 0 ? 1 / st.gammaParameter : 0.0;
        r.distancesOk = distanceSums(st, engine);
        if (!r.distancesOk) continue;
        r.saturationIndex = saturationIndex(st);
        r.distance = st.groupDistance;
        r.covariance.clear();
        for (const auto& row : st.pairCovariance) r.covariance.insert(r.covariance.end(), row.begin(), row.end());
        std::optional<BootstrapReplicates> boot;
        if (bootstrap > 0) boot = drawBootstrap(st, bootstrap, bootSeed, loci);
        analyse(st, r, boot ? &*boot : nullptr);
        if (family) nullFamily(st, *family, r);
    }
}

bool readReplicate(MFourCluster& st, const std::string& text, const SimSetup& setup) {
    st.readerThreads = 1;  // the replicates are the parallel work
    std::ostream silent(nullptr);
    if (!st.readSequenceText(text, ReaderSinks{silent, silent, silent})) return false;
    defineClusters(st, setup);
    return true;
}

void runReplicate(const Scenario& sc, std::uint64_t seed, std::vector<MethodReplicate*>& out,
                  std::vector<MethodReplicate*>& reference, std::array<double, 4>* gc, int bootstrap,
                  std::uint64_t bootSeed) {
    const Alignment alignment = simulate(sc.setup, seed);
    if (gc) *gc = clusterGc(alignment);
    const std::string text = sequenceFileText(alignment, sc.name);
    // The null family of ten tests where every one of them is null.
    const bool nullData = sc.setup.interior == 0 && sc.setup.rateFactor == std::array<double, 4>{1, 1, 1, 1} &&
                          sc.setup.stem[0] == sc.setup.stem[1] && sc.setup.stem[2] == sc.setup.stem[3] &&
                          sc.setup.stem[0] == sc.setup.stem[2] && sc.setup.clusterSize[0] == sc.setup.clusterSize[1] &&
                          sc.setup.clusterSize[2] == sc.setup.clusterSize[3] &&
                          sc.setup.clusterSize[0] == sc.setup.clusterSize[2];
    {
        MFourCluster st;
        if (!readReplicate(st, text, sc.setup)) return;
        analyseMethods(st, sc.methods, sc.gammaParameter, out, bootstrap, bootSeed, {}, DistanceEngine::Fast,
                       nullData ? &sc.setup : nullptr);
    }
    if (sc.countCoverage)
        for (MethodReplicate* r : out) countCoverage(alignment, *r);
    if (!reference.empty()) {
        MFourCluster st;
        if (!readReplicate(st, text, sc.setup)) return;
        analyseMethods(st, sc.methods, sc.gammaParameter, reference, 0, 0, {}, DistanceEngine::Reference,
                       nullData ? &sc.setup : nullptr);
    }
}

// Items 0 to n - 1 on `threads` threads, each taken by the next free one.
template <class F>
void parallelFor(std::size_t n, int threads, F&& f) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            f(i);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::max(1, threads); ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
}

// Locus i of data set r: the scenario's tree with every branch scaled by
// the locus's rate.
Alignment simulateLocus(const LociScenario& sc, std::uint64_t dataSeed, std::size_t i) {
    SimSetup s = sc.setup;
    const double f = sc.locusRate[i];
    s.within *= f;
    s.interior *= f;
    for (double& x : s.stem) x *= f;
    return simulate(s, deriveSeed(dataSeed, 0x6c6f6369ULL /* "loci" */, i));
}

Alignment concatenate(const std::vector<Alignment>& parts, std::vector<std::vector<int>>* loci) {
    Alignment whole = parts.front();
    for (std::string& row : whole.row) row.clear();
    int at = 0;
    for (const Alignment& a : parts) {
        for (std::size_t k = 0; k < a.row.size(); ++k) whole.row[k] += a.row[k];
        const int n = a.row.empty() ? 0 : static_cast<int>(a.row[0].size());
        if (loci) {
            loci->emplace_back();
            for (int j = 0; j < n; ++j) loci->back().push_back(at + j);
        }
        at += n;
    }
    return whole;
}

}  // namespace

ScenarioRun runScenario(const Scenario& sc, std::uint64_t masterSeed, int threads, int bootstrap) {
    const auto start = std::chrono::steady_clock::now();
    ScenarioRun run;
    run.scenario = sc;
    const std::size_t methods = sc.methods.size(), reps = static_cast<std::size_t>(sc.replicates);
    run.records.assign(methods, std::vector<MethodReplicate>(reps));
    if (sc.referenceEngine) run.reference.assign(methods, std::vector<MethodReplicate>(reps));
    if (sc.setup.model != Model::Poisson) run.gc.assign(reps, {});
    parallelFor(reps, threads, [&](std::size_t r) {
        std::vector<MethodReplicate*> out(methods), reference;
        for (std::size_t m = 0; m < methods; ++m) out[m] = &run.records[m][r];
        if (sc.referenceEngine)
            for (std::size_t m = 0; m < methods; ++m) reference.push_back(&run.reference[m][r]);
        runReplicate(sc, replicateSeed(sc.name, masterSeed, r), out, reference,
                     run.gc.empty() ? nullptr : &run.gc[r], bootstrap, bootstrapSeed(sc.name, masterSeed, r));
    });
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

std::string lociReplicateFile(const LociScenario& sc, std::uint64_t masterSeed, int r,
                              std::vector<std::vector<int>>* loci) {
    const std::uint64_t seed = replicateSeed(sc.name, masterSeed, static_cast<std::uint64_t>(r));
    std::vector<Alignment> parts;
    for (std::size_t i = 0; i < sc.locusRate.size(); ++i) parts.push_back(simulateLocus(sc, seed, i));
    return sequenceFileText(concatenate(parts, loci), sc.name);
}

LociRun runLociScenario(const LociScenario& sc, std::uint64_t masterSeed, int threads, int bootstrap) {
    const auto start = std::chrono::steady_clock::now();
    LociRun run;
    run.scenario = sc;
    run.records.resize(static_cast<std::size_t>(sc.replicates));
    parallelFor(run.records.size(), threads, [&](std::size_t r) {
        LociReplicate& rec = run.records[r];
        const std::uint64_t seed = replicateSeed(sc.name, masterSeed, r);
        std::vector<Alignment> parts;
        for (std::size_t i = 0; i < sc.locusRate.size(); ++i) parts.push_back(simulateLocus(sc, seed, i));
        // Each locus as a file of its own sites alone.
        std::vector<LocusConcordance> loci;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            LocusConcordance l;
            l.locus = "locus" + std::to_string(i + 1);
            l.sites = sc.setup.sites;
            MethodReplicate one;
            std::vector<MethodReplicate*> out{&one};
            MFourCluster st;
            if (readReplicate(st, sequenceFileText(parts[i], sc.name), sc.setup))
                analyseMethods(st, {sc.method}, 1.0, out, 0, 0);
            if (!one.distancesOk || !one.fourClusterOk) {
                l.error = "no distances";
            } else {
                l.bestTree = one.bestTree;
                if (l.bestTree >= 1) {
                    double cp = 1;
                    for (int d : bestTreeDifferences(l.bestTree))
                        cp = std::min(cp, sDifferenceCP(one.s[d], std::sqrt(one.sVar[d])));
                    l.bestTreeCp = cp;
                }
                if (one.interiorOk) {
                    l.interiorBranch = one.b;
                    l.interiorBranchSe = std::sqrt(one.bVar);
                }
            }
            loci.push_back(std::move(l));
        }
        rec.table = concordanceTable(std::move(loci), 1);
        // The concatenation, its bootstrap within each locus.
        std::vector<std::vector<int>> sites;
        const Alignment whole = concatenate(parts, &sites);
        std::vector<MethodReplicate*> out{&rec.whole};
        MFourCluster st;
        if (readReplicate(st, sequenceFileText(whole, sc.name), sc.setup))
            analyseMethods(st, {sc.method}, 1.0, out, bootstrap, bootstrapSeed(sc.name, masterSeed, r), sites);
    });
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

std::string replicateFile(const Scenario& sc, std::uint64_t masterSeed, int r) {
    return sequenceFileText(simulate(sc.setup, replicateSeed(sc.name, masterSeed, static_cast<std::uint64_t>(r))),
                            sc.name);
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
