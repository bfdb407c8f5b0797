/*
 * Tracks named runs in a mutex-guarded multimap and ties each to its thread through a thread-local
 * pointer. JobScope sets that pointer and restores it, so code deep in a command can reach its
 * job.
 */
#include "core/jobs.hpp"

namespace orvelle::core {
namespace {

thread_local Job* current = nullptr;

}  // namespace

void Job::report(const std::string& event, Json payload) const {
    if (!emit_) return;
    payload["job_id"] = id_;
    emit_(event, payload);
}

std::shared_ptr<Job> JobRegistry::start(const std::string& id, Job::Emit emit) {
    auto job = std::make_shared<Job>(id, std::move(emit));
    std::lock_guard lock(mutex_);
    running_.emplace(id, job);
    return job;
}

void JobRegistry::finish(const std::shared_ptr<Job>& job) {
    std::lock_guard lock(mutex_);
    auto [first, last] = running_.equal_range(job->id());
    for (auto it = first; it != last; ++it) {
        // Two runs may share an id, so the entry is matched by pointer: ending one run leaves its
        // namesake registered.
        if (it->second == job) {
            running_.erase(it);
            return;
        }
    }
}

bool JobRegistry::cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto [first, last] = running_.equal_range(id);
    for (auto it = first; it != last; ++it) it->second->cancel();
    return first != last;
}

Job* current_job() { return current; }

JobScope::JobScope(JobRegistry& jobs, std::shared_ptr<Job> job) : jobs_(jobs), job_(std::move(job)), previous_(current) {
    current = job_.get();
}

JobScope::~JobScope() {
    // Restoring the earlier pointer instead of null lets scopes nest on one thread.
    current = previous_;
    jobs_.finish(job_);
}

}  // namespace orvelle::core
