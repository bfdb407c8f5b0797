#pragma once

// Stand-ins for the two kinds of tray host a desktop may run, each a process of its own (the test program
// started again with one of these flags), so the tray under test meets them over the real X server and bus.
namespace orvelle::testkit {

// Owns org.kde.StatusNotifierWatcher on the session bus, records the items that register and reports a host.
inline constexpr const char* kStatusNotifierWatcherFlag = "--stand-in=status-notifier-watcher";
// The same watcher, refusing the first item registration it is asked for.
inline constexpr const char* kRefusingWatcherFlag = "--stand-in=status-notifier-watcher-refusing-once";
// The same watcher, never answering the first item registration it is asked for.
inline constexpr const char* kSilentWatcherFlag = "--stand-in=status-notifier-watcher-silent-once";
int run_status_notifier_watcher(int refusals = 0, int silences = 0);

// Owns the XEmbed system tray selection of screen 0 and embeds every icon that asks to dock.
inline constexpr const char* kXEmbedTrayFlag = "--stand-in=xembed-tray";
int run_xembed_tray(int argc, char** argv);

}  // namespace orvelle::testkit
