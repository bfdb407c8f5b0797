/*
 * Finds the game's settings folder and lists the character and account settings files in it. The
 * scan command first names the root from the environment or a known Steam or Wine prefix, then
 * walks two levels of folders below it and hands each profile folder to a file lister. File names
 * are parsed strictly into a kind and an id. Paths are opened by their native bytes, while the
 * text put in the records passes through a UTF-8 repair so that it can become JSON. Folder errors
 * shorten the listing instead of failing the command.
 */
#include "eve_settings/settings_folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "state/app_state.hpp"
#include "util/text.hpp"

namespace orvelle::eve_settings {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoRoot = "读不到 LOCALAPPDATA 环境变量";
// The game's id on Steam: its Proton prefix is compatdata/8500.
constexpr const char* kSteamAppId = "8500";

// Well-formed text comes through display_text unchanged, so any difference means that a byte
// sequence was replaced.
bool valid_utf8(std::string_view text) { return display_text(text) == text; }

// An empty HOME counts as unset. The password database is then asked, which helps a process
// started without a login environment.
std::optional<std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::string> user_name() {
    if (const char* user = std::getenv("USER"); user && *user) return std::string(user);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return std::string(pw->pw_name);
    return std::nullopt;
}

// The parsed id when `name` is prefix + signed decimal + ".dat".
std::optional<std::int64_t> id_between(std::string_view name, std::string_view prefix) {
    constexpr std::string_view suffix = ".dat";
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    // The size test above keeps this subtraction from wrapping. For "core_char_.dat" the middle
    // part is empty and is refused below.
    std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    bool negative = false;
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        negative = number[0] == '-';
        number.remove_prefix(1);
    }
    // One sign at most has been removed, so "--5" or "+-5" fails here on its second sign.
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parsed as the magnitude with its sign, so that the most negative id is still in range.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
    // A digit string too large for 64 unsigned bits comes back as an out-of-range error, and the
    // file is then not taken as a settings file.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive: 9223372036854775808 is accepted
        // with a minus sign and refused without one. That value gets its own branch because its
        // magnitude does not fit in a signed 64-bit integer before negation.
        if (magnitude > 9223372036854775808ull) return std::nullopt;
        return magnitude == 9223372036854775808ull ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Unlike the file check in list_profile_files, this accepts a link to a folder. An entry whose
// type can't be read counts as no folder.
bool is_dir_following_links(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec);
}

}  // namespace

// U8_NEXT moves i past one code point or one ill-formed sequence and sets c below zero for the
// latter. The bytes 61 FF 62 thus give "a", U+FFFD, "b".
std::string display_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

std::string display_name(const fs::path& path) { return display_text(path.filename().native()); }

Result<fs::path> eve_settings_root() {
    fs::path local;
    if (const char* value = std::getenv("LOCALAPPDATA"); value && *value) {
        if (!valid_utf8(value)) return Err(kNoRoot);
        local = value;
    } else {
        auto home = home_dir();
        if (!home) return Err(kNoRoot);
        const fs::path steam_roots[] = {fs::path(*home) / ".steam" / "steam", fs::path(*home) / ".local" / "share" / "Steam"};
        // The first prefix that exists wins, so the order of the array is the order of preference.
        for (const auto& steam : steam_roots) {
            fs::path candidate = steam / "steamapps" / "compatdata" / kSteamAppId / "pfx" / "drive_c" / "users" /
                                 "steamuser" / "AppData" / "Local";
            std::error_code ec;
            if (fs::is_directory(candidate, ec)) {
                local = candidate;
                break;
            }
        }
        if (local.empty()) {
            auto user = user_name();
            if (!user) return Err(kNoRoot);
            // This last choice is not checked for existence. scan_settings reports a missing
            // folder through its exists flag.
            local = fs::path(*home) / ".wine" / "drive_c" / "users" / *user / "AppData" / "Local";
        }
    }
    return local / "CCP" / "EVE";
}

fs::path settings_backup_dir(const fs::path& data_dir) {
    fs::path parent = data_dir.parent_path();
    // "/a/data" gives "/a/eve-settings-backup", while a bare "data" has no parent and gives
    // "data/eve-settings-backup".
    return (parent.empty() ? data_dir : parent) / "eve-settings-backup";
}

fs::path settings_backup_dir(const state::AppState& state) { return settings_backup_dir(state.data_dir); }

std::optional<SettingsKind> classify_settings_file(std::string_view name) {
    if (auto id = id_between(name, "core_char_")) return SettingsKind{"char", *id};
    if (auto id = id_between(name, "core_user_")) return SettingsKind{"user", *id};
    return std::nullopt;
}

std::int64_t file_mtime_unix(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

bool is_profile_folder_name(std::string_view folder) { return folder.starts_with(kProfilePrefix); }

std::string profile_name_of(std::string_view folder) {
    if (folder.starts_with(kProfilePrefix)) folder.remove_prefix(kProfilePrefix.size());
    return std::string(folder);
}

SettingsProfile list_profile_files(const fs::path& profile_dir, const std::string& profile_name) {
    SettingsProfile profile{.name = profile_name, .dir = display_text(profile_dir.native())};
    std::error_code ec;
    // The error_code overloads keep the iterator from throwing. If opening or advancing fails, the
    // loop ends and the files gathered so far are kept.
    for (fs::directory_iterator it(profile_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        std::string file = entry.path().filename().native();
        auto kind = classify_settings_file(file);
        if (!kind) continue;
        // The entry itself: a link to a settings file is not one.
        std::error_code type_ec;
        auto status = entry.symlink_status(type_ec);
        if (type_ec || status.type() != fs::file_type::regular) continue;
        std::error_code size_ec;
        auto size = entry.file_size(size_ec);
        // A file that vanishes between the listing and this look-up is left out instead of being
        // reported with a false size.
        if (size_ec) continue;
        // The file name needs no display_text: a name that passed classify_settings_file holds
        // ASCII characters alone. The folder part of the path may hold other bytes.
        profile.files.push_back({.id = kind->id,
                                 .file = file,
                                 .path = display_text((profile_dir / file).native()),
                                 .bytes = size,
                                 .modified = file_mtime_unix(profile_dir / file),
                                 .kind = kind->kind,
                                 .name = std::nullopt});
    }
    for (const auto& f : profile.files) {
        profile.total_bytes += f.bytes;
        profile.latest_modified = std::max(profile.latest_modified, f.modified);
    }
    // "char" sorts before "user", and ids compare as numbers, so 9 comes before 10. Names such as
    // "core_char_5.dat" and "core_char_05.dat" share an id and stay in directory order.
    std::stable_sort(profile.files.begin(), profile.files.end(), [](const SettingsFile& a, const SettingsFile& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.id < b.id;
    });
    return profile;
}

SettingsScan scan_settings(const fs::path& root, const fs::path& backup_dir) {
    SettingsScan scan{.root = display_text(root.native()), .backup_dir = display_text(backup_dir.native())};
    struct stat st {};
    scan.exists = ::stat(root.c_str(), &st) == 0;
    // The root and backup paths are already filled in, so a caller can still show where the folder
    // was expected.
    if (!scan.exists) return scan;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_dir_following_links(*it)) continue;
        SettingsInstance instance{.name = display_name(it->path()), .dir = display_text(it->path().native())};
        std::error_code inner_ec;
        for (fs::directory_iterator pit(it->path(), inner_ec), pend; !inner_ec && pit != pend; pit.increment(inner_ec)) {
            std::string folder = pit->path().filename().native();
            if (!is_profile_folder_name(folder) || !is_dir_following_links(*pit)) continue;
            auto profile = list_profile_files(pit->path(), display_text(profile_name_of(folder)));
            // The totals must be read before the profile is moved into the instance.
            scan.total_files += profile.files.size();
            scan.total_bytes += profile.total_bytes;
            instance.profiles.push_back(std::move(profile));
        }
        // Folders under the root without a profile folder are not instances. They have added
        // nothing to the totals.
        if (instance.profiles.empty()) continue;
        std::vector<std::pair<std::string, SettingsProfile>> keyed;
        // The lower-case key is computed once per profile instead of in each comparison. std::move
        // is only a cast here, and the pair takes the profile after the key has been made, so the
        // name is still intact when it is read.
        for (auto& p : instance.profiles) keyed.emplace_back(util::unicode_lower(p.name), std::move(p));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        instance.profiles.clear();
        for (auto& [key, p] : keyed) instance.profiles.push_back(std::move(p));
        scan.instances.push_back(std::move(instance));
    }
    // Instances compare by the bytes of their names, so upper case sorts before lower case, unlike
    // the profiles inside them.
    std::stable_sort(scan.instances.begin(), scan.instances.end(),
                     [](const SettingsInstance& a, const SettingsInstance& b) { return a.name < b.name; });
    return scan;
}

// This fails only when no root can be named. A root that doesn't exist is a successful scan with
// no instances.
Result<Json> eve_settings_scan(core::CommandContext& ctx) {
    auto root = TRY(eve_settings_root());
    return Json(scan_settings(root, settings_backup_dir(ctx.app())));
}

}  // namespace orvelle::eve_settings
