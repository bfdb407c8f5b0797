#pragma once
#include <cstdint>
#include <optional>

namespace orvelle::util {

// Amounts made from prices that may not have come: an unknown price stays unknown in everything made from it.

// A total over amounts some of which are unknown: the known part and how many it leaves out. With no amount
// known (and some left out) the total itself is unknown, since a 0 there would read as a real total; with
// nothing to add it is 0.
struct KnownSum {
    double sum = 0;
    std::int64_t known = 0;
    std::int64_t unknown = 0;
    void add(std::optional<double> v) {
        if (!v) {
            ++unknown;
            return;
        }
        sum += *v;
        ++known;
    }
    std::optional<double> value() const {
        if (known == 0 && unknown > 0) return std::nullopt;
        return sum;
    }
};

// quantity × price; none when the price is none, whatever the quantity.
inline std::optional<double> times(double quantity, std::optional<double> price) {
    if (!price) return std::nullopt;
    return quantity * *price;
}


}  // namespace orvelle::util
