// The distance engines side by side in one run.  Per case: reading the
// alignment, the reference engine (where it finishes in reasonable time), the
// fast engine on one thread and on all threads, their ratios, the peak
// memory of the case, the largest difference between the engines' results
// (relative to the largest variance) and between thread counts (which must
// be 0), and the floor of the products: two symmetric rank-k updates of the
// same size on the same cores.  Each case runs in a child process of its
// own, so that its peak memory is its own.
//
//   engine_ratio              public alignments, mid-size synthetic cases
//   engine_ratio --goals      also the cases at the format's limits and the
//                             reference against 96 OTUs x 3000 sites
//   engine_ratio --scaling    the largest case on 1 to 8 threads
//   engine_ratio --only TEXT  only the cases whose name, then " m" and the
//                             method code, holds TEXT
//   engine_ratio --program build/bin/trevanta
//                             the whole program on the largest case: read,
//                             K2P with gamma (alpha 2), W, S, Q
//
// Run it under taskset to choose the cores, e.g. taskset -c 0,1.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "distance/distance_engine.h"
#include "input/text_scanner.h"

namespace {

std::ostream& nullStream() {
    static std::ostream null(nullptr);
    return null;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A synthetic alignment evolved along a tree: a root sequence, one branch to
// the ancestor of each group, short branches to its OTUs; per-site rates from
// four classes (a quarter of the sites nearly invariable); transitions twice
// as likely as transversions.  Then missing codes: scattered single ones and
// gap blocks of 10 to 200 sites, together about `missing` of all cells.
std::string evolved(bool protein, int otus, int groups, int sites, double missing, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const std::string alphabet = protein ? "ACDEFGHIKLMNPQRSTVWY" : "ACGT";
    const int letters = static_cast<int>(alphabet.size());
    std::vector<double> rate(sites);
    const double classes[4] = {0.02, 0.5, 1.2, 2.3};
    for (double& r : rate) r = classes[rng() % 4];
    auto mutate = [&](std::string& s, double length) {
        for (int j = 0; j < sites; ++j) {
            if (u(rng) >= length * rate[j]) continue;
            char& c = s[j];
            if (protein) {
                c = alphabet[rng() % letters];
            } else if (u(rng) < 2.0 / 3) {
                c = c == 'A' ? 'G' : c == 'G' ? 'A' : c == 'C' ? 'T' : 'C';
            } else {
                const bool purine = c == 'A' || c == 'G';
                c = purine ? "CT"[rng() % 2] : "AG"[rng() % 2];
            }
        }
    };
    std::string root(sites, 'A');
    for (char& c : root) c = alphabet[rng() % letters];
    std::vector<std::string> ancestor(groups, root);
    for (auto& a : ancestor) mutate(a, protein ? 0.25 : 0.12);
    std::ostringstream t;
    t << "synthetic " << otus << " x " << sites << "\n"
      << (protein ? "protein" : "dna") << "\n"
      << otus << " " << sites << "\n";
    const char gap = '-', unknown = protein ? 'X' : 'N';
    for (int i = 0; i < otus; ++i) {
        std::string s = ancestor[i % groups];
        mutate(s, protein ? 0.06 : 0.03);
        if (missing > 0) {
            // About 3/5 of the missing cells scattered, 2/5 in blocks.
            for (char& c : s)
                if (u(rng) < 0.6 * missing) c = unknown;
            double blocked = 0.4 * missing * sites;
            while (blocked > 0) {
                const int len = 10 + static_cast<int>(rng() % 191);
                const int at = static_cast<int>(rng() % sites);
                for (int j = at; j < std::min(sites, at + len); ++j) s[j] = gap;
                blocked -= len;
            }
        }
        t << "#o" << i << " {g" << i % groups << "}\n" << s << "\n";
    }
    return t.str();
}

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
        text = evolved(c.protein, c.otus, c.groups, c.sites, c.missing, 20261224);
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

// The whole program on a file of the largest case, keystrokes on standard
// input; its wall time and peak memory.  A program named by a path is found
// from the current folder before the run changes into its scratch folder;
// a bare name is looked up on PATH.  False, with the reason, when the run
// fails: a failed run has no time.
bool wholeProgram(const char* named) {
    std::string program = named;
    if (std::strchr(named, '/') != nullptr) {
        char resolved[PATH_MAX];
        if (!realpath(named, resolved)) {
            std::fprintf(stderr, "engine_ratio: --program %s: %s\n", named, std::strerror(errno));
            return false;
        }
        program = resolved;
    }
    char dir[] = "/tmp/engine_ratio_XXXXXX";
    if (!mkdtemp(dir)) {
        std::fprintf(stderr, "engine_ratio: no scratch folder: %s\n", std::strerror(errno));
        return false;
    }
    const std::string data = std::string(dir) + "/big.txt", keys = std::string(dir) + "/keys.txt";
    if (FILE* f = std::fopen(data.c_str(), "w")) {
        const std::string text = evolved(false, 1000, 40, 32000, 0.05, 20261224);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen(keys.c_str(), "w")) {
        std::fputs("big.txt\nout.log\nW\n8\n2\n1\n2\nD\nS\nsaved.txt\nQ\n", f);
        std::fclose(f);
    }
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir) != 0 || !std::freopen(keys.c_str(), "r", stdin) || !std::freopen("/dev/null", "w", stdout))
            _exit(127);
        execlp(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage u{};
    if (pid < 0 || wait4(pid, &status, 0, &u) != pid) status = -1;
    const double seconds = since(t0);
    // A session that ran to its end quits with status 1 and leaves the saved file.
    const bool saved = access((std::string(dir) + "/saved.txt").c_str(), R_OK) == 0;
    const bool ran = WIFEXITED(status) && WEXITSTATUS(status) == 1 && saved;
    if (ran) {
        std::printf(
            "whole program %s, 1000 OTUs x 32000 sites in 40 groups, 5%% missing, K2P + gamma, W then S: "
            "%.3f s, %.1f s CPU, peak %ld MiB\n",
            program.c_str(), seconds,
            u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6,
            u.ru_maxrss / 1024);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        std::fprintf(stderr, "engine_ratio: --program %s could not be run\n", program.c_str());
    } else if (WIFEXITED(status)) {
        std::fprintf(stderr, "engine_ratio: --program %s failed: exit status %d%s\n", program.c_str(),
                     WEXITSTATUS(status), saved ? "" : ", no saved file");
    } else {
        std::fprintf(stderr, "engine_ratio: --program %s failed: %s\n", program.c_str(),
                     WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "it could not be waited for");
    }
    for (const char* name : {"big.txt", "keys.txt", "out.log", "saved.txt"})
        std::remove((std::string(dir) + "/" + name).c_str());
    rmdir(dir);
    return ran;
}

}  // namespace

int main(int argc, char** argv) {
    bool goals = false, scaling = false;
    for (int i = 1; i < argc; ++i) {
        goals = goals || std::strcmp(argv[i], "--goals") == 0;
        scaling = scaling || std::strcmp(argv[i], "--scaling") == 0;
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) onlyCase = argv[++i];
        if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) return wholeProgram(argv[++i]) ? 0 : 1;
    }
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
    return 0;
}
