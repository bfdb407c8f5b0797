#pragma once
#include <cstddef>

namespace orvelle::util {

// Growth of the resident size after which freed heap pages are handed back.
inline constexpr std::size_t kHeapReleaseGrowth = 32 * 1024 * 1024;

// Called when a worker has finished a job and dropped everything the job held. glibc keeps what a thread
// freed in that thread's own arena, so after a large job each worker would keep its share resident until it
// happens to allocate as much again. The freed pages are handed back once the resident size has grown by
// `growth` since the last hand-back; with other jobs still running that is reckoned from the last hand-back
// of any kind, and when `pool_idle` (no job running or waiting) from the last one made while idle, since one
// made meanwhile counted those jobs' live memory as its start. Cheap when nothing grew: one read of statm.
void release_heap_after_job(bool pool_idle, std::size_t growth = kHeapReleaseGrowth);

// The resident size of this process in bytes; 0 when it cannot be read.
std::size_t resident_bytes();

}  // namespace orvelle::util
