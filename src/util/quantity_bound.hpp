#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace orvelle::util {

// The largest count a stock row, a pasted line or a typed quantity may hold; the page's number fields keep
// the same bound. Sums are checked against it before they are stored, so SQLite never has to widen one.
inline constexpr std::int64_t kMaxQuantity = 1'000'000'000'000;
inline constexpr const char* kMaxQuantityText = "1,000,000,000,000";

// "1,234,567": a count as the messages quote it.
inline std::string grouped_quantity(std::int64_t n) {
    std::string digits = std::to_string(n);
    const std::size_t first = digits.front() == '-' ? 1 : 0;
    for (std::size_t i = digits.size(); i > first + 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

// The refusals of a count, worded alike wherever it is entered (a pasted line, a command's argument): `shown`
// is its label and the figure as written, "数量「-5」".
inline std::string negative_count(std::string_view shown) { return std::string(shown) + "是负数"; }
inline std::string zero_count(std::string_view shown) { return std::string(shown) + "为 0"; }
inline std::string count_over_bound(std::string_view shown) { return std::string(shown) + "超过上限 " + kMaxQuantityText; }

// The refusal of a count already read as a number; empty when it stands.
inline std::string count_refusal(std::int64_t value, std::string_view shown, bool zero_ok = false) {
    if (value < 0) return negative_count(shown);
    if (value == 0 && !zero_ok) return zero_count(shown);
    if (value > kMaxQuantity) return count_over_bound(shown);
    return {};
}

}  // namespace orvelle::util
