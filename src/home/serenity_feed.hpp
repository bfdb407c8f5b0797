#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_library.hpp"

#include "home/source_outcome.hpp"
#include "util/http_client.hpp"
#include "util/result.hpp"

// The Serenity killboard: a public list behind a human check, tried at several addresses and read in
// whatever shape it answers.
namespace orvelle::home {

// Paths tried in order after the killboard's base; the first that yields a kill wins.
inline constexpr std::array<std::string_view, 5> kSerenityKbCandidates = {
    "/api/public/kmqueue?client_id=Orvelle", "/api/killmails/?page=1&limit=50", "/api/killmail/?page=1&limit=50",
    "/api/kills/?page=1&limit=50",           "/killmails/?page=1&format=json",
};

struct SerenityKill {
    std::int64_t kill_id = 0;
    std::string char_name;
    std::string ship;
    std::int64_t ship_id = 0;
    std::string corp_name;
    std::string alli_name;
    std::string finalchar_name;
    std::string region;
    std::string system;
    std::int64_t system_id = 0;
    std::string time;
    double isk = 0;
    std::string hash;
    std::optional<std::int64_t> involved;  // the board's count of pilots on the kill, where it gives one
};

// The first object holding "kill_id", searched through the usual wrapper keys first, then every key in
// byte order; nothing below depth 4.
const nlohmann::json* find_kill_object(const nlohmann::json& value, int depth = 0);
// One kill, strictly typed; an object that held a key twice is no kill.
Result<SerenityKill> parse_serenity_kill(const nlohmann::json& value);

// The killboard's kills in its own order from one reply body (already decoded to UTF-8), or none.
std::vector<SerenityKill> read_serenity_kills(std::string_view text);
// The same, and whether the body was a reply of the killboard at all (JSON holding a list or a kill):
// an empty list is the board answering with nothing, a web page or other JSON is not its answer.
struct SerenityReplyRead {
    std::vector<SerenityKill> kills;
    bool recognised = false;
};
SerenityReplyRead read_serenity_reply(std::string_view text);

// The request headers of every candidate. The cookie goes only to an https killboard (or a loopback
// mock) and only when it is not blank once trimmed.
util::http::Headers serenity_kb_headers(const std::string& kb_base, const std::string& site, std::string_view kb_cookie);

// The killboard's kills, trying the candidates in turn, and how the board answered: Answered with no
// kills when some candidate gave a list with none; else the most telling failure (the human check, an
// error status, an unreadable reply, a transport failure). A transport failure ends the tries: the other
// candidates are on the same host. With a deadline, no request runs past it.
struct SerenityKbReply {
    std::vector<SerenityKill> kills;
    SourceOutcome outcome;
};
SerenityKbReply fetch_serenity_kills(const std::string& kb_base, const std::string& site, std::string_view kb_cookie,
                                     std::chrono::milliseconds timeout,
                                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace orvelle::home
