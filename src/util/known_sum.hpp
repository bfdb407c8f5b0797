#pragma once
#include <cstdint>
#include <optional>

namespace orvelle::util {

// A total over figures that may be unknown: the known part and how many it leaves out. With no figure known
// (and some left out) the total itself is unknown; with nothing to add it is 0.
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

// a × b, unknown when either is.
inline std::optional<double> times(std::optional<double> a, double b) {
    return a ? std::optional<double>(*a * b) : std::nullopt;
}

}  // namespace orvelle::util
