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

// An answer at least this large leaves enough freed pages behind to be worth handing back once it is sent.
inline constexpr std::size_t kAnswerReleaseBytes = 1024 * 1024;

// Called by the thread that sent an answer of `answer_bytes`, once the answer and what it was made of are
// dropped. Those were allocated by other threads (the worker that built the answer, the connection that
// wrote it) and freed into their arenas after any hand-back at the end of the job, so it is here that their
// pages can go back. Waits for a hand-back already running: it may have begun before this answer was freed.
void release_heap_after_answer(std::size_t answer_bytes);

// Sets the allocator up for a process whose threads come and go by the hundred (connections, workers): a
// bounded number of arenas, and fixed rather than self-raising thresholds, so that a thread's arena hands
// the free top of its heap back as it frees and large blocks are mapped on their own. glibc otherwise
// raises both thresholds after the first large block is freed, up to 32 MB and 64 MB per arena, and a
// hand-back (malloc_trim) does not shrink the top of a thread's arena. Call once, first thing in main.
void bound_heap_retention(unsigned cores);

// The resident size of this process in bytes; 0 when it cannot be read.
std::size_t resident_bytes();

}  // namespace orvelle::util
