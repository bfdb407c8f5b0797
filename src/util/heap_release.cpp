#include "util/heap_release.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace orvelle::util {
namespace {

std::atomic<std::size_t> g_after_release{0};       // resident size after the last hand-back
std::atomic<std::size_t> g_after_idle_release{0};  // … after the last one made with no job running
std::mutex g_releasing;

// Blocks this large are mapped on their own and unmapped when freed; a heap's free top past this much is
// handed back as it grows.
constexpr int kMapThreshold = 512 * 1024;
constexpr int kTrimThreshold = 2 * 1024 * 1024;

}  // namespace

std::size_t resident_bytes() {
    // The second field of statm: resident pages. Plain calls, since this runs after every job.
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    unsigned long size = 0, resident = 0;
    if (std::sscanf(text, "%lu %lu", &size, &resident) != 2) return 0;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void release_heap_after_job(bool pool_idle, std::size_t growth) {
    const std::size_t now = resident_bytes();
    const std::size_t since = (pool_idle ? g_after_idle_release : g_after_release).load(std::memory_order_relaxed);
    if (now == 0 || now < since + growth) return;
    // One hand-back at a time: workers finishing together would only walk the same arenas twice. The last
    // job of a busy spell waits its turn, though: a hand-back still running began while others held memory.
    std::unique_lock lock(g_releasing, std::defer_lock);
    if (pool_idle) lock.lock();
    else if (!lock.try_lock()) return;
    malloc_trim(0);
    const std::size_t after = resident_bytes();
    g_after_release.store(after, std::memory_order_relaxed);
    if (pool_idle) g_after_idle_release.store(after, std::memory_order_relaxed);
}

void release_heap_after_answer(std::size_t answer_bytes) {
    if (answer_bytes < kAnswerReleaseBytes) return;
    std::lock_guard lock(g_releasing);
    malloc_trim(0);
    g_after_release.store(resident_bytes(), std::memory_order_relaxed);
}

void bound_heap_retention(unsigned cores) {
    // One arena per core keeps threads from waiting on each other's; the default is eight per core.
    mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, cores)));
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace orvelle::util
