/*
 * Brings up a dbus-daemon and a gnome-keyring-daemon as child processes and drives them through
 * one GDBus connection. start() comes first: it learns the bus address and opens the connection
 * that lock() and the readiness check need. environment() then passes the address and the private
 * folders to the keyring and to programs the caller starts. The destructor ends the keyring while
 * its bus is still running.
 */
#pragma once
// A real desktop keyring for tests and benchmarks: a private session bus and gnome-keyring on it, in a
// folder of the caller's, never the user's own. The bus activates nothing, so a locked keyring cannot
// show a prompt: its unlock is dismissed at once, as on a desktop whose prompter is unusable.
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this; environment() filters it.
extern char** environ;

namespace orvelle::testkit {

class KeyringBus {
public:
    // Given to the daemon at each start, so the password that creates the login keyring on the
    // first run also opens it after restart_keyring().
    static constexpr const char* kPassword = "keyring-password";
    static constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

    explicit KeyringBus(std::filesystem::path root) : root_(std::move(root)) {
        // Existing folders are accepted, so a root can be used again. The run folder is then
        // narrowed to its owner, as XDG asks of a runtime directory.
        for (const char* sub : {"data", "home", "run", "bus"}) std::filesystem::create_directories(root_ / sub);
        ::chmod((root_ / "run").c_str(), 0700);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // start() launches the daemon. With unix:dir the daemon picks the socket name itself,
        // which is why the address has to be read from its output.
        std::ofstream(root_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << (root_ / "bus").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    ~KeyringBus() {
        if (connection_) g_object_unref(connection_);
        end(keyring_);
        end(bus_);
    }
    // A copy would release the same connection and signal the same processes a second time.
    KeyringBus(const KeyringBus&) = delete;
    KeyringBus& operator=(const KeyringBus&) = delete;

    // The bus, then the keyring with its login collection unlocked. False when either does not come up.
    bool start() {
        int out[2];
        // O_CLOEXEC keeps the pipe's own descriptors out of the children; the copy that adddup2
        // puts on descriptor 1 stays open in the daemon.
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string config = "--config-file=" + (root_ / "bus.conf").string();
        // With --nofork the pid in bus_ is the daemon itself, so end() can signal and reap it.
        bus_ = spawn({"dbus-daemon", "--nofork", "--print-address=1", config}, &actions);
        // The parent's write end is closed next, so a daemon that dies early gives read_line() an
        // end of file at once instead of a ten-second wait.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        address_ = read_line(out[0], std::chrono::seconds(10));
        ::close(out[0]);
        if (bus_ <= 0 || address_.empty()) return false;
        GError* error = nullptr;
        // The message bus flag makes GDBus send the Hello that a bus expects before any other
        // call.
        connection_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) g_error_free(error);
        return connection_ && start_keyring();
    }

    const std::string& address() const { return address_; }
    const std::filesystem::path& root() const { return root_; }
    pid_t keyring_pid() const { return keyring_; }

    // What a program started on this bus gets instead of the caller's: the bus, the folders, no display.
    std::vector<std::string> environment() const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            // The "=" belongs to the match: "HOME=" catches HOME=/x but not HOMEPAGE=/x. Old
            // entries are removed, not just followed by new ones, because a lookup usually takes
            // the first of two duplicates.
            for (const char* name : {"DBUS_SESSION_BUS_ADDRESS=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "HOME=",
                                     "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME="})
                replaced = replaced || entry.starts_with(name);
            if (!replaced) env.push_back(entry);
        }
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        env.push_back("XDG_CACHE_HOME=" + (root_ / "home" / ".cache").string());
        env.push_back("XDG_CONFIG_HOME=" + (root_ / "home" / ".config").string());
        env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        env.push_back("HOME=" + (root_ / "home").string());
        return env;
    }

    // A stopped daemon keeps its bus name but answers nothing, so calls to it wait until they time
    // out or resume_keyring() runs.
    void pause_keyring() { ::kill(keyring_, SIGSTOP); }
    void resume_keyring() { ::kill(keyring_, SIGCONT); }

    // Ends the daemon and starts a new one on the same keyring files, unlocked again.
    bool restart_keyring() {
        end(keyring_);
        // Waits about 2 s (200 times 10 ms) for the old name to go. Otherwise the first check in
        // start_keyring() could see the old owner and report the new daemon ready too soon.
        for (int i = 0; i < 200 && owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return start_keyring();
    }

    // The Secret Service's own Lock, as a screen locker or the user's keyring manager sends it.
    bool lock() {
        GError* error = nullptr;
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&paths, "o", kLoginCollection);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
            g_variant_new("(ao)", &paths), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (error) g_error_free(error);
        // True means that the service answered without an error; the contents of the reply are not
        // examined.
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }

    // `secret-tool` on this bus, its output without the last line break (with its error output for `search`,
    // which prints the attributes there).
    std::string secret_tool(const std::string& arguments, bool with_errors = false) const {
        // The arguments reach the shell as they are, so the caller quotes them. Other variables
        // come from the calling process, not from environment().
        std::string command = "env DBUS_SESSION_BUS_ADDRESS='" + address_ + "' XDG_RUNTIME_DIR='" +
                              (root_ / "run").string() + "' secret-tool " + arguments + (with_errors ? " 2>&1" : " 2>/dev/null");
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    pid_t spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions) const {
        std::vector<std::string> args = argv;
        std::vector<char*> raw;
        // These pointers lead into args, which must not change until the spawn call has returned.
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        auto env = environment();
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        // An error comes back as the return value; the -1 given for it is what end() takes as
        // nothing to stop.
        if (posix_spawnp(&pid, raw[0], actions, nullptr, raw.data(), envp.data()) != 0) return -1;
        return pid;
    }

    bool start_keyring() {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, quiet, 1);
        posix_spawn_file_actions_adddup2(&actions, quiet, 2);
        keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(quiet);
        // The daemon reads its password from standard input up to the end of file, so the write
        // end is closed right after the write, and no line break is sent.
        std::string password = kPassword;
        (void)!::write(in[1], password.data(), password.size());
        ::close(in[1]);
        if (keyring_ <= 0) return false;
        // The daemon is ready once it owns its bus name. 500 rounds of 20 ms allow about 10 s,
        // plus the time of the calls.
        for (int i = 0; i < 500; ++i) {
            if (owned()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The bus answers this, not the keyring, so it works while the keyring is paused. A failed
    // call counts as not owned.
    bool owned() const {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", "org.freedesktop.secrets"),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (error) g_error_free(error);
        if (!reply) return false;
        // GLib writes a gboolean, which is an int, so a C++ bool would be too small here.
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        return has;
    }

    // Reads one byte at a time, so nothing after the line break is consumed. A timeout or an early
    // end of file gives an empty string, never part of a line.
    static std::string read_line(int fd, std::chrono::milliseconds timeout) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of 100 ms so that the deadline is checked again. A closed pipe also
            // counts as ready, and the read below then ends the loop.
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fd, &c, 1) != 1) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return {};
    }

    // SIGCONT goes first because a paused process acts on SIGTERM only once it runs again. After
    // about 3 s (300 times 10 ms) SIGKILL follows. The pid is set to -1 so that a second call
    // cannot signal a process that has since received the same number.
    static void end(pid_t& pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        pid = -1;
    }

    std::filesystem::path root_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
    std::string address_;
    // Owned here; stays null until start() has connected.
    GDBusConnection* connection_ = nullptr;
};

}  // namespace orvelle::testkit
