#include "util/strict_json.hpp"

#include <exception>

namespace orvelle::util {
namespace {

// The deepest nesting of arrays and objects, brackets inside texts not counted; stops early past `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_text = false, escaped = false;
    for (char c : text) {
        if (in_text) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_text = false;
            continue;
        }
        if (c == '"') in_text = true;
        else if (c == '[' || c == '{') {
            if (++depth > deepest && (deepest = depth) > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    return deepest;
}

}  // namespace

Result<nlohmann::json> parse_reply_json(std::string_view text, std::size_t max_depth) {
    if (nesting_depth(text, max_depth) > max_depth) return Err("nesting deeper than " + std::to_string(max_depth));
    try {
        return nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return Err(e.what());
    }
}

}  // namespace orvelle::util
