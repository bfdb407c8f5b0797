#include "state/market_health.hpp"

namespace orvelle::state {

void MarketHealth::failed(std::string_view server, std::int64_t now, std::string note) {
    std::lock_guard lock(mutex_);
    auto& entry = by_server_[std::string(server)];
    entry.failure = Failure{now, std::move(note)};
}

void MarketHealth::answered(std::string_view server, std::int64_t now) {
    std::lock_guard lock(mutex_);
    auto& entry = by_server_[std::string(server)];
    entry.answered_at = now;
    entry.failure.reset();
}

std::optional<MarketHealth::Failure> MarketHealth::failing(std::string_view server) const {
    std::lock_guard lock(mutex_);
    auto it = by_server_.find(server);
    if (it == by_server_.end()) return std::nullopt;
    return it->second.failure;
}

}  // namespace orvelle::state
