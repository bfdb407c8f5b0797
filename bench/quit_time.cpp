// How long the program takes to leave once asked (target: gone within 2 s in every case), in browser mode
// with the test data: right after its start while it compresses the engine's data files, with price fetches
// queued on the rate limiter and imports in flight, and with a market that never answers; asked by the quit
// command and by SIGTERM. Prints, per moment, the time from the request to the process's end.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "closing_host.hpp"
#include "serve_program.hpp"

using namespace orvelle;
using namespace testkit::serve_program;

namespace {

struct Moment {
    const char* name;
    bool silent_market;
    int price_fetches;
    int imports;
    bool by_signal;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Install install(ORVELLE_BIN, ORVELLE_FIXTURE_DATAS);
    const Moment moments[] = {
        {"right after the start, compressing", false, 0, 0, false},
        {"25 fetches on the limiter, 25 imports", false, 25, 25, false},
        {"20 fetches on a silent market", true, 20, 0, false},
        {"SIGTERM, 20 fetches on a silent market", true, 20, 0, true},
    };
    for (const auto& m : moments) {
        std::vector<double> millis;
        int failed = 0;
        for (int run = 0; run < runs; ++run) {
            QuickMarket quick;
            testkit::ClosingHost silent(0, {}, testkit::ClosingHost::Down::Hang);
            Program program(install, m.silent_market ? silent.base_url() : quick.base_url());
            if (!program.start()) {
                ++failed;
                continue;
            }
            program.call("list_characters").get();
            std::vector<std::unique_ptr<SentRequest>> held;
            for (int i = 0; i < m.price_fetches; ++i)
                held.push_back(program.send("fetch_esi_prices", {{"regionId", 10000002}, {"typeIds", {34, 35, 36, 37, 38}}, {"force", true}}));
            for (int i = 0; i < m.imports; ++i)
                held.push_back(program.send("import_inventory", {{"text", "Tritanium\t1"}, {"mode", "add"}}));
            if (m.price_fetches > 0) {
                const auto until = Clock::now() + 30s;
                while ((m.silent_market ? silent.accepted() < 1 : quick.requests() < 3) && Clock::now() < until)
                    std::this_thread::sleep_for(2ms);
            }
            const auto asked = Clock::now();
            if (m.by_signal) program.terminate();
            else program.send("quit_app");
            const auto status = program.wait_exit(60s);
            if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
                ++failed;
                continue;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
        std::sort(millis.begin(), millis.end());
        if (millis.empty()) {
            std::printf("%-42s no clean exit in %d runs\n", m.name, runs);
            continue;
        }
        std::printf("%-42s median %7.1f ms  max %7.1f ms  over %zu runs%s (target < 2000 ms)\n", m.name,
                    millis[millis.size() / 2], millis.back(), millis.size(),
                    failed ? (", " + std::to_string(failed) + " without a clean exit").c_str() : "");
    }
    return 0;
}
