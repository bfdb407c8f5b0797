/*
 * Makes, lists and deletes zip archives of a profile's settings files, kept as
 * instance/profile/stamp.zip in the backup folder. make_profile_backup checks the profile path,
 * collects the matching files, packs them under a temporary name and then publishes the archive
 * under its stamp. Listing has no index to consult: parse_backup_path reads instance, profile and
 * stamp back from the path, so folder layout and name format must stay in step between writing,
 * listing and clean-up. The commands at the end feed front-end arguments into these functions;
 * making or deleting a backup also appends to the operation log.
 */
#include "eve_settings/backups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "eve_settings/settings_folders.hpp"
#include "state/app_state.hpp"
#include "util/crash_points.hpp"
#include "util/durable_file.hpp"
#include "util/random.hpp"
#include "util/zip.hpp"
#include "util/error_text.hpp"

namespace orvelle::eve_settings {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNothingToBackUp = "这个配置里没有 core_char_*.dat / core_user_*.dat，无需备份";

bool keeps_character(UChar32 c) {
    if (c == '-' || c == '.' || c == '_') return true;
    // The alphabetic property covers letters of any script but not ordinary digits, hence the
    // number categories below.
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// A regular file directly in the folder open as `dir_fd`, read whole. A link is not followed (it could
// lead out of the profile) and nothing else is opened for what it is not: a FIFO would block, a device
// never end.
std::optional<std::string> read_regular_file(int dir_fd, const std::string& name) {
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The check is made on the open descriptor, not on the name, so it concerns the very file that
    // is read afterwards even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply repeated; any other
        // error discards what was read so far, so a caller never gets a truncated file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Six random bytes become twelve lowercase hex digits, high half first: 0xa7 gives "a7".
// remove_unfinished_backups expects exactly this length and alphabet.
std::string random_suffix() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : util::os_random_bytes(6)) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Walks both paths in step, so "/a/b" contains "/a/b/c" but not "/a/bc", which a text prefix test
// would accept. A target equal to the root passes as well. Both paths must already be canonical,
// since ".." is compared here like any other name.
bool under(const fs::path& root, const fs::path& target) {
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t) {
        if (t == target.end() || *r != *t) return false;
    }
    return true;
}

}  // namespace

void to_json(Json& j, const BackupRecord& r) {
    j = Json::object();
    j["path"] = r.path;
    j["instance"] = r.instance;
    j["profile"] = r.profile;
    j["stamp"] = r.stamp;
    j["bytes"] = r.bytes;
    j["files"] = r.files;
    j["created_at"] = r.created_at;
    j["auto"] = r.is_auto;
}

Result<fs::path> resolve_allowed_path(const fs::path& root, const std::string& target) {
    std::error_code ec;
    fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return Err("根目录不可用：" + util::errno_text(ec));
    // canonical fails on a path that does not exist, so a caller that wants to check a new folder
    // has to create it first, as make_profile_backup does with the archive folder.
    fs::path canonical_target = fs::canonical(fs::path(target), ec);
    if (ec) return Err("路径不存在：" + target);
    if (!under(canonical_root, canonical_target)) return Err("路径不在允许范围内");
    return fs::path(target);
}

std::string sanitize_path_part(std::string_view text) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past one whole character and sets c negative for malformed UTF-8, so a
        // bad sequence turns into "_" and the loop still advances. A valid character is copied
        // with all its bytes, from start to i.
        U8_NEXT(s, i, length, c);
        if (c >= 0 && keeps_character(c)) out.append(text.substr(start, i - start));
        else out += '_';
    }
    // all_of is also true for an empty string, which is why the length is raised to at least 1: ""
    // gives "_" and ".." gives "__".
    if (std::all_of(out.begin(), out.end(), [](char c) { return c == '.'; }))
        out = std::string(std::max<std::size_t>(out.size(), 1), '_');
    return out;
}

std::string local_time_text(std::int64_t unix_seconds, const char* format) {
    time_t t = static_cast<time_t>(unix_seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    // strftime returns 0 when the text does not fit into the buffer, so a format that yields 64
    // bytes or more gives an empty string.
    std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

std::string backup_stamp(const util::Clock& clock) { return local_time_text(clock.now_unix(), "%Y%m%d_%H%M%S"); }

void append_operation_log(const fs::path& backup_dir, std::string_view action, std::string_view detail,
                          const util::Clock& clock) {
    // Logging is best effort: a folder that cannot be created shows up as a failed open below,
    // which ends the call quietly, so a backup or deletion that succeeded is not reported as
    // failed because of its log line.
    std::error_code ec;
    fs::create_directories(backup_dir, ec);
    std::string line = local_time_text(clock.now_unix(), "%Y-%m-%d %H:%M:%S");
    line += " [";
    line += action;
    line += "] ";
    line += detail;
    line += '\n';
    int fd = ::open((backup_dir / "operations.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write, so lines of two operations at once never interleave.
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

Result<BackupRecord> make_profile_backup(const fs::path& root, const fs::path& backup_dir, const std::string& instance,
                                         const std::string& profile, bool automatic, const util::Clock& clock) {
    fs::path profile_dir = root / instance / (std::string(kProfilePrefix) + profile);
    // Instance and profile may come straight from the page, and a ".." in either could lead out of
    // the root. The check therefore comes before the folder is first read.
    TRY(resolve_allowed_path(root, profile_dir.string()));

    std::vector<fs::path> collected;
    std::error_code ec;
    for (fs::directory_iterator it(profile_dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Only the name is tested here. A link or folder with a fitting name is collected too and
        // dropped later, when read_regular_file gives nothing for it.
        if (classify_settings_file(it->path().filename().native())) collected.push_back(it->path());
    }
    if (collected.empty()) return Err(kNothingToBackUp);

    std::string stamp = backup_stamp(clock) + (automatic ? "_auto" : "");
    fs::path archive_dir = backup_dir / sanitize_path_part(instance) / sanitize_path_part(profile);
    fs::create_directories(archive_dir, ec);
    if (ec) return Err("创建备份目录失败：" + util::errno_text(ec));
    // Sanitised names cannot climb out of the backup folder, but an existing link in the tree
    // still could, so the real location is checked before anything is written. This has to follow
    // create_directories because the check needs an existing path.
    if (auto inside = resolve_allowed_path(backup_dir, archive_dir.string()); !inside)
        return Err("创建备份目录失败：" + inside.error());

    // The name must keep the form that is_part in remove_unfinished_backups recognises, or
    // archives left behind by a killed process would stay for good. O_EXCL below refuses a name
    // that already exists instead of overwriting it.
    fs::path temp = archive_dir / ("." + stamp + ".zip." + random_suffix() + ".part");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Err(std::string("创建备份文件失败：") + util::errno_text(errno));
    // Whatever fails from here on, the half-written file goes.
    struct TempGuard {
        fs::path path;
        bool keep = false;
        ~TempGuard() {
            if (!keep) ::unlink(path.c_str());
        }
    } guard{temp};

    auto writer = util::zip::Writer::open(fd, clock.now_unix());
    if (!writer) return Err("创建备份文件失败：" + writer.error());
    // Files are opened relative to the profile folder the guard passed, so each one read lies in it.
    struct DirFd {
        int fd;
        ~DirFd() {
            if (fd >= 0) ::close(fd);
        }
    } profile_fd{::open(profile_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    BackupRecord record{.instance = instance, .profile = profile, .is_auto = automatic};
    for (const auto& path : collected) {
        if (!path.has_filename() || profile_fd.fd < 0) continue;
        auto bytes = read_regular_file(profile_fd.fd, path.filename().native());
        if (!bytes) continue;
        if (auto added = writer->add(path.filename().native(), *bytes); !added)
            return Err("写入备份失败：" + added.error());
        // Sums the sizes of the contents read, whereas a record from parse_backup_path holds the
        // size of the archive file itself.
        record.bytes += bytes->size();
        record.files += 1;
    }
    if (auto finished = writer->finish(); !finished) return Err("完成备份失败：" + finished.error());
    // Here the archive is complete but still has its temporary name. A process that dies at this
    // point runs no destructors, so the file stays until remove_unfinished_backups clears it.
    util::crash_point();
    // The callback turns the attempt number into a name: with stamp S, 1 gives S.zip, 2 gives
    // S_2.zip and 3 gives S_3.zip.
    auto published = util::publish_new_file(temp, [&](int n) {
        return archive_dir / ((n == 1 ? stamp : stamp + "_" + std::to_string(n)) + ".zip");
    });
    // An empty error text stands for running out of names; any other text is passed on.
    if (!published) return Err("完成备份失败：" + (published.error().empty() ? "备份文件名已用尽" : published.error()));
    // Set only after publishing has succeeded, so each earlier return still deletes the temporary
    // file.
    guard.keep = true;

    // The stamp is read back from the published name because it may have gained a suffix such as
    // "_2"; path and log line then name the real file.
    record.stamp = published->stem().string();
    record.path = display_text((archive_dir / (record.stamp + ".zip")).native());
    record.created_at = clock.now_unix();
    append_operation_log(backup_dir, automatic ? "备份(自动)" : "备份",
                         instance + "/settings_" + profile + " → " + record.stamp + ".zip（" +
                             std::to_string(record.files) + " 个文件）",
                         clock);
    return record;
}

std::optional<BackupRecord> parse_backup_path(const fs::path& archive) {
    fs::path profile_dir = archive.parent_path();
    fs::path instance_dir = profile_dir.parent_path();
    if (!archive.has_filename() || !profile_dir.has_filename() || !instance_dir.has_filename()) return std::nullopt;
    if (profile_dir == archive || instance_dir == profile_dir) return std::nullopt;
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) return std::nullopt;
    BackupRecord record;
    record.path = display_text(archive.native());
    record.stamp = display_text(archive.stem().native());
    record.profile = display_name(profile_dir);
    record.instance = display_name(instance_dir);
    if (record.stamp.empty() || record.profile.empty() || record.instance.empty()) return std::nullopt;
    record.bytes = static_cast<std::uint64_t>(st.st_size);
    record.created_at = file_mtime_unix(archive);
    // Searched for anywhere in the stamp, not just at its end, since a second automatic backup in
    // the same second is called S_auto_2.
    record.is_auto = record.stamp.find("auto") != std::string::npos;
    return record;
}

std::vector<BackupRecord> list_backups(const fs::path& backup_dir) {
    std::vector<BackupRecord> out;
    std::error_code ec;
    // Each level has its own error code, so an unreadable instance or profile folder ends only its
    // own loop and the others are still listed. A missing backup folder gives an empty list.
    for (fs::directory_iterator a(backup_dir, ec), end; !ec && a != end; a.increment(ec)) {
        std::error_code type_ec;
        if (!a->is_directory(type_ec)) continue;
        std::error_code ec2;
        for (fs::directory_iterator b(a->path(), ec2); !ec2 && b != end; b.increment(ec2)) {
            if (!b->is_directory(type_ec)) continue;
            std::error_code ec3;
            for (fs::directory_iterator c(b->path(), ec3); !ec3 && c != end; c.increment(ec3)) {
                const auto& ext = c->path().extension().native();
                if (ext != ".zip") continue;
                auto record = parse_backup_path(c->path());
                if (!record) continue;
                auto central = util::zip::read_central_directory(c->path());
                // An archive whose directory cannot be read stays in the list with 0 files, so the
                // user can still see and delete it.
                record->files = central ? central->size() : 0;
                out.push_back(std::move(*record));
            }
        }
    }
    // Stamps are zero-padded with the year first, so comparing them as text orders them by the
    // time they spell out. Equal stamps from different profiles keep the order in which they were
    // found.
    std::stable_sort(out.begin(), out.end(), [](const BackupRecord& x, const BackupRecord& y) { return x.stamp > y.stamp; });
    return out;
}

void remove_unfinished_backups(const fs::path& backup_dir) {
    std::error_code ec;
    auto is_part = [](const std::string& name) {
        // ".<stamp>.zip.<12 hex>.part"
        if (name.size() < 24 || !name.starts_with('.') || !name.ends_with(".part")) return false;
        // 22 is the length of the fixed tail: 5 for ".zip.", 12 hex digits and 5 for ".part". The
        // minimum of 24 adds the leading dot and at least one character of stamp.
        std::string_view tail = std::string_view(name).substr(name.size() - 22);
        if (!tail.starts_with(".zip.")) return false;
        for (char c : tail.substr(5, 12))
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        return true;
    };
    for (fs::directory_iterator instance(backup_dir, ec), end; !ec && instance != end; instance.increment(ec)) {
        std::error_code type_ec;
        // is_directory follows links, so links are ruled out separately; otherwise the clean-up
        // could delete files outside the backup folder.
        if (!instance->is_directory(type_ec) || instance->is_symlink(type_ec)) continue;
        std::error_code profile_ec;
        for (fs::directory_iterator profile(instance->path(), profile_ec); !profile_ec && profile != end; profile.increment(profile_ec)) {
            if (!profile->is_directory(type_ec) || profile->is_symlink(type_ec)) continue;
            std::error_code file_ec;
            for (fs::directory_iterator f(profile->path(), file_ec); !file_ec && f != end; f.increment(file_ec))
                if (is_part(f->path().filename().string()) && f->is_regular_file(type_ec) && !f->is_symlink(type_ec))
                    fs::remove(f->path(), type_ec);
        }
    }
}

Result<Json> eve_settings_backup(core::CommandContext& ctx) {
    auto instance = TRY(ctx.args.text("instance"));
    auto profile = TRY(ctx.args.text("profile"));
    auto root = TRY(eve_settings_root());
    auto& app = ctx.app();
    // The false marks a backup made by hand, which gets no "_auto" in its stamp.
    return Json(TRY(make_profile_backup(root, settings_backup_dir(app), instance, profile, false, app.clock)));
}

Result<Json> eve_settings_backups(core::CommandContext& ctx) {
    Json out = Json::array();
    for (const auto& record : list_backups(settings_backup_dir(ctx.app()))) out.push_back(record);
    return out;
}

Result<Json> eve_settings_delete_backup(core::CommandContext& ctx) {
    auto zip_path = TRY(ctx.args.text("zipPath"));
    auto& app = ctx.app();
    auto backup = settings_backup_dir(app);
    auto path = TRY(resolve_allowed_path(backup, zip_path));
    // unlink, not remove: a folder, even an empty one, is never taken for a backup.
    if (::unlink(path.c_str()) != 0) return Err(std::string("删除失败：") + util::errno_text(errno));
    // Reached only once the file is gone, so the log holds no deletion that failed.
    append_operation_log(backup, "删除备份", zip_path, app.clock);
    return Json(nullptr);
}

}  // namespace orvelle::eve_settings
