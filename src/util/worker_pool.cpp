#include "util/worker_pool.hpp"

#include <algorithm>

#include "util/heap_release.hpp"

namespace orvelle::util {

WorkerPool::WorkerPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_exit,
                       std::size_t max_lent)
    : min_threads_(std::max<std::size_t>(min_threads, 1)),
      max_threads_(std::max(max_threads, std::max<std::size_t>(min_threads, 1))),
      max_lent_(max_lent),
      idle_exit_(idle_exit) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < min_threads_; ++i) start_thread();
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
    ThreadList threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Threads still running remove nothing once stopping; take the list and join every one.
    {
        std::unique_lock lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    std::lock_guard lock(mutex_);
    join_finished();
}

void WorkerPool::start_thread() {
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    *self = std::thread([this, self] { run(self); });
}

void WorkerPool::join_finished() {
    for (auto& t : finished_) t.join();
    finished_.clear();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        join_finished();
        jobs_.push_back(std::move(job));
        // Every thread busy: one more, within the bound, rather than a queue behind a slow job.
        if (!stopping_ && idle_ < jobs_.size() && threads_.size() < max_threads_ + lent_) start_thread();
    }
    wake_.notify_one();
}

bool WorkerPool::lend_place() {
    std::lock_guard lock(mutex_);
    // A stopping pool starts no thread: the list it joins is already taken.
    if (stopping_ || lent_ >= max_lent_) return false;
    ++lent_;
    join_finished();
    if (idle_ < jobs_.size() && threads_.size() < max_threads_ + lent_) start_thread();
    return true;
}

void WorkerPool::take_place_back() {
    std::lock_guard lock(mutex_);
    --lent_;
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::run(ThreadList::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woke = wake_.wait_for(lock, idle_exit_, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (!woke && !stopping_ && threads_.size() > min_threads_) {
            // Idle long enough above the minimum: leave, and let a later post or the destructor join us.
            finished_.push_back(std::move(*self));
            threads_.erase(self);
            return;
        }
        if (jobs_.empty()) {
            if (stopping_) return;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job captured goes before the heap is looked at
        lock.lock();
        const bool pool_idle = jobs_.empty() && threads_.size() - idle_ == 1;
        lock.unlock();
        release_heap_after_job(pool_idle);
        lock.lock();
        // Above the bound since a lent place came back: this thread goes, rather than take another job.
        if (!stopping_ && threads_.size() > max_threads_ + lent_ && threads_.size() > min_threads_) {
            finished_.push_back(std::move(*self));
            threads_.erase(self);
            return;
        }
    }
}

}  // namespace orvelle::util
