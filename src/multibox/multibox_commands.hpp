#pragma once
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "multibox/config.hpp"
#include "multibox/multibox_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::multibox {

// The commands of the multibox page. All run on the UI thread; the two hotkey commands wait (briefly) for
// the hotkey thread to re-grab.
Result<Json> multibox_clients(core::CommandContext& ctx);
Result<Json> multibox_switch(core::CommandContext& ctx);
Result<Json> multibox_minimize(core::CommandContext& ctx);
Result<Json> multibox_reset_previews(core::CommandContext& ctx);
Result<Json> multibox_apply_preview_size(core::CommandContext& ctx);
Result<Json> multibox_set_highlight_color(core::CommandContext& ctx);
Result<Json> multibox_set_highlight_thickness(core::CommandContext& ctx);
Result<Json> multibox_set_snap(core::CommandContext& ctx);
Result<Json> multibox_config(core::CommandContext& ctx);
Result<Json> multibox_previews_set(core::CommandContext& ctx);
Result<Json> multibox_set_debug(core::CommandContext& ctx);
Result<Json> multibox_set_inactive_mode(core::CommandContext& ctx);
Result<Json> multibox_hotkeys_get(core::CommandContext& ctx);
Result<Json> multibox_hotkeys_set(core::CommandContext& ctx);
Result<Json> multibox_hotkeys_suspend(core::CommandContext& ctx);

// The hotkey record as a command receives it: every key may be missing (a missing `cycleNext` is the
// back-quote key, an explicit null none), unknown keys are ignored, a value of the wrong kind is an error
// worded like the dispatcher's.
Result<HotkeyConfig> read_hotkey_config(const Json& value);

// "#RRGGBB" (trimmed, lower-cased), or the default colour for anything else.
std::string validated_highlight_color(std::string_view color);

// Asks the hotkey thread to re-grab and waits until it has (5 ms steps, at most 0.8 s); then the failures of
// the last finished pass. A late thread is no error: the answer is what the last pass left.
std::vector<std::string> wait_hotkeys_applied(MultiboxState& state);

}  // namespace orvelle::multibox
