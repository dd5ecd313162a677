// The reader's own small fan-out: items split into as many contiguous
// ranges as there are threads, each range done by one thread.  What a range
// computes depends only on its items, so the result is the same for any
// thread count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// The reader's threads: threads when positive, else TREVANTA_THREADS or the
// processors this process may run on, at most kMaxReaderThreads.
inline constexpr int kMaxReaderThreads = 16;
int readerThreadCount(int threads);

// Runs job(first, last) over [0, count) in at most threads ranges.  A thread
// that cannot be started leaves its range to the calling thread.
template <class Job>
void forEachRange(std::size_t count, int threads, const Job& job) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
    if (n <= 1) {
        if (count > 0) job(std::size_t{0}, count);
        return;
    }
    std::vector<std::thread> workers;
    std::vector<std::pair<std::size_t, std::size_t>> left;
    workers.reserve(n - 1);
    for (std::size_t t = 1; t < n; ++t) {
        const std::size_t first = count * t / n, last = count * (t + 1) / n;
        try {
            workers.emplace_back([&job, first, last] { job(first, last); });
        } catch (const std::system_error&) {
            left.emplace_back(first, last);
        }
    }
    job(std::size_t{0}, count / n);
    for (const auto& [first, last] : left) job(first, last);
    for (auto& w : workers) w.join();
}
