/*
 * Parses JSON text into a value and, in the same pass, notes the first key that an object holds
 * twice. The library's parser sends each event to KeyedReader, which shows it to RepeatedKeyFinder
 * and then to the library's own value builder. The finder keeps one frame for each open object or
 * array, and the path to a repeat is read off those frames. A reading that fails or is stopped
 * yields neither a value nor a repeat.
 */
#include "util/json_repeated_key.hpp"

#include "util/json_library.hpp"
#include "util/stop_watching_text.hpp"

#include <cstdint>
#include <unordered_set>

namespace orvelle::util {
namespace {

// Looks at the events of one reading, keeping the first repeated key.
class RepeatedKeyFinder {
public:
    using json = nlohmann::json;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool string(json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool start_object(std::size_t) {
        frames_.push_back({.object = true});
        return true;
    }
    bool key(json::string_t& key) {
        Frame& frame = frames_.back();
        // Read on after a find: text that turns out to be no JSON has no repeated key to report.
        if (!frame.keys.insert(key).second && !found_) {
            found_ = path();
            found_->push_back(key);
        }
        frame.key = key;
        return true;
    }
    bool end_object() { return end(); }
    bool start_array(std::size_t) {
        frames_.push_back({.object = false});
        return true;
    }
    bool end_array() { return end(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        // A repeat seen before the fault is dropped, because the text as a whole is no JSON.
        found_.reset();
        return false;
    }

    std::optional<std::vector<std::string>> found() && { return std::move(found_); }

private:
    struct Frame {
        bool object = false;
        std::unordered_set<std::string> keys;
        std::string key;         // the member being read, in an object
        std::size_t index = 0;   // the element being read, in an array
    };

    bool value() {
        // The index moves on after each finished element, so while an element is being read it
        // holds that element's position. In [1,{"a":0,"a":1}] the 1 raises it to 1, and the path
        // becomes "1", "a".
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
    bool end() {
        // Popped first, so that the closed container counts as a finished element of the array
        // around it.
        frames_.pop_back();
        return value();
    }
    std::vector<std::string> path() const {
        std::vector<std::string> out;
        // The last frame is the object with the repeat itself, so only the frames around it give
        // steps: {"x":[0,{"a":1,"a":2}]} gives "x", "1", and key() then adds "a".
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i)
            out.push_back(frames_[i].object ? frames_[i].key : std::to_string(frames_[i].index));
        return out;
    }

    std::vector<Frame> frames_;
    std::optional<std::vector<std::string>> found_;
};

// Builds the value as the library's own reader does while the finder looks at the same events.
class KeyedReader {
public:
    using json = Json;

    // The false turns off the builder's exceptions; faults are noted through parse_error and
    // failed_ instead.
    explicit KeyedReader(json& into) : dom_(into, false) {}

    bool null() { return finder_.null() && dom_.null(); }
    bool boolean(bool v) { return finder_.boolean(v) && dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return finder_.number_integer(v) && dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return finder_.number_unsigned(v) && dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return finder_.number_float(v, s) && dom_.number_float(v, s); }
    bool string(json::string_t& v) { return finder_.string(v) && dom_.string(v); }
    bool binary(json::binary_t& v) { return finder_.binary(v) && dom_.binary(v); }
    bool start_object(std::size_t n) { return finder_.start_object(n) && dom_.start_object(n); }
    // The finder goes first because the key arrives by non-const reference, and a handler may move
    // from it.
    bool key(json::string_t& k) { return finder_.key(k) && dom_.key(k); }
    bool end_object() { return finder_.end_object() && dom_.end_object(); }
    bool start_array(std::size_t n) { return finder_.start_array(n) && dom_.start_array(n); }
    bool end_array() { return finder_.end_array() && dom_.end_array(); }
    bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
        finder_.parse_error(at, token, e);
        failed_ = true;
        return false;
    }

    bool failed() const { return failed_; }
    std::optional<std::vector<std::string>> repeated() && { return std::move(finder_).found(); }

private:
    nlohmann::detail::json_sax_dom_parser<json> dom_;
    RepeatedKeyFinder finder_;
    bool failed_ = false;
};

}  // namespace

KeyedParse parse_noting_repeated_key(std::string_view text) {
    KeyedParse out;
    // The builder writes straight into out.value, so out must outlive the reader.
    KeyedReader reader(out.value);
    StopWatchingText watched(text);
    bool read = false;
    try {
        read = Json::sax_parse(watched.begin(), watched.end(), &reader, Json::input_format_t::json, true);
    } catch (const StopWatchingText::Stopped&) {
        // The exception leaves sax_parse midway, so read is still false and the result counts as
        // invalid.
        out.stopped = true;
    }
    out.valid = read && !reader.failed();
    if (!out.valid) {
        // Whatever was built before the reading ended is replaced by null, so no partial value
        // gets out.
        out.value = Json();
        return out;
    }
    out.repeated = std::move(reader).repeated();
    return out;
}

}  // namespace orvelle::util
