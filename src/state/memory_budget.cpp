#include "state/memory_budget.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "state/packed_sequences.h"
#include "state/types.h"

std::uint64_t fastEngineStorage(std::uint64_t otus, std::uint64_t sites, std::uint64_t groups, bool protein,
                                int termsPerPair, int threads, int tileRowCount) {
    using namespace engine_layout;
    const std::uint64_t N = otus, S = sites;
    const std::uint64_t G = std::min(std::max<std::uint64_t>(groups, 1), std::max<std::uint64_t>(N, 1));
    const std::uint64_t T = static_cast<std::uint64_t>(std::clamp(threads, 1, kMaxThreads));
    const std::uint64_t K = G * (G - 1) / 2;  // group pairs
    const std::uint64_t C = static_cast<std::uint64_t>(std::max(termsPerPair, 0));
    // The most pairs of different groups: the groups as equal as they can be.
    std::uint64_t sameGroup = 0;
    for (std::uint64_t g = 0; g < G; ++g) {
        const std::uint64_t n = N / G + (g < N % G ? 1 : 0);
        sameGroup += n * (n - std::min<std::uint64_t>(n, 1)) / 2;
    }
    const std::uint64_t P = N * (N - std::min<std::uint64_t>(N, 1)) / 2 - sameGroup;
    const std::uint64_t d = sizeof(double), i = sizeof(int), u = sizeof(std::uint32_t);
    std::uint64_t bytes = 0;
    // The planes: one of comparable sites and one per bit of a code.
    bytes += N * (1 + (protein ? 6 : 2)) * ((S + 63) / 64) * kWordBytes;
    // The site terms of every pair of different groups.
    bytes += P * C * d;
    // The row sums of each OTU against each group and the totals of each
    // group pair, the group pairs' index, the OTUs' orders.
    bytes += (N * G + K) * C * d + G * G * i + 4 * N * i;
    // Step 1: the counts of a tile of rows per thread (for the pair table's
    // models the tables of kTileRows rows instead), a window's distances
    // (with their failure kinds).
    const std::uint64_t rows = static_cast<std::uint64_t>(
        tileRowCount > 0 ? tileRowCount
                     : engine_layout::tileRows(static_cast<int>(std::min<std::uint64_t>(N, 1u << 30)), static_cast<int>(T)));
    bytes += C == kTableTerms ? T * kTileRows * N * kTableCountBytes : T * rows * N * kCountBytes;
    bytes += (std::max(kWindowPairs, 2 * T * rows * N) + rows * N) * (d + 1);
    // Steps 2 and 3: the aggregates of two blocks, the K x K products, the
    // deviations of two blocks (at most every OTU at every site), each
    // thread's codes of a chunk.
    const std::uint64_t width = std::min<std::uint64_t>(kBlockSites, std::max<std::uint64_t>(S, 1));
    bytes += 4 * K * width * d + K * K * d;
    bytes += 2 * width * (N * (u + 1) + G + (G + 1) * i);
    bytes += T * (kSiteChunk * N + kMaxCodes * u);
    return bytes;
}

int defaultEngineThreads() {
    using engine_layout::kMaxThreads;
    if (const char* text = std::getenv("TREVANTA_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n > 0) return static_cast<int>(std::min<long>(n, kMaxThreads));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::clamp(CPU_COUNT(&set), 1, kMaxThreads);
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
}

std::uint64_t engineMemory(int dataType, std::uint64_t otus, std::uint64_t sites, std::uint64_t groups, int threads) {
    if (dataType == kDistanceData) return 0;
    // Not knowing the method yet: the most terms a pair of the data type's
    // counting methods, three for nucleotides (the Kimura methods), two for
    // proteins.
    const bool protein = dataType == kProteinData;
    return fastEngineStorage(otus, sites, groups, protein, protein ? 2 : 3,
                             threads > 0 ? threads : defaultEngineThreads());
}

MemoryEstimate estimateRunMemory(int dataType, std::uint64_t otus, std::uint64_t sites, std::uint64_t groups,
                                 int threads) {
    MemoryEstimate e;
    if (dataType != kDistanceData)
        e.alignment = PackedSequences::bytesFor(
            dataType == kProteinData ? PackedSequences::Kind::Protein : PackedSequences::Kind::Nucleotide, otus, sites) +
            sites * sizeof(std::int32_t);  // each site's place (MFourCluster::siteColumn)
    e.engine = engineMemory(dataType, otus, sites, groups, threads);
    // Distances and the lower triangle of the covariances, each row a vector
    // of its own (with about 32 bytes of its own bookkeeping).
    const std::uint64_t K = groups * (groups - std::min<std::uint64_t>(groups, 1)) / 2;
    e.covariance = K * 8 + K * (K + 1) / 2 * 8 + K * 32;
    return e;
}

namespace {

// A number of bytes from the first line of a file ("max" or nothing: none).
std::optional<std::uint64_t> bytesIn(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::strtoull(word.c_str(), nullptr, 10);
}

// A field of a "name value" file (value in kB when kb).
std::optional<std::uint64_t> fieldIn(const std::string& path, const std::string& name, bool kb) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        unsigned long long v = 0;
        if (words >> key >> v && (key == name || key == name + ":")) return kb ? v * 1024 : v;
    }
    return std::nullopt;
}

// What the control group of this process may still take: its limit (or
// the least of its ancestors' limits) less what it holds other than file
// pages, which the kernel gives back when needed.
std::optional<std::uint64_t> controlGroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::optional<std::uint64_t> room;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) {  // the unified hierarchy
            std::string path = line.substr(3);
            for (;;) {
                const std::string dir = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
                const std::optional<std::uint64_t> max = bytesIn(dir + "/memory.max");
                if (max) {
                    const std::uint64_t current = bytesIn(dir + "/memory.current").value_or(0);
                    const std::uint64_t file = fieldIn(dir + "/memory.stat", "file", false).value_or(0);
                    const std::uint64_t used = current > file ? current - file : 0;
                    const std::uint64_t here = *max > used ? *max - used : 0;
                    room = room ? std::min(*room, here) : here;
                }
                if (path.empty() || path == "/") break;
                const std::size_t slash = path.find_last_of('/');
                path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
            }
        }
    }
    if (!room) {  // the memory controller of the first hierarchy
        const std::optional<std::uint64_t> limit = bytesIn("/sys/fs/cgroup/memory/memory.limit_in_bytes");
        if (limit && *limit < (std::uint64_t{1} << 60)) {
            const std::uint64_t usage = bytesIn("/sys/fs/cgroup/memory/memory.usage_in_bytes").value_or(0);
            const std::uint64_t cache = fieldIn("/sys/fs/cgroup/memory/memory.stat", "cache", false).value_or(0);
            const std::uint64_t used = usage > cache ? usage - cache : 0;
            room = *limit > used ? *limit - used : 0;
        }
    }
    return room;
}

// The address space this process may still map under RLIMIT_AS.
std::optional<std::uint64_t> addressSpaceRoom() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    std::uint64_t size = 0;
    if (const std::optional<std::uint64_t> vm = fieldIn("/proc/self/status", "VmSize", true)) size = *vm;
    const std::uint64_t cap = limit.rlim_cur;
    return cap > size ? cap - size : 0;
}

}  // namespace

std::optional<MemoryAvailable> availableMemory() {
    std::optional<MemoryAvailable> best;
    auto consider = [&](std::optional<std::uint64_t> bytes, const char* source) {
        if (bytes && (!best || *bytes < best->bytes)) best = MemoryAvailable{*bytes, source};
    };
    consider(fieldIn("/proc/meminfo", "MemAvailable", true), "MemAvailable of /proc/meminfo");
    consider(controlGroupRoom(), "the control group's memory limit");
    consider(addressSpaceRoom(), "the address space limit (RLIMIT_AS)");
    if (const char* text = std::getenv("TREVANTA_AVAILABLE_MEMORY")) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(text, &end, 10);
        if (end != text && *end == '\0') consider(v, "TREVANTA_AVAILABLE_MEMORY");
    }
    return best;
}

std::string memorySize(std::uint64_t bytes) {
    static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char text[32];
    if (u == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[u]);
    return text;
}

bool enoughMemoryFor(const MemoryEstimate& need, std::ostream& out) {
    const std::optional<MemoryAvailable> have = availableMemory();
    if (!have || need.total() <= have->bytes) return true;
    out << "Not enough memory: these data need about " << memorySize(need.total()) << ", " << memorySize(have->bytes)
        << " are available\n";
    const char* sep = "  ";
    auto part = [&](std::uint64_t bytes, const char* what) {
        if (bytes == 0) return;
        out << sep << what << ' ' << memorySize(bytes);
        sep = ", ";
    };
    part(need.alignment, "sequences");
    part(need.engine, "distance computation");
    part(need.covariance, "covariances");
    out << "\n  available: " << have->source << '\n';
    return false;
}
