#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "state/app_state.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::testkit {

// A game settings folder in a temporary folder, with LOCALAPPDATA pointed at it, and the program's data
// folder beside it (so its backup folder is <tmp>/app/eve-settings-backup). Each test runs in a process of
// its own, so the variables set here touch no other test.
class SettingsTree {
public:
    explicit SettingsTree(const char* time_zone = "CST-8") {
        setenv("LOCALAPPDATA", local().c_str(), 1);
        setenv("TZ", time_zone, 1);
        tzset();
    }
    std::filesystem::path local() const { return dir_.path() / "Local"; }
    std::filesystem::path root() const { return local() / "CCP" / "EVE"; }
    std::filesystem::path data_dir() const { return dir_.path() / "app" / "datas"; }
    std::filesystem::path backup_dir() const { return dir_.path() / "app" / "eve-settings-backup"; }
    const std::filesystem::path& tmp() const { return dir_.path(); }

    // root/instance/folder, made with its parents.
    std::filesystem::path folder(const std::string& instance, const std::string& folder) const {
        auto path = root() / instance / folder;
        std::filesystem::create_directories(path);
        return path;
    }
    // A file in root/instance/folder; `mtime` (Unix seconds) when given.
    std::filesystem::path file(const std::string& instance, const std::string& folder_name, const std::string& name,
                               const std::string& content, std::optional<std::int64_t> mtime = std::nullopt) const {
        auto path = folder(instance, folder_name) / name;
        write(path, content);
        if (mtime) set_mtime(path, *mtime);
        return path;
    }
    static void write(const std::filesystem::path& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void set_mtime(const std::filesystem::path& path, std::int64_t unix_seconds) {
        timespec times[2] = {{static_cast<time_t>(unix_seconds), 0}, {static_cast<time_t>(unix_seconds), 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

private:
    TempDir dir_;
};

// The settings commands through the dispatcher, as the front end calls them, at a fixed time.
struct SettingsCommands {
    explicit SettingsCommands(const SettingsTree& tree, std::int64_t now, core::Settings settings = core::Settings{})
        : clock(now) {
        states.app = std::make_shared<state::AppState>(tree.data_dir(), std::move(settings), clock);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }

    util::FixedClock clock;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    std::unique_ptr<core::Dispatcher> dispatcher;
};

}  // namespace orvelle::testkit
