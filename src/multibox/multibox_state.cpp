/*
 * Chooses where the multibox configuration file lives and builds the state that the commands and
 * threads share.
 */
#include "multibox/multibox_state.hpp"

namespace orvelle::multibox {

std::filesystem::path multibox_config_path(const std::optional<std::filesystem::path>& application_data_dir,
                                           const std::filesystem::path& data_dir) {
    // An empty folder name counts as missing; it would otherwise give a path relative to the
    // working directory.
    if (application_data_dir && !application_data_dir->empty()) return *application_data_dir / "multibox.json";
    return data_dir / "multibox.json";
}

MultiboxState make_multibox_state(MultiboxConfig config, std::filesystem::path config_path) {
    MultiboxState state;
    // The parts are held by shared_ptr, so a copy of the state still refers to the same
    // configuration, status and counters.
    state.config = std::make_shared<SharedConfig>();
    state.config->value = std::move(config);
    state.config_path = std::make_shared<const std::filesystem::path>(std::move(config_path));
    state.hotkey_status = std::make_shared<SharedHotkeyStatus>();
    state.requested_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    state.applied_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    return state;
}

}  // namespace orvelle::multibox
