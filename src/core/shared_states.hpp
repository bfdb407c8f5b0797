#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle {
// The states are opaque here: each is defined by the subsystem that owns it.
namespace state { struct AppState; }
namespace staticdata { class SdeDb; struct MapDbs; }
namespace fitting { class FittingDb; }
namespace multibox { struct MultiboxState; }
namespace app { class WindowPrefsStore; }
}  // namespace orvelle

namespace orvelle::core {

struct CommandSpec;

// The shared states registered at setup; a state whose database failed to open stays empty,
// so only the commands that take it fail.
struct SharedStates {
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<staticdata::SdeDb> sde;
    std::shared_ptr<staticdata::MapDbs> maps;
    std::shared_ptr<app::WindowPrefsStore> prefs;
    std::shared_ptr<fitting::FittingDb> fitting;
    std::shared_ptr<multibox::MultiboxState> multibox;
    // A page names the server it shows with each command. Given a command and that name, this answers the
    // refusal when the command works on the current server and the page shows another; unset, nothing is refused.
    std::function<std::optional<std::string>(const CommandSpec&, std::string_view shown)> server_refusal;
};

enum class State { App, Sde, Maps, Prefs, Fitting, Multibox };

// What a handler may ask of the window system; the desktop and serve adapters fill these in.
struct ShellHooks {
    std::function<Result<void>(const std::string& url)> open_url;
    // Unset where no window of ours shows the page (serve mode): hiding then fails.
    std::function<Result<void>()> hide_main_window;
    std::function<void(int code)> quit;
    // Sends an event to every page; unset where no page listens (events are then dropped).
    std::function<void(const std::string& event, const Json& payload)> emit;
};

}  // namespace orvelle::core
