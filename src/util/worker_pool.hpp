#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace orvelle::util {

// Threads taking jobs in order. Jobs block here (network, long plans), never on the UI thread.
// The pool keeps `min_threads` and grows on demand up to `max_threads`, so a job that waits on a slow
// service never holds back one that needs no network; threads above the minimum leave after idling.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads) : WorkerPool(threads, threads) {}
    // `max_lent`: how many places jobs may lend at once (lend_place).
    WorkerPool(std::size_t min_threads, std::size_t max_threads,
               std::chrono::milliseconds idle_exit = std::chrono::seconds(30), std::size_t max_lent = 0);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();  // stop()

    // Finishes queued jobs, then joins every thread. The pool stays usable by the jobs still running while it
    // stops (they may take back a lent place; no place is lent any more). Calling it again does nothing.
    void stop();

    void post(std::function<void()> job);

    // Called from a job about to wait a long time on work done elsewhere: it lends its place, so that one
    // more thread may take the queued jobs while it waits, up to `max_lent` places at once. False when none is
    // left to lend (the job then waits in its place). A thread above the bound leaves once its job is done.
    bool lend_place();
    void take_place_back();

    // Threads alive now (for tests and diagnostics).
    std::size_t thread_count() const;

private:
    using ThreadList = std::list<std::thread>;
    void start_thread();  // under mutex_
    void run(ThreadList::iterator self);
    void join_finished();  // under mutex_; joins threads that left after idling

    const std::size_t min_threads_, max_threads_, max_lent_;
    const std::chrono::milliseconds idle_exit_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::size_t idle_ = 0;
    std::size_t lent_ = 0;
    ThreadList threads_;
    std::vector<std::thread> finished_;
};

}  // namespace orvelle::util
