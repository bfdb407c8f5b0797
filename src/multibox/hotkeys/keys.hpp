#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "multibox/config.hpp"

namespace orvelle::multibox::hotkeys {

// Where a stored key code is found on the X keyboard: by the symbol it types, or, for F13 to F24, by the
// key's position name ("FK13"): common Linux keymaps give those keys other symbols, or none at all.
struct KeyLocator {
    std::uint32_t keysym = 0;
    std::string position;  // XKB key name, empty when found by symbol
};

// The keys the page can capture; none for any other code.
std::optional<KeyLocator> locate_key(std::uint32_t vk);

// "Ctrl+Alt+F1": the present modifiers in a fixed order, then the key's name.
std::string combo_text(const KeyCombo& combo);

// Why a hotkey could not be registered, as the user reads it.
enum class GrabFailure { Taken, Reserved, NoSuchKey, NoDisplay };
std::string failure_text(std::string_view label, const KeyCombo& combo, GrabFailure why);

// The symbols X keeps for itself with Ctrl+Alt: switching virtual terminals and ending the server.
bool is_server_action_keysym(std::uint32_t keysym);

}  // namespace orvelle::multibox::hotkeys
