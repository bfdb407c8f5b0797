#pragma once
#include <expected>
#include <string>
#include <utility>

namespace orvelle {

// One error mechanism for the whole back end: the error is the exact Chinese text the user sees.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> Err(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace orvelle

// TRY(expr): the value of a Result, or return its error from the enclosing function. A statement expression
// (GCC and Clang), so passing an error up takes one line. The value is moved out, so move-only values pass.
#define TRY(...)                                                                      \
    ({                                                                                \
        auto&& orvelle_try_result_ = (__VA_ARGS__);                                   \
        if (!orvelle_try_result_) return ::orvelle::Err(std::move(orvelle_try_result_).error()); \
        std::move(orvelle_try_result_).value();                                       \
    })
