// Memory the serving process keeps after large appraisals, on the full static data with a worker pool shaped
// as the program's (one thread per core, growing on demand) and the allocator set up as main sets it. Each
// appraisal values 10,000 items of 2,500 market types on serenity against a loopback market mock, asked over
// the serve endpoint as the page asks it, so that the answers are built on workers and written by connection
// threads. First 150 slow keyless readers of the engine's data files raise the connection threads by the
// hundred; then 16 appraisals one after another (goal: under 200 MB resident after them), then 6 side by
// side (goal: back under 250 MB within 5 s of the last answer). The same run without the readers, in a fresh
// process, is printed first for comparison.
// Usage: bench_appraisal_memory <datas folder holding sde.sqlite> [--fresh | --glibc-defaults]
//   --fresh: only the run without readers; --glibc-defaults: the allocator left as glibc sets it, for comparison.
#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "incompressible_bytes.hpp"
#include "market_mock.hpp"
#include "process_memory.hpp"
#include "raw_peer.hpp"
#include "shell/event_hub.hpp"
#include "shell/serve_adapter.hpp"
#include "util/heap_release.hpp"

extern char** environ;

using namespace orvelle;
using bench::Clock;
using bench::fail;
using bench::millis_since;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;
constexpr int kTypes = 2500;
constexpr int kItems = 10'000;
constexpr int kSlowReaders = 150;
const std::string kKey = "0123456789abcdefghij";

double resident_mb() { return static_cast<double>(testkit::status_bytes("VmRSS")) / (1024.0 * 1024.0); }

long thread_count() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Threads:")) return std::stol(line.substr(8));
    return 0;
}

// One appraisal as the page asks for it, on a connection of its own kept for the next; the answer's size.
Result<std::size_t> appraise(httplib::Client& client, const std::string& body) {
    auto res = client.Post("/ipc/appraise", {{"X-Orvelle-Key", kKey}}, body, "application/json");
    if (!res) return Err("appraise: " + httplib::to_string(res.error()));
    if (res->status != 200) return Err("appraise: HTTP " + std::to_string(res->status) + " " + res->body);
    return res->body.size();
}

std::unique_ptr<httplib::Client> page_client(int port) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_keep_alive(true);
    client->set_read_timeout(120, 0);
    return client;
}

// The fresh-process figures: this program again with --fresh, its output among ours.
void run_fresh(const char* self, const char* datas, const char* mode) {
    std::fflush(stdout);
    const char* args[] = {self, datas, mode, nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
        std::printf("(the fresh process could not be started)\n");
        return;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

// 150 keyless readers of both data files that take 4 KB/s, until the server has dropped them all.
void slow_readers(int port) {
    std::vector<std::unique_ptr<testkit::SlowReader>> readers;
    for (int i = 0; i < kSlowReaders; ++i)
        readers.push_back(std::make_unique<testkit::SlowReader>(port, i % 2 ? "/sde/names.dat" : "/sde/sde.dat"));
    long peak_threads = 0;
    const auto start = Clock::now();
    for (int open = kSlowReaders; open > 0 && millis_since(start) < 60'000;) {
        open = 0;
        for (auto& reader : readers) open += reader->take(400);
        peak_threads = std::max(peak_threads, thread_count());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("%d slow keyless readers, all dropped after %.1f s; threads at most %ld; resident %.1f MB\n", kSlowReaders,
                millis_since(start) / 1000, peak_threads, resident_mb());
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t cores = std::max(4u, std::thread::hardware_concurrency());
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool fresh = mode == "--fresh" || mode == "--fresh-glibc-defaults";
    const bool defaults = mode == "--glibc-defaults" || mode == "--fresh-glibc-defaults";
    if (!defaults) util::bound_heap_retention(std::thread::hardware_concurrency());  // as main does, before any thread
    if (!fresh && argc > 1) run_fresh(argv[0], argv[1], defaults ? "--fresh-glibc-defaults" : "--fresh");
    const char* run = fresh ? (defaults ? "[fresh process, glibc defaults] " : "[fresh process] ")
                            : (defaults ? "[after readers, glibc defaults] " : "[after readers] ");

    auto opened = bench::open_world(argc, argv, kNow, cores, core::kMaxCommandThreads);
    if (!opened) return fail(opened.error());
    bench::World& world = **opened;

    testkit::MarketMock mock;
    mock.start();
    world.states.app = std::make_shared<state::AppState>(world.dir / "state-serenity", mock.settings(), world.clock);
    if (auto switched = state::switch_server_to(*world.states.app, "serenity"); !switched) return fail(switched.error());

    std::string body;
    {
        std::vector<std::int64_t> ids;
        auto conn = world.sde->connection();
        auto stmt = conn->prepare(
            "SELECT type_id FROM types WHERE published = 1 AND market_group_id IS NOT NULL "
            "ORDER BY (type_id IN (SELECT type_id FROM type_materials)) DESC, type_id LIMIT ?1");
        if (!stmt) return fail(stmt.error());
        stmt->bind(1, static_cast<std::int64_t>(kTypes));
        while (*stmt->step()) ids.push_back(stmt->i64(0));
        if (ids.size() != kTypes) return fail("fewer than 2,500 market types: is this the full static data?");
        Json items = Json::array();
        for (int i = 0; i < kItems; ++i)
            items.push_back({{"type_id", ids[static_cast<std::size_t>(i) % ids.size()]}, {"quantity", 100 + i}});
        body = Json{{"items", items}, {"regionId", kForge}}.dump();
    }

    // The engine's two data files, 8 MB each, for the readers.
    const auto files = world.dir / "engine";
    std::filesystem::create_directories(files);
    std::ofstream(files / "sde.dat", std::ios::binary) << testkit::incompressible_bytes(8 << 20, 1);
    std::ofstream(files / "names.dat", std::ios::binary) << testkit::incompressible_bytes(8 << 20, 2);
    shell::EventHub events;
    shell::ServeAdapter server(*world.dispatcher, events, shell::ServeOptions{.key = kKey, .engine_files_dir = files});
    auto port = server.bind();
    if (!port) return fail(port.error());
    std::thread serving([&server] { server.run(); });
    while (!server.serving()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto finish = [&](int code) {
        server.stop();
        serving.join();
        return code;
    };

    const double at_start = resident_mb();
    std::printf("%sresident at start: %.1f MB, %ld threads\n", run, at_start, thread_count());
    if (!fresh) slow_readers(*port);

    // The first one fetches every price at the market's real spacing; the rest find them fresh in the cache.
    auto client = page_client(*port);
    auto start = Clock::now();
    auto first = appraise(*client, body);
    if (!first) return finish(fail(first.error()));
    std::printf("%sfirst appraisal (cold prices, %zu market requests): %.1f s, answer %.1f MB of JSON; resident %.1f MB\n",
                run, mock.seen_count(), millis_since(start) / 1000, static_cast<double>(*first) / (1024.0 * 1024.0),
                resident_mb());
    std::vector<double> ms;
    for (int n = 2; n <= 16; ++n) {
        start = Clock::now();
        auto answer = appraise(*client, body);
        if (!answer) return finish(fail(answer.error()));
        ms.push_back(millis_since(start));
    }
    bench::print_runs("warm appraisal of 10,000 items over the serve endpoint", ms, "no goal");
    std::printf("%safter 16 appraisals one after another: resident %.1f MB, %ld threads (goal under 200 MB)\n", run,
                resident_mb(), thread_count());

    // Side by side, as a page that asks again before the first answer arrives, or several pages.
    testkit::reset_peak_memory();
    start = Clock::now();
    std::vector<std::future<Result<std::size_t>>> together;
    for (int i = 0; i < 6; ++i)
        together.push_back(std::async(std::launch::async, [port = *port, &body] {
            auto own = page_client(port);
            return appraise(*own, body);
        }));
    for (auto& answer : together) {
        auto got = answer.get();
        if (!got) return finish(fail(got.error()));
    }
    const auto last_answer = Clock::now();
    std::printf("%s6 side by side: %.1f ms in all, peak %.1f MB; resident at the last answer %.1f MB\n", run,
                millis_since(start), static_cast<double>(testkit::status_bytes("VmHWM")) / (1024.0 * 1024.0),
                resident_mb());
    double under_at = -1;
    for (int step = 1; step <= 50; ++step) {
        std::this_thread::sleep_until(last_answer + std::chrono::milliseconds(100 * step));
        if (under_at < 0 && resident_mb() < 250) under_at = millis_since(last_answer);
    }
    if (under_at >= 0)
        std::printf("%s  under 250 MB %.0f ms after the last answer; %.1f MB 5 s after it (goal under 250 MB within 5 s)\n",
                    run, under_at, resident_mb());
    else
        std::printf("%s  still %.1f MB 5 s after the last answer (goal under 250 MB within 5 s)\n", run, resident_mb());
    return finish(0);
}
