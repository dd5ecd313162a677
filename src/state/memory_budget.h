// What a run will need in memory, reckoned from its counts before the work
// starts, and what the system grants: a run that would not fit is refused
// with both figures instead of failing part way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

// The larger blocks of memory of a run, in bytes.
struct MemoryEstimate {
    std::uint64_t alignment = 0;   // the packed sequences
    std::uint64_t engine = 0;      // the distance computation's own buffers
    std::uint64_t covariance = 0;  // the group-pair distances and their covariance matrix
    std::uint64_t total() const { return alignment + engine + covariance; }
};

// The fast distance engine's storage, reckoned here, below the engine, so
// that the check before a run and the engine's own figure
// (fastEngineMemoryBytes) are the one formula.  The engine's layout, which
// the engine takes from here (and checks at compile time):
namespace engine_layout {
inline constexpr int kBlockSites = 1024;                   // sites per block of the products
inline constexpr int kSiteChunk = 32;                      // sites per work item of the aggregates
inline constexpr int kMaxCodes = 64;                       // codes of the alphabet at most
inline constexpr int kMaxThreads = 256;                    // threads of the engine at most
inline constexpr std::uint64_t kWindowPairs = 1ull << 22;  // pairs' distances held at a time
inline constexpr int kTileRows = 8;                        // rows counted together: a multiple of this,
inline constexpr int kMaxTileRows = 64;                    // up to this many
inline constexpr std::uint64_t kWordBytes = 8;             // a word of a bit plane (64 sites)
inline constexpr std::uint64_t kCountBytes = 12;           // one pair's counts: three ints
inline constexpr int kTableTerms = 16;                     // terms a pair of the models of the pair table
inline constexpr std::uint64_t kTableCountBytes = 64;      // one pair's ordered 4 x 4 table of bases

// The rows counted together for N OTUs on T threads: the more, the fewer
// times each earlier OTU is read, but at least about four tiles a thread,
// and the counts of a tile (rows x N) within about a million.
constexpr int tileRows(int N, int threads) {
    const int t = threads > 1 ? threads : 1, n = N > 1 ? N : 1;
    const int rows = std::min(N / (4 * t), (1 << 20) / n);
    return std::clamp(rows / kTileRows * kTileRows, kTileRows, kMaxTileRows);
}
}  // namespace engine_layout

// The bytes the fast engine sets aside at most, beyond the analysis state,
// for otus OTUs in groups groups (as equal in size as they can be, which
// makes the most pairs of different groups) over sites scanned sites, with
// termsPerPair site terms kept for every such pair (3 for the Kimura
// methods, engine_layout::kTableTerms for the models of the whole pair
// table, which count each pair's table of bases instead, 2 for every other) on
// threads threads (1 to
// engine_layout::kMaxThreads), counting tileRowCount rows of pairs together
// (0: engine_layout::tileRows).  The pair terms dominate at many OTUs.
std::uint64_t fastEngineStorage(std::uint64_t otus, std::uint64_t sites, std::uint64_t groups, bool protein,
                                int termsPerPair, int threads, int tileRowCount = 0);

// The threads the engine runs on when none are asked for: TREVANTA_THREADS
// when it holds a positive number, else the processors this process may run
// on, at most engine_layout::kMaxThreads.
int defaultEngineThreads();

// The estimate for otus OTUs of sites sites (0 for distance data) in
// groups groups, for a data type of types.h, with the engine on threads
// threads (0: defaultEngineThreads()).
MemoryEstimate estimateRunMemory(int dataType, std::uint64_t otus, std::uint64_t sites, std::uint64_t groups,
                                 int threads = 0);
// The distance computation's buffers for that data (part of the estimate):
// fastEngineStorage for the data type's counting method that keeps the most terms a
// pair.
std::uint64_t engineMemory(int dataType, std::uint64_t otus, std::uint64_t sites, std::uint64_t groups,
                           int threads = 0);

// The memory this process may still take, and what limits it: the
// system's available memory (MemAvailable of /proc/meminfo), the memory
// limit of the control group, or the address space limit (RLIMIT_AS),
// whichever is least.  TREVANTA_AVAILABLE_MEMORY (bytes) lowers it, never
// raises it, for tests of the refusal.  Nothing when none can be told.
struct MemoryAvailable {
    std::uint64_t bytes = 0;
    std::string source;  // which of them, for messages
};
std::optional<MemoryAvailable> availableMemory();

// A size for messages: "512 KiB", "3.2 MiB", "12.3 GiB".
std::string memorySize(std::uint64_t bytes);

// True when the estimate fits in what is available (or nothing can be
// told); else the message naming both, written to out.
bool enoughMemoryFor(const MemoryEstimate& need, std::ostream& out);
