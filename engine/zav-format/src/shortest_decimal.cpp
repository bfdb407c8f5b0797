/*
 * Prints a double in plain decimal notation by letting printf find the digits in scientific form
 * and then placing the decimal point by hand.
 */
#include "shortest_decimal.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zav_format {

std::string shortest_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    // The fewest significant digits that round-trip, found from 1 to 17 (17 always does).
    char buf[40];
    for (int precision = 0; precision <= 16; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision, value);
        if (std::strtod(buf, nullptr) == value) break;
    }
    // buf: [-]d[.ddd]e±XX — spread the digits around the decimal point.
    std::string s(buf);
    bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    auto e = s.find('e');
    // The text after the "e" carries a sign and leading zeros, which atoi accepts: "+03" gives 3.
    int exponent = std::atoi(s.c_str() + e + 1);
    std::string digits;
    for (std::size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits += s[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    // 1500 prints as 1.5e+03, so point is 4, the digits are "15" and two zeros follow. 0.05 prints
    // as 5e-02, so point is -1 and one zero goes after "0.". 12.5 has point 2 and splits into 12
    // and 5.
    int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace zav_format
