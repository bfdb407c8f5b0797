#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace orvelle::core {

// The page may name an asynchronous command's run (argument `jobId`): the run then reports its progress
// as events and stops its outside requests when the page cancels it. A longer name is refused.
inline constexpr std::size_t kMaxJobIdBytes = 64;

class Job {
public:
    using Emit = std::function<void(const std::string& event, const Json& payload)>;
    Job(std::string id, Emit emit) : id_(std::move(id)), emit_(std::move(emit)) {}

    const std::string& id() const { return id_; }
    bool cancelled() const { return cancelled_.load(); }
    void cancel() { cancelled_.store(true); }
    // Sends the event to every page; the payload carries the job's id under "job_id".
    void report(const std::string& event, Json payload) const;

private:
    const std::string id_;
    const Emit emit_;
    std::atomic<bool> cancelled_{false};
};

// The named runs going on now.
class JobRegistry {
public:
    std::shared_ptr<Job> start(const std::string& id, Job::Emit emit);
    void finish(const std::shared_ptr<Job>& job);
    // False when no run of that name is going on.
    bool cancel(const std::string& id);

private:
    std::mutex mutex_;
    std::multimap<std::string, std::shared_ptr<Job>> running_;
};

// The job the calling thread works for, if any. A command body runs on one thread from start to end, so
// the price fetch deep inside a calculator finds its job without every layer passing it on.
Job* current_job();

// Makes `job` the calling thread's job for the scope's life and ends it in the registry afterwards.
class JobScope {
public:
    JobScope(JobRegistry& jobs, std::shared_ptr<Job> job);
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

private:
    JobRegistry& jobs_;
    std::shared_ptr<Job> job_;
    Job* previous_;
};

}  // namespace orvelle::core
