#include "app/page_config.hpp"

#include "core/identity.hpp"
#include "core/settings.hpp"
#include "util/json.hpp"

namespace orvelle::app {

std::string page_config_script(const core::Settings& s, bool engine_data) {
    Json config = {
        {"version", std::string(core::kVersion)},
        {"imageBase", s.image_base},
        {"siteBase", s.site_base},
        {"serenityKbBase", s.ceve_market_kb_base},
        {"updateConfigured", !s.update_base.empty()},
        {"engineData", engine_data},
    };
    // ASCII only: no byte of a setting can end the statement or break the script's encoding.
    return "window.__ORVELLE_CONFIG__ = " + config.dump(-1, ' ', true, Json::error_handler_t::replace) + ";\n";
}

}  // namespace orvelle::app
