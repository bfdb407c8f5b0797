/*
 * Saves text sent by the page as a new file in the user's download folder. save_download reads
 * both arguments, has the requested name cut down to a bare file name, finds the folder and hands
 * the parts to write_download, which takes the first free name. The name has to go through
 * safe_file_name first, because write_download joins it to the folder as given. Nothing is kept
 * between calls: the environment and user-dirs.dirs are read again on each save.
 */
#include "app/downloads.hpp"
#include "util/error_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace orvelle::app {
namespace fs = std::filesystem;

namespace {

fs::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    return "/";
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" as xdg-user-dirs writes it: a quoted value, "$HOME/" or absolute.
std::optional<fs::path> user_dirs_download() {
    fs::path config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') config = x;
    else config = home() / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=\"";
        // The size test demands a character after the key, so the key's own opening quote is not
        // taken for the closing one and the length below cannot wrap.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // The first usable line wins. A bare "$HOME" or a relative value matches neither test, and
        // the search goes on.
        if (value.rfind("$HOME/", 0) == 0) return home() / value.substr(6);
        if (!value.empty() && value.front() == '/') return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

fs::path download_dir() {
    if (auto dir = user_dirs_download()) return *dir;
    return home() / "Downloads";
}

std::optional<std::string> safe_file_name(const std::string& name) {
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    // As unsigned char, UTF-8 bytes from 0x80 up compare as large values; as signed ones they
    // would be negative and refused.
    for (unsigned char c : base)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    // A name ending in a separator, such as "a/", is empty by now. The limit counts bytes and
    // leaves room for a suffix like " (999)".
    if (base.empty() || base == "." || base == ".." || base.size() > 200) return std::nullopt;
    return base;
}

Result<fs::path> write_download(const fs::path& dir, const std::string& name, const std::string& text) {
    std::error_code ec;
    // The error is not looked at here: without the folder, the open below fails and reports the
    // cause.
    fs::create_directories(dir, ec);
    const fs::path first = dir / name;
    // The split is at the last dot, so a second "list.tar.gz" becomes "list.tar (1).gz".
    const std::string stem = first.stem().string(), ext = first.extension().string();
    for (int n = 0; n < 1000; ++n) {
        fs::path target = n == 0 ? first : dir / (stem + " (" + std::to_string(n) + ")" + ext);
        // O_EXCL: the name is taken only when nobody has it, so an existing file is never replaced.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Err("保存文件失败：" + target.string() + "：" + util::errno_text(errno));
        }
        std::size_t done = 0;
        // write may take only part of the text; done marks where the next call goes on.
        while (done < text.size()) {
            ssize_t w = ::write(fd, text.data() + done, text.size() - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                // Read before close, which may change errno.
                std::string cause = util::errno_text(errno);
                ::close(fd);
                return Err("保存文件失败：" + target.string() + "：" + cause);
            }
            done += static_cast<std::size_t>(w);
        }
        if (::close(fd) != 0) return Err("保存文件失败：" + target.string() + "：" + util::errno_text(errno));
        return target;
    }
    return Err("保存文件失败：同名文件过多：" + first.string());
}

Result<Json> save_download(core::CommandContext& ctx) {
    auto name = TRY(ctx.args.text("fileName"));
    auto text = TRY(ctx.args.text("text"));
    auto safe = safe_file_name(name);
    if (!safe) return Err("文件名无效：" + name);
    auto path = TRY(write_download(download_dir(), *safe, text));
    return Json(path.string());
}

}  // namespace orvelle::app
