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

std::string clusterArgument(int groups) {
    std::string lines;
    for (int c = 0; c < 4; ++c) {
        const int first = groups * c / 4 + 1, last = groups * (c + 1) / 4;
        lines += (c ? ";" : "") + std::to_string(first) + (last > first ? "-" + std::to_string(last) : "");
    }
    return lines;
}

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
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open((d + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((d + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) _exit(126);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage u{};
    if (pid < 0 || wait4(pid, &status, 0, &u) != pid) status = -1;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.peakMiB = u.ru_maxrss / 1024;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok) {
        std::string err = readWhole(d + "/stderr");
        err = err.substr(0, err.find('\n'));
        if (WIFSIGNALED(status))
            r.message = std::string("ended by ") + strsignal(WTERMSIG(status)) + (err.empty() ? "" : ": " + err);
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            r.message = path + " could not be run";
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
            r.message = "the run could not be pinned to its cores";
        else
            r.message = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                        (err.empty() ? "" : ": " + err);
    } else {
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
        else {
            std::fprintf(stderr,
                         "usage: bootstrap_ratio [--bin DIR] [--program trevanta|trev486] [--scratch DIR] [--runs N] "
                         "[--only TEXT] [--compare] [--big]\n");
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
