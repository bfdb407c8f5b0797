#include "app/setup.hpp"

#include "app/data_dir.hpp"
#include "app/server_guard.hpp"
#include "app/static_data_setup.hpp"
#include "app/window_prefs.hpp"
#include "core/identity.hpp"
#include "core/settings.hpp"
#include "eve_settings/backups.hpp"
#include "eve_settings/profile_staging.hpp"
#include "eve_settings/settings_folders.hpp"
#include "multibox/threads.hpp"
#include "state/app_state.hpp"
#include "sync/sync_apply.hpp"
#include "util/log.hpp"

namespace orvelle::app {
namespace {

// The application state with its market client, on the tranquility profile, no state database open yet.
std::shared_ptr<state::AppState> build_app_state(const std::filesystem::path& data_dir) {
    return std::make_shared<state::AppState>(data_dir, core::settings());
}

}  // namespace

std::filesystem::path application_data_dir() { return default_data_dir().parent_path(); }

// The preview thread reads the handle from its own slot; one slot serves both.
std::atomic<std::uint64_t>& main_window_handle_slot() { return multibox::given_main_window(); }

Result<void> app_setup(core::SharedStates& states, const SetupWindowSteps& window) {
    auto app_data = application_data_dir();
    auto data_dir = prepare_data_dir(default_data_dir_locations());

    states.sde = open_static_data(data_dir);
    log::info("[STATE]", "数据目录：" + data_dir.string());
    states.app = build_app_state(data_dir);
    install_server_guard(states);
    // Writes over several files that a kill cut short are finished or undone before any command can run.
    sync::complete_interrupted_sync_apply(*states.app);
    if (auto root = eve_settings::eve_settings_root()) eve_settings::recover_profile_writes(*root);
    eve_settings::remove_unfinished_backups(eve_settings::settings_backup_dir(*states.app));
    states.maps = open_star_maps(data_dir);
    states.fitting = open_fitting_data(data_dir);

    auto prefs_path = app_data / "ui-prefs.json";
    auto prefs = load_window_prefs(prefs_path);
    states.prefs = std::make_shared<WindowPrefsStore>(prefs_path, std::move(prefs));

    // The game-client tools: "multibox.json" beside "ui-prefs.json"; setup waits for the hotkey thread (at
    // most 3 s), not for the preview thread. Without a window of ours (serve mode) the previews wait for none.
    multibox::main_window_expected().store(static_cast<bool>(window.main_window_handle));
    states.multibox = multibox::start_multibox(multibox::multibox_config_path(app_data, data_dir));

    if (window.main_window_handle) {
        if (auto handle = window.main_window_handle(); handle && *handle != 0) multibox::set_given_main_window(*handle);
    }
    if (window.build_tray) {
        TRY(window.build_tray());
    }
    return {};
}

void join_started_threads() { multibox::join_multibox_threads(); }

}  // namespace orvelle::app
