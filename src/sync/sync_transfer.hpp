#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/dispatcher.hpp"
#include "util/http_client.hpp"
#include "util/result.hpp"

namespace orvelle::sync {

inline constexpr std::string_view kSyncPath = "/api/sync";

// The service's answers, read strictly: a text field that is null or a number, or a `bytes` that is
// negative or fractional, makes the whole answer unreadable.
struct SyncPostResponse {
    bool ok = false;
    std::string error;
    std::int64_t updated_at = 0;
    std::uint64_t bytes = 0;
};
struct SyncGetResponse {
    bool ok = false;
    std::string error;
    std::string payload;
    std::int64_t updated_at = 0;
    std::string device_id;
};
Result<SyncPostResponse> read_sync_post_response(std::string_view body);
Result<SyncGetResponse> read_sync_get_response(std::string_view body);

// The base itself when it is "https://host" (or "http://127.0.0.1:port"), else why it is refused. The
// bearer token goes nowhere else.
Result<std::string> checked_sync_base(const std::string& base);

// A new client per request: "Orvelle/0.28", 15 s, no redirects.
std::unique_ptr<util::http::Client> sync_http_client();

// POSTs {"device_id","payload"} to base + "/api/sync".
Result<SyncPostResponse> post_sync_payload(const std::string& base, const std::string& device_id,
                                           const std::string& payload, const std::string& token);

// Commands
Result<Json> sync_api_base(core::CommandContext& ctx);
Result<Json> sync_upload(core::CommandContext& ctx);
Result<Json> sync_auto(core::CommandContext& ctx);
Result<Json> sync_download(core::CommandContext& ctx);

}  // namespace orvelle::sync
