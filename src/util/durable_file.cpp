/*
 * Puts file changes on disk so that they outlast a power cut. Content is flushed before it gets
 * its final name, by a rename that replaces or a link that doesn't, and the folder is flushed
 * afterwards because the name lives there. Failures come back as errno text, read before any
 * cleanup call can overwrite errno.
 */
#include "util/durable_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/crash_points.hpp"
#include "util/error_text.hpp"

namespace orvelle::util {

std::filesystem::path durable_temp_path(const std::filesystem::path& path) {
    auto temp = path;
    temp += ".tmp";
    return temp;
}

Result<void> sync_directory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Err(errno_text(errno));
    int synced = ::fsync(fd);
    // Saved at once, since close() may set errno itself.
    int error = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; the rename itself is still atomic there.
    if (synced != 0 && error != EINVAL && error != ENOTSUP) return Err(errno_text(error));
    return {};
}

Result<void> write_flushed_file(const std::filesystem::path& path, std::string_view bytes, bool exclusive) {
    // O_NOFOLLOW makes a symbolic link at the last path component an error instead of writing
    // through it. A refused open returns before `failed` exists, so a file that O_EXCL found is
    // not unlinked.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC), 0644);
    if (fd < 0) return Err(errno_text(errno));
    auto failed = [&](int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        return Err(errno_text(error));
    };
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so EIO stands in, and the loop cannot spin.
        if (n <= 0) return failed(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return failed(errno);
    // The exchange leaves fd at -1, so `failed` does not close a descriptor number that another
    // thread may already have been given.
    if (::close(std::exchange(fd, -1)) != 0) return failed(errno);
    return {};
}

Result<void> write_file_durably(const std::filesystem::path& path, std::string_view bytes) {
    const auto temp = durable_temp_path(path);
    TRY(write_flushed_file(temp, bytes, false));
    crash_point();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto error = errno_text(errno);
        ::unlink(temp.c_str());
        return Err(error);
    }
    // An error from here comes after the rename: `path` already holds the new bytes.
    return sync_directory(path.parent_path());
}

Result<std::filesystem::path> publish_new_file(const std::filesystem::path& temp,
                                               const std::function<std::filesystem::path(int)>& name_for) {
    for (int n = 1; n < 10000; ++n) {
        const auto target = name_for(n);
        bool given = ::link(temp.c_str(), target.c_str()) == 0;
        if (given) ::unlink(temp.c_str());
        else if (errno == EEXIST) continue;
        else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP)
            given = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
        if (given) {
            (void)sync_directory(target.parent_path());
            return target;
        }
        if (errno == EEXIST) continue;
        return Err(errno_text(errno));
    }
    return Err("");
}

Result<void> remove_file_durably(const std::filesystem::path& path) {
    // When the file is already gone the folder is still flushed, so an earlier removal that never
    // reached the disk becomes lasting too.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(errno_text(errno));
    return sync_directory(path.parent_path());
}

}  // namespace orvelle::util
