#pragma once
#include <cstdint>
#include <optional>

// Amounts made from prices that may not have come: an unknown price stays unknown in everything made from it.
namespace orvelle::industry {

// quantity × price; none when the price is none, whatever the quantity.
inline std::optional<double> times(std::int64_t quantity, std::optional<double> price) {
    if (!price) return std::nullopt;
    return static_cast<double>(quantity) * *price;
}

inline std::optional<double> plus(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return std::nullopt;
    return *a + *b;
}

// A total over amounts some of which are unknown: the known part, and how many it leaves out. None when it
// holds unknowns only: a 0 there would read as a real total.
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

}  // namespace orvelle::industry
