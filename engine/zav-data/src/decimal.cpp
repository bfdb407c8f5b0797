/*
 * Turns a double into plain decimal text in two stages. A loop prints it in scientific form with
 * growing precision until strtod reads the same value back. The digits and exponent are then taken
 * from that text and laid out again with a point or padding zeros. NaN, infinities and zero return
 * before the loop.
 */
#include "decimal.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zav_data {

std::string shortest_decimal(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0) return "0";
    // The fewest significant digits that round-trip, in scientific form; 17 always does.
    char buf[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, x);
        if (std::strtod(buf, nullptr) == x) break;
    }
    std::string text(buf);
    std::string out;
    std::size_t i = 0;
    if (text[0] == '-') {
        out += '-';
        i = 1;
    }
    std::size_t e_pos = text.find('e');
    std::string digits;
    for (std::size_t k = i; k < e_pos; ++k)
        if (text[k] != '.') digits += text[k];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = std::atoi(text.c_str() + e_pos + 1);
    int n = static_cast<int>(digits.size());
    // 1500 has digits 15 and exponent 3, so 3 - 1 = 2 zeros follow; 12.5 has digits 125 and
    // exponent 1, so the point comes after two digits; 0.05 has exponent -2, so one zero follows
    // the point.
    if (exponent >= n - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    } else if (exponent >= 0) {
        out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent + 1));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

}  // namespace zav_data
