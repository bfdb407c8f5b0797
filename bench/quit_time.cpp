// How long the program takes to leave once asked (target: gone within 2 s in every case), in browser mode
// with the test data: a signal a fraction of a second after launch, before it serves; right after its start
// while it compresses the engine's data files; with price fetches queued on the rate limiter and imports in
// flight; with a market that never answers; during an import of 2,561 blueprint lines; by a signal 15 s and
// a minute into an idle run; and a second into the restore of a 7.9 MB synced document. Asked by the quit
// command, SIGTERM, SIGINT and SIGHUP. Prints, per moment, the time from the request to the process's end.
// A moment that waits 15 s or more runs at most twice. A second argument runs only the moments whose name
// holds it.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "blueprint_paste.hpp"
#include "closing_host.hpp"
#include "large_sync_document.hpp"
#include "serve_program.hpp"

using namespace orvelle;
using namespace testkit::serve_program;

namespace {

struct Moment {
    const char* name;
    bool silent_market;
    int price_fetches;
    int imports;
    int signal = 0;                                  // 0: the quit command
    std::chrono::milliseconds after{0};              // asked this long after the address (or the launch, when early)
    int blueprint_lines = 0;                         // an import of as many blueprint lines in flight
    bool early = false;                              // asked before the program serves, right after its launch
    int sync_megabytes = 0;                          // a restore of a synced document this large in flight
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Install install(ORVELLE_BIN, ORVELLE_FIXTURE_DATAS);
    const std::string paste = testkit::blueprint_paste(std::string(ORVELLE_FIXTURE_DATAS) + "/sde.sqlite", 2561);
    const Moment moments[] = {
        {"SIGTERM 300 ms after the launch", false, 0, 0, SIGTERM, 300ms, 0, true},
        {"right after the start, compressing", false, 0, 0},
        {"25 fetches on the limiter, 25 imports", false, 25, 25},
        {"20 fetches on a silent market", true, 20, 0},
        {"SIGTERM, 20 fetches on a silent market", true, 20, 0, SIGTERM},
        {"SIGHUP, 20 fetches on a silent market", true, 20, 0, SIGHUP},
        {"SIGINT, 2,561 blueprint lines importing", false, 0, 0, SIGINT, 0ms, 2561},
        {"quit, 2,561 blueprint lines importing", false, 0, 0, 0, 0ms, 2561},
        {"SIGTERM 15 s after the start", true, 0, 0, SIGTERM, 15s},
        {"SIGINT a minute after the start", true, 0, 0, SIGINT, 60s},
        {"SIGTERM 1 s into a 7.9 MB sync restore", false, 0, 0, SIGTERM, 1s, 0, false, 8},
    };
    const std::string only = argc > 2 ? argv[2] : "";
    for (const auto& m : moments) {
        if (!only.empty() && std::string(m.name).find(only) == std::string::npos) continue;
        std::vector<double> millis;
        int failed = 0;
        const int times = m.after >= 15s ? std::min(runs, 2) : runs;
        for (int run = 0; run < times; ++run) {
            QuickMarket quick;
            testkit::ClosingHost silent(0, {}, testkit::ClosingHost::Down::Hang);
            Program program(install, m.silent_market ? silent.base_url() : quick.base_url());
            if (m.early) {
                if (!program.spawn()) {
                    ++failed;
                    continue;
                }
                std::this_thread::sleep_for(m.after);
                const auto asked = Clock::now();
                program.signal(m.signal);
                const auto status = program.wait_exit(60s);
                if (!status || !WIFEXITED(*status)) {
                    ++failed;
                    continue;
                }
                millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                continue;
            }
            if (!program.start()) {
                ++failed;
                continue;
            }
            const auto started = Clock::now();
            program.call("list_characters").get();
            std::vector<std::unique_ptr<SentRequest>> held;
            for (int i = 0; i < m.price_fetches; ++i)
                held.push_back(program.send("fetch_esi_prices", {{"regionId", 10000002}, {"typeIds", {34, 35, 36, 37, 38}}, {"force", true}}));
            for (int i = 0; i < m.imports; ++i)
                held.push_back(program.send("import_inventory", {{"text", "Tritanium\t1"}, {"mode", "add"}}));
            if (m.blueprint_lines > 0) {
                held.push_back(program.send("import_inventory", {{"text", paste}, {"mode", "add"}}));
                std::this_thread::sleep_for(50ms);  // the import has begun
            }
            if (m.sync_megabytes > 0) {
                held.push_back(program.send("sync_apply", {{"localJson", "{}"}, {"payloadJson", testkit::large_sync_document(m.sync_megabytes)}}));
                std::this_thread::sleep_until(Clock::now() + m.after);  // into the restore, not the start
            }
            if (m.after > 0ms && m.sync_megabytes == 0) std::this_thread::sleep_until(started + m.after);
            if (m.price_fetches > 0) {
                const auto until = Clock::now() + 30s;
                while ((m.silent_market ? silent.accepted() < 1 : quick.requests() < 3) && Clock::now() < until)
                    std::this_thread::sleep_for(2ms);
            }
            const auto asked = Clock::now();
            if (m.signal) program.signal(m.signal);
            else held.push_back(program.send("quit_app"));
            const auto status = program.wait_exit(60s);
            if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
                ++failed;
                continue;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
        std::sort(millis.begin(), millis.end());
        if (millis.empty()) {
            std::printf("%-42s no clean exit in %d runs\n", m.name, times);
            continue;
        }
        std::printf("%-42s median %7.1f ms  max %7.1f ms  over %zu runs%s (target < 2000 ms)\n", m.name,
                    millis[millis.size() / 2], millis.back(), millis.size(),
                    failed ? (", " + std::to_string(failed) + " without a clean exit").c_str() : "");
    }
    return 0;
}
