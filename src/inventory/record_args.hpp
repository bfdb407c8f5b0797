#pragma once
// The fields of a record sent as one argument (`character`, `facility`), reported in the dispatcher's own
// argument texts so a bad field reads like any other bad argument.
#include <cstdint>
#include <limits>
#include <string>

#include "core/args.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::inventory {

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
        return wrap(core::convert_i64(*v));
    }
    Result<std::int32_t> i32(const char* field) const {
        auto v = TRY(find(field));
        auto wide = TRY(wrap(core::convert_i64(*v)));
        if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
            return Err(args_.invalid_error(key_, "invalid value: integer `" + std::to_string(wide) + "`, expected i32"));
        return static_cast<std::int32_t>(wide);
    }
    Result<double> f64(const char* field) const {
        auto v = TRY(find(field));
        return wrap(core::convert_f64(*v));
    }
    Result<std::string> text(const char* field) const {
        auto v = TRY(find(field));
        return wrap(core::convert_text(*v));
    }

private:
    Result<const Json*> find(const char* field) const {
        auto it = value_.find(field);
        if (it == value_.end()) return Err(args_.invalid_error(key_, std::string("missing field `") + field + "`"));
        return &*it;
    }
    template <class T>
    Result<T> wrap(Result<T> converted) const {
        if (!converted) return Err(args_.invalid_error(key_, converted.error()));
        return converted;
    }

    const core::Args& args_;
    std::string key_;
    Json value_;
};

}  // namespace orvelle::inventory
