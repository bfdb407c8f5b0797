#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "multibox/x11/game_windows.hpp"

namespace orvelle::multibox {

enum class CycleDirection { Next, Previous };

// The window a switch to `character` brings forward: its first client that is not minimised, else its
// first one. Names compare ASCII-case-insensitively. None when the character has no client.
std::optional<std::uint64_t> character_window(const std::vector<x11::GameWindow>& windows, std::string_view character);

// The window a cycle step brings forward: the online characters in `cycle_order` first, then the others as
// the windows list them; from the foreground client's character one step on, wrapping; with no foreground
// client the first. None when no listed window has a character.
std::optional<std::uint64_t> cycle_target(const std::vector<x11::GameWindow>& windows, CycleDirection direction,
                                          const std::vector<std::string>& cycle_order);

// The windows in an order that switching never changes, as cycling needs it: the listing follows the
// stacking, which every switch reshuffles. By position in `mapped` (the window manager's mapping order),
// windows it does not hold after those, ties by window id.
std::vector<x11::GameWindow> in_mapping_order(std::vector<x11::GameWindow> windows,
                                              const std::vector<std::uint64_t>& mapped);

// Activates the character's client if one runs.
void switch_to_character(std::string_view character, bool debug_any_title, std::uint32_t event_time = 0);

// Activates the next or previous character's client; the clients not in `cycle_order` follow it in
// mapping order.
void cycle_window(CycleDirection direction, const std::vector<std::string>& cycle_order, bool debug_any_title,
                  std::uint32_t event_time = 0);

}  // namespace orvelle::multibox
