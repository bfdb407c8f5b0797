#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::state {

// How each server's market service answered its last price requests, so an answer served from the cache
// without asking can say that the service was failing when last asked, and since when. In memory only.
class MarketHealth {
public:
    struct Failure {
        std::int64_t at = 0;  // Unix seconds of the last failed request
        std::string note;     // which service, how it failed: the first line of the fetch's note
    };

    void failed(std::string_view server, std::int64_t now, std::string note);
    void answered(std::string_view server);
    // The last failure when no request has been answered since; none while the service is known to answer,
    // or was never asked.
    std::optional<Failure> failing(std::string_view server) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Failure, std::less<>> failing_;  // servers whose last request failed
};

}  // namespace orvelle::state
