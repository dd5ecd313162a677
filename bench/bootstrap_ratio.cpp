// The bootstrap's goals in one run, ratios side by side: the built program
// in batch mode (four-cluster analysis, K2P + gamma with alpha 2) with
// --bootstrap against the same run without it, on the same data and the
// same cores:
//
//   96 OTUs x 3000 sites in 8 groups, 1000 replicates, on 2 cores: at most
//   50 times the analytical run;
//   the format's limits, 1000 OTUs x 32000 sites in 40 groups with 5%
//   missing, 100 replicates, on 8 cores: at most 20 times.
//
//   --bin DIR       the programs (default: this build's bin/; a relative
//                   folder is taken from the current one)
//   --program P     trevanta (default) or trev486
//   --scratch DIR   the folder for the data files (default /tmp)
//   --runs N        each time the shortest of N runs (default 3)
//   --only TEXT     the cases whose name holds TEXT
//   --compare       also whether the bootstrap's JSON lines are the same on
//                   1 and on the case's cores, and in trevanta and trev486
//   --big           also trev486 at 5000 OTUs x 20000 sites in 100 groups,
//                   20 replicates on 8 cores (no goal; a 100 MB data file),
//                   where the threads share each replicate
//   --kernels       only the two ways of counting a replicate, in process on
//                   one thread (96 OTUs x 3000 and 1000 x 32000 random sites,
//                   5% missing):
//                   its planes compacted through the weights' unary masks
//                   and counted by the engine's tile counter, against weight
//                   bit planes (each count the sum over b of 2^b popcount(x &
//                   W_b) over the data's own words), the counts compared
//
// Each run is a child process pinned to the first cores this process may
// use (sched_setaffinity) and given as many --threads.  A run that fails
// prints its failure in place of a time.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <random>

#include "distance/bootstrap_parts.h"
#include "child_run.h"
#include "synthetic_alignment.h"

namespace {

constexpr unsigned kSeed = 20261224;
using Clock = std::chrono::steady_clock;

std::string binDir = TREV_BIN_DIR;
std::string scratchDir = "/tmp";

struct Case {
    std::string name;
    int otus, groups, sites;
    double missing;
    int replicates, cores;
    double goal;  // 0: none
    bool big = false;
};

const Case kCases[] = {
    {"96 x 3000, 8 groups", 96, 8, 3000, 0.05, 1000, 2, 50},
    {"limits: 1000 x 32000, 40 groups, 5% missing", 1000, 40, 32000, 0.05, 100, 8, 20},
    // trev486 beyond the 16-bit format: the threads share each replicate.
    {"trev486: 5000 x 20000, 100 groups, 5% missing", 5000, 100, 20000, 0.05, 20, 8, 0, true},
};

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The synthetic alignment in the scratch folder, written once through a
// temporary.
std::string dataFile(const Case& c, std::string& why) {
    char name[200];
    std::snprintf(name, sizeof name, "%s/trev_bootstrap_%dx%d_g%d_m%02d_s%u.txt", scratchDir.c_str(), c.otus, c.sites,
                  c.groups, static_cast<int>(std::lround(c.missing * 100)), kSeed);
    if (access(name, R_OK) == 0) return name;
    const std::string temp = std::string(name) + ".part";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) {
        why = temp + ": " + std::strerror(errno);
        return {};
    }
    bool ok = true;
    evolveAlignment(false, c.otus, c.groups, c.sites, c.missing, kSeed, [&](std::string_view piece) {
        ok = ok && std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
    });
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), name) != 0) {
        why = std::string(name) + " could not be written: " + std::strerror(errno);
        std::remove(temp.c_str());
        return {};
    }
    return name;
}

using bench::clusterArgument;

// The first `cores` cores this process may use.
bool firstCores(int cores, cpu_set_t& chosen, int& got) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    CPU_ZERO(&chosen);
    got = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    for (int c = 0; c < CPU_SETSIZE && got < cores; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &chosen);
            ++got;
        }
    return got > 0;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakMiB = 0;     // the child's peak resident memory
    std::string message;  // what failed
    std::string results;  // the JSON lines written
};

Run runProgram(const std::string& program, const std::string& data, const Case& c, int cores, int replicates) {
    Run r;
    char dir[] = "/tmp/bootstrap_ratio_XXXXXX";
    if (!mkdtemp(dir)) {
        r.message = std::string("no scratch folder: ") + std::strerror(errno);
        return r;
    }
    const std::string path = binDir + "/" + program, d = dir;
    std::vector<std::string> args = {path,
                                     "--data",
                                     data,
                                     "--log",
                                     d + "/out.log",
                                     "--method",
                                     "k2p-gamma",
                                     "--alpha",
                                     "2",
                                     "--clusters",
                                     clusterArgument(c.groups),
                                     "--four-cluster",
                                     "--results",
                                     d + "/out.jsonl",
                                     "--threads",
                                     std::to_string(cores)};
    if (replicates > 0) {
        args.insert(args.end(), {"--bootstrap", std::to_string(replicates), "--seed", "1"});
    }
    cpu_set_t chosen;
    int got = 0;
    if (!firstCores(cores, chosen, got) || got < cores) {
        r.message = "only " + std::to_string(got) + " cores may be used, " + std::to_string(cores) + " asked for";
        rmdir(dir);
        return r;
    }
    const bench::ChildRun child = bench::runChild(args, d, &chosen);
    r.ok = child.ok;
    r.seconds = child.seconds;
    r.peakMiB = child.peakMiB;
    r.message = child.message;
    if (r.ok) {
        r.results = readWhole(d + "/out.jsonl");
    }
    for (const char* name : {"out.log", "out.jsonl", "stdout", "stderr"}) std::remove((d + "/" + name).c_str());
    rmdir(dir);
    return r;
}

// The shortest of `runs` runs (a failed run ends it).
Run bestRun(const std::string& program, const std::string& data, const Case& c, int cores, int replicates, int runs) {
    Run best;
    for (int i = 0; i < runs; ++i) {
        Run r = runProgram(program, data, c, cores, replicates);
        if (!r.ok) return r;
        if (i == 0 || r.seconds < best.seconds) best = std::move(r);
    }
    return best;
}

// The JSON lines without the fields that name the program or the run.
std::string comparable(std::string text) {
    for (const char* field : {"\"program\":", "\"version\":", "\"threads\":"}) {
        for (std::size_t at; (at = text.find(field)) != std::string::npos;) {
            std::size_t end = at + std::strlen(field);
            if (end < text.size() && text[end] == '"') end = text.find('"', end + 1) + 1;
            while (end < text.size() && text[end] != ',' && text[end] != '}') ++end;
            if (end < text.size() && text[end] == ',') ++end;
            text.erase(at, end - at);
        }
    }
    return text;
}

std::string sourceCommit() {
    std::string out;
    if (FILE* p = popen(
            "git -C " TREV_SOURCE_DIR " log -1 --format='%h %cd' --date=format:'%Y-%m-%d %H:%M' 2>/dev/null", "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.empty() ? "unknown" : out;
}

// ---- the two ways of counting a replicate ----------------------------------

using fast_engine::Planes;
using fast_engine::RawCounts;
using fast_engine::Word;

// The counts of the rows r0 .. r1 - 1 against every earlier row from the
// data's own planes and the replicate's weight planes W_0 .. W_{B-1}: each
// count the sum over b of 2^b popcount(indicator & W_b), a chunk of words at
// a time as the engine's counter reads them.
template <int B>
#if defined(__x86_64__)
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vpopcntdq")))
#endif
void weightPlaneTile(const Planes& p, const Word* W, int r0, int r1, int stride, RawCounts* out) {
    constexpr int kChunk = 256;
    for (int r = r0; r < r1; ++r)
        for (int y = 0; y < r; ++y) out[static_cast<std::size_t>(r - r0) * stride + y] = RawCounts{};
    for (int w0 = 0; w0 < p.words; w0 += kChunk) {
        const int n = std::min(kChunk, p.words - w0);
        for (int y = 0; y + 1 < r1; ++y) {
            const Word* z = p.row(y) + w0;
            for (int r = std::max(r0, y + 1); r < r1; ++r) {
                const Word* x = p.row(r) + w0;
                std::uint64_t c[3][B] = {};
#if defined(__x86_64__)
                __m512i v[3][B];
                for (auto& row : v)
                    for (auto& e : row) e = _mm512_setzero_si512();
                int w = 0;
                for (; w + 8 <= n; w += 8) {
                    const __m512i both = _mm512_and_si512(_mm512_loadu_si512(x + w), _mm512_loadu_si512(z + w));
                    const __m512i d1 =
                        _mm512_xor_si512(_mm512_loadu_si512(x + p.words + w), _mm512_loadu_si512(z + p.words + w));
                    const __m512i d2 = _mm512_xor_si512(_mm512_loadu_si512(x + 2 * p.words + w),
                                                        _mm512_loadu_si512(z + 2 * p.words + w));
                    const __m512i diff = _mm512_and_si512(both, _mm512_or_si512(d1, d2));
                    const __m512i ts = _mm512_and_si512(both, _mm512_and_si512(d1, d2));
                    for (int b = 0; b < B; ++b) {
                        const __m512i wb = _mm512_loadu_si512(W + static_cast<std::size_t>(b) * p.words + w0 + w);
                        v[0][b] = _mm512_add_epi64(v[0][b], _mm512_popcnt_epi64(_mm512_and_si512(both, wb)));
                        v[1][b] = _mm512_add_epi64(v[1][b], _mm512_popcnt_epi64(_mm512_and_si512(diff, wb)));
                        v[2][b] = _mm512_add_epi64(v[2][b], _mm512_popcnt_epi64(_mm512_and_si512(ts, wb)));
                    }
                }
                for (int k = 0; k < 3; ++k)
                    for (int b = 0; b < B; ++b) {
                        alignas(64) std::uint64_t lane[8];
                        _mm512_store_si512(lane, v[k][b]);
                        for (std::uint64_t l : lane) c[k][b] += l;
                    }
#else
                int w = 0;
#endif
                for (; w < n; ++w) {
                    const Word both = x[w] & z[w], d1 = x[p.words + w] ^ z[p.words + w],
                               d2 = x[2 * p.words + w] ^ z[2 * p.words + w];
                    for (int b = 0; b < B; ++b) {
                        const Word wb = W[static_cast<std::size_t>(b) * p.words + w0 + w];
                        c[0][b] += static_cast<std::uint64_t>(std::popcount(both & wb));
                        c[1][b] += static_cast<std::uint64_t>(std::popcount(both & (d1 | d2) & wb));
                        c[2][b] += static_cast<std::uint64_t>(std::popcount(both & d1 & d2 & wb));
                    }
                }
                RawCounts& o = out[static_cast<std::size_t>(r - r0) * stride + y];
                for (int b = 0; b < B; ++b) {
                    o.compared += static_cast<int>(c[0][b] << b);
                    o.differences += static_cast<int>(c[1][b] << b);
                    o.transitions += static_cast<int>(c[2][b] << b);
                }
            }
        }
    }
}

int compareKernels(int N, int S) {
    const int rows = 64;
    std::mt19937_64 rng(kSeed);
    Planes data;
    data.words = (S + 63) / 64;
    data.planes = 3;
    data.bits = std::make_unique<Word[]>(static_cast<std::size_t>(N) * data.planes * data.words);
    for (int x = 0; x < N; ++x)
        for (int w = 0; w < data.words; ++w) {
            Word valid = 0;
            for (int j = 0; j < 64; ++j) valid |= Word{rng() % 100 >= 5} << j;
            if (w + 1 == data.words && S % 64 != 0) valid &= (Word{1} << (S % 64)) - 1;
            Word* row = data.bits.get() + static_cast<std::size_t>(x) * data.planes * data.words;
            row[w] = valid;
            row[data.words + w] = rng() & valid;
            row[2 * data.words + w] = rng() & valid;
        }
    std::vector<std::uint32_t> weight(S, 0);
    for (int t = 0; t < S; ++t) ++weight[rng() % S];
    const std::uint32_t top = *std::max_element(weight.begin(), weight.end());
    const int B = std::bit_width(top);
    std::vector<RawCounts> a(static_cast<std::size_t>(rows) * N), b(a.size());
    const auto countTile = fast_engine::countTileFor(false);
    std::vector<Int> group(N);
    for (int x = 0; x < N; ++x) group[x] = static_cast<Int>(x);  // every pair counted

    // Compaction and the engine's counter.
    auto t0 = Clock::now();
    std::vector<bootstrap_planes::Segment> segments;
    const std::size_t sites = bootstrap_planes::makeSegments(weight, segments);
    Planes rep;
    rep.words = static_cast<int>((sites + 63) / 64);
    rep.planes = 3;
    rep.bits = std::make_unique<Word[]>(static_cast<std::size_t>(N) * rep.planes * rep.words);
    bootstrap_planes::compactRowsFor()(data, 0, N, segments.data(), segments.size(), rep);
    const double compaction = std::chrono::duration<double>(Clock::now() - t0).count();
    double unary = 0, planes = 0;
    std::vector<Word> W(static_cast<std::size_t>(B) * data.words, 0);
    t0 = Clock::now();
    for (int j = 0; j < S; ++j)
        for (int k = 0; k < B; ++k)
            if ((weight[j] >> k) & 1) W[static_cast<std::size_t>(k) * data.words + j / 64] |= Word{1} << (j % 64);
    const double weightPlanes = std::chrono::duration<double>(Clock::now() - t0).count();
    bool same = true;
    for (int r0 = 0; r0 < N; r0 += rows) {
        const int r1 = std::min(N, r0 + rows);
        t0 = Clock::now();
        countTile(rep, r0, r1, group.data(), N, a.data());
        unary += std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        switch (B) {
            case 1: weightPlaneTile<1>(data, W.data(), r0, r1, N, b.data()); break;
            case 2: weightPlaneTile<2>(data, W.data(), r0, r1, N, b.data()); break;
            case 3: weightPlaneTile<3>(data, W.data(), r0, r1, N, b.data()); break;
            case 4: weightPlaneTile<4>(data, W.data(), r0, r1, N, b.data()); break;
            default: std::printf("bootstrap_ratio --kernels: a weight of %u needs %d planes\n", top, B); return 1;
        }
        planes += std::chrono::duration<double>(Clock::now() - t0).count();
        for (int r = r0; r < r1; ++r)
            for (int y = 0; y < r; ++y) {
                const RawCounts &u = a[static_cast<std::size_t>(r - r0) * N + y],
                                &v = b[static_cast<std::size_t>(r - r0) * N + y];
                same = same && u.compared == v.compared && u.differences == v.differences &&
                       u.transitions == v.transitions;
            }
    }
    std::printf(
        "bootstrap_ratio --kernels: one replicate of %d OTUs x %d sites on one thread, largest weight %u "
        "(%d weight planes), %d words against %d\n",
        N, S, top, B, rep.words, data.words);
    std::printf("  compacted planes: compaction %.3f ms + counts %.3f ms = %.3f ms\n", 1e3 * compaction, 1e3 * unary,
                1e3 * (compaction + unary));
    std::printf("  weight bit planes: planes %.3f ms + counts %.3f ms = %.3f ms  (%.2f times)\n", 1e3 * weightPlanes,
                1e3 * planes, 1e3 * (weightPlanes + planes), (weightPlanes + planes) / (compaction + unary));
    std::printf("  counts %s\n", same ? "the same" : "DIFFERENT");
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = "trevanta", only;
    int runs = 3;
    bool compare = false, big = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--bin" && hasValue)
            binDir = argv[++i];
        else if (a == "--program" && hasValue)
            program = argv[++i];
        else if (a == "--scratch" && hasValue)
            scratchDir = argv[++i];
        else if (a == "--runs" && hasValue)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && hasValue)
            only = argv[++i];
        else if (a == "--compare")
            compare = true;
        else if (a == "--big")
            big = true;
        else if (a == "--kernels")
            return compareKernels(96, 3000) | compareKernels(1000, 32000);
        else {
            std::fprintf(stderr,
                         "usage: bootstrap_ratio [--bin DIR] [--program trevanta|trev486] [--scratch DIR] [--runs N] "
                         "[--only TEXT] [--compare] [--big] [--kernels]\n");
            return 2;
        }
    }
    std::printf("bootstrap_ratio: %s at %s, %s, the shortest of %d runs each\n", program.c_str(),
                sourceCommit().c_str(), binDir.c_str(), runs);
    std::printf("%-46s %5s %6s %11s %11s %8s %-11s %s\n", "case", "cores", "reps", "analytical", "bootstrap", "ratio",
                "goal", "peak MiB (analytical, bootstrap)");
    bool allMet = true;
    for (const Case& c : kCases) {
        if (!only.empty() && c.name.find(only) == std::string::npos) continue;
        if (c.big && !big) continue;
        const std::string runner = c.big ? std::string("trev486") : program;
        std::string why;
        const std::string data = dataFile(c, why);
        if (data.empty()) {
            std::printf("%-46s  failed: %s\n", c.name.c_str(), why.c_str());
            allMet = false;
            continue;
        }
        const Run analytical = bestRun(runner, data, c, c.cores, 0, c.big ? 1 : runs);
        const Run boot = analytical.ok ? bestRun(runner, data, c, c.cores, c.replicates, c.big ? 1 : runs) : Run{};
        if (!analytical.ok || !boot.ok) {
            std::printf(
                "%-46s %5d %6d  failed: %s\n", c.name.c_str(), c.cores, c.replicates,
                (!analytical.ok ? "analytical run: " + analytical.message : "bootstrap run: " + boot.message).c_str());
            allMet = false;
            continue;
        }
        const double ratio = boot.seconds / analytical.seconds;
        const bool met = c.goal <= 0 || ratio <= c.goal;
        allMet = allMet && met;
        char goal[32] = "";
        if (c.goal > 0) std::snprintf(goal, sizeof goal, "<= %.0f %s", c.goal, met ? "met" : "NOT MET");
        std::printf("%-46s %5d %6d %9.3f s %9.3f s %8.1f %-11s %5ld, %ld\n", c.name.c_str(), c.cores, c.replicates,
                    analytical.seconds, boot.seconds, ratio, goal, analytical.peakMiB, boot.peakMiB);
        if (compare && !c.big) {
            const Run one = runProgram(program, data, c, 1, c.replicates);
            const std::string other = program == "trev486" ? "trevanta" : "trev486";
            const Run wide = runProgram(other, data, c, c.cores, c.replicates);
            auto same = [&](const Run& r) {
                return !r.ok                                               ? "failed: " + r.message
                       : comparable(r.results) == comparable(boot.results) ? std::string("the same")
                                                                           : std::string("DIFFERENT");
            };
            std::printf("%-46s results on 1 core: %s; in %s: %s\n", "", same(one).c_str(), other.c_str(),
                        same(wide).c_str());
        }
    }
    return allMet ? 0 : 1;
}
