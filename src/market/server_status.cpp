/*
 * Asks the game servers' status addresses how they are and turns the outcome into a ServerStatus
 * with a note for the user. Both commands end in fetch_server_status, which makes up to three
 * attempts and hands a 2xx body to read_status_body. Transport failures, odd status codes and
 * unreadable bodies become Unknown, while a lasting 5xx or a count of 0 players becomes
 * Maintenance. fetch_server_statuses runs one such probe per server on its own thread, with one
 * HTTP client and one StatusProbe shared between them.
 */
#include "market/server_status.hpp"

#include <future>
#include <thread>

#include "core/args.hpp"
#include "core/identity.hpp"

namespace orvelle::market {
namespace {

// A status reply is four short keys.
constexpr std::size_t kStatusMaxBytes = 64 * 1024;

// As the pages write counts: 23,817.
std::string grouped(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
    // 1234,567 at 4 and 1,234,567 at 1. The index is signed because it runs to 0 or below, as with
    // 3 digits or fewer.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return n < 0 ? "-" + digits : digits;
}

std::string label_of(const core::Settings& settings, state::ServerId id) { return state::server_profile_by_id(settings, id).label; }

ServerStatus unknown_status(state::ServerId id, std::string note, std::int64_t checked_at) {
    return {.id = id, .state = ServerState::Unknown, .status_note = std::move(note), .checked_at = checked_at};
}

// The player count decides the state: absent means Online without a number, 0 means Maintenance,
// anything else means Online with the number in the note. A body that cannot be read gives
// Unknown, since it says nothing about the server either way.
ServerStatus read_status_body(state::ServerId id, const std::string& label, const std::string& body, std::int64_t checked_at) {
    auto parse_failure = [&](const std::string& error) {
        return unknown_status(id, label + " 状态未知：状态响应解析失败（" + error + "）", checked_at);
    };
    auto parsed = util::parse_json(body);
    if (!parsed) return parse_failure(parsed.error());
    const Json& answer = *parsed;
    if (!answer.is_object()) return parse_failure("invalid type: " + core::describe_json_value(answer) + ", expected struct EsiStatus");
    // Optional members; null counts as absent, a value of another type fails the body.
    auto member = [&](const char* key) -> const Json* {
        auto it = answer.find(key);
        return it == answer.end() || it->is_null() ? nullptr : &*it;
    };
    std::optional<std::int64_t> players;
    std::optional<std::string> version, start_time;
    if (auto* value = member("players")) {
        auto read = core::convert_i64(*value);
        if (!read) return parse_failure(read.error());
        players = *read;
    }
    // Each pair names a key and the local that receives it, so both texts share one rule: absent
    // or null leaves the local empty, and a failed conversion rejects the whole body.
    for (auto [key, into] : {std::pair{"server_version", &version}, std::pair{"start_time", &start_time}}) {
        if (auto* value = member(key)) {
            auto read = core::convert_text(*value);
            if (!read) return parse_failure(read.error());
            *into = std::move(*read);
        }
    }
    ServerStatus status{.id = id, .server_version = version, .start_time = start_time, .checked_at = checked_at};
    if (!players) {
        status.state = ServerState::Online;
        status.status_note = label + " 运行正常";
    } else if (*players == 0) {
        status.state = ServerState::Maintenance;
        status.players = 0;
        status.status_note = label + " 停服维护中（在线 0 人）";
    } else {
        status.state = ServerState::Online;
        status.players = players;
        status.status_note = label + " 运行正常 · 在线 " + grouped(*players) + " 人";
    }
    return status;
}

}  // namespace

Result<std::unique_ptr<util::http::Client>> status_http_client() {
    return std::make_unique<util::http::Client>(
        util::http::ClientOptions{.user_agent = core::kUserAgent, .timeout = std::chrono::seconds(8)});
}

std::string server_status_url(const core::Settings& settings, state::ServerId id) {
    switch (id) {
        case state::ServerId::Serenity: return settings.esi_cn_base + "/latest/status/?datasource=serenity";
        case state::ServerId::Dawn: return settings.esi_cn_base + "/latest/status/?datasource=infinity";
        // Leaves the switch for the global address below. Without a default label, compilers can
        // warn here when a server is added to the enum.
        case state::ServerId::Tranquility: break;
    }
    return settings.esi_base + "/latest/status/?datasource=tranquility";
}

ServerStatus fetch_server_status(util::http::Client& client, state::ServerId id, const StatusProbe& probe) {
    // Read once before the first attempt, so retries and their pauses do not move the reported
    // time.
    const std::int64_t checked_at = probe.clock.now_unix();
    const std::string label = label_of(probe.settings, id);
    const std::string url = server_status_url(probe.settings, id);
    std::string last_error;
    std::optional<long> last_5xx;

    // Retries only after a 5xx: an unreachable server costs one time-out, not three.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // With the default step of 400 ms the pauses are 0, 400 and 800 ms, so retrying adds 1.2 s
        // at most besides the requests themselves.
        if (attempt > 0) std::this_thread::sleep_for(probe.retry_step * attempt);
        auto response = client.perform({.url = url, .headers = {{"Accept", "application/json"}}, .max_body_bytes = kStatusMaxBytes});
        if (!response) {
            switch (response.error().kind) {
                case util::http::FailureKind::Timeout: last_error = "状态接口请求超时"; break;
                case util::http::FailureKind::Connect: last_error = "无法连接状态接口"; break;
                case util::http::FailureKind::Dropped:
                case util::http::FailureKind::Cancelled:
                case util::http::FailureKind::Other: last_error = "状态接口请求失败（" + response.error().text + "）"; break;
            }
            // Leaves the retry loop; the breaks above leave just the switch. If an earlier attempt
            // got a 5xx, last_5xx is still set and the result below is Maintenance, not Unknown.
            break;
        }
        if (response->status >= 200 && response->status <= 299) return read_status_body(id, label, response->body, checked_at);
        if (response->status >= 500 && response->status <= 599) {
            last_5xx = response->status;
            last_error = "HTTP " + std::to_string(response->status);
            continue;
        }
        // Reached by codes outside 2xx and 5xx, such as 404: the server did answer, so the probe
        // ends here without a retry.
        return unknown_status(id, label + " 状态未知：HTTP " + std::to_string(response->status), checked_at);
    }
    if (last_5xx) {
        return {.id = id,
                .state = ServerState::Maintenance,
                .status_note = label + " 停服维护（HTTP " + std::to_string(*last_5xx) + "）",
                .checked_at = checked_at};
    }
    return unknown_status(id, label + " 状态未知：" + last_error, checked_at);
}

std::vector<ServerStatus> fetch_server_statuses(const StatusProbe& probe) {
    constexpr state::ServerId kOrder[] = {state::ServerId::Serenity, state::ServerId::Dawn, state::ServerId::Tranquility};
    std::vector<ServerStatus> statuses;
    auto client = status_http_client();
    // Without a client nothing can be probed, but the caller still gets one entry per server, each
    // Unknown with the reason.
    if (!client) {
        for (auto id : kOrder)
            statuses.push_back(unknown_status(id, label_of(probe.settings, id) + " 状态未知：" + client.error(), probe.clock.now_unix()));
        return statuses;
    }
    std::vector<std::future<ServerStatus>> probes;
    // The id is captured by value because the loop variable changes under the running threads. The
    // client and the probe are captured by reference, which holds because the results are
    // collected before this function returns.
    for (auto id : kOrder)
        probes.push_back(std::async(std::launch::async, [&, id] { return fetch_server_status(**client, id, probe); }));
    // Waiting in launch order keeps the result order fixed, whichever server answers first; the
    // total wait is that of the slowest probe.
    for (auto& running : probes) statuses.push_back(running.get());
    return statuses;
}

Result<Json> get_server_status(core::CommandContext& ctx) {
    auto server_id = TRY(ctx.args.text("serverId"));
    auto id = state::parse_server_id(server_id);
    // An unknown id is the caller's error and fails the command. A server that cannot be reached
    // does not: it comes back as a status.
    if (!id) return Err(state::unknown_server_error(server_id));
    auto client = TRY(status_http_client());
    return Json(fetch_server_status(*client, *id, {.settings = core::settings()}));
}

Result<Json> get_server_statuses(core::CommandContext&) {
    return Json(fetch_server_statuses({.settings = core::settings()}));
}

}  // namespace orvelle::market
