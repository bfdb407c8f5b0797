/*
 * Builds the page's configuration script from settings, strips the JavaScript assignment around it
 * and compares the parsed JSON with what went in. One test covers ordinary values and the engine
 * data flag, the other a value full of characters that could break out of a script string.
 */
#include <gtest/gtest.h>

#include "app/page_config.hpp"
#include "core/identity.hpp"
#include "core/settings.hpp"
#include "util/json.hpp"

using namespace orvelle;

namespace {

// The script is one assignment of a JSON object; the page reads the object.
Json config_of(const std::string& script) {
    const std::string head = "window.__ORVELLE_CONFIG__ = ";
    EXPECT_TRUE(script.starts_with(head)) << script;
    EXPECT_TRUE(script.ends_with(";\n")) << script;
    // The 2 is the length of the closing semicolon and newline, which the JSON parser would
    // reject.
    return Json::parse(script.substr(head.size(), script.size() - head.size() - 2));
}

}  // namespace

TEST(PageConfig, CarriesThePageSettings) {
    struct Case {
        std::string name;
        std::string update_base;
        std::string site_base;
        bool update_configured;
    };
    const Case cases[] = {
        {"nothing configured", "", "", false},
        {"an update endpoint", "https://updates.example", "https://orvelle.example", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment can fill these settings, so the four fields compared below are
        // overwritten first.
        core::Settings s = core::load_settings_from_environment();
        s.image_base = "http://127.0.0.1:4321";
        s.ceve_market_kb_base = "http://127.0.0.1:4322";
        s.update_base = c.update_base;
        s.site_base = c.site_base;
        Json config = config_of(app::page_config_script(s));
        EXPECT_EQ(config["version"], std::string(core::kVersion));
        EXPECT_EQ(config["imageBase"], "http://127.0.0.1:4321");
        EXPECT_EQ(config["serenityKbBase"], "http://127.0.0.1:4322");
        EXPECT_EQ(config["siteBase"], c.site_base);
        EXPECT_EQ(config["updateConfigured"], c.update_configured);
        // The call above leaves out the second argument, so this also pins its default.
        EXPECT_EQ(config["engineData"], true);
    }
    // A program without the fitting engine's data says so, and the page asks for none of it unasked.
    EXPECT_EQ(config_of(app::page_config_script(core::Settings{}, false))["engineData"], false);
}

TEST(PageConfig, KeepsHostileSettingsInsideTheString) {
    core::Settings s;
    s.image_base = "http://x/\";alert(1);//\u2028图";
    std::string script = app::page_config_script(s);
    // Reading bytes as unsigned matters: a signed char of 0x80 or more is negative and would pass
    // this check.
    for (unsigned char ch : script) EXPECT_LT(ch, 0x80) << script;
    EXPECT_EQ(config_of(script)["imageBase"], s.image_base);
}
