#pragma once
#include <cstdint>
#include <string>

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

}  // namespace orvelle::util
