#include "eve_settings/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "eve_settings/profile_staging.hpp"
#include "eve_settings/settings_folders.hpp"
#include "state/app_state.hpp"
#include "util/crash_points.hpp"
#include "util/random.hpp"
#include "util/zip.hpp"
#include "util/error_text.hpp"

namespace orvelle::eve_settings {
namespace fs = std::filesystem;

namespace {

Json safety_json(const std::optional<BackupRecord>& record) { return record ? Json(*record) : Json(nullptr); }

// Restores, copies and applies change the game's folders one at a time, each from its safety backup to its
// last write, so none is lost under another's switch and no profile ends as a mix of two.
std::mutex& settings_write_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string hex_suffix() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : util::os_random_bytes(6)) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// A file written beside its target under a temporary name and renamed over it only when complete, so
// a failed write never leaves a cut-off file. Dropped unless committed.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { discard(); }

    Result<void> open(const fs::path& target) {
        discard();
        target_ = target;
        temp_ = target.parent_path() / ("." + target.filename().native() + "." + hex_suffix() + ".tmp");
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) return Err(util::errno_text(errno));
        // The mode of the file replaced, never that of whatever a link there points at.
        struct stat old {};
        if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd_, old.st_mode & 07777);
        return {};
    }
    Result<void> write(std::string_view bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno);
            done += static_cast<std::size_t>(n);
        }
        return {};
    }
    Result<void> commit() {
        if (::fsync(fd_) != 0) return fail(errno);
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(errno);
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
        temp_.clear();
        return {};
    }
    void discard() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

private:
    std::unexpected<std::string> fail(int error) {
        discard();
        return Err(std::strerror(error));
    }
    fs::path target_, temp_;
    int fd_ = -1;
};

std::optional<std::string> read_whole(const fs::path& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = util::errno_text(errno);
        return std::nullopt;
    }
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = util::errno_text(errno);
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

// Only an entry's last name is used, so no entry can leave the profile folder; still, a name that climbs
// with ".." or starts at a root was not made by a backup and is refused outright.
bool climbs_or_absolute(std::string_view name) {
    if (name.starts_with('/') || name.starts_with('\\')) return true;
    if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
    for (std::size_t start = 0;;) {
        auto cut = name.find_first_of("/\\", start);
        if (name.substr(start, cut == std::string_view::npos ? cut : cut - start) == "..") return true;
        if (cut == std::string_view::npos) return false;
        start = cut + 1;
    }
}

// The first pass over an archive only inflates, so its bounds, entry kinds and CRCs are all known before
// a single file is written.
struct CheckingSink : util::zip::EntrySink {
    bool begin(std::size_t, const std::string&) override { return true; }
    Result<void> write(std::string_view) override { return {}; }
    Result<void> finish(std::uint64_t, std::uint32_t) override { return {}; }
    void abandon() override {}
};

// The second pass writes, one entry at a time, each entry the first pass found sound, and only when it
// reads back the same.
struct WritingSink : util::zip::EntrySink {
    WritingSink(const fs::path& dir, const std::vector<util::zip::EntryOutcome>& checked, const std::vector<bool>& writable,
                std::vector<std::optional<std::string>>& problems)
        : dir(dir), checked(checked), writable(writable), problems(problems) {}

    bool begin(std::size_t index, const std::string& name) override {
        if (index >= checked.size() || !writable[index] || checked[index].name != name) return false;
        current = index;
        if (auto opened = file.open(dir / last_component(name)); !opened) {
            problems[index] = opened.error();
            return false;
        }
        return true;
    }
    Result<void> write(std::string_view chunk) override { return file.write(chunk); }
    Result<void> finish(std::uint64_t size, std::uint32_t crc32) override {
        if (size != checked[current].size || crc32 != checked[current].crc32) return Err("备份文件在还原途中被改动");
        TRY(file.commit());
        written += 1;
        util::crash_point();
        return {};
    }
    void abandon() override { file.discard(); }

    const fs::path& dir;
    const std::vector<util::zip::EntryOutcome>& checked;
    const std::vector<bool>& writable;
    std::vector<std::optional<std::string>>& problems;
    ReplacingFile file;
    std::size_t current = 0;
    std::uint64_t written = 0;
};

std::unexpected<std::string> archive_failure(const util::zip::ReadFailure& failure) {
    if (failure.open_error) return Err(failure.text);
    if (failure.too_large) return Err("备份文件过大，已拒绝还原：" + failure.text);
    return Err("备份文件损坏：" + failure.text);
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
    ReplacingFile file;
    TRY(file.open(target));
    TRY(file.write(bytes));
    return file.commit();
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

    // Checked whole first: an archive refused leaves the profile and the backups as they were.
    auto want = [](std::string_view name) { return classify_settings_file(last_component(name)).has_value(); };
    const util::zip::Bounds bounds{.entry_bytes = kMaxSettingsFileBytes, .total_bytes = kMaxRestoreBytes};
    CheckingSink checking;
    auto checked = util::zip::stream_entries(zip_path, want, bounds, checking);
    if (!checked) return archive_failure(checked.error());
    std::vector<std::optional<std::string>> problems(checked->size());
    std::vector<bool> writable(checked->size(), false);
    for (std::size_t i = 0; i < checked->size(); ++i) {
        const auto& entry = (*checked)[i];
        if (climbs_or_absolute(entry.name)) problems[i] = "名称含上级目录或绝对路径，已跳过";
        else if (entry.error) problems[i] = *entry.error;
        else writable[i] = true;
    }

    RestoreResult result;
    std::lock_guard serial(settings_write_mutex());
    result.safety_backup = TRY(safety_backup(profile_dir, root, backup, match.instance, profile, app.clock));
    // The whole profile is written anew beside the live one and switched in at once; files the archive does
    // not hold come along unchanged.
    auto staged = TRY(StagedProfile::stage(profile_dir));
    WritingSink writing(staged.dir(), *checked, writable, problems);
    auto written = util::zip::stream_entries(zip_path, want, bounds, writing);
    if (!written) return archive_failure(written.error());
    if (writing.written > 0) TRY(staged.switch_in());
    for (std::size_t i = 0; i < written->size() && i < problems.size(); ++i)
        if ((*written)[i].taken && (*written)[i].error) problems[i] = (*written)[i].error;
    result.restored = writing.written;
    for (std::size_t i = 0; i < problems.size(); ++i)
        if (problems[i]) result.errors.push_back(last_component((*checked)[i].name) + "：" + *problems[i]);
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
    std::lock_guard serial(settings_write_mutex());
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
    std::lock_guard serial(settings_write_mutex());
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
