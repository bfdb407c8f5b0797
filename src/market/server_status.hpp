#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"
#include "core/settings.hpp"
#include "state/server_profile.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"

namespace orvelle::market {

enum class ServerState { Online, Maintenance, Unknown };
NLOHMANN_JSON_SERIALIZE_ENUM(ServerState, {{ServerState::Online, "online"}, {ServerState::Maintenance, "maintenance"}, {ServerState::Unknown, "unknown"}})

struct ServerStatus {
    state::ServerId id = state::ServerId::Tranquility;
    ServerState state = ServerState::Unknown;
    std::optional<std::int64_t> players;
    std::optional<std::string> server_version;
    std::optional<std::string> start_time;
    std::string status_note;
    std::int64_t checked_at = 0;  // Unix seconds at the start of the probe
};
ORVELLE_JSON_RECORD(ServerStatus, id, state, players, server_version, start_time, status_note, checked_at)

// What a probe needs besides the client: the hosts, the clock and the pauses before the 2nd and 3rd attempt.
struct StatusProbe {
    const core::Settings& settings;
    const util::Clock& clock = util::system_clock();
    std::chrono::milliseconds retry_step{400};  // before attempt n+1: n × this
};

// The status client of its own (not the market client): 8 s per request.
Result<std::unique_ptr<util::http::Client>> status_http_client();
// The server's status address: the mirror for the Chinese servers, the global base for tranquility.
std::string server_status_url(const core::Settings& settings, state::ServerId id);
// Never fails: every failure becomes a status with a Chinese note.
ServerStatus fetch_server_status(util::http::Client& client, state::ServerId id, const StatusProbe& probe);
// The three servers probed at once, in the order serenity, dawn, tranquility.
std::vector<ServerStatus> fetch_server_statuses(const StatusProbe& probe);

Result<Json> get_server_status(core::CommandContext& ctx);
Result<Json> get_server_statuses(core::CommandContext& ctx);

}  // namespace orvelle::market
