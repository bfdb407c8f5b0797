#include "eve_settings/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "eve_settings/settings_folders.hpp"
#include "state/app_state.hpp"
#include "util/random.hpp"
#include "util/zip.hpp"

namespace orvelle::eve_settings {
namespace fs = std::filesystem;

namespace {

Json safety_json(const std::optional<BackupRecord>& record) { return record ? Json(*record) : Json(nullptr); }

std::string hex_suffix() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : util::os_random_bytes(6)) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::optional<std::string> read_whole(const fs::path& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool holds_settings_files(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (classify_settings_file(it->path().filename().native())) return true;
    return false;
}

// The backup made before an overwrite. Without settings files there is nothing to lose and none is made;
// otherwise its failure stops the operation, because the view has promised the user one.
Result<std::optional<BackupRecord>> safety_backup(const fs::path& actual_dir, const fs::path& root,
                                                  const fs::path& backup, const std::string& instance,
                                                  const std::string& profile, const util::Clock& clock) {
    if (!holds_settings_files(actual_dir)) return std::optional<BackupRecord>();
    auto made = make_profile_backup(root, backup, instance, profile, true, clock);
    if (!made) return Err("自动备份失败：" + made.error());
    return std::optional<BackupRecord>(std::move(*made));
}

struct ProfileNames {
    std::string instance;
    std::string profile;
    bool complete = false;
};

// Instance and profile of a destination folder from the path as received.
ProfileNames names_of_profile_dir(const std::string& dir) {
    fs::path path = fs::path(dir).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // a trailing separator
    ProfileNames names;
    names.profile = profile_name_of(path.filename().native());
    names.instance = path.parent_path().filename().native();
    names.complete = !path.filename().empty() && !names.instance.empty() && names.instance != ".." && names.instance != ".";
    return names;
}

std::string last_component(std::string_view name) {
    auto cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// The one profile folder whose instance and profile names sanitise to the archive's folder names.
struct Match {
    std::string instance;  // folder names as on disk
    std::string folder;
};
std::vector<Match> profiles_matching(const fs::path& root, const std::string& instance, const std::string& profile) {
    std::vector<Match> out;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        std::string instance_name = it->path().filename().native();
        if (sanitize_path_part(display_text(instance_name)) != instance) continue;
        std::error_code inner_ec;
        for (fs::directory_iterator pit(it->path(), inner_ec); !inner_ec && pit != end; pit.increment(inner_ec)) {
            std::string folder = pit->path().filename().native();
            if (!is_profile_folder_name(folder) || !pit->is_directory(type_ec)) continue;
            if (sanitize_path_part(display_text(profile_name_of(folder))) == profile) out.push_back({instance_name, folder});
        }
    }
    return out;
}

}  // namespace

void to_json(Json& j, const RestoreResult& r) {
    j = Json::object();
    j["restored"] = r.restored;
    j["safety_backup"] = safety_json(r.safety_backup);
    j["errors"] = r.errors;
}

void to_json(Json& j, const CopyCharResult& r) {
    j = Json::object();
    j["target"] = r.target;
    j["safety_backup"] = safety_json(r.safety_backup);
}

void to_json(Json& j, const ApplyAllResult& r) {
    j = Json::object();
    j["applied"] = r.applied;
    j["skipped"] = r.skipped;
    j["safety_backup"] = safety_json(r.safety_backup);
    j["errors"] = r.errors;
}

Result<void> write_file_replacing(const fs::path& target, std::string_view bytes) {
    fs::path temp = target.parent_path() / ("." + target.filename().native() + "." + hex_suffix() + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Err(std::strerror(errno));
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Err(std::strerror(error));
    };
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return Err(std::strerror(error));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return Err(std::strerror(error));
    }
    return {};
}

Result<Json> eve_settings_restore(core::CommandContext& ctx) {
    auto zip_path = TRY(ctx.args.text("zipPath"));
    auto root = TRY(eve_settings_root());
    auto& app = ctx.app();
    auto backup = settings_backup_dir(app);
    TRY(resolve_allowed_path(backup, zip_path));
    auto record = parse_backup_path(zip_path);
    if (!record) return Err("备份文件名无法解析");

    // The archive's folders carry sanitised names; the profile is the one folder that sanitises to them,
    // so "PvP Fit" (kept as PvP_Fit) is found and a real settings_PvP_Fit beside it is not overwritten.
    auto matches = profiles_matching(root, record->instance, record->profile);
    fs::path naive = root / record->instance / (std::string(kProfilePrefix) + record->profile);
    if (matches.empty()) {
        TRY(resolve_allowed_path(root, naive.string()));
        return Err("路径不存在：" + naive.string());
    }
    if (matches.size() > 1) return Err("备份对应多个配置，无法确定还原位置");
    const auto& match = matches.front();
    fs::path profile_dir = root / match.instance / match.folder;
    TRY(resolve_allowed_path(root, profile_dir.string()));
    std::string profile = profile_name_of(match.folder);

    RestoreResult result;
    result.safety_backup = TRY(safety_backup(profile_dir, root, backup, match.instance, profile, app.clock));

    auto entries = util::zip::read_entries(
        zip_path, [](std::string_view name) { return classify_settings_file(last_component(name)).has_value(); },
        kMaxSettingsFileBytes);
    if (!entries) {
        if (entries.error().open_error) return Err(entries.error().text);
        return Err("备份文件损坏：" + entries.error().text);
    }
    for (auto& entry : *entries) {
        std::string file = last_component(entry.name);
        if (!entry.bytes) {
            result.errors.push_back(file + "：" + entry.bytes.error());
            continue;
        }
        if (auto written = write_file_replacing(profile_dir / file, *entry.bytes); !written) {
            result.errors.push_back(file + "：" + written.error());
            continue;
        }
        result.restored += 1;
    }
    std::string detail = display_text(match.instance) + "/settings_" + display_text(profile) + " ← " + record->stamp +
                         ".zip（" + std::to_string(result.restored) + " 个文件";
    if (!result.errors.empty()) detail += "，" + std::to_string(result.errors.size()) + " 个失败";
    append_operation_log(backup, "还原", detail + "）", app.clock);
    return Json(result);
}

Result<Json> eve_settings_copy_char(core::CommandContext& ctx) {
    auto src_path = TRY(ctx.args.text("srcPath"));
    auto dst_profile_dir = TRY(ctx.args.text("dstProfileDir"));
    auto dst_file = TRY(ctx.args.text("dstFile"));
    auto root = TRY(eve_settings_root());
    auto& app = ctx.app();
    auto backup = settings_backup_dir(app);
    TRY(resolve_allowed_path(root, src_path));
    TRY(resolve_allowed_path(root, dst_profile_dir));
    auto kind = classify_settings_file(dst_file);
    if (!kind) return Err("目标文件名不合法");
    if (kind->kind == "user") return Err("目前只支持复制角色设置（core_char_*.dat）");
    fs::path target = fs::path(dst_profile_dir) / ("core_char_" + std::to_string(kind->id) + ".dat");

    CopyCharResult result{.target = display_text(target.native())};
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
        auto names = names_of_profile_dir(dst_profile_dir);
        if (names.complete)
            result.safety_backup = TRY(safety_backup(dst_profile_dir, root, backup, names.instance, names.profile, app.clock));
    }
    std::string error;
    auto bytes = read_whole(src_path, error);
    if (!bytes) return Err("读取源文件失败：" + error);
    if (auto written = write_file_replacing(target, *bytes); !written) return Err("写入目标文件失败：" + written.error());
    append_operation_log(backup, "复制角色设置",
                         display_text(fs::path(src_path).filename().native()) + " → " + result.target, app.clock);
    return Json(result);
}

Result<Json> eve_settings_apply_all(core::CommandContext& ctx) {
    auto src_path = TRY(ctx.args.text("srcPath"));
    auto dst_profile_dir = TRY(ctx.args.text("dstProfileDir"));
    auto target_ids = TRY(ctx.args.i64_list("targetIds"));
    auto root = TRY(eve_settings_root());
    auto& app = ctx.app();
    auto backup = settings_backup_dir(app);
    TRY(resolve_allowed_path(root, src_path));
    TRY(resolve_allowed_path(root, dst_profile_dir));
    std::string src_name = fs::path(src_path).filename().native();
    std::optional<std::int64_t> source_id;
    if (auto kind = classify_settings_file(src_name)) source_id = kind->id;

    std::string error;
    auto bytes = read_whole(src_path, error);
    if (!bytes) return Err("读取主角色设置失败：" + error);

    ApplyAllResult result;
    auto names = names_of_profile_dir(dst_profile_dir);
    if (names.complete)
        result.safety_backup = TRY(safety_backup(dst_profile_dir, root, backup, names.instance, names.profile, app.clock));
    for (auto id : target_ids) {
        if (id <= 0 || (source_id && id == *source_id)) {
            result.skipped += 1;
            continue;
        }
        fs::path target = fs::path(dst_profile_dir) / ("core_char_" + std::to_string(id) + ".dat");
        if (auto written = write_file_replacing(target, *bytes); !written) {
            result.errors.push_back("角色 " + std::to_string(id) + "：" + written.error());
            continue;
        }
        result.applied += 1;
    }
    std::string instance = names.complete ? display_text(names.instance) : "";
    std::string profile = names.complete ? display_text(names.profile) : "";
    append_operation_log(backup, "一键应用",
                         instance + "/settings_" + profile + "：" + display_text(src_name) + " → " +
                             std::to_string(result.applied) + " 个角色（跳过 " + std::to_string(result.skipped) + "）",
                         app.clock);
    return Json(result);
}

}  // namespace orvelle::eve_settings
