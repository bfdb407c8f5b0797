/*
 * Parses reply text into JSON values and turns parse failures into error Results. Both parsers
 * measure nesting before parsing. One then reads the text plainly or through iterators that watch
 * the thread's stop; the other follows the parser's events with a stack of key sets, to fail on a
 * repeated key or put a marker in the object's place. The last two lookups read that marker back.
 */
#include "util/strict_json.hpp"

#include "util/error_text.hpp"
#include "util/json_depth.hpp"
#include "util/stop_watching_text.hpp"

#include <exception>
#include <set>
#include <vector>

namespace orvelle::util {
namespace {

// Thrown out of the parser callback to end the parse at once; it isn't a std::exception, so it
// needs its own handler.
struct RepeatedKey {
    std::string key;
};

// The marker holds the object's distinct keys, each ended by a NUL, so a caller can still ask what it held.
constexpr std::uint8_t kRepeatedKeySubtype = 0x52;

}  // namespace

Result<nlohmann::json> parse_reply_json_unique(std::string_view text, RepeatedKeys mode, std::size_t max_depth) {
    using nlohmann::json;
    // A depth equal to the limit passes: with 64, depth 65 is the first refused.
    if (nesting_depth(text, max_depth) > max_depth) return Err("JSON 嵌套超过 " + std::to_string(max_depth) + " 层");
    struct Open {
        std::set<std::string> keys;
        bool repeated = false;
        std::string first_repeated;
    };
    // One entry per object still open, innermost last, so {"a":{"a":1}} has no repeat: the two
    // keys land in different sets.
    std::vector<Open> open;
    json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open.emplace_back(); break;
            case json::parse_event_t::key:
                // A failed insert means the key was seen before in this object. The first such key
                // is kept for the error.
                if (!open.empty() && !open.back().keys.insert(parsed.get<std::string>()).second && !open.back().repeated) {
                    open.back().repeated = true;
                    open.back().first_repeated = parsed.get<std::string>();
                }
                break;
            case json::parse_event_t::object_end: {
                if (open.empty()) break;
                Open done = std::move(open.back());
                open.pop_back();
                if (!done.repeated) break;
                if (mode == RepeatedKeys::Reject) throw RepeatedKey{done.first_repeated};
                std::vector<std::uint8_t> marker;
                for (const auto& key : done.keys) {
                    marker.insert(marker.end(), key.begin(), key.end());
                    marker.push_back(0);
                }
                // Assigning to parsed replaces the finished object inside the tree. For
                // {"b":1,"a":2,"b":3} the set gives the bytes a, 0, b, 0.
                parsed = json::binary(std::move(marker), kRepeatedKeySubtype);
                break;
            }
            default: break;
        }
        // Returning false would make the parser discard the value.
        return true;
    };
    try {
        return json::parse(text, check);
    } catch (const RepeatedKey& r) {
        return Err("JSON 对象中有重复的键「" + r.key + "」");
    } catch (const nlohmann::json::exception& e) {
        // This handler must precede the std::exception one, which is its base class and would
        // catch it first.
        return Err(json_error_text(e));
    } catch (const std::exception& e) {
        return Err(with_detail("JSON 解析失败", e.what()));
    }
}

bool is_repeated_key_object(const nlohmann::json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRepeatedKeySubtype;
}

bool repeated_key_object_had(const nlohmann::json& value, std::string_view key) {
    if (!is_repeated_key_object(value)) return false;
    const auto& bytes = value.get_binary();
    std::size_t start = 0;
    // Compares whole keys at their terminators. With the bytes a, 0, b, b, 0 and key "bb", the NUL
    // at 1 ends "a" and moves start to 2, then the NUL at 4 yields "bb". An empty key matches a
    // NUL standing right at start.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != 0) continue;
        if (std::string_view(reinterpret_cast<const char*>(bytes.data()) + start, i - start) == key) return true;
        start = i + 1;
    }
    return false;
}

Result<nlohmann::json> parse_reply_json(std::string_view text, std::size_t max_depth, WatchStop watch) {
    if (nesting_depth(text, max_depth) > max_depth) return Err("JSON 嵌套超过 " + std::to_string(max_depth) + " 层");
    // The iterators point back into this object, so it has to live through the parse.
    StopWatchingText watched(text);
    try {
        if (watch == WatchStop::Yes) return nlohmann::json::parse(watched.begin(), watched.end());
        return nlohmann::json::parse(text);
    } catch (const StopWatchingText::Stopped&) {
        return Err(std::string(stop_text(current_stop())));
    } catch (const nlohmann::json::exception& e) {
        return Err(json_error_text(e));
    } catch (const std::exception& e) {
        return Err(with_detail("JSON 解析失败", e.what()));
    }
}

}  // namespace orvelle::util
