#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace orvelle::state {

// Types a server's market answered with no price, remembered for a while, so a repeated appraisal or plan
// does not ask again for what the service cannot price. Kept in memory only: nothing of it is stored.
class NoPriceMemory {
public:
    static constexpr std::int64_t kRememberSecs = 30 * 60;

    void remember(std::string_view server, std::int64_t region_id, std::int64_t type_id, std::int64_t now);
    // When the market last answered no price for the type, while that is remembered.
    std::optional<std::int64_t> asked_at(std::string_view server, std::int64_t region_id, std::int64_t type_id,
                                         std::int64_t now) const;
    // A price seen for the type ends its memory at once.
    void forget(std::string_view server, std::int64_t region_id, std::int64_t type_id);
    // Clearing a server's price cache ends all it remembers of that server: the next read asks the market again.
    void forget_server(std::string_view server);

private:
    using Key = std::tuple<std::string, std::int64_t, std::int64_t>;
    mutable std::mutex mutex_;
    std::map<Key, std::int64_t> since_;  // → when the market last answered no price
};

}  // namespace orvelle::state
