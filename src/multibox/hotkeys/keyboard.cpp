/*
 * Keeps a local copy of the X server's keymap and answers the hotkey thread's questions from it:
 * which key code a stored key has, which bits a combination needs, whether the server takes it
 * first. The constructor turns on the keyboard extension and then calls reload(), which fills the
 * tables the const lookups read. Once is_keymap_change() accepts an event, reload() has to run
 * before the next lookup. Without the extension the core keymap still works, but keys cannot be
 * found by position name.
 */
#include "multibox/hotkeys/keyboard.hpp"

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvelle::multibox::hotkeys {
namespace {

// The keyboard extension's three requests the thread needs, sent as raw requests: this machine's xcb comes
// without its keyboard-extension binding, and these layouts are fixed by the protocol.
xcb_extension_t g_xkb_extension = {"XKEYBOARD", 0};
constexpr std::uint8_t kUseExtension = 0, kSelectEvents = 1, kGetNames = 17, kPerClientFlags = 21;
constexpr std::uint16_t kCoreKeyboard = 0x0100;
constexpr std::uint32_t kKeyNamesMask = 1u << 9;
constexpr std::uint32_t kDetectableAutoRepeat = 1u << 0;
constexpr std::uint16_t kNewKeyboardNotify = 1u << 0, kMapNotify = 1u << 1, kAllMapParts = 0xFF;
constexpr std::uint8_t kNewKeyboardNotifyType = 0, kMapNotifyType = 1;

constexpr std::uint32_t kNumLock = 0xFF7F, kSuperL = 0xFFEB, kSuperR = 0xFFEC;

// Sends one keyboard-extension request (header included in `body`) and waits for its reply; none on error.
void* xkb_request(xcb_connection_t* c, std::uint8_t minor, void* body, std::size_t size) {
    // xcb may use the two entries before the pointer it is given for its own data, so the body
    // sits third and `parts + 2` is passed.
    iovec parts[3] = {{nullptr, 0}, {nullptr, 0}, {body, size}};
    // xcb fills in the first four bytes of the body (opcodes and length), which is why the
    // callers' own fields start at offset 4.
    xcb_protocol_request_t request{1, &g_xkb_extension, minor, 0};
    unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request);
    if (sequence == 0) return nullptr;
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(c, sequence, &error);
    if (error) {
        std::free(error);
        std::free(reply);
        return nullptr;
    }
    return reply;
}

template <class T>
void put(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

template <class T>
T get(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The server refuses the extension's other requests until this one has been made on the
// connection, so it has to come first.
bool use_xkb(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &g_xkb_extension);
    if (!ext || !ext->present) return false;
    std::uint8_t body[8] = {};
    put<std::uint16_t>(body + 4, 1);  // wanted version 1.0
    put<std::uint16_t>(body + 6, 0);
    auto* reply = static_cast<std::uint8_t*>(xkb_request(c, kUseExtension, body, sizeof body));
    bool supported = reply && reply[1] != 0;
    std::free(reply);
    return supported;
}

// A client of the keyboard extension no longer gets the core protocol's notice when a new keymap is loaded
// (setxkbmap): it asks for the extension's own two notices instead.
bool select_keymap_notices(xcb_connection_t* c) {
    std::uint8_t body[16] = {};
    put<std::uint16_t>(body + 4, kCoreKeyboard);
    put<std::uint16_t>(body + 6, kNewKeyboardNotify | kMapNotify);  // affect
    // With these bits in the select-all field no per-event detail follows, so 16 bytes are the
    // whole request; the clear field at offset 8 stays 0.
    put<std::uint16_t>(body + 10, kNewKeyboardNotify | kMapNotify);  // every detail
    put<std::uint16_t>(body + 12, kAllMapParts);
    put<std::uint16_t>(body + 14, kAllMapParts);
    iovec parts[3] = {{nullptr, 0}, {nullptr, 0}, {body, sizeof body}};
    xcb_protocol_request_t request{1, &g_xkb_extension, kSelectEvents, 1};
    unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request);
    if (sequence == 0) return false;
    xcb_generic_error_t* error = xcb_request_check(c, xcb_void_cookie_t{sequence});
    std::free(error);
    return error == nullptr;
}

// Best effort: the reply is freed unread, and after a failure held keys go on repeating with
// releases in between.
void ask_detectable_repeat(xcb_connection_t* c) {
    std::uint8_t body[28] = {};
    put<std::uint16_t>(body + 4, kCoreKeyboard);
    put<std::uint32_t>(body + 8, kDetectableAutoRepeat);   // change
    put<std::uint32_t>(body + 12, kDetectableAutoRepeat);  // value
    std::free(xkb_request(c, kPerClientFlags, body, sizeof body));
}

// Key position names ("FK13", "AE01") to key codes.
std::map<std::string, xcb_keycode_t> key_positions(xcb_connection_t* c) {
    std::map<std::string, xcb_keycode_t> out;
    std::uint8_t body[12] = {};
    put<std::uint16_t>(body + 4, kCoreKeyboard);
    put<std::uint32_t>(body + 8, kKeyNamesMask);
    auto* reply = static_cast<std::uint8_t*>(xkb_request(c, kGetNames, body, sizeof body));
    if (!reply) return out;
    const std::size_t total = 32 + 4 * static_cast<std::size_t>(get<std::uint32_t>(reply + 4));
    const std::uint32_t which = get<std::uint32_t>(reply + 8);
    const std::uint8_t first_key = reply[18];
    const std::uint8_t n_keys = reply[19];
    // Only key names were asked for, so they start right after the fixed 32 bytes; the size check
    // keeps the loop inside the reply.
    if ((which & kKeyNamesMask) && 32 + 4 * static_cast<std::size_t>(n_keys) <= total) {
        for (std::size_t i = 0; i < n_keys; ++i) {
            const char* raw = reinterpret_cast<const char*>(reply + 32 + 4 * i);
            // Names are padded with zeros to four bytes and have no terminator when full: "FK13"
            // uses all four, "TAB" three.
            std::string name(raw, strnlen(raw, 4));
            if (!name.empty()) out.emplace(name, static_cast<xcb_keycode_t>(first_key + i));
        }
    }
    std::free(reply);
    return out;
}

}  // namespace

Keyboard::Keyboard(xcb_connection_t* conn) : conn_(conn) {
    xkb_ = use_xkb(conn_);
    if (xkb_) {
        ask_detectable_repeat(conn_);
        // The event base stays 0 unless the selection succeeded, and is_keymap_change() then
        // relies on the core notice alone.
        if (select_keymap_notices(conn_)) xkb_first_event_ = xcb_get_extension_data(conn_, &g_xkb_extension)->first_event;
    }
    reload();
}

void Keyboard::reload() {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    min_keycode_ = setup->min_keycode;
    // Both requests go out before either reply is read, which saves a round trip. The count
    // includes both ends: codes 8 to 255 are 248 keys.
    auto map_cookie = xcb_get_keyboard_mapping(conn_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1);
    auto mod_cookie = xcb_get_modifier_mapping(conn_);
    keysyms_.clear();
    per_keycode_ = 0;
    if (auto* map = xcb_get_keyboard_mapping_reply(conn_, map_cookie, nullptr)) {
        per_keycode_ = map->keysyms_per_keycode;
        auto* syms = xcb_get_keyboard_mapping_keysyms(map);
        keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
        std::free(map);
    }
    // These values hold when the modifier map cannot be read or names neither key: no Num Lock
    // bit, and Mod4 as Super.
    num_lock_ = 0;
    super_ = XCB_MOD_MASK_4;
    if (auto* mods = xcb_get_modifier_mapping_reply(conn_, mod_cookie, nullptr)) {
        const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mods);
        bool super_found = false;
        // Row n stands for bit 1 << n, in the order Shift, Lock, Control, Mod1 to Mod5: Num Lock
        // in row 4 gives 16, Mod2. symbols() reads keysyms_, so the keymap has to be stored before
        // this loop.
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < mods->keycodes_per_modifier; ++i) {
                xcb_keycode_t key = keys[mod * mods->keycodes_per_modifier + i];
                if (key == 0) continue;
                for (std::uint32_t sym : symbols(key)) {
                    if (sym == kNumLock && !num_lock_) num_lock_ = static_cast<std::uint16_t>(1u << mod);
                    // Shift, Lock and Control never stand for Super, whatever a keymap says.
                    if ((sym == kSuperL || sym == kSuperR) && !super_found && mod >= 3) {
                        super_ = static_cast<std::uint16_t>(1u << mod);
                        super_found = true;
                    }
                }
            }
        }
        std::free(mods);
    }
    positions_ = xkb_ ? key_positions(conn_) : std::map<std::string, xcb_keycode_t>{};
}

bool Keyboard::is_keymap_change(const xcb_generic_event_t& ev) const {
    const std::uint8_t type = ev.response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY)
        return reinterpret_cast<const xcb_mapping_notify_event_t&>(ev).request != XCB_MAPPING_POINTER;
    if (!xkb_first_event_ || type != xkb_first_event_) return false;
    // All events of the keyboard extension share one event code; the second byte says which one it
    // is.
    const std::uint8_t xkb_type = reinterpret_cast<const std::uint8_t*>(&ev)[1];
    return xkb_type == kNewKeyboardNotifyType || xkb_type == kMapNotifyType;
}

// The table is one flat array with a row per key: with 7 symbols per key and codes from 8, key 10
// has slots 14 to 20. A key outside the table gives an empty list.
std::vector<std::uint32_t> Keyboard::symbols(xcb_keycode_t key) const {
    if (per_keycode_ <= 0 || key < min_keycode_) return {};
    std::size_t at = static_cast<std::size_t>(key - min_keycode_) * per_keycode_;
    if (at + per_keycode_ > keysyms_.size()) return {};
    return {keysyms_.begin() + at, keysyms_.begin() + at + per_keycode_};
}

std::optional<xcb_keycode_t> Keyboard::keycode_for(const KeyLocator& key) const {
    if (!key.position.empty()) {
        auto it = positions_.find(key.position);
        if (it == positions_.end()) return std::nullopt;
        return it->second;
    }
    if (per_keycode_ <= 0) return std::nullopt;
    // The key that types the symbol with the fewest modifiers: its earliest column wins.
    for (int column = 0; column < per_keycode_; ++column) {
        // Example: a symbol in column 2 of row 5 and in column 0 of row 9 gives row 9, key code 17
        // when codes start at 8.
        for (std::size_t row = 0; row * per_keycode_ < keysyms_.size(); ++row) {
            if (keysyms_[row * per_keycode_ + column] == key.keysym)
                return static_cast<xcb_keycode_t>(min_keycode_ + row);
        }
    }
    return std::nullopt;
}

std::uint16_t Keyboard::modifiers(const KeyCombo& combo) const {
    std::uint16_t mods = 0;
    if (combo.ctrl) mods |= XCB_MOD_MASK_CONTROL;
    if (combo.alt) mods |= XCB_MOD_MASK_1;
    if (combo.shift) mods |= XCB_MOD_MASK_SHIFT;
    if (combo.win) mods |= super_;
    return mods;
}

// A passive grab matches the modifier state exactly, so one combination needs a grab for each
// entry. With Num Lock on Mod2 (16) the list is 0, 2, 16 and 18; without a Num Lock bit, 0 and 2.
std::vector<std::uint16_t> Keyboard::lock_variants() const {
    std::vector<std::uint16_t> out{0, XCB_MOD_MASK_LOCK};
    if (num_lock_ && num_lock_ != XCB_MOD_MASK_LOCK) {
        out.push_back(num_lock_);
        out.push_back(static_cast<std::uint16_t>(num_lock_ | XCB_MOD_MASK_LOCK));
    }
    return out;
}

std::uint16_t Keyboard::significant_modifiers() const {
    return static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | super_);
}

bool Keyboard::reserved(xcb_keycode_t key, const KeyCombo& combo) const {
    // Those keys take the server's action in the Ctrl+Alt level of their key type; Shift selects another
    // level (Ctrl+Alt+Shift+F1 reaches clients), the other modifiers do not.
    if (!combo.ctrl || !combo.alt || combo.shift) return false;
    // All columns are searched because the action symbol sits in a later one than the plain F1.
    auto syms = symbols(key);
    return std::any_of(syms.begin(), syms.end(), is_server_action_keysym);
}

}  // namespace orvelle::multibox::hotkeys
