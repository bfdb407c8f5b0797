#include "core/args.hpp"

#include <limits>

namespace orvelle::core {

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

namespace {
std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}
}  // namespace

Result<std::int64_t> convert_i64(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Err("invalid value: integer `" + std::to_string(u) + "`, expected i64");
        return static_cast<std::int64_t>(u);
    }
    return Err(invalid_type(value, "i64"));
}

Result<double> convert_f64(const Json& value) {
    if (value.is_number()) return value.get<double>();
    return Err(invalid_type(value, "f64"));
}

Result<bool> convert_bool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return Err(invalid_type(value, "a boolean"));
}

Result<std::string> convert_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return Err(invalid_type(value, "a string"));
}

namespace {
Result<void> check_list_length(const Json& list) {
    if (list.size() <= kMaxListLength) return {};
    return Err("列表有 " + std::to_string(list.size()) + " 项，超过上限 " + std::to_string(kMaxListLength) + " 项");
}
}  // namespace

Result<std::vector<std::int64_t>> convert_i64_list(const Json& value) {
    if (!value.is_array()) return Err(invalid_type(value, "a sequence"));
    TRY(check_list_length(value));
    std::vector<std::int64_t> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        auto v = TRY(convert_i64(item));
        out.push_back(v);
    }
    return out;
}

std::string too_deep_error(std::string_view command, const std::optional<std::string>& member) {
    const std::string message = "嵌套超过 " + std::to_string(kMaxArgsDepth) + " 层";
    if (!member) return "invalid args for command `" + std::string(command) + "`: " + message;
    return Args(command, Json::object()).invalid_error(*member, message);
}

std::string repeated_key_error(std::string_view command, const std::vector<std::string>& path) {
    if (path.empty()) return "invalid args for command `" + std::string(command) + "`";
    return Args(command, Json::object()).invalid_error(path.front(), "duplicate field `" + path.back() + "`");
}

const Json* Args::find(std::string_view key) const {
    if (!values_.is_object()) return nullptr;
    auto it = values_.find(key);
    if (it == values_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool Args::has(std::string_view key) const { return find(key) != nullptr; }

std::string Args::missing_key_error(std::string_view key) const {
    return "command " + command_ + " missing required key " + std::string(key);
}

std::string Args::invalid_error(std::string_view key, const std::string& message) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + message;
}

namespace {
template <class T, class Convert>
Result<T> required(const Args& args, const Json* value, std::string_view key, Convert convert) {
    if (!value) return Err(args.missing_key_error(key));
    auto converted = convert(*value);
    if (!converted) return Err(args.invalid_error(key, converted.error()));
    return std::move(*converted);
}

template <class T, class Convert>
Result<std::optional<T>> optional(const Args& args, const Json* value, std::string_view key, Convert convert) {
    if (!value) return std::optional<T>{};
    auto converted = convert(*value);
    if (!converted) return Err(args.invalid_error(key, converted.error()));
    return std::optional<T>(std::move(*converted));
}
}  // namespace

Result<std::string> Args::text(std::string_view key) const { return required<std::string>(*this, find(key), key, convert_text); }
Result<std::int64_t> Args::i64(std::string_view key) const { return required<std::int64_t>(*this, find(key), key, convert_i64); }
Result<double> Args::f64(std::string_view key) const { return required<double>(*this, find(key), key, convert_f64); }
Result<bool> Args::boolean(std::string_view key) const { return required<bool>(*this, find(key), key, convert_bool); }
Result<std::vector<std::int64_t>> Args::i64_list(std::string_view key) const {
    return required<std::vector<std::int64_t>>(*this, find(key), key, convert_i64_list);
}
Result<Json> Args::value(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return Err(missing_key_error(key));
    return *v;
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const { return optional<std::string>(*this, find(key), key, convert_text); }
Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const { return optional<std::int64_t>(*this, find(key), key, convert_i64); }
Result<std::optional<double>> Args::opt_f64(std::string_view key) const { return optional<double>(*this, find(key), key, convert_f64); }
Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const { return optional<bool>(*this, find(key), key, convert_bool); }

bool Args::flag(std::string_view key) const {
    const Json* v = find(key);
    return v && v->is_boolean() && v->get<bool>();
}

Result<void> Args::check(std::string_view key, ArgKind kind, bool is_optional) const {
    const Json* v = find(key);
    if (!v) {
        if (is_optional) return {};
        return Err(missing_key_error(key));
    }
    Result<void> ok;
    auto fail = [&](const std::string& message) { return Result<void>(Err(invalid_error(key, message))); };
    switch (kind) {
        case ArgKind::Text: if (auto r = convert_text(*v); !r) return fail(r.error()); break;
        case ArgKind::Int: if (auto r = convert_i64(*v); !r) return fail(r.error()); break;
        case ArgKind::Float: if (auto r = convert_f64(*v); !r) return fail(r.error()); break;
        case ArgKind::Bool: if (auto r = convert_bool(*v); !r) return fail(r.error()); break;
        case ArgKind::IntList: if (auto r = convert_i64_list(*v); !r) return fail(r.error()); break;
        case ArgKind::Value:
            if (v->is_array()) {
                if (auto r = check_list_length(*v); !r) return fail(r.error());
            }
            break;
    }
    return ok;
}

}  // namespace orvelle::core
