#pragma once
#include <string>
#include <cstddef>
#include <string_view>

namespace orvelle::core {

inline constexpr std::string_view kProductName = "Orvelle";
inline constexpr std::string_view kVersion = "0.36.7";
inline constexpr std::string_view kIdentifier = "com.orvelle.desktop";
inline constexpr std::string_view kDescription = "Orvelle · EVE Online 市场与工业助手";
inline constexpr std::string_view kMainWindowLabel = "main";
// The X class (second part of WM_CLASS) the desktop shell gives every window of its own; the preview
// thread recognises the main window by it.
inline constexpr std::string_view kWindowClass = "Orvelle";
inline constexpr int kWindowWidth = 1500, kWindowHeight = 940;
inline constexpr int kWindowMinWidth = 1100, kWindowMinHeight = 700;

// The user agent of every request to the game API and the market services.
inline const std::string kUserAgent = std::string(kProductName) + "/" + std::string(kVersion) + " (self-use tool)";

struct Settings;

// The page's content security policy. `local_origin` is where the page reaches the back end
// (the custom scheme in the desktop, the loopback address in serve mode).
std::string content_security_policy(const Settings& settings, std::string_view local_origin);

// The key every command request carries: 20 letters and digits from the OS generator.
inline constexpr std::size_t kInvokeKeyLength = 20;
std::string make_invoke_key();

// Whether a request carries the invoke key. Constant time over the key's length, so the key cannot be
// guessed character by character from timings; an empty expected key matches nothing.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace orvelle::core
