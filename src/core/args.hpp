#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::core {

enum class ArgKind { Text, Int, Float, Bool, IntList, Value };

// A count the player entered (a quantity): refused as the paste reader refuses one, below 0, past
// util::kMaxQuantity and, unless 0 has a meaning of its own there, at 0.
// `ZeroOkOwnWords` is bounded as ZeroOk, but the handler refuses it (through `count_refusal`) in words that
// name the record it would have changed and say it was left as it was.
enum class Count { None, Positive, ZeroOk, ZeroOkOwnWords };

// Bounds on a request's arguments, checked before a handler sees them: nesting anywhere in the body (the
// body's object being level 1), and the length of a list argument (an id list, or a value that is a list).
inline constexpr std::size_t kMaxArgsDepth = 64;
inline constexpr std::size_t kMaxListLength = 100'000;

// The JSON arguments of one command call. Every failure reads as one Chinese sentence that names the argument
// (and the field of a record argument) with its Chinese label where a page fills it in; the converters'
// messages are put in Chinese, and one of another shape keeps its original on a "详情：" line.
class Args {
public:
    Args(std::string_view command, Json values) : command_(command), values_(std::move(values)) {}

    // Present and not null.
    bool has(std::string_view key) const;

    Result<std::string> text(std::string_view key) const;
    Result<std::int64_t> i64(std::string_view key) const;
    Result<double> f64(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::vector<std::int64_t>> i64_list(std::string_view key) const;
    Result<Json> value(std::string_view key) const;

    // Optional forms: absent or null gives none; a present value of the wrong type is still an error.
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
    Result<std::optional<double>> opt_f64(std::string_view key) const;
    Result<std::optional<bool>> opt_boolean(std::string_view key) const;
    // An optional flag: absent, null or ill-typed reads as false (the dispatcher has already checked the type).
    bool flag(std::string_view key) const;

    // Checks one argument as the dispatcher does before a handler runs. A count is the argument itself (an
    // Int), or the field `count_field` of each object a Value argument holds.
    // The refusal of a count argument as the paste reader words it ("数量「-5」是负数"); empty when it stands or
    // is missing.
    std::string count_refusal(std::string_view key, Count count) const;
    Result<void> check(std::string_view key, ArgKind kind, bool optional, Count count = Count::None,
                       std::string_view count_field = {}) const;

    const Json& raw() const { return values_; }
    std::string_view command() const { return command_; }

    std::string missing_key_error(std::string_view key) const;
    std::string invalid_error(std::string_view key, const std::string& message) const;
    // A field of a record argument (`req.target_runs`) that failed its converter.
    std::string field_error(std::string_view key, std::string_view field, const std::string& message) const;

private:
    const Json* find(std::string_view key) const;
    std::string command_;
    Json values_;
};

// "invalid type: string \"x\", expected i64" — the converter's own message.
std::string describe_json_value(const Json& value);
Result<std::int64_t> convert_i64(const Json& value);
Result<double> convert_f64(const Json& value);
Result<bool> convert_bool(const Json& value);
Result<std::string> convert_text(const Json& value);
Result<std::vector<std::int64_t>> convert_i64_list(const Json& value);

// Arguments nested deeper than kMaxArgsDepth, under the argument `member` (none: the body is no object).
std::string too_deep_error(std::string_view command, const std::optional<std::string>& member);

// A key given twice in a request's text, at `path` (the top-level argument first, the repeated key
// last): refused like a mistyped argument, since the parsed arguments keep only the last value.
std::string repeated_key_error(std::string_view command, const std::vector<std::string>& path);

}  // namespace orvelle::core
