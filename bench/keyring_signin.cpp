// The cloud sign-in on a real gnome-keyring (a private bus started here): sign-in round trips on a healthy
// keyring (target < 150 ms), and `greet` round trips while the keyring daemon is paused and a sign-in waits
// on it (target p99 < 50 ms). The program runs in browser mode, as the desktop window's commands share one
// thread the way these share the serve adapter's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "keyring_bus.hpp"
#include "keyring_program.hpp"

using namespace orvelle;

namespace {

void print_percentiles(std::vector<double> millis, const std::string& label, const char* target) {
    if (millis.empty()) {
        std::printf("%s: no answer\n", label.c_str());
        return;
    }
    std::sort(millis.begin(), millis.end());
    auto at = [&](double q) { return millis[std::min(millis.size() - 1, std::size_t(q * millis.size()))]; };
    std::printf("%s: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu calls (%s)\n", label.c_str(), at(0.5), at(0.99),
                millis.back(), millis.size(), target);
}

double millis_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelle-bench-keyring-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path root = pattern;
    int code = 0;
    {
        testkit::KeyringBus bus(root);
        if (!bus.start()) {
            std::fprintf(stderr, "gnome-keyring did not start on a private bus\n");
            return 1;
        }
        testkit::KeyringProgram program(bus, ORVELLE_BIN);
        if (!program.start()) {
            std::fprintf(stderr, "the program did not start\n");
            return 1;
        }

        std::vector<double> sign_ins;
        for (int i = 0; i < 60; ++i) {
            auto start = std::chrono::steady_clock::now();
            auto answer = program.call("sync_sign_in", {{"user", "bench"}, {"token", "bench-token-" + std::to_string(i)}});
            double took = millis_since(start);
            if (!answer || (*answer)["saved"] != true) {
                std::fprintf(stderr, "sign-in not saved: %s\n", answer ? answer->dump().c_str() : answer.error().c_str());
                code = 1;
                break;
            }
            if (i > 0) sign_ins.push_back(took);  // the first one opens the connection to the keyring
        }
        print_percentiles(sign_ins, "sign-in on a healthy keyring", "target < 150 ms");

        bus.pause_keyring();
        auto waiting = std::async(std::launch::async, [&] {
            return program.call("sync_sign_in", {{"user", "bench-2"}, {"token", "bench-token-stalled"}});
        });
        std::vector<double> greets;
        while (waiting.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            auto start = std::chrono::steady_clock::now();
            if (program.call("greet", {{"name", "x"}})) greets.push_back(millis_since(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        bus.resume_keyring();
        auto answer = waiting.get();
        print_percentiles(greets, "greet while the keyring is paused and a sign-in waits", "target p99 < 50 ms");
        std::printf("  (the waiting sign-in answered: %s)\n", answer ? (*answer)["note"].get<std::string>().c_str()
                                                                      : answer.error().c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return code;
}
