// The goal table of the distance computation in one run, ratios side by side.
//
//   engine_ratio              the format's limits: 1000 OTUs x 32000 sites in
//                             40 groups, 5% missing, K2P + gamma (alpha 2):
//                             the whole program (trev486, on the same
//                             32-bit engine) against the engine alone,
//                             the engine against the floor of its products
//                             on 2 and on 8 threads, and the CPU time on 8
//                             threads against that on 1
//   engine_ratio --big        trev486 at genome scale: 5000 OTUs x 100000
//                             sites, 1000 x 1000000 and 20000 x 10000, each
//                             against the format's limits on the same cores,
//                             with its peak memory (minutes, and files of up
//                             to 1 GB in the scratch folder)
//   engine_ratio --growth     the fitted exponents of the time in OTUs (1000
//                             to 10000 at 100000 sites) and in sites (32000
//                             to 1000000 at 1000 OTUs), and each step's share
//   engine_ratio --kernels    the floor of the products on each OpenBLAS
//                             kernel set this processor runs
//   engine_ratio --engines    the engines side by side: public alignments and
//                             mid-size cases, the reference engine against the
//                             fast one (with --goals the cases at the format's
//                             limits, with --scaling 1 to 8 threads, with
//                             --only TEXT the cases whose name holds TEXT)
//   engine_ratio --methods    the models of the whole pair table at the
//                             format's limits (unequal base composition):
//                             each method's engine time on 2 (and 8)
//                             threads as a ratio to K2P + gamma's, beside
//                             its goal, and whether its results (every
//                             double, and the saved text) are the same on
//                             1, 2 and 8 threads
//
//   --bin DIR                 the programs (default: this build's bin/)
//   --scratch DIR             the folder for the data files (default /tmp)
//   --cores N                 the cores the run is pinned to (default 8, or
//                             as many as the process may use)
//
// The floor of the products is the two symmetric rank-k updates A A' and
// B B' of the K group pairs over the varying sites, block by block as the
// engine forms them, on one thread of the linear algebra library; on T
// threads the floor is that time divided by T (perfect scaling, so a floor
// at every thread count).  Beside it, the engine's own tiles of the same
// products spread over the T threads as the engine spreads them, without the
// aggregates: what the products alone reach on T threads.
//
// Each measurement runs in a child process of its own, so that its peak
// memory (wait4's ru_maxrss) is its own.  OpenBLAS's kernels are those the
// library chose, or OPENBLAS_CORETYPE's: the header names them.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef TREV_HAVE_OPENBLAS
#include <cblas.h>
#endif

#include "analyses/analyses.h"
#include "cluster/cluster_definition.h"
#include "distance/distance_engine.h"
#include "distance/fast_engine_parts.h"
#include "distance/linear_algebra.h"
#include "input/text_scanner.h"
#include "child_run.h"
#include "synthetic_alignment.h"

namespace {

constexpr unsigned kSeed = 20261224;

std::ostream& nullStream() {
    static std::ostream null(nullptr);
    return null;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Case {
    std::string name;
    std::string file;  // a public alignment, or empty for a synthetic one
    bool protein = false;
    int otus = 0, groups = 0, sites = 0;
    double missing = 0;
    int method = 30;
    double alpha = 2;
    bool reference = false;
    int threads = 0;  // 0: every core the process may use
};

struct Result {
    bool ok = false;
    double read = 0, reference = -1, fast1 = 0, fastAll = 0, floorAll = -1;
    double cpu1 = 0, cpuAll = 0;  // CPU seconds of the run on one and on all threads
    char why[120] = "";           // what failed, when not ok
    FastEngineTimes times1, timesAll;
    double refDiff = -1, threadDiff = 0;
    long peakMiB = 0;
    int threads = 0, pairs = 0, K = 0;
};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::vector<double> flat(const MFourCluster& s) {
    std::vector<double> v(s.groupDistance.begin(), s.groupDistance.end());
    for (const auto& row : s.pairCovariance) v.insert(v.end(), row.begin(), row.end());
    return v;
}

// The largest difference of two results relative to the largest variance.
double difference(const MFourCluster& s, const std::vector<double>& a, const std::vector<double>& b) {
    double scale = 0, diff = 0;
    for (int k = 0; k < s.pairCount; ++k) scale = std::max(scale, std::fabs(s.pairCovariance[k][k]));
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool distance = i < static_cast<std::size_t>(s.pairCount);
        const double ref = distance ? std::max(std::fabs(a[i]), 1e-300) : scale;
        diff = std::max(diff, std::fabs(a[i] - b[i]) / ref);
    }
    return diff;
}

Result failed(Result r, const std::string& why) {
    std::snprintf(r.why, sizeof r.why, "%s", why.c_str());
    r.ok = false;
    return r;
}

std::string engineFailure(const DistanceFailure& f) {
    const std::string message = distanceFailureMessage(f);
    if (!message.empty()) return message.substr(0, message.size() - 1);
    return "a pair is saturated (" + std::to_string(f.r + 1) + "," + std::to_string(f.s + 1) + ")";
}

Result runCase(const Case& c) {
    Result r;
    std::string text;
    if (!c.file.empty()) {
        if (!loadTextFile(std::string(TREV_SOURCE_DIR) + "/test/data/real/" + c.file, text))
            return failed(r, "the file could not be read");
    } else {
        text = evolvedAlignment(c.protein, c.otus, c.groups, c.sites, c.missing, kSeed);
    }
    MFourCluster s;
    auto t0 = Clock::now();
    if (!s.readDataText(text, ReaderSinks{nullStream(), nullStream(), nullStream()}))
        return failed(r, "the data were refused by the reader");
    r.read = since(t0);
    std::string().swap(text);
    s.distanceMethod = static_cast<Int>(c.method);
    s.gammaParameter = c.alpha;
    s.inverseGammaParameter = 1 / c.alpha;
    r.pairs = static_cast<int>(betweenGroupPairs(s).size());
    r.K = s.pairCount;
    r.threads = c.threads > 0 ? c.threads : distanceThreadCount();
    DistanceFailure f;

    double cpu0 = cpuSeconds();
    t0 = Clock::now();
    if (!fastDistances(s, nullptr, f, 1, &r.times1)) return failed(r, "fast engine: " + engineFailure(f));
    r.fast1 = since(t0);
    r.cpu1 = cpuSeconds() - cpu0;
    const std::vector<double> one = flat(s);
    cpu0 = cpuSeconds();
    t0 = Clock::now();
    if (!fastDistances(s, nullptr, f, r.threads, &r.timesAll)) return failed(r, "fast engine: " + engineFailure(f));
    r.fastAll = since(t0);
    r.cpuAll = cpuSeconds() - cpu0;
    r.threadDiff = difference(s, one, flat(s));
    if (c.reference) {
        t0 = Clock::now();
        const bool ok =
            s.dataType == 1 ? referenceProteinDistances(s, nullptr, f) : referenceNucleotideDistances(s, nullptr, f);
        r.reference = since(t0);
        if (!ok) return failed(r, "reference engine: " + engineFailure(f));
        r.refDiff = difference(s, flat(s), one);
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    r.peakMiB = u.ru_maxrss / 1024;
    r.floorAll = productFloorSeconds(s.pairCount, s.siteCount - s.constantSiteCount, r.threads);
    r.ok = true;
    return r;
}

// The case in a child process; its result comes back through a pipe.
Result runIsolated(const Case& c) {
    int fd[2];
    if (pipe(fd) != 0) return runCase(c);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const Result r = runCase(c);
        const ssize_t n = write(fd[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fd[1]);
    Result r;
    const bool got = read(fd[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got) return r;
    if (WIFSIGNALED(status))
        return failed(Result{}, std::string("the case's process ended by ") + strsignal(WTERMSIG(status)));
    return failed(Result{}, "the case's process ended without a result");
}

void header() {
    std::printf("%-34s %6s %7s %4s %7s %9s %8s %8s %7s %8s %7s %7s %6s %9s %8s\n", "case", "method", "pairs", "thr",
                "read s", "ref s", "fast1 s", "fastN s", "ref/1", "N-scale", "prodN s", "floorN", "MiB", "ref diff",
                "thr diff");
}

const char* onlyCase = nullptr;  // --only TEXT: the cases whose name holds TEXT

void row(const Case& c) {
    if (onlyCase && (c.name + " m" + std::to_string(c.method)).find(onlyCase) == std::string::npos) return;
    const Result r = runIsolated(c);
    if (!r.ok) {
        std::printf("%-34s  failed: %s\n", c.name.c_str(), r.why);
        return;
    }
    char ref[32] = "-", ratio[32] = "-", refDiff[32] = "-", floorN[32] = "-";
    if (r.reference >= 0) {
        std::snprintf(ref, sizeof ref, "%.3f", r.reference);
        std::snprintf(ratio, sizeof ratio, "%.0fx", r.reference / r.fast1);
        std::snprintf(refDiff, sizeof refDiff, "%.1e", r.refDiff);
    }
    if (r.floorAll >= 0) std::snprintf(floorN, sizeof floorN, "%.3f", r.floorAll);
    std::printf("%-34s %6d %7d %4d %7.3f %9s %8.3f %8.3f %7s %7.2fx %7.3f %7s %6ld %9s %8.1e\n", c.name.c_str(),
                c.method, r.pairs, r.threads, r.read, ref, r.fast1, r.fastAll, ratio, r.fast1 / r.fastAll,
                r.timesAll.products, floorN, r.peakMiB, refDiff, r.threadDiff);
    std::printf(
        "%-34s   steps on %d threads: counts %.3f s, aggregates %.3f s, products %.3f s (CPU %.2f s, so "
        "%.2f cores busy); on 1: %.3f, %.3f, %.3f (CPU %.2f s); CPU on %d / CPU on 1: %.2fx\n",
        "", r.threads, r.timesAll.counts, r.timesAll.aggregates, r.timesAll.products, r.cpuAll, r.cpuAll / r.fastAll,
        r.times1.counts, r.times1.aggregates, r.times1.products, r.cpu1, r.threads, r.cpuAll / r.cpu1);
    std::fflush(stdout);
}

Case synthetic(const char* label, bool protein, int otus, int groups, int sites, double missing, int method,
               bool reference) {
    Case c;
    char name[96];
    std::snprintf(name, sizeof name, "%s %dx%d/%d%s", label, otus, sites, groups, missing > 0 ? " 5%miss" : "");
    c.name = name;
    c.protein = protein;
    c.otus = otus;
    c.groups = groups;
    c.sites = sites;
    c.missing = missing;
    c.method = method;
    c.reference = reference;
    return c;
}


// ---------------------------------------------------------------------------
// The goal tables.

constexpr double kGiB = 1024.0 * 1024 * 1024;

std::string binDir = TREV_BIN_DIR;
std::string scratchDir = "/tmp";

// The products' floor on one thread: the two rank-k updates of K rows over
// `sites` sites, in blocks of the engine's width, on data of the same shape
// (the best of two runs).
double singleThreadFloor(int K, int sites) {
#ifdef TREV_HAVE_OPENBLAS
    using fast_engine::kBlockSites;
    openblas_set_num_threads(1);
    std::vector<double> A(static_cast<std::size_t>(K) * kBlockSites), B(A.size()), M(static_cast<std::size_t>(K) * K);
    for (std::size_t i = 0; i < A.size(); ++i) {
        A[i] = 1e-4 * static_cast<double>((i * 7919) % 1000);
        B[i] = 1e-4 * static_cast<double>((i * 104729) % 1000);
    }
    double best = 1e300;
    for (int run = 0; run < 2; ++run) {
        const auto t0 = Clock::now();
        for (int start = 0; start < sites; start += kBlockSites) {
            const int width = std::min(kBlockSites, sites - start);
            cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, K, width, 1.0, A.data(), K, 1.0, M.data(), K);
            cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, K, width, -1.0, B.data(), K, 1.0, M.data(), K);
        }
        best = std::min(best, since(t0));
    }
    return best;
#else
    (void)K;
    (void)sites;
    return -1;
#endif
}

// The engine's own tiles of the same products on `threads` threads: the
// tiles of each block in the engine's order, each tile after the same tile
// of the block before, every product on one thread of the library.
double partitionedFloor(int K, int sites, int threads) {
    using namespace fast_engine;
    prepareTileProducts();
    const std::vector<Tile> tiles = makeTiles(K);
    const int nt = static_cast<int>(tiles.size()), blocks = (sites + kBlockSites - 1) / kBlockSites;
    std::vector<double> A(static_cast<std::size_t>(K) * kBlockSites), B(A.size()), M(static_cast<std::size_t>(K) * K);
    for (std::size_t i = 0; i < A.size(); ++i) {
        A[i] = 1e-4 * static_cast<double>((i * 7919) % 1000);
        B[i] = 1e-4 * static_cast<double>((i * 104729) % 1000);
    }
    std::atomic<int> next{0};
    std::vector<std::atomic<int>> tileBlocks(nt);
    for (auto& b : tileBlocks) b.store(0);
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < blocks * nt;) {
            const int block = i / nt, t = i % nt;
            for (int seen; (seen = tileBlocks[t].load(std::memory_order_acquire)) < block;)
                tileBlocks[t].wait(seen, std::memory_order_acquire);
            const int width = std::min(kBlockSites, sites - block * kBlockSites);
            addTileProducts(tiles[t], A.data(), B.data(), K, width, M.data());
            tileBlocks[t].store(block + 1, std::memory_order_release);
            tileBlocks[t].notify_all();
        }
    };
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int w = 1; w < threads; ++w) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return since(t0);
}

// Pins this process (and so every child) to its first n allowed cores; the
// number pinned to.
int pinCores(int n) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int count = 0;
    for (int c = 0; c < CPU_SETSIZE && count < n; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &chosen);
            ++count;
        }
    if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) return CPU_COUNT(&allowed);
    return count;
}

std::string coreList() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
    std::string list;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        int d = c;
        while (d + 1 < CPU_SETSIZE && CPU_ISSET(d + 1, &set)) ++d;
        list += (list.empty() ? "" : ",") + std::to_string(c) + (d > c ? "-" + std::to_string(d) : "");
        c = d;
    }
    return list;
}

std::string sourceCommit() {
    std::string out;
    if (FILE* p = popen("git -C " TREV_SOURCE_DIR " log -1 --format='%h %cd' --date=format:'%Y-%m-%d %H:%M' 2>/dev/null",
                        "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.empty() ? "unknown" : out;
}

// A data file of the synthetic alignment in the scratch folder, written once
// (through a temporary, so that an interrupted run leaves none half-written).
std::string dataFile(int otus, int groups, int sites, double missing) {
    char name[160];
    std::snprintf(name, sizeof name, "%s/trev_bench_%dx%d_g%d_m%02d_s%u.txt", scratchDir.c_str(), otus, sites, groups,
                  static_cast<int>(std::lround(missing * 100)), kSeed);
    if (access(name, R_OK) == 0) return name;
    const std::string temp = std::string(name) + ".part";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "engine_ratio: %s: %s\n", temp.c_str(), std::strerror(errno));
        return {};
    }
    bool ok = true;
    evolveAlignment(false, otus, groups, sites, missing, kSeed, [&](std::string_view piece) {
        ok = ok && std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
    });
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), name) != 0) {
        std::fprintf(stderr, "engine_ratio: %s could not be written: %s\n", name, std::strerror(errno));
        std::remove(temp.c_str());
        return {};
    }
    return name;
}

// One run of a built program in batch mode, in a scratch folder of its own.
struct ProgramRun {
    bool ok = false;
    double seconds = 0, cpu = 0;
    long peakMiB = 0;
    std::string message;  // the first line of its standard error, when it failed
};

using bench::clusterArgument;

ProgramRun runProgram(const std::string& program, const std::string& data, int groups, int threads) {
    ProgramRun r;
    char dir[] = "/tmp/engine_ratio_XXXXXX";
    if (!mkdtemp(dir)) {
        r.message = std::string("no scratch folder: ") + std::strerror(errno);
        return r;
    }
    const std::string path = binDir + "/" + program, d = dir;
    const std::string clusters = clusterArgument(groups), thr = std::to_string(threads);
    std::vector<std::string> args = {path,           "--data",         data,          "--log",    d + "/out.log",
                                     "--method",     "k2p-gamma",      "--alpha",     "2",        "--clusters",
                                     clusters,       "--four-cluster", "--between",   "--save",   d + "/saved.txt",
                                     "--results",    d + "/out.jsonl", "--threads",   thr};
    const bench::ChildRun child = bench::runChild(args, d);
    r.ok = child.ok;
    r.seconds = child.seconds;
    r.cpu = child.cpu;
    r.peakMiB = child.peakMiB;
    r.message = child.message;
    for (const char* name : {"out.log", "saved.txt", "out.jsonl", "stdout", "stderr"})
        std::remove((d + "/" + name).c_str());
    rmdir(dir);
    return r;
}

// The best of `runs` runs of a program (the shortest; a failed run ends it).
ProgramRun bestProgramRun(const std::string& program, const std::string& data, int groups, int threads, int runs) {
    ProgramRun best;
    for (int i = 0; i < runs; ++i) {
        ProgramRun r = runProgram(program, data, groups, threads);
        if (!r.ok) return r;
        if (i == 0 || r.seconds < best.seconds) best = r;
    }
    return best;
}

// The steps of one run in process, as the program runs them: reading (the
// file read and its sequences compacted into the state), the engine's steps
// (bit-plane counts and pair estimates, aggregates, products), saving the
// distance file, and the analyses (four-cluster and between-cluster).
struct Steps {
    bool ok = false;
    char why[160] = "";
    double read = 0, engine = 0, save = 0, analyses = 0, engineCpu = 0;
    FastEngineTimes times;
    double floor1 = -1, partitioned = -1;  // the products' floors
    long peakMiB = 0;
    int K = 0, S = 0;
};

Steps failedSteps(const std::string& why) {
    Steps s;
    std::snprintf(s.why, sizeof s.why, "%s", why.c_str());
    return s;
}

// engineRuns: how many times the engine runs (the best time counts).
Steps runSteps(const std::string& file, int threads, int engineRuns, bool floors) {
    std::string text;
    auto t0 = Clock::now();
    MFourCluster st;
    const LoadResult loaded = loadDataFile(file, text);
    if (loaded != LoadResult::Loaded) return failedSteps("the data file could not be loaded");
    const ReadOutcome read = st.readDataText(text, ReaderSinks{nullStream(), nullStream(), nullStream()});
    if (!read)
        return failedSteps(read.kind == ReadOutcome::OutOfMemory ? "out of memory while reading"
                                                                 : "the data were refused by the reader");
    Steps r;
    r.read = since(t0);
    std::string().swap(text);
    st.distanceMethod = 32;
    st.gammaParameter = 2;
    st.inverseGammaParameter = 0.5;
    DistanceFailure f;
    for (int run = 0; run < engineRuns; ++run) {
        FastEngineTimes times;
        const double cpu0 = cpuSeconds();
        t0 = Clock::now();
        if (!fastDistances(st, nullptr, f, threads, &times)) return failedSteps("fast engine: " + engineFailure(f));
        const double seconds = since(t0);
        if (run == 0 || seconds < r.engine) {
            r.engine = seconds;
            r.times = times;
            r.engineCpu = cpuSeconds() - cpu0;
        }
    }
    t0 = Clock::now();
    {
        std::ofstream out("/dev/null");
        st.writeComputation(out);
    }
    r.save = since(t0);
    t0 = Clock::now();
    std::vector<std::string> lines;
    const std::string clusters = clusterArgument(st.groupCount);
    for (std::size_t from = 0; from <= clusters.size();) {
        const std::size_t end = std::min(clusters.find(';', from), clusters.size());
        lines.push_back(clusters.substr(from, end - from));
        from = end + 1;
    }
    if (!defineClusters(st, lines)) return failedSteps("the clusters were refused");
    if (!fourClusterAnalysis(st) || !betweenClusterDistances(st)) return failedSteps("an analysis failed");
    r.analyses = since(t0);
    r.K = st.pairCount;
    r.S = st.siteCount - st.constantSiteCount;
    if (floors) {
        r.floor1 = singleThreadFloor(r.K, r.S);
        r.partitioned = partitionedFloor(r.K, r.S, threads);
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    r.peakMiB = u.ru_maxrss / 1024;
    r.ok = true;
    return r;
}

// runSteps in a child process; its result comes back through a pipe.
Steps isolatedSteps(const std::string& file, int threads, int engineRuns, bool floors) {
    int fd[2];
    if (pipe(fd) != 0) return failedSteps("no pipe");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const Steps r = runSteps(file, threads, engineRuns, floors);
        const ssize_t n = write(fd[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fd[1]);
    Steps r;
    const bool got = read(fd[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got) return r;
    if (WIFSIGNALED(status)) return failedSteps(std::string("the process ended by ") + strsignal(WTERMSIG(status)));
    return failedSteps("the process ended without a result");
}

void goalRow(const char* measure, double value, const char* detail, double goal, bool below = false) {
    const bool met = below ? value < goal : value <= goal;
    std::printf("  %-46s %8.2f %-44s %s %-5g %s\n", measure, value, detail, below ? "< " : "<=", goal,
                met ? "met" : "NOT MET");
}

void printHeader(int cores) {
    std::printf("source tree at %s; %d cores (%s); %s\n", sourceCommit().c_str(), cores, coreList().c_str(),
                linearAlgebraLibrary().empty() ? "built without OpenBLAS" : linearAlgebraLibrary().c_str());
    if (const char* core = std::getenv("OPENBLAS_CORETYPE"))
        std::printf("OPENBLAS_CORETYPE=%s in the environment: the kernels it names, not OpenBLAS's own choice\n",
                    core);
}

// The format's limits: the whole program, the engine and the floors.
int limitsTable(int cores) {
    const std::string data = dataFile(1000, 40, 32000, 0.05);
    if (data.empty()) return 1;
    std::printf("\nThe format's limits: 1000 OTUs x 32000 sites, 40 groups, 5%% missing, K2P + gamma (alpha 2)\n");
    const int many = std::min(8, cores);
    const Steps one = isolatedSteps(data, 1, 1, false), two = isolatedSteps(data, 2, 2, true),
                eight = isolatedSteps(data, many, 3, true);
    // trev486: the same 32-bit engine as the steps in process; trevanta's
    // time beside it.
    const ProgramRun whole = bestProgramRun("trev486", data, 40, many, 3),
                     whole1 = bestProgramRun("trev486", data, 40, 1, 1),
                     narrow = bestProgramRun("trevanta", data, 40, many, 3);
    for (const Steps* s : {&one, &two, &eight})
        if (!s->ok) {
            std::printf("  failed: %s\n", s->why);
            return 1;
        }
    if (!whole.ok || !whole1.ok) {
        std::printf("  the whole program failed: %s\n", (whole.ok ? whole1 : whole).message.c_str());
        return 1;
    }
    std::printf("  K = %d group pairs, %d varying sites; engine on 1 / 2 / %d threads %.3f / %.3f / %.3f s "
                "(products %.3f / %.3f / %.3f thread-s)\n",
                eight.K, eight.S, many, one.engine, two.engine, eight.engine, one.times.products,
                two.times.products, eight.times.products);
    std::printf("  floor: two dsyrk on 1 thread %.3f s; the engine's tiles alone on 2 / %d threads %.3f / %.3f s\n",
                eight.floor1, many, two.partitioned, eight.partitioned);
    std::printf("  %-46s %8s %-44s %s\n", "measure", "ratio", "of", "goal");
    char detail[128];
    std::snprintf(detail, sizeof detail, "(%.3f s / %.3f s, %d threads)", whole.seconds, eight.engine, many);
    goalRow("whole program / engine alone", whole.seconds / eight.engine, detail, 1.3);
    for (const Steps* s : {&two, &eight}) {
        const int t = s == &two ? 2 : many;
        if (s->floor1 < 0) continue;
        const double floor = s->floor1 / t;
        std::snprintf(detail, sizeof detail, "(%.3f s / %.3f s; tiles alone %.2fx)", s->engine, floor,
                      s->partitioned / floor);
        char measure[64];
        std::snprintf(measure, sizeof measure, "engine / two-dsyrk floor, %d threads", t);
        goalRow(measure, s->engine / floor, detail, 2);
    }
    std::snprintf(detail, sizeof detail, "(%.2f s / %.2f s CPU; engine alone %.2fx)", whole.cpu, whole1.cpu,
                  eight.engineCpu / one.engineCpu);
    char measure[64];
    std::snprintf(measure, sizeof measure, "CPU on %d threads / CPU on 1 thread", many);
    goalRow(measure, whole.cpu / whole1.cpu, detail, 1.15);
    std::printf("  whole program (trev486) peak %ld MiB; on 1 thread %.3f s; trevanta on %d threads %.3f s\n",
                whole.peakMiB, whole1.seconds, many, narrow.ok ? narrow.seconds : -1.0);
    return 0;
}

// trev486 at genome scale against the format's limits on the same cores.
int bigTable(int cores) {
    const int many = std::min(8, cores);
    std::printf("\ntrev486 at genome scale, 40 groups, 5%% missing, K2P + gamma, %d threads (each against the "
                "format's limits)\n",
                many);
    const std::string base = dataFile(1000, 40, 32000, 0.05);
    if (base.empty()) return 1;
    const ProgramRun limits = bestProgramRun("trev486", base, 40, many, 2);
    if (!limits.ok) {
        std::printf("  1000 x 32000 failed: %s\n", limits.message.c_str());
        return 1;
    }
    std::printf("  %-28s %9s %9s %8s %-10s %9s %-8s\n", "case", "seconds", "ratio", "goal", "", "peak MiB", "goal");
    std::printf("  %-28s %9.2f %9s\n", "1000 OTUs x 32000 sites", limits.seconds, "1");
    const struct {
        int otus, sites;
        double timeGoal, memoryGoal;  // <= 0: no goal, only a clear result or message
    } cases[] = {{5000, 100000, 12, 1}, {1000, 1000000, 40, 2}, {20000, 10000, 0, 0}};
    for (const auto& c : cases) {
        char name[64];
        std::snprintf(name, sizeof name, "%d OTUs x %d sites", c.otus, c.sites);
        const std::string data = dataFile(c.otus, 40, c.sites, 0.05);
        if (data.empty()) return 1;
        const ProgramRun r = runProgram("trev486", data, 40, many);
        if (!r.ok) {
            std::printf("  %-28s %9.2f  %s (peak %ld MiB)\n", name, r.seconds, r.message.c_str(), r.peakMiB);
            continue;
        }
        const double ratio = r.seconds / limits.seconds, gib = static_cast<double>(r.peakMiB) * 1024 * 1024 / kGiB;
        if (c.timeGoal > 0)
            std::printf("  %-28s %9.2f %8.1fx <= %-5g %-10s %9ld < %g GiB %s\n", name, r.seconds, ratio, c.timeGoal,
                        ratio <= c.timeGoal ? "met" : "NOT MET", r.peakMiB, c.memoryGoal,
                        gib < c.memoryGoal ? "met" : "NOT MET");
        else
            std::printf("  %-28s %9.2f %8.1fx %8s %-10s %9ld\n", name, r.seconds, ratio, "", "a result", r.peakMiB);
        std::fflush(stdout);
    }
    return 0;
}

// The least-squares slope of log y against log x.
double exponent(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    if (n < 2) return NAN;
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += std::log(x[i]) / n;
        my += std::log(std::max(y[i], 1e-9)) / n;
    }
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = std::log(x[i]) - mx;
        sxy += dx * (std::log(std::max(y[i], 1e-9)) - my);
        sxx += dx * dx;
    }
    return sxy / sxx;
}

// The growth of the time in OTUs and in sites, step by step.
int growthTable(int cores) {
    const int many = std::min(8, cores);
    std::printf("\nGrowth, 40 groups, 5%% missing, K2P + gamma, %d threads: seconds of each step in process, "
                "and each step's share\n",
                many);
    std::printf("  %-24s %8s %8s %8s %8s %8s %8s %8s %8s %9s\n", "case", "reading", "counts", "aggr.", "products",
                "engine", "saving", "analyses", "total", "peak MiB");
    const char* stepNames[] = {"reading", "counts", "aggregates", "products", "saving", "analyses", "total"};
    for (const bool inOtus : {true, false}) {
        std::vector<double> x, step[7];
        const std::vector<int> sizes = inOtus ? std::vector<int>{1000, 2000, 5000, 10000}
                                              : std::vector<int>{32000, 100000, 320000, 1000000};
        for (const int n : sizes) {
            const int otus = inOtus ? n : 1000, sites = inOtus ? 100000 : n;
            char name[64];
            std::snprintf(name, sizeof name, "%d x %d", otus, sites);
            const std::string data = dataFile(otus, 40, sites, 0.05);
            if (data.empty()) return 1;
            const Steps s = isolatedSteps(data, many, 1, false);
            if (!s.ok) {
                std::printf("  %-24s failed: %s\n", name, s.why);
                continue;
            }
            // The engine's steps overlap (aggregates and products run
            // together): their thread-seconds are scaled to its wall time.
            const double parts = s.times.counts + s.times.aggregates + s.times.products;
            const double scale = parts > 0 ? s.engine / parts : 0;
            const double v[7] = {s.read,   s.times.counts * scale, s.times.aggregates * scale, s.times.products * scale,
                                 s.save,   s.analyses,             s.read + s.engine + s.save + s.analyses};
            std::printf("  %-24s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %9ld\n", name, v[0], v[1], v[2], v[3],
                        s.engine, v[4], v[5], v[6], s.peakMiB);
            std::printf("  %-24s %7.0f%% %7.0f%% %7.0f%% %7.0f%% %8s %7.0f%% %7.0f%%\n", "", 100 * v[0] / v[6],
                        100 * v[1] / v[6], 100 * v[2] / v[6], 100 * v[3] / v[6], "", 100 * v[4] / v[6],
                        100 * v[5] / v[6]);
            std::fflush(stdout);
            x.push_back(n);
            for (int i = 0; i < 7; ++i) step[i].push_back(v[i]);
        }
        std::printf("  fitted exponent in %s:", inOtus ? "OTUs (100000 sites)" : "sites (1000 OTUs)");
        for (int i = 0; i < 7; ++i) std::printf(" %s %.2f%s", stepNames[i], exponent(x, step[i]), i < 6 ? "," : "\n");
    }
    return 0;
}

// The two-dsyrk floor on each kernel set, each in a child process that
// loads OpenBLAS with OPENBLAS_CORETYPE naming it (or unset: the library's
// own choice).
int kernelsTable(const char* self) {
    std::printf("\nThe floor of the products on each OpenBLAS kernel set: two dsyrk, K = 780, 32 blocks of 1024 "
                "sites, 1 thread (best of two)\n");
    for (const char* core : {"", "Haswell", "SkylakeX", "Cooperlake"}) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            if (*core)
                setenv("OPENBLAS_CORETYPE", core, 1);
            else
                unsetenv("OPENBLAS_CORETYPE");
            execl(self, self, "--floor-only", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return 0;
}

int floorOnly() {
    const double s = singleThreadFloor(780, 32 * fast_engine::kBlockSites);
    const double gflops = 2.0 * 780 * 780 * 32 * fast_engine::kBlockSites / s / 1e9;
    std::printf("  %-20s %-52s %.3f s (%.1f GFLOP/s), tiles %.3f s\n",
                std::getenv("OPENBLAS_CORETYPE") ? std::getenv("OPENBLAS_CORETYPE") : "(unset)",
                linearAlgebraLibrary().c_str(), s, gflops, partitionedFloor(780, 32 * fast_engine::kBlockSites, 1));
    return 0;
}

void engineTables(bool goals, bool scaling) {
    std::printf("fast engine threads: %d (TREVANTA_THREADS or the cores this process may use)\n",
                distanceThreadCount());
    header();
    const struct {
        const char* file;
        int method;
    } files[] = {{"woodmouse15_cytb.txt", 30},
                 {"chloroplast19_protein.txt", 20},
                 {"laurasiatherian47.txt", 30},
                 {"laurasiatherian47.txt", 21}};
    for (const auto& f : files) {
        Case c;
        c.name = f.file;
        c.file = f.file;
        c.method = f.method;
        c.reference = true;
        row(c);
    }
    row(synthetic("nuc", false, 60, 6, 2000, 0.05, 30, true));
    row(synthetic("prot", true, 60, 6, 1000, 0.05, 21, true));
    row(synthetic("nuc", false, 300, 20, 8000, 0.05, 32, false));
    if (goals) {
        row(synthetic("nuc", false, 96, 6, 3000, 0, 30, true));
        row(synthetic("nuc", false, 96, 6, 3000, 0.05, 30, true));
        row(synthetic("nuc", false, 1000, 40, 32000, 0.05, 32, false));
        for (int method : {10, 11, 20, 21, 30, 31, 32}) row(synthetic("nuc", false, 1000, 40, 32000, 0, method, false));
        row(synthetic("prot", true, 1000, 40, 5000, 0.05, 21, false));
    }
    if (scaling) {
        for (int t : {1, 2, 4, 8}) {
            Case c = synthetic("nuc", false, 1000, 40, 32000, 0.05, 32, false);
            c.threads = t;
            row(c);
        }
    }
}

// ---------------------------------------------------------------------------
// The models of the whole pair table against K2P + gamma.

struct MethodTimes {
    bool ok = false;
    char why[160] = "";
    double t1 = 0, t2 = 0, tMany = 0;  // the engine's seconds on 1, 2 and `many` threads
    bool same2 = false, sameMany = false;  // every double and the saved text as on 1 thread
    long peakMiB = 0;
};

MethodTimes failedMethod(const std::string& why) {
    MethodTimes m;
    std::snprintf(m.why, sizeof m.why, "%s", why.c_str());
    return m;
}

// One method on the alignment `text`: the engine on 1 thread once, on 2
// threads (the best of two) and on `many` threads (the best of two, when
// many > 2), each result compared with the one-thread result bit for bit.
MethodTimes runMethod(const std::string& text, int method, int many) {
    MFourCluster st;
    if (!st.readDataText(text, ReaderSinks{nullStream(), nullStream(), nullStream()}))
        return failedMethod("the data were refused by the reader");
    st.distanceMethod = static_cast<Int>(method);
    st.gammaParameter = 2;
    st.inverseGammaParameter = 0.5;
    DistanceFailure f;
    auto saved = [&st] {
        std::ostringstream out;
        st.writeComputation(out);
        return out.str();
    };
    MethodTimes m;
    auto t0 = Clock::now();
    if (!fastDistances(st, nullptr, f, 1, nullptr)) return failedMethod("fast engine: " + engineFailure(f));
    m.t1 = since(t0);
    const std::vector<double> one = flat(st);
    const std::string oneText = saved();
    auto timed = [&](int threads, double& best, bool& same) {
        same = true;
        for (int run = 0; run < 2; ++run) {
            t0 = Clock::now();
            if (!fastDistances(st, nullptr, f, threads, nullptr)) return false;
            const double seconds = since(t0);
            if (run == 0 || seconds < best) best = seconds;
            const std::vector<double> now = flat(st);
            same = same && now.size() == one.size() &&
                   std::memcmp(now.data(), one.data(), one.size() * sizeof(double)) == 0 && saved() == oneText;
        }
        return true;
    };
    if (!timed(2, m.t2, m.same2)) return failedMethod("fast engine: " + engineFailure(f));
    if (many > 2 && !timed(many, m.tMany, m.sameMany)) return failedMethod("fast engine: " + engineFailure(f));
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    m.peakMiB = u.ru_maxrss / 1024;
    m.ok = true;
    return m;
}

// runMethod in a child process (the text is the parent's, shared by fork).
MethodTimes isolatedMethod(const std::string& text, int method, int many) {
    int fd[2];
    if (pipe(fd) != 0) return failedMethod("no pipe");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const MethodTimes m = runMethod(text, method, many);
        const ssize_t n = write(fd[1], &m, sizeof m);
        _exit(n == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    close(fd[1]);
    MethodTimes m;
    const bool got = read(fd[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got) return m;
    if (WIFSIGNALED(status)) return failedMethod(std::string("the process ended by ") + strsignal(WTERMSIG(status)));
    return failedMethod("the process ended without a result");
}

int methodsTable(int cores) {
    const int many = std::min(8, cores);
    // A root of unequal composition (A 35%, C 15%, G 20%, T 30%), so that the
    // models that estimate the base frequencies do not meet equal shares.
    const double composition[4] = {0.35, 0.15, 0.20, 0.30};
    const std::string text = evolvedAlignment(false, 1000, 40, 32000, 0.05, kSeed, composition);
    std::printf("\nThe models of the whole pair table at the format's limits: 1000 OTUs x 32000 sites, 40 groups, "
                "5%% missing,\nroot composition A .35 C .15 G .20 T .30, gamma alpha 2; the engine in process, "
                "best of two runs on 2%s threads\n",
                many > 2 ? (" and " + std::to_string(many)).c_str() : "");
    const struct {
        int code;
        const char* name;
        double goal;  // the ratio to K2P + gamma on the same threads; 0: the baseline
    } methods[] = {{32, "k2p-gamma", 0}, {40, "t92", 2},  {50, "tn93", 3},
                   {51, "tn93-gamma", 3}, {60, "f84", 2}, {70, "logdet", 15}};
    char manyHead[32], manyRatio[32], sameHead[32];
    std::snprintf(manyHead, sizeof manyHead, "%d thr s", many);
    std::snprintf(manyRatio, sizeof manyRatio, "ratio %d", many);
    if (many > 2)
        std::snprintf(sameHead, sizeof sameHead, "1 = 2 = %d thr", many);
    else
        std::snprintf(sameHead, sizeof sameHead, "1 = 2 thr");
    std::printf("  %-11s %4s %8s %8s %8s %8s %8s %-6s %-8s %-14s %6s\n", "method", "code", "1 thr s", "2 thr s",
                "ratio 2", manyHead, manyRatio, "goal", "", sameHead, "MiB");
    double base2 = 0, baseMany = 0;
    int status = 0;
    for (const auto& m : methods) {
        const MethodTimes r = isolatedMethod(text, m.code, many);
        if (!r.ok) {
            std::printf("  %-11s %4d  failed: %s\n", m.name, m.code, r.why);
            status = 1;
            if (m.goal == 0) return status;
            continue;
        }
        if (m.goal == 0) base2 = r.t2, baseMany = r.tMany;
        const double ratio2 = r.t2 / base2, ratioMany = many > 2 ? r.tMany / baseMany : 0;
        char goal[16] = "", met[16] = "", rm[16] = "-", tm[16] = "-";
        if (m.goal > 0) {
            std::snprintf(goal, sizeof goal, "<= %g", m.goal);
            const bool ok = ratio2 <= m.goal && (many <= 2 || ratioMany <= m.goal);
            std::snprintf(met, sizeof met, "%s", ok ? "met" : "NOT MET");
        }
        if (many > 2) {
            std::snprintf(tm, sizeof tm, "%.3f", r.tMany);
            std::snprintf(rm, sizeof rm, "%.2f", ratioMany);
        }
        const bool same = r.same2 && (many <= 2 || r.sameMany);
        if (!same) status = 1;
        std::printf("  %-11s %4d %8.3f %8.3f %8.2f %8s %8s %-6s %-8s %-14s %6ld\n", m.name, m.code, r.t1, r.t2,
                    ratio2, tm, rm, goal, met, same ? "identical" : "DIFFERENT", r.peakMiB);
        std::fflush(stdout);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    bool engines = false, goals = false, scaling = false, big = false, growth = false, kernels = false,
         methods = false;
    int cores = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--floor-only") return floorOnly();
        if (a == "--engines") engines = true;
        else if (a == "--goals") engines = goals = true;
        else if (a == "--scaling") engines = scaling = true;
        else if (a == "--big") big = true;
        else if (a == "--growth") growth = true;
        else if (a == "--kernels") kernels = true;
        else if (a == "--methods") methods = true;
        else if (a == "--only" && hasValue) engines = true, onlyCase = argv[++i];
        else if (a == "--bin" && hasValue) binDir = argv[++i];
        else if (a == "--scratch" && hasValue) scratchDir = argv[++i];
        else if (a == "--cores" && hasValue) cores = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: engine_ratio [--big] [--growth] [--kernels] [--methods] [--engines [--goals] "
                         "[--scaling] [--only TEXT]] [--bin DIR] [--scratch DIR] [--cores N]\n");
            return 2;
        }
    }
    if (engines) {
        engineTables(goals, scaling);
        return 0;
    }
    cores = pinCores(cores);
    printHeader(cores);
    if (methods) return methodsTable(cores);
    if (kernels) kernelsTable(argv[0]);
    int status = limitsTable(cores);
    if (status == 0 && big) status = bigTable(cores);
    if (status == 0 && growth) status = growthTable(cores);
    return status;
}
