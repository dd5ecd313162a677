// The fast engine's threads: how many it runs on, and the pool that hands
// them the items of each step.
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "distance/fast_engine_parts.h"

namespace fast_engine {

WorkerPool::WorkerPool(int threads, std::function<void()> tick) : tick_(std::move(tick)) {
    try {
        for (int w = 0; w < threads; ++w) threads_.emplace_back([this, w] { work(w); });
    } catch (const std::system_error&) {}
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::run(int count, const Job& job) {
    if (count <= 0) return;
    if (threads_.empty()) {
        for (int item = 0; item < count; ++item) job(item, 0);
        return;
    }
    std::unique_lock<std::mutex> lock(m_);
    job_ = &job;
    count_ = count;
    next_.store(0);
    active_ = size();
    ++generation_;
    wake_.notify_all();
    while (active_ > 0) {
        if (done_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout && tick_) {
            lock.unlock();
            tick_();
            lock.lock();
        }
    }
    job_ = nullptr;
}

void WorkerPool::work(int worker) {
    unsigned seen = 0;
    for (;;) {
        const Job* job;
        int count;
        {
            std::unique_lock<std::mutex> lock(m_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            job = job_;
            count = count_;
        }
        for (int item; (item = next_.fetch_add(1)) < count;) (*job)(item, worker);
        std::lock_guard<std::mutex> lock(m_);
        if (--active_ == 0) done_.notify_all();
    }
}

}  // namespace fast_engine

int distanceThreadCount() {
    using fast_engine::kMaxThreads;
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
