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
