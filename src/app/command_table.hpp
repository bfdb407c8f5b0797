#pragma once
#include <span>

#include "core/dispatcher.hpp"

namespace orvelle::app {

// All commands of the program, in table order: the one place that names every subsystem's handlers.
std::span<const core::CommandSpec> command_table();

}  // namespace orvelle::app
