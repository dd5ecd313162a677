// The fast engine's threads: how many it runs on, and the pool that hands
// them the items of each step.

#include <chrono>
#include <system_error>

#include "distance/fast_engine_parts.h"
#include "state/memory_budget.h"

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

// The engine's default is the one the memory check before a run reckons
// with: TREVANTA_THREADS, else the processors this process may run on.
int distanceThreadCount() {
    static_assert(fast_engine::kMaxThreads == engine_layout::kMaxThreads);
    return defaultEngineThreads();
}
