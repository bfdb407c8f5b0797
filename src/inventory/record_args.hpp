#pragma once
// The fields of a record sent as one argument (`character`, `facility`), reported in the dispatcher's own
// argument texts so a bad field reads like any other bad argument.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/args.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/text.hpp"

namespace orvelle::inventory {

// A name the player gives a record (a character, a facility, a planet): at most this many characters, so
// the lists and selectors that show it keep their width.
inline constexpr std::size_t kMaxNameLength = 64;

// "人物名称最多 64 个字符（收到 5000 个）" for a longer name, else none.
inline std::optional<std::string> name_length_error(std::string_view what, std::string_view name) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < name.size(); ++count) util::next_code_point(name, pos);
    if (count <= kMaxNameLength) return std::nullopt;
    return std::string(what) + "最多 " + std::to_string(kMaxNameLength) + " 个字符（收到 " + std::to_string(count) + " 个）";
}

class RecordFields {
public:
    RecordFields(const core::Args& args, std::string key) : args_(args), key_(std::move(key)) {}

    // The argument itself must be present and an object.
    Result<void> object() {
        auto value = args_.value(key_);
        if (!value) return Err(value.error());
        if (!value->is_object())
            return Err(args_.invalid_error(key_, "invalid type: " + core::describe_json_value(*value) + ", expected struct"));
        value_ = std::move(*value);
        return {};
    }

    Result<std::int64_t> i64(const char* field) const {
        auto v = TRY(find(field));
        return wrap(field, core::convert_i64(*v));
    }
    Result<std::int32_t> i32(const char* field) const {
        auto v = TRY(find(field));
        auto wide = TRY(wrap(field, core::convert_i64(*v)));
        if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
            return Err(args_.field_error(key_, field, "invalid value: integer `" + std::to_string(wide) + "`, expected i32"));
        return static_cast<std::int32_t>(wide);
    }
    Result<double> f64(const char* field) const {
        auto v = TRY(find(field));
        return wrap(field, core::convert_f64(*v));
    }
    Result<std::string> text(const char* field) const {
        auto v = TRY(find(field));
        return wrap(field, core::convert_text(*v));
    }

private:
    Result<const Json*> find(const char* field) const {
        auto it = value_.find(field);
        if (it == value_.end()) return Err(args_.invalid_error(key_, std::string("missing field `") + field + "`"));
        return &*it;
    }
    template <class T>
    Result<T> wrap(const char* field, Result<T> converted) const {
        if (!converted) return Err(args_.field_error(key_, field, converted.error()));
        return converted;
    }

    const core::Args& args_;
    std::string key_;
    Json value_;
};

}  // namespace orvelle::inventory
