#pragma once
#include <string>

namespace orvelle::core { struct Settings; }

namespace orvelle::app {

// The path under which both shell adapters serve the page its settings, as a classic script that the page
// loads before its own module: the image server, the product's site, the Serenity killboard page, whether
// an update endpoint is configured, the program's version and whether it has the fitting engine's data.
// Nothing in it is secret.
inline constexpr const char* kPageConfigPath = "orvelle-config.js";

// `engine_data`: whether the fitting engine's data files are there to serve.
std::string page_config_script(const core::Settings& settings, bool engine_data = true);

}  // namespace orvelle::app
