/*
 * Extracts the character name from a window title, trying the " - EVE" ending first, then the "EVE
 * - " beginning, then whatever follows the last " - "; a bare "EVE" gives an empty string.
 */
#include "multibox/x11/game_windows.hpp"

#include "util/text.hpp"

namespace orvelle::multibox::x11 {

std::string character_name_from_title(std::string_view title) {
    constexpr std::string_view kSuffix = " - EVE";
    std::string_view name = util::trim_unicode(title);
    if (name.ends_with(kSuffix)) {
        name = util::trim_unicode(name.substr(0, name.size() - kSuffix.size()));
    } else if (util::ascii_lower(name.substr(0, 6)) == "eve - ") {
        // Drops five characters, and trimming removes the remaining space: "EVE - Foo" gives
        // "Foo".
        name = util::trim_unicode(name.substr(5));
    } else if (auto at = name.rfind(" - "); at != std::string_view::npos) {
        name = util::trim_unicode(name.substr(at + 3));
    }
    if (name.empty() || util::iequals_ascii(name, "EVE")) return {};
    return std::string(name);
}

}  // namespace orvelle::multibox::x11
