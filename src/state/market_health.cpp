/*
 * Keeps one entry per failing server behind a mutex: a failure adds or overwrites it and an answer
 * erases it, so the presence of an entry is the whole state.
 */
#include "state/market_health.hpp"

namespace orvelle::state {

void MarketHealth::failed(std::string_view server, std::int64_t now, std::string note) {
    std::lock_guard lock(mutex_);
    failing_.insert_or_assign(std::string(server), Failure{now, std::move(note)});
}

void MarketHealth::answered(std::string_view server) {
    std::lock_guard lock(mutex_);
    // The map's std::less<> lets find take the string_view without building a std::string.
    if (auto it = failing_.find(server); it != failing_.end()) failing_.erase(it);
}

std::optional<MarketHealth::Failure> MarketHealth::failing(std::string_view server) const {
    std::lock_guard lock(mutex_);
    auto it = failing_.find(server);
    if (it == failing_.end()) return std::nullopt;
    return it->second;
}

}  // namespace orvelle::state
