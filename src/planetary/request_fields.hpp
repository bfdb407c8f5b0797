/*
 * Turns the fields of one object-valued command argument into typed values. object() comes first:
 * it fetches the argument and keeps the object that the getters search. Each getter hands a
 * converter to required or optional, which find the field, convert it and word a failure with the
 * argument's key and the field's name.
 */
#pragma once
// The fields of a record sent as one argument (`planet`, `req`), worded like the dispatcher's own argument
// errors; optional fields may be absent or null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::planetary {

class RequestFields {
public:
    RequestFields(const core::Args& args, std::string key) : args_(args), key_(std::move(key)) {}

    // Until this succeeds value_ is a null Json in which no field is found, so required fields
    // would report as missing and optional ones as absent.
    Result<void> object() {
        auto value = TRY(args_.value(key_));
        if (!value.is_object())
            return Err(args_.invalid_error(key_, "invalid type: " + core::describe_json_value(value) + ", expected struct"));
        value_ = std::move(value);
        return {};
    }

    Result<std::int64_t> i64(const char* field) const { return required(field, core::convert_i64); }
    Result<double> f64(const char* field) const { return required(field, core::convert_f64); }
    Result<std::string> text(const char* field) const { return required(field, core::convert_text); }
    Result<std::optional<std::int64_t>> opt_i64(const char* field) const { return optional(field, core::convert_i64); }
    Result<std::optional<double>> opt_f64(const char* field) const { return optional(field, core::convert_f64); }
    Result<std::optional<std::string>> opt_text(const char* field) const { return optional(field, core::convert_text); }
    Result<std::optional<bool>> opt_bool(const char* field) const { return optional(field, core::convert_bool); }
    Result<std::optional<std::vector<std::int64_t>>> opt_i64_list(const char* field) const {
        return optional(field, core::convert_i64_list);
    }
    Result<std::optional<std::uint64_t>> opt_u64(const char* field) const { return optional(field, convert_u64); }
    // Hands the field over unconverted. It must be present, but an explicit null passes and comes
    // back as a null Json.
    Result<Json> value(const char* field) const {
        return required(field, [](const Json& j) -> Result<Json> { return j; });
    }

private:
    static Result<std::uint64_t> convert_u64(const Json& value) {
        // Tested first because an unsigned number also counts as an integer, and one above
        // 9223372036854775807 would not fit the signed reads below.
        if (value.is_number_unsigned()) return value.get<std::uint64_t>();
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(value.get<std::int64_t>());
        // Only negative integers get here: -3 is an invalid value, while 2.5 falls through to the
        // type error.
        if (value.is_number_integer())
            return Err("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) + "`, expected u64");
        return Err("invalid type: " + core::describe_json_value(value) + ", expected u64");
    }

    // Only an absent key counts as missing; a null goes to the converter, which decides whether to
    // take it.
    template <class Convert>
    auto required(const char* field, Convert convert) const -> decltype(convert(std::declval<const Json&>())) {
        auto it = value_.find(field);
        if (it == value_.end()) return Err(args_.invalid_error(key_, std::string("missing field `") + field + "`"));
        auto converted = convert(*it);
        if (!converted) return Err(args_.field_error(key_, field, converted.error()));
        return converted;
    }
    template <class Convert>
    auto optional(const char* field, Convert convert) const
        -> Result<std::optional<typename decltype(convert(std::declval<const Json&>()))::value_type>> {
        using T = typename decltype(convert(std::declval<const Json&>()))::value_type;
        auto it = value_.find(field);
        // Absent and null both give an empty optional, but a present value of the wrong type is
        // still an error.
        if (it == value_.end() || it->is_null()) return std::optional<T>();
        auto converted = convert(*it);
        if (!converted) return Err(args_.field_error(key_, field, converted.error()));
        return std::optional<T>(std::move(*converted));
    }

    // Kept by reference, so the Args must outlive this reader.
    const core::Args& args_;
    std::string key_;
    Json value_;
};

}  // namespace orvelle::planetary
