// What a run will need in memory, reckoned from its counts before the work
// starts, and what the system grants: a run that would not fit is refused
// with both figures instead of failing part way.
#pragma once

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

// The estimate for otus OTUs of sites sites (0 for distance data) in
// groups groups, for a data type of types.h.
MemoryEstimate estimateRunMemory(int dataType, std::uint64_t otus, std::uint64_t sites, std::uint64_t groups);
// The distance computation's buffers for that data (part of the estimate):
// the bit planes and the per-pair results of every OTU pair.
std::uint64_t engineMemory(int dataType, std::uint64_t otus, std::uint64_t sites, std::uint64_t groups);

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
