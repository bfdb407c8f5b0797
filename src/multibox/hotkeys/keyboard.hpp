#pragma once
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "multibox/config.hpp"
#include "multibox/hotkeys/keys.hpp"

namespace orvelle::multibox::hotkeys {

// What the hotkey thread knows of the server's keyboard: the keymap (symbols per key, key position
// names), which modifier bits stand for Num Lock and Super. Read again whenever the keymap changes.
class Keyboard {
public:
    // Also asks the server for detectable auto-repeat on this connection: a held key then repeats its
    // press without the release in between, so a press can be told from a repeat.
    explicit Keyboard(xcb_connection_t* conn);

    void reload();

    std::optional<xcb_keycode_t> keycode_for(const KeyLocator& key) const;

    // The modifier bits of a combination (Win is whichever modifier holds Super).
    std::uint16_t modifiers(const KeyCombo& combo) const;
    // Bits a press may carry on top of a combination's own: Caps Lock and Num Lock.
    std::vector<std::uint16_t> lock_variants() const;
    // The bits that decide which combination a press is.
    std::uint16_t significant_modifiers() const;

    // A combination the server acts on itself before any client sees it: the key types a terminal switch
    // or the server's end under Ctrl+Alt.
    bool reserved(xcb_keycode_t key, const KeyCombo& combo) const;

    // A notice that the keymap changed (key codes or modifier bits may have moved).
    bool is_keymap_change(const xcb_generic_event_t& ev) const;

private:
    std::vector<std::uint32_t> symbols(xcb_keycode_t key) const;

    xcb_connection_t* conn_;
    bool xkb_ = false;
    std::uint8_t xkb_first_event_ = 0;  // 0: the extension's notices were not selected
    xcb_keycode_t min_keycode_ = 8;
    int per_keycode_ = 0;
    std::vector<std::uint32_t> keysyms_;
    std::map<std::string, xcb_keycode_t> positions_;
    std::uint16_t num_lock_ = 0;
    std::uint16_t super_ = XCB_MOD_MASK_4;
};

}  // namespace orvelle::multibox::hotkeys
