#pragma once
#include "util/json_library.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orvelle::multibox {

struct KeyCombo {
    std::uint32_t vk = 0;  // 0: not bound
    std::string name;
    bool ctrl = false, alt = false, shift = false, win = false;
    bool operator==(const KeyCombo&) const = default;
};

struct HotkeyBinding {
    std::string character;
    KeyCombo combo;
    bool operator==(const HotkeyBinding&) const = default;
};

struct HotkeyConfig {
    bool suspended = false;
    std::vector<HotkeyBinding> bindings;
    std::optional<KeyCombo> cycleNext;
    std::optional<KeyCombo> cyclePrev;
    std::vector<std::string> cycleOrder;
    bool cycleNextCleared = false;
    bool operator==(const HotkeyConfig&) const = default;
};

struct Placement {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool maximized = false;
    bool operator==(const Placement&) const = default;
};

KeyCombo default_cycle_next();
HotkeyConfig default_hotkey_config();
std::string default_inactive_mode();
std::string default_highlight_color();

struct MultiboxConfig {
    bool previewsEnabled = false;
    std::map<std::string, Placement> previews;
    std::set<std::string> hiddenPreviews;
    HotkeyConfig hotkeys = default_hotkey_config();
    bool debugAnyTitle = false;
    std::string inactiveMode = default_inactive_mode();
    std::int32_t previewWidth = 100;
    std::int32_t previewHeight = 30;
    std::string highlightColor = default_highlight_color();
    std::int32_t highlightThickness = 4;
    bool snapEnabled = true;
    std::int32_t snapDistance = 12;
    bool operator==(const MultiboxConfig&) const = default;
};

// The file's keys, in the file's order.
nlohmann::ordered_json to_json(const KeyCombo& combo);
nlohmann::ordered_json to_json(const HotkeyConfig& hotkeys);
nlohmann::ordered_json to_json(const MultiboxConfig& config);

// Reads "multibox.json" and cleans it (names normalised, duplicates dropped). Never fails: a missing file
// gives the defaults. A file with faults keeps every entry that still reads; the faulty ones take their
// defaults, and the file is first copied aside as "multibox.json.bad" with one "[MB]" line on standard
// error, because the next save would otherwise overwrite what the user may still want back.
MultiboxConfig load_multibox_config(const std::filesystem::path& path);

// Writes "multibox.json.tmp", flushes it to disk and renames it over the file, so a crash never leaves a
// half-written configuration. The error is the operating system's text.
Result<void> save_multibox_config(const MultiboxConfig& config, const std::filesystem::path& path);

}  // namespace orvelle::multibox
