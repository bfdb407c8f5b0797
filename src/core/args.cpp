/*
 * Reads command arguments out of a JSON object and words mistakes in Chinese, naming the argument
 * and the command. The convert functions test a value's type and report in English with fixed
 * wording; Args adds key and command and passes that text through chinese_message, which
 * recognises it by its prefixes, so both sides must change together. Readers such as text and
 * opt_i64 look a key up and convert it, while check tests an argument against a kind and a count
 * rule without returning its value.
 */
#include "core/args.hpp"

#include <algorithm>
#include <limits>

#include "util/quantity_bound.hpp"

namespace orvelle::core {

// chinese_value takes this text apart again by its first words and backquotes. Strings keep their
// JSON quotes and escapes; lists and objects are named without their content.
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
    // is_number_integer() is true for unsigned values as well, hence the second test. The parser
    // stores 5 as unsigned and -5 as signed, so 5 takes the branch below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        // 9223372036854775807 still passes; one more is refused instead of wrapping to a negative
        // number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Err("invalid value: integer `" + std::to_string(u) + "`, expected i64");
        return static_cast<std::int64_t>(u);
    }
    return Err(invalid_type(value, "i64"));
}

Result<double> convert_f64(const Json& value) {
    // Whole numbers count too, so 5 reads as 5.0. The reverse does not hold: convert_i64 refuses
    // 5.0.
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
    // Comes before the reserve, so the length is bounded before memory is set aside for it.
    TRY(check_list_length(value));
    std::vector<std::int64_t> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // The first bad item fails the whole list; the message shows its value, not its position.
        auto v = TRY(convert_i64(item));
        out.push_back(v);
    }
    return out;
}

// The empty Args serves only to borrow the wording of invalid_error. The message is already
// Chinese, so chinese_message leaves it as it is.
std::string too_deep_error(std::string_view command, const std::optional<std::string>& member) {
    const std::string message = "嵌套超过 " + std::to_string(kMaxArgsDepth) + " 层";
    if (!member) return "命令 " + std::string(command) + " 的参数无效：" + message;
    return Args(command, Json::object()).invalid_error(*member, message);
}

// The first path entry is the argument and the last is the repeated key: {"req", "name"} blames
// argument "req" and calls field "name" repeated. With one entry both are the same key.
std::string repeated_key_error(std::string_view command, const std::vector<std::string>& path) {
    if (path.empty()) return "命令 " + std::string(command) + " 的参数无效";
    return Args(command, Json::object()).invalid_error(path.front(), "duplicate field `" + path.back() + "`");
}

namespace {

// The Chinese names of the fields a page fills in, shown beside the key so the player knows which field.
std::string_view field_label(std::string_view key) {
    // Keys match exactly: "character_id" has a label, "characterId" has none.
    static const std::pair<std::string_view, std::string_view> kLabels[] = {
        {"target_runs", "目标流程"}, {"me", "蓝图 ME"}, {"te", "蓝图 TE"}, {"target_quantity", "目标数量"},
        {"quantity", "数量"}, {"name", "名称"}, {"runs", "流程"}, {"decryptor_multiplier", "解密器倍率"},
        {"product_type_id", "产品"}, {"character_id", "人物"}, {"facility_id", "设施"}, {"capacity_m3", "容量"},
        {"launchpad_capacity", "发射台容量"}, {"storage_capacity", "仓储容量"}, {"customs_tax_rate", "海关税率"},
        {"salesTaxRate", "销售税率"}, {"refineryYield", "精炼率"}, {"regionId", "市场区域"}, {"typeId", "物品"},
        {"corporationId", "军团"}, {"serverId", "服务器"}, {"limit", "数量上限"}, {"text", "粘贴内容"},
        {"character", "人物档案"}, {"facility", "设施档案"}, {"planet", "行星档案"}, {"items", "物品列表"},
        {"projects", "规划项目"}, {"req", "请求"},
    };
    for (const auto& [k, label] : kLabels)
        if (k == key) return label;
    return {};
}

// "limit" becomes 「limit」（数量上限）; a key without a label is shown alone.
std::string named(std::string_view key) {
    std::string out = "「" + std::string(key) + "」";
    if (auto label = field_label(key); !label.empty()) out += "（" + std::string(label) + "）";
    return out;
}

bool has_non_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A long value quoted in an error: its first 40 bytes, cut before a broken character.
std::string shortened(std::string_view text) {
    if (text.size() <= 40) return std::string(text);
    // Bytes of the form 10xxxxxx continue a character, so the cut steps back to its start. In text
    // made of three-byte characters, byte 40 lies inside the 14th (bytes 39 to 41); the cut moves
    // to 39 and 13 characters stay.
    std::size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

// "floating point `1e+20`" → "小数 1e+20", as describe_json_value wrote it.
std::string chinese_value(std::string_view described) {
    // Removes the prefix and one pair of backquotes. A string has JSON quotes instead, and those
    // stay in the result.
    auto quoted = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!described.starts_with(prefix)) return std::nullopt;
        auto rest = described.substr(prefix.size());
        if (rest.size() >= 2 && rest.front() == '`' && rest.back() == '`') rest = rest.substr(1, rest.size() - 2);
        return shortened(rest);
    };
    if (described == "null") return "空值";
    if (described == "sequence") return "列表";
    if (described == "map") return "对象";
    if (auto v = quoted("boolean ")) return "布尔值 " + *v;
    if (auto v = quoted("integer ")) return "整数 " + *v;
    if (auto v = quoted("floating point ")) return "小数 " + *v;
    if (auto v = quoted("string ")) return "文本 " + *v;
    return shortened(described);
}

// An unknown expectation comes back unchanged. chinese_message compares result and input to learn
// that there is no translation, so a translation must differ from its input.
std::string chinese_expected(std::string_view expected) {
    if (expected == "i64" || expected == "i32" || expected == "u64" || expected == "u32" || expected == "usize") return "整数";
    if (expected == "f64") return "数字";
    if (expected == "a string") return "文本";
    if (expected == "a boolean") return "布尔值";
    if (expected == "a sequence") return "列表";
    if (expected == "a map" || expected == "struct" || expected.starts_with("struct ")) return "对象";
    if (expected == "a tuple of size 2") return "两项的列表";
    if (expected == "a type id") return "物品编号";
    return std::string(expected);
}

// The converters' messages in Chinese; a message of another shape keeps its original on a "详情：" line.
std::string chinese_message(const std::string& message) {
    std::string_view m = message;
    // Another backquote inside means the message has more parts than one field name, so it is left
    // to the later tests.
    auto between = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!m.starts_with(prefix) || !m.ends_with("`")) return std::nullopt;
        auto rest = m.substr(prefix.size(), m.size() - prefix.size() - 1);
        if (rest.find('`') != std::string_view::npos) return std::nullopt;
        return rest;
    };
    if (auto f = between("missing field `")) return "缺少字段「" + std::string(*f) + "」";
    if (auto f = between("duplicate field `")) return "字段「" + std::string(*f) + "」重复";
    // Searched from the end because a quoted value may itself contain ", expected ". The 11 below
    // is the length of that separator.
    auto expected_at = m.rfind(", expected ");
    if (expected_at != std::string_view::npos && chinese_expected(m.substr(expected_at + 11)) != m.substr(expected_at + 11)) {
        const std::string expected = chinese_expected(m.substr(expected_at + 11));
        auto head = m.substr(0, expected_at);
        // Example: a string "5" where i64 is expected gives 应为整数，收到文本 "5".
        if (head.starts_with("invalid type: ")) return "应为" + expected + "，收到" + chinese_value(head.substr(14));
        // For whole-number targets an invalid value is worded as out of range, so this test must
        // stand before the general one.
        if (head.starts_with("invalid value: ") && (expected == "整数"))
            return chinese_value(head.substr(15)) + " 超出整数范围";
        if (head.starts_with("invalid value: ")) return chinese_value(head.substr(15)) + " 不可用，应为" + expected;
        if (head.starts_with("invalid length ")) return "长度 " + std::string(head.substr(15)) + " 不对，应为" + expected;
    }
    // Text with non-ASCII bytes counts as already Chinese, like the list length message. This must
    // come after the tests above, since an English message may quote a Chinese value and still
    // need translating.
    if (has_non_ascii(message)) return message;
    return "格式不对\n详情：" + message;
}

}  // namespace

// JSON null counts as absent, so optional readers give an empty value for it and required ones
// report a missing key. The pointer leads into values_ and is good only while this Args lives and
// is unchanged.
const Json* Args::find(std::string_view key) const {
    if (!values_.is_object()) return nullptr;
    auto it = values_.find(key);
    if (it == values_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool Args::has(std::string_view key) const { return find(key) != nullptr; }

std::string Args::missing_key_error(std::string_view key) const {
    return "缺少参数" + named(key) + "（命令 " + command_ + "）";
}

std::string Args::invalid_error(std::string_view key, const std::string& message) const {
    return "参数" + named(key) + "无效（命令 " + command_ + "）：" + chinese_message(message);
}

// Here the label goes with the inner field; the outer argument is shown by its key alone.
std::string Args::field_error(std::string_view key, std::string_view field, const std::string& message) const {
    return "参数「" + std::string(key) + "」的字段" + named(field) + "无效（命令 " + command_ + "）：" + chinese_message(message);
}

namespace {
// Shared by the required readers. The caller has already looked the value up, with nullptr for
// absent; key serves only the messages.
template <class T, class Convert>
Result<T> required(const Args& args, const Json* value, std::string_view key, Convert convert) {
    if (!value) return Err(args.missing_key_error(key));
    auto converted = convert(*value);
    if (!converted) return Err(args.invalid_error(key, converted.error()));
    return std::move(*converted);
}

// Only an absent or null value gives an empty result. A value of the wrong type is still an error.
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
// No conversion takes place, but null is reported as missing, so a successful result is never JSON
// null.
Result<Json> Args::value(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return Err(missing_key_error(key));
    return *v;
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const { return optional<std::string>(*this, find(key), key, convert_text); }
Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const { return optional<std::int64_t>(*this, find(key), key, convert_i64); }
Result<std::optional<double>> Args::opt_f64(std::string_view key) const { return optional<double>(*this, find(key), key, convert_f64); }
Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const { return optional<bool>(*this, find(key), key, convert_bool); }

// Cannot fail: an absent key, null, the number 1 and the text "true" all read as false.
// opt_boolean reports the wrong types instead.
bool Args::flag(std::string_view key) const {
    const Json* v = find(key);
    return v && v->is_boolean() && v->get<bool>();
}

namespace {

// The refusal of one count value, "数量「-5」是负数"; empty when it stands or is no whole number (its reader
// says why then).
std::string count_value_refusal(const Json& value, std::string_view key, Count count) {
    if (!value.is_number_integer()) return {};
    constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
    // Values above the i64 range are held at its largest number; a plain conversion would make
    // them negative and draw the wrong refusal. The message still quotes the original through
    // dump().
    const std::int64_t n = value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(kLargest)
                               ? kLargest
                               : value.get<std::int64_t>();
    const auto label = field_label(key);
    // For the key "runs" and the value -5 this is 流程「-5」; a key without a label is called 数量.
    const std::string shown = std::string(label.empty() ? "数量" : label) + "「" + value.dump() + "」";
    // Both zero modes let 0 pass. They part only in check, where ZeroOkOwnWords leaves the refusal
    // to the handler.
    return util::count_refusal(n, shown, count == Count::ZeroOk || count == Count::ZeroOkOwnWords);
}

}  // namespace

// Empty for an absent key as well as for an accepted count, so an empty answer does not prove the
// value is there.
std::string Args::count_refusal(std::string_view key, Count count) const {
    const Json* v = find(key);
    return v ? count_value_refusal(*v, key, count) : std::string();
}

// Works in order: presence, the argument's own count, its type, then counts inside objects. A
// count_field moves the count rule from the argument itself to that field of the object, or of
// each object in a list.
Result<void> Args::check(std::string_view key, ArgKind kind, bool is_optional, Count count, std::string_view count_field) const {
    const Json* v = find(key);
    if (!v) {
        if (is_optional) return {};
        return Err(missing_key_error(key));
    }
    Result<void> ok;
    auto fail = [&](const std::string& message) { return Result<void>(Err(invalid_error(key, message))); };
    // A count past every bound reads as one, not as an integer out of range.
    if (count != Count::None && count_field.empty()) {
        if (auto refusal = count_value_refusal(*v, key, count); !refusal.empty()) {
            if (count == Count::ZeroOkOwnWords) return ok;  // the handler says it, naming its record
            return fail(refusal);
        }
    }
    // The converted values are thrown away. Using the same converters as the readers keeps both in
    // agreement on what is valid.
    switch (kind) {
        case ArgKind::Text: if (auto r = convert_text(*v); !r) return fail(r.error()); break;
        case ArgKind::Int: if (auto r = convert_i64(*v); !r) return fail(r.error()); break;
        case ArgKind::Float: if (auto r = convert_f64(*v); !r) return fail(r.error()); break;
        case ArgKind::Bool: if (auto r = convert_bool(*v); !r) return fail(r.error()); break;
        case ArgKind::IntList: if (auto r = convert_i64_list(*v); !r) return fail(r.error()); break;
        case ArgKind::Value:
            // This kind accepts every JSON type; only the length of a top-level list is limited.
            if (v->is_array()) {
                if (auto r = check_list_length(*v); !r) return fail(r.error());
            }
            break;
    }
    if (count == Count::None || count_field.empty()) return ok;
    // The objects of a list, or the one object, that carry the count.
    auto check_object = [&](const Json& object, std::size_t index) -> Result<void> {
        // Items that are no objects, or lack the field, are not refused here; the count rule
        // speaks only about whole numbers it finds.
        if (!object.is_object()) return {};
        auto it = object.find(count_field);
        if (it == object.end()) return {};
        auto refusal = count_value_refusal(*it, count_field, count);
        if (refusal.empty()) return {};
        // Positions are shown from 1, so index 1 reads 第 2 项.
        return fail(v->is_array() ? "第 " + std::to_string(index + 1) + " 项的" + refusal : refusal);
    };
    if (v->is_array()) {
        // TRY returns at the first refused item, so later ones are not reported.
        for (std::size_t i = 0; i < v->size(); ++i) TRY(check_object((*v)[i], i));
    } else {
        TRY(check_object(*v, 0));
    }
    return ok;
}

}  // namespace orvelle::core
