#pragma once
#include <span>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"

namespace orvelle::shell {

// The desktop program: single instance, the main window, setup, the event loop. Returns the exit code of a
// start that ends early (a second start, no display, a failed setup); a normal run ends the process itself
// once the window has been torn down.
int run_desktop(int argc, char** argv, std::span<const core::CommandSpec> table = app::command_table());

}  // namespace orvelle::shell
