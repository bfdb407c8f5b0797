/*
 * Picks which game window a hotkey brings to the front and activates it. The selection functions
 * work only on the window list passed in, while the two entry points at the end take a fresh
 * enumeration on every call and keep no state between presses. Cycling therefore derives its
 * current position from the foreground flag each time.
 */
#include "multibox/hotkeys.hpp"

#include <algorithm>
#include <unordered_map>

#include "util/text.hpp"

namespace orvelle::multibox {

std::optional<std::uint64_t> character_window(const std::vector<x11::GameWindow>& windows, std::string_view character) {
    const x11::GameWindow* minimised = nullptr;
    for (const auto& w : windows) {
        if (!util::iequals_ascii(w.character, character)) continue;
        if (!w.minimized) return w.hwnd;
        if (!minimised) minimised = &w;
    }
    if (minimised) return minimised->hwnd;
    return std::nullopt;
}

std::optional<std::uint64_t> cycle_target(const std::vector<x11::GameWindow>& windows, CycleDirection direction,
                                          const std::vector<std::string>& cycle_order) {
    auto listed = [](const std::vector<std::string>& names, std::string_view name) {
        return std::any_of(names.begin(), names.end(), [&](const auto& n) { return util::iequals_ascii(n, name); });
    };
    // Unlisted characters are appended once each, so two clients of one character take a single
    // step in the cycle.
    std::vector<std::string> order = cycle_order;
    for (const auto& w : windows)
        if (!w.character.empty() && !listed(order, w.character)) order.push_back(w.character);

    std::vector<std::string> online;
    for (const auto& name : order)
        if (std::any_of(windows.begin(), windows.end(),
                        [&](const auto& w) { return util::iequals_ascii(w.character, name); }))
            online.push_back(name);
    if (online.empty()) return std::nullopt;

    const std::size_t n = online.size();
    // Index 0 stands when no client is in the foreground or its character is not in the online
    // list.
    std::size_t target = 0;
    auto foreground = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return w.foreground; });
    if (foreground != windows.end()) {
        for (std::size_t k = 0; k < n; ++k) {
            if (!util::iequals_ascii(online[k], foreground->character)) continue;
            // Adding n before subtracting keeps the unsigned index from wrapping below zero: with
            // n = 3 and k = 0, Previous gives (0 + 3 - 1) % 3 = 2.
            target = direction == CycleDirection::Next ? (k + 1) % n : (k + n - 1) % n;
            break;
        }
    }
    // Takes the character's first window even if minimised, unlike character_window.
    for (const auto& w : windows)
        if (util::iequals_ascii(w.character, online[target])) return w.hwnd;
    return std::nullopt;
}

std::vector<x11::GameWindow> in_mapping_order(std::vector<x11::GameWindow> windows,
                                              const std::vector<std::uint64_t>& mapped) {
    std::unordered_map<std::uint64_t, std::size_t> rank;
    rank.reserve(mapped.size());
    for (std::size_t i = 0; i < mapped.size(); ++i) rank.emplace(mapped[i], i);
    auto rank_of = [&](const x11::GameWindow& w) {
        auto it = rank.find(w.hwnd);
        return it == rank.end() ? mapped.size() : it->second;
    };
    // Windows absent from the mapping all share the rank mapped.size(), and std::sort is not
    // stable, so the id comparison is what fixes their order.
    std::sort(windows.begin(), windows.end(), [&](const auto& a, const auto& b) {
        auto ra = rank_of(a), rb = rank_of(b);
        return ra != rb ? ra < rb : a.hwnd < b.hwnd;
    });
    return windows;
}

void switch_to_character(std::string_view character, bool debug_any_title, std::uint32_t event_time) {
    if (auto window = character_window(x11::enumerate_game_windows(debug_any_title), character))
        x11::activate_window(*window, event_time);
}

void cycle_window(CycleDirection direction, const std::vector<std::string>& cycle_order, bool debug_any_title,
                  std::uint32_t event_time) {
    // Sorting must come before cycle_target, which takes both the order of unlisted characters and
    // the choice among one character's clients from the list order.
    auto windows = in_mapping_order(x11::enumerate_game_windows(debug_any_title), x11::mapping_order());
    if (windows.empty()) return;
    if (auto window = cycle_target(windows, direction, cycle_order)) x11::activate_window(*window, event_time);
}

}  // namespace orvelle::multibox
