/*
 * Finds where JSON nests arrays and objects past a given number of levels, in raw text or in a
 * built value, without recursing. Text goes through a plain character scan first; only when that
 * count passes the limit does an event reader run, to learn which member of the outermost object
 * holds the deep part. A built value is walked with an explicit stack of containers still to
 * visit.
 */
#include "util/json_depth.hpp"

#include <vector>

namespace orvelle::util {
namespace {

// Counts levels as the reader meets them and gives up at the first one too deep.
class DepthFinder {
public:
    using json = nlohmann::json;

    explicit DepthFinder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool key(json::string_t& key) {
        // At depth 1 the reader stands directly in the outermost object, so in {"a":{"b":[]}} the
        // member stays "a" while "b" is read at depth 2. If the outermost value is an array, no
        // key is met at depth 1 and the member stays empty.
        if (depth_ == 1) member_ = key;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<DeepNesting> found() && { return std::move(found_); }

private:
    bool open() {
        if (++depth_ <= max_depth_) return true;
        // Returning false from an event ends sax_parse, so this is set at most once.
        found_ = DeepNesting{.member = member_};
        return false;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t max_depth_;
    std::size_t depth_ = 0;
    std::optional<std::string> member_;  // the member of the outermost object being read
    std::optional<DeepNesting> found_;
};

}  // namespace

std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_text = false, escaped = false;
    for (char c : text) {
        if (in_text) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_text = false;
            continue;
        }
        if (c == '"') in_text = true;
        else if (c == '[' || c == '{') {
            // The limit is compared only when a new deepest level is reached: with limit 2, "[[["
            // returns 3 at the third bracket and the rest is not scanned.
            if (++depth > deepest && (deepest = depth) > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    return deepest;
}

std::optional<DeepNesting> find_deep_nesting(std::string_view text, std::size_t max_depth) {
    // The characters alone first: the reader, which names the member, only runs for a text that may be deep.
    if (nesting_depth(text, max_depth) <= max_depth) return std::nullopt;
    DepthFinder finder(max_depth);
    nlohmann::json::sax_parse(text.begin(), text.end(), &finder, nlohmann::json::input_format_t::json, true);
    return std::move(finder).found();
}

std::optional<DeepNesting> find_deep_nesting(const Json& value, std::size_t max_depth) {
    struct Open {
        const Json* value;
        std::size_t depth;
        const std::string* member;
    };
    std::vector<Open> pending;
    if (value.is_structured()) pending.push_back({&value, 1, nullptr});
    while (!pending.empty()) {
        // Copied before pop_back destroys the entry, since the pushes below still use it.
        const Open item = pending.back();
        pending.pop_back();
        if (item.depth > max_depth) {
            return DeepNesting{.member = item.member ? std::optional<std::string>(*item.member) : std::nullopt};
        }
        if (item.value->is_object()) {
            for (auto it = item.value->begin(); it != item.value->end(); ++it) {
                if (!it->is_structured()) continue;
                // Children of the outermost object take their own key and deeper ones inherit it.
                // The pointers refer into the value itself, so nothing is copied until a result is
                // returned.
                pending.push_back({&*it, item.depth + 1, item.depth == 1 ? &it.key() : item.member});
            }
        } else {
            for (const auto& child : *item.value)
                if (child.is_structured()) pending.push_back({&child, item.depth + 1, item.member});
        }
    }
    return std::nullopt;
}

}  // namespace orvelle::util
