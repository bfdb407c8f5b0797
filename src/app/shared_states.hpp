#pragma once
#include <functional>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace orvelle {
namespace app { struct AppState; class WindowPrefsStore; }
namespace data { class SdeDb; struct MapDbs; class FittingDb; }
namespace multibox { struct MultiboxState; }
}  // namespace orvelle

namespace orvelle::app {

// The shared states registered at setup; a state whose database failed to open stays empty,
// so only the commands that take it fail.
struct SharedStates {
    std::shared_ptr<AppState> app;
    std::shared_ptr<data::SdeDb> sde;
    std::shared_ptr<data::MapDbs> maps;
    std::shared_ptr<WindowPrefsStore> prefs;
    std::shared_ptr<data::FittingDb> fitting;
    std::shared_ptr<multibox::MultiboxState> multibox;
};

enum class State { App, Sde, Maps, Prefs, Fitting, Multibox };

// What a handler may ask of the window system; the desktop and serve adapters fill these in.
struct ShellHooks {
    std::function<Result<void>(const std::string& url)> open_url;
    // Unset where no window of ours shows the page (serve mode): hiding then fails.
    std::function<Result<void>()> hide_main_window;
    std::function<void(int code)> quit;
};

}  // namespace orvelle::app
