/*
 * Turns stored key codes into locators that Keyboard::keycode_for() can look up, and words
 * combinations and failures for the user. A code is tried against the number ranges first and the
 * symbol table last; a code in neither gives no locator.
 */
#include "multibox/hotkeys/keys.hpp"

namespace orvelle::multibox::hotkeys {
namespace {

// X keysyms of the keys the page captures, by their stored code.
struct SymbolKey {
    std::uint32_t vk;
    std::uint32_t keysym;
};
constexpr SymbolKey kSymbolKeys[] = {
    {32, 0x0020},   // space
    {13, 0xFF0D},   // Return
    {9, 0xFF09},    // Tab
    {27, 0xFF1B},   // Escape
    {8, 0xFF08},    // BackSpace
    {45, 0xFF63},   // Insert
    {46, 0xFFFF},   // Delete
    {36, 0xFF50},   // Home
    {35, 0xFF57},   // End
    {33, 0xFF55},   // Prior
    {34, 0xFF56},   // Next
    {37, 0xFF51},   // Left
    {38, 0xFF52},   // Up
    {39, 0xFF53},   // Right
    {40, 0xFF54},   // Down
    {189, 0x002D},  // minus
    {187, 0x003D},  // equal
    {219, 0x005B},  // bracketleft
    {221, 0x005D},  // bracketright
    {220, 0x005C},  // backslash
    {186, 0x003B},  // semicolon
    {222, 0x0027},  // apostrophe
    {188, 0x002C},  // comma
    {190, 0x002E},  // period
    {191, 0x002F},  // slash
    {192, 0x0060},  // grave
};

}  // namespace

std::optional<KeyLocator> locate_key(std::uint32_t vk) {
    // Each range maps by offset: 113 is 0xFFBE + 1, the keysym of F2.
    if (vk >= 112 && vk <= 123) return KeyLocator{0xFFBE + (vk - 112), {}};  // F1 … F12
    // These go by position name: 124 - 111 gives "FK13", and 135 gives "FK24".
    if (vk >= 124 && vk <= 135) return KeyLocator{0, "FK" + std::to_string(vk - 111)};
    // The lower-case keysym, since that is the one a letter key types without Shift.
    if (vk >= 65 && vk <= 90) return KeyLocator{0x61 + (vk - 65), {}};  // a … z
    if (vk >= 48 && vk <= 57) return KeyLocator{vk, {}};                 // 0 … 9
    if (vk >= 96 && vk <= 105) return KeyLocator{0xFFB0 + (vk - 96), {}};  // KP_0 … KP_9
    for (const auto& k : kSymbolKeys)
        if (k.vk == vk) return KeyLocator{k.keysym, {}};
    return std::nullopt;
}

std::string combo_text(const KeyCombo& combo) {
    std::string out;
    auto add = [&](bool on, const char* name) {
        if (on) out.append(name).append("+");
    };
    add(combo.ctrl, "Ctrl");
    add(combo.alt, "Alt");
    add(combo.shift, "Shift");
    add(combo.win, "Win");
    // With no modifier set this is the bare name, without a plus sign.
    return out + combo.name;
}

std::string failure_text(std::string_view label, const KeyCombo& combo, GrabFailure why) {
    // Holds the text for Taken, so that case just leaves the switch.
    const char* reason = "可能被其它程序占用";
    switch (why) {
        case GrabFailure::Taken: break;
        case GrabFailure::Reserved: reason = "系统保留的组合键"; break;
        case GrabFailure::NoSuchKey: reason = "当前键盘没有这个键"; break;
        case GrabFailure::NoDisplay: reason = "没有可用的 X 显示"; break;
    }
    return std::string(label) + "（" + combo_text(combo) + "）注册失败：" + reason;
}

// The range covers twelve terminal switches, both ends included; the separate value ends the
// server.
bool is_server_action_keysym(std::uint32_t keysym) {
    constexpr std::uint32_t kSwitchVt1 = 0x1008FE01, kSwitchVt12 = 0x1008FE0C, kTerminateServer = 0xFED5;
    return (keysym >= kSwitchVt1 && keysym <= kSwitchVt12) || keysym == kTerminateServer;
}

}  // namespace orvelle::multibox::hotkeys
