#include "eve_settings/profile_staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "eve_settings/settings_folders.hpp"
#include "util/crash_points.hpp"
#include "util/durable_file.hpp"
#include "util/error_text.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace orvelle::eve_settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagedTag = ".restore-";
constexpr std::string_view kAsideTag = ".replaced-";
constexpr std::size_t kIdLength = 24;

std::string new_id() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : util::os_random_bytes(kIdLength / 2)) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool is_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

fs::path sibling(const fs::path& live, std::string_view tag, const std::string& id) {
    return live.parent_path() / ("." + live.filename().string() + std::string(tag) + id);
}

std::unexpected<std::string> staging_failed(const std::error_code& ec) { return Err("暂存配置失败：" + util::errno_text(ec)); }
std::unexpected<std::string> staging_failed(int error) { return Err("暂存配置失败：" + util::errno_text(error)); }

// A file the link could not be made for: copied with its mode, then given the original's times, so the
// profile's unchanged files still read as unchanged.
Result<void> copy_with_times(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return staging_failed(ec);
    struct stat st {};
    if (::lstat(from.c_str(), &st) == 0) {
        timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return {};
}

// Everything under `from` again under `to`, which exists: folders made, files linked, links kept as links.
Result<void> mirror(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return staging_failed(ec);
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return staging_failed(ec);
        const fs::path source = it->path(), target = to / source.filename();
        auto status = it->symlink_status(ec);
        if (ec) return staging_failed(ec);
        if (fs::is_directory(status)) {
            fs::create_directory(target, source, ec);
            if (ec) return staging_failed(ec);
            TRY(mirror(source, target));
        } else if (fs::is_symlink(status)) {
            fs::copy_symlink(source, target, ec);
            if (ec) return staging_failed(ec);
        } else if (fs::is_regular_file(status)) {
            if (::link(source.c_str(), target.c_str()) != 0) {
                if (errno != EPERM && errno != ENOTSUP && errno != EXDEV && errno != EMLINK) return staging_failed(errno);
                TRY(copy_with_times(source, target));
            }
        }
        // Sockets and pipes are no settings; the game makes them again if it wants them.
    }
    return {};
}

// Every file in the tree flushed, then the folders, so a switch never exposes data still in memory.
void flush_tree(const fs::path& dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        if (type_ec || fs::is_symlink(status)) continue;
        if (fs::is_regular_file(status)) {
            int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) ::fsync(fd), ::close(fd);
        } else if (fs::is_directory(status)) {
            (void)util::sync_directory(it->path());
        }
    }
    (void)util::sync_directory(dir);
}

void remove_tree(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);  // never follows links
    if (ec) log::warn("[warn]", "删除暂存配置失败：" + dir.string() + "：" + util::errno_text(ec));
}

}  // namespace

StagedProfile::StagedProfile(fs::path live, std::string id)
    : live_(std::move(live)), staged_(sibling(live_, kStagedTag, id)), aside_(sibling(live_, kAsideTag, id)) {}

StagedProfile::StagedProfile(StagedProfile&& other) noexcept
    : live_(std::move(other.live_)), staged_(std::move(other.staged_)), aside_(std::move(other.aside_)),
      done_(std::exchange(other.done_, true)) {}

StagedProfile::~StagedProfile() {
    if (!done_) remove_tree(staged_);
}

Result<StagedProfile> StagedProfile::stage(const fs::path& live) {
    fs::path clean = live.lexically_normal();
    if (!clean.has_filename()) clean = clean.parent_path();
    // A profile that is a link is written where the link leads, so the link stays.
    std::error_code link_ec;
    if (fs::is_symlink(fs::symlink_status(clean, link_ec))) {
        clean = fs::canonical(clean, link_ec);
        if (link_ec) return staging_failed(link_ec);
    }
    StagedProfile staged(clean, new_id());
    std::error_code ec;
    fs::create_directory(staged.staged_, staged.live_, ec);
    if (ec) {
        staged.done_ = true;  // not made: nothing of ours to remove
        return staging_failed(ec);
    }
    TRY(mirror(staged.live_, staged.staged_));
    util::crash_point();
    return staged;
}

Result<void> StagedProfile::switch_in() {
    flush_tree(staged_);
    util::crash_point();
    const fs::path parent = live_.parent_path();
    fs::path old = staged_;
    if (::renameat2(AT_FDCWD, staged_.c_str(), AT_FDCWD, live_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Err("替换配置失败：" + util::errno_text(errno));
        // Without a swap: aside first, then in. A kill between the two is finished at the next start.
        if (::rename(live_.c_str(), aside_.c_str()) != 0) return Err("替换配置失败：" + util::errno_text(errno));
        util::crash_point();
        if (::rename(staged_.c_str(), live_.c_str()) != 0) {
            int error = errno;
            ::rename(aside_.c_str(), live_.c_str());
            return Err("替换配置失败：" + util::errno_text(error));
        }
        old = aside_;
    }
    done_ = true;
    (void)util::sync_directory(parent);
    util::crash_point();
    remove_tree(old);
    (void)util::sync_directory(parent);
    util::crash_point();
    return {};
}

void recover_profile_writes(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator instance(root, ec), end; !ec && instance != end; instance.increment(ec)) {
        std::error_code type_ec;
        if (!instance->is_directory(type_ec) || instance->is_symlink(type_ec)) continue;
        // folder name → id → (staged present, aside present)
        std::map<std::string, std::map<std::string, std::pair<bool, bool>>> found;
        std::error_code inner_ec;
        for (fs::directory_iterator it(instance->path(), inner_ec); !inner_ec && it != end; it.increment(inner_ec)) {
            const std::string name = it->path().filename().string();
            if (is_profile_folder_name(name)) {
                // The temporary file of a replacing write cut short: ".<name>.<12 hex>.tmp".
                std::error_code file_ec;
                for (fs::directory_iterator f(it->path(), file_ec); !file_ec && f != end; f.increment(file_ec)) {
                    const std::string file = f->path().filename().string();
                    if (file.size() > 18 && file.starts_with('.') && file.ends_with(".tmp") &&
                        file[file.size() - 17] == '.' && is_hex(std::string_view(file).substr(file.size() - 16, 12), 12) &&
                        f->is_regular_file(type_ec) && !f->is_symlink(type_ec))
                        fs::remove(f->path(), type_ec);
                }
                continue;
            }
            if (!name.starts_with('.') || name.size() < 2 + kIdLength) continue;
            const std::string id = name.substr(name.size() - kIdLength);
            if (!is_hex(id, kIdLength)) continue;
            std::string_view head = std::string_view(name).substr(1, name.size() - 1 - kIdLength);
            bool staged = head.ends_with(kStagedTag), aside = head.ends_with(kAsideTag);
            if (!staged && !aside) continue;
            std::string folder(head.substr(0, head.size() - (staged ? kStagedTag : kAsideTag).size()));
            if (!is_profile_folder_name(folder)) continue;
            (staged ? found[folder][id].first : found[folder][id].second) = true;
        }
        for (const auto& [folder, ids] : found) {
            const fs::path live = instance->path() / folder;
            for (const auto& [id, present] : ids) {
                const auto [staged, aside] = present;
                const fs::path staged_dir = sibling(live, kStagedTag, id), aside_dir = sibling(live, kAsideTag, id);
                const bool has_live = fs::exists(fs::symlink_status(live, type_ec));
                if (staged && aside) {
                    if (has_live) {
                        // Someone made the profile anew between the two renames; nothing is guessed away.
                        log::warn("[warn]", "配置还原中断，请手动检查：" + staged_dir.string() + "、" + aside_dir.string());
                        continue;
                    }
                    // Killed between moving the old profile aside and the new one in: the new one goes in.
                    if (::rename(staged_dir.c_str(), live.c_str()) != 0) {
                        log::warn("[warn]", "完成配置还原失败：" + live.string() + "：" + util::errno_text(errno));
                        continue;
                    }
                    (void)util::sync_directory(instance->path());
                    remove_tree(aside_dir);
                } else {
                    // A staged folder beside a live profile is the new one not switched in, or the old one
                    // swapped out: either way the live folder is whole. An aside folder is the old profile
                    // after the switch.
                    if (!has_live) {
                        log::warn("[warn]", "配置还原中断，请手动检查：" + (staged ? staged_dir : aside_dir).string());
                        continue;
                    }
                    remove_tree(staged ? staged_dir : aside_dir);
                }
                log::info("[STATE]", "已清理中断的配置还原：" + live.string());
            }
        }
    }
}

}  // namespace orvelle::eve_settings
