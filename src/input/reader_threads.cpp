/*
 * Settles the reader's thread count by trying its sources in turn and keeping the result between 1
 * and kMaxReaderThreads.
 */
#include "input/reader_threads.h"

#include <sched.h>

#include <cstdlib>

int readerThreadCount(int threads) {
    if (threads > 0) return std::min(threads, kMaxReaderThreads);
    if (const char* text = std::getenv("TREVANTA_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        // Text such as "8x", "0" or "-2" falls through to the affinity mask; "99" gives 16.
        if (end != text && *end == '\0' && n > 0) return static_cast<int>(std::min<long>(n, kMaxReaderThreads));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::clamp(CPU_COUNT(&set), 1, kMaxReaderThreads);
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxReaderThreads);
}
