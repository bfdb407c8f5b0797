#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "multibox/multibox_state.hpp"
#include "multibox/preview/layout.hpp"

namespace orvelle::multibox::preview {

// The preview loop, run on the calling thread for the life of the process: a refresh pass every 500 ms
// and whenever `wake` (the eventfd behind post_refresh) is written, the previews' pictures composed as their
// clients change. Without a display it only drains `wake`.
void run_preview_thread(std::shared_ptr<SharedConfig> config, std::shared_ptr<const std::filesystem::path> config_path,
                        int wake);

// The main window as the last pass found or confirmed it (0: none).
std::atomic<std::uint64_t>& found_main_window();

// The outer rectangle of every preview, for snapping. Guarded by its own mutex, never held with the
// configuration's.
struct PreviewRect {
    std::uint64_t window = 0;
    Rect rect;
};
std::vector<PreviewRect> preview_rects();

// What the preview thread shows, published after each pass: for the window tests and the benchmark.
struct PreviewInfo {
    std::string key;
    std::uint64_t client = 0, window = 0;
    bool frozen = false, thumbnail_failed = false, minimized = false, foreground = false;
    std::uint64_t composes = 0;  // pictures of the client drawn into the preview
};
struct PreviewStats {
    std::uint64_t passes = 0;
    std::uint64_t composes = 0;  // all previews together, counted as they happen
    double last_pass_ms = 0;      // wall time of the last pass that ran past the main-window gate
    double last_pass_cpu_ms = 0;  // the preview thread's own CPU time in it, whatever else the machine does
    std::vector<PreviewInfo> previews;
};
PreviewStats preview_stats();

}  // namespace orvelle::multibox::preview
