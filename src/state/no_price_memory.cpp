/*
 * Maps a server, region and type to the time they were last remembered, behind a mutex. Entries
 * expire by age: asked_at ignores old ones, and remember removes them only when the map has grown
 * large.
 */
#include "state/no_price_memory.hpp"

namespace orvelle::state {
namespace {

// Expired entries are dropped once the memory holds this many, so it stays about the size of the static data.
constexpr std::size_t kPruneAbove = 20'000;

}  // namespace

void NoPriceMemory::remember(std::string_view server, std::int64_t region_id, std::int64_t type_id, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // Uses the same age test as asked_at, so pruning drops only entries already expired at now.
    // With 19,999 entries nothing is scanned; from 20,000 on, each call scans the map.
    if (since_.size() >= kPruneAbove)
        std::erase_if(since_, [&](const auto& entry) { return now - entry.second > kRememberSecs; });
    since_[Key(std::string(server), region_id, type_id)] = now;
}

std::optional<std::int64_t> NoPriceMemory::asked_at(std::string_view server, std::int64_t region_id, std::int64_t type_id,
                                                    std::int64_t now) const {
    std::lock_guard lock(mutex_);
    auto it = since_.find(Key(std::string(server), region_id, type_id));
    // An entry exactly kRememberSecs old still counts; one second more and it is treated as
    // absent.
    if (it == since_.end() || now - it->second > kRememberSecs) return std::nullopt;
    return it->second;
}

void NoPriceMemory::forget(std::string_view server, std::int64_t region_id, std::int64_t type_id) {
    std::lock_guard lock(mutex_);
    since_.erase(Key(std::string(server), region_id, type_id));
}

void NoPriceMemory::forget_server(std::string_view server) {
    std::lock_guard lock(mutex_);
    std::erase_if(since_, [&](const auto& entry) { return std::get<0>(entry.first) == server; });
}

}  // namespace orvelle::state
