#include "util/json_repeated_key.hpp"

#include "util/json_library.hpp"

#include <cstdint>
#include <unordered_set>

namespace orvelle::util {
namespace {

// Walks the text once without building a value, keeping the first repeated key.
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
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
    bool end() {
        frames_.pop_back();
        return value();
    }
    std::vector<std::string> path() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i)
            out.push_back(frames_[i].object ? frames_[i].key : std::to_string(frames_[i].index));
        return out;
    }

    std::vector<Frame> frames_;
    std::optional<std::vector<std::string>> found_;
};

}  // namespace

std::optional<std::vector<std::string>> find_repeated_key(std::string_view text) {
    RepeatedKeyFinder finder;
    nlohmann::json::sax_parse(text.begin(), text.end(), &finder, nlohmann::json::input_format_t::json, true);
    return std::move(finder).found();
}

}  // namespace orvelle::util
