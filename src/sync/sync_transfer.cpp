/*
 * Moves the backup document to and from the account service. signed_request() runs before anything
 * is sent and yields the credentials with a checked address. Uploads join the caller's local JSON
 * with the exported servers in upload_document(), post them and turn the answer into the fields
 * the command returns; sync_auto() skips the post when the fingerprint matches the one the caller
 * remembers. Downloads fetch the stored payload and pass it on as text. Replies are judged by
 * their JSON body, and the HTTP status appears only in error texts.
 */
#include "sync/sync_transfer.hpp"

#include <algorithm>

#include "core/settings.hpp"
#include "state/app_state.hpp"
#include "sync/sync_document.hpp"
#include "sync/sync_session.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace orvelle::sync {
namespace {

constexpr std::size_t kExcerptChars = 120;
// The stored document comes back inside a JSON text, its quotes escaped: room for an upload of the
// largest command body. An upload is answered with a few keys, or an error page shown in part.
constexpr std::size_t kSyncDocumentMaxBytes = 40 * 1024 * 1024;
constexpr std::size_t kSyncAnswerMaxBytes = 256 * 1024;

// A member that may be absent (its default stays) but, when present, must be a JSON text.
bool read_text(const nlohmann::json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    const std::string* text = util::strict_text(*it);
    if (!text) return false;
    out = *text;
    return true;
}

// Same contract as read_text: out changes only when a valid integer is present.
bool read_i64(const nlohmann::json& object, const char* key, std::int64_t& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    auto n = util::strict_i64(*it);
    if (!n) return false;
    out = *n;
    return true;
}

// Unlike the optional members, ok must be present and boolean, so an unrelated JSON object without
// it is unreadable.
bool read_ok(const nlohmann::json& object, bool& out) {
    auto it = object.find("ok");
    if (it == object.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// The first characters of a reply for an error text, whole code points only (bad bytes as U+FFFD).
std::string excerpt(std::string_view body, std::size_t chars) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t n = 0; n < chars && pos < body.size(); ++n) {
        std::size_t start = pos;
        // next_code_point moves pos past what it read. A U+FFFD that the body really contains is
        // told from a bad byte by comparing the bytes consumed, and only the bad ones are
        // replaced.
        char32_t c = util::next_code_point(body, pos);
        if (c == 0xFFFD && body.substr(start, pos - start) != "\xEF\xBF\xBD") out += "\xEF\xBF\xBD";
        else out.append(body.substr(start, pos - start));
    }
    return out;
}

// Pairs the credentials with an address that passed the check, so upload_document() needs no check
// of its own.
struct Signed {
    SyncCredentials credentials;
    std::string base;
};

// Sign-in first, then the address: the token is never handed to a base that could show it to others.
Result<Signed> signed_request(state::AppState& state) {
    auto credentials = TRY(sync_session(state).credentials());
    auto base = TRY(checked_sync_base(state.settings.sync_base));
    return Signed{std::move(credentials), std::move(base)};
}

util::http::Headers auth_headers(const std::string& token) {
    return {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
}

// Shared by both upload commands, so sent and skipped uploads answer with the same keys.
Json upload_fields(std::int64_t updated_at, std::uint64_t bytes, std::size_t servers, std::size_t local_keys,
                   const std::string& fingerprint) {
    Json out = Json::object();
    out["updated_at"] = updated_at;
    out["bytes"] = bytes;
    out["servers"] = servers;
    out["local_keys"] = local_keys;
    out["fingerprint"] = fingerprint;
    return out;
}

// Builds, sends and reads one upload; `refused` is the text of an `ok` false without its own.
Result<Json> upload_document(state::AppState& state, const Signed& to, const SyncJson& local, const SyncJson& servers,
                             const char* refused) {
    auto built = TRY(build_sync_payload(local, servers, now_unix_seconds(state)));
    auto answer = TRY(post_sync_payload(to.base, to.credentials.device_id, built.text, to.credentials.token));
    if (!answer.ok) return Err(answer.error.empty() ? std::string(refused) : answer.error);
    // The larger size wins: an answer without bytes leaves 0 there, so with 1200 bytes built the
    // result is 1200.
    return upload_fields(answer.updated_at, std::max<std::uint64_t>(answer.bytes, built.bytes), built.servers,
                         local.size(), built.fingerprint);
}

}  // namespace

Result<SyncPostResponse> read_sync_post_response(std::string_view body) {
    auto parsed = util::parse_reply_json(body);
    if (!parsed || !parsed->is_object()) return Err("unreadable");
    SyncPostResponse out;
    if (!read_ok(*parsed, out.ok) || !read_text(*parsed, "error", out.error) ||
        !read_i64(*parsed, "updated_at", out.updated_at))
        return Err("unreadable");
    if (auto it = parsed->find("bytes"); it != parsed->end()) {
        // The parser stores a non-negative integer as unsigned, so 12 passes while -1 and 1.5 do
        // not.
        if (!it->is_number_unsigned()) return Err("unreadable");
        out.bytes = it->get<std::uint64_t>();
    }
    return out;
}

// An absent payload is not an error here; it stays empty, and sync_download() has its own message
// for that.
Result<SyncGetResponse> read_sync_get_response(std::string_view body) {
    auto parsed = util::parse_reply_json(body);
    if (!parsed || !parsed->is_object()) return Err("unreadable");
    SyncGetResponse out;
    if (!read_ok(*parsed, out.ok) || !read_text(*parsed, "error", out.error) ||
        !read_text(*parsed, "payload", out.payload) || !read_i64(*parsed, "updated_at", out.updated_at) ||
        !read_text(*parsed, "device_id", out.device_id))
        return Err("unreadable");
    return out;
}

Result<std::string> checked_sync_base(const std::string& base) {
    if (base.empty()) return Err("未配置同步服务地址");
    auto scheme_end = base.find("://");
    bool host_only = scheme_end != std::string::npos && scheme_end + 3 < base.size() &&
                     base.find_first_of("/?#@\\", scheme_end + 3) == std::string::npos;
    if (!host_only || !util::http::is_https_or_loopback_http(base))
        return Err("同步服务地址必须是 https:// 加主机名，已拒绝发送登录凭据");
    return base;
}

// With redirects off, a 3xx reply goes to the body reader like any other, and the Authorization
// header is not carried to another address.
std::unique_ptr<util::http::Client> sync_http_client() {
    return std::make_unique<util::http::Client>(util::http::ClientOptions{
        .user_agent = "Orvelle/0.28",
        .timeout = std::chrono::seconds(15),
        .follow_redirects = false,
    });
}

// The payload is itself JSON text and travels as a string member, not as a nested object. An
// answer with ok false is returned as a value; only a failed connection or an unreadable body is
// an error here, and the caller words the refusal.
Result<SyncPostResponse> post_sync_payload(const std::string& base, const std::string& device_id,
                                           const std::string& payload, const std::string& token) {
    SyncJson body = SyncJson::object();
    body["device_id"] = device_id;
    body["payload"] = payload;
    auto client = sync_http_client();
    util::http::Request request{.method = "POST", .url = base + std::string(kSyncPath), .headers = auth_headers(token),
                                .body = write_sync_json(body), .max_body_bytes = kSyncAnswerMaxBytes};
    request.headers.emplace_back("Content-Type", "application/json");
    auto response = client->perform(request);
    if (!response) {
        if (response.error().kind == util::http::FailureKind::Timeout) return Err("连接账号服务器超时，请检查网络");
        return Err("连接账号服务器失败：" + response.error().text);
    }
    auto answer = read_sync_post_response(response->body);
    if (!answer)
        return Err("账号服务器返回异常（HTTP " + std::to_string(response->status) + "）：" +
                   excerpt(response->body, kExcerptChars));
    return *answer;
}

// Returns the configured address without the check, so an empty or refused one is shown as it
// stands.
Result<Json> sync_api_base(core::CommandContext&) { return Json(core::settings().sync_base); }

Result<Json> sync_upload(core::CommandContext& ctx) {
    auto local_text = TRY(ctx.args.text("localJson"));
    auto& state = ctx.app();
    // Done before the parsing and the export, so that work is spared when nobody is signed in.
    auto to = TRY(signed_request(state));
    auto local = TRY(parse_local_json(local_text));
    auto servers = TRY(export_sync_servers(state));
    return upload_document(state, to, local, servers, "上传失败");
}

Result<Json> sync_auto(core::CommandContext& ctx) {
    auto local_text = TRY(ctx.args.text("localJson"));
    // A missing fingerprint becomes empty, and an empty one always goes on to the upload.
    auto last = TRY(ctx.args.opt_text("lastFingerprint")).value_or("");
    auto& state = ctx.app();
    auto to = TRY(signed_request(state));
    auto local = TRY(parse_local_json(local_text));
    auto servers = TRY(export_sync_servers(state));
    // Taken from the two inputs alone, without the time that build_sync_payload() gets, so a later
    // run can be compared by its data.
    auto fingerprint = sync_fingerprint(local, servers);
    Json out = Json::object();
    if (!last.empty() && last == fingerprint) {
        out["changed"] = false;
        // Zero time and size stand for nothing sent; the counts are still the current ones.
        out.update(upload_fields(0, 0, servers.size(), local.size(), fingerprint));
        return out;
    }
    auto uploaded = TRY(upload_document(state, to, local, servers, "自动上传失败"));
    out["changed"] = true;
    out.update(uploaded);
    return out;
}

Result<Json> sync_download(core::CommandContext& ctx) {
    auto to = TRY(signed_request(ctx.app()));
    auto client = sync_http_client();
    auto response = client->perform({.method = "GET", .url = to.base + std::string(kSyncPath),
                                     .headers = auth_headers(to.credentials.token),
                                     .max_body_bytes = kSyncDocumentMaxBytes});
    if (!response) return Err("连接账号服务器失败：" + response.error().text);
    auto answer = read_sync_get_response(response->body);
    if (!answer) return Err("账号服务器返回异常（HTTP " + std::to_string(response->status) + "）");
    if (!answer->ok) return Err(answer->error.empty() ? std::string("下载失败") : answer->error);
    // A good answer with an absent or empty payload is reported as an error, so the caller does
    // not receive an empty document to restore.
    if (answer->payload.empty()) return Err("云端还没有备份，请先在本机上传一次");
    Json out = Json::object();
    out["payload"] = std::move(answer->payload);
    out["updated_at"] = answer->updated_at;
    out["device_id"] = std::move(answer->device_id);
    return out;
}

}  // namespace orvelle::sync
