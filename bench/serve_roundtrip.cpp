// The serve adapter on loopback: `greet` round trips (p50, p99 over 1,000 calls) alone; greets on kept-alive and
// on new connections while 200 slow keyless peers are held (more than the server keeps connections; closed
// ones come back); 500 keyed greets sent at once, each on its own connection; the program's peak memory
// while 20 keyless 50 MB posts arrive; and keyed greets and peak memory while 150 keyless readers take the
// engine's name table (15.5 MB) at 4 KB/s each.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "incompressible_bytes.hpp"
#include "process_memory.hpp"
#include "raw_peer.hpp"
#include "shell/engine_files.hpp"
#include "shell/serve_adapter.hpp"

using namespace orvelle;

namespace {

const std::string kKey = "benchbenchbenchbench";

void print_percentiles(std::vector<double>& micros, int failed, const std::string& label, const char* target) {
    if (micros.empty()) {
        std::printf("%s: no answer (%d failed)\n", label.c_str(), failed);
        return;
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    std::printf("%s: p50 %.1f us, p99 %.1f us, %d failed (%s)\n", label.c_str(), at(0.5), at(0.99), failed, target);
}

double greet_micros(httplib::Client& client, int& failed) {
    static const httplib::Headers headers{{"X-Orvelle-Key", kKey}};
    auto start = std::chrono::steady_clock::now();
    auto res = client.Post("/ipc/greet", headers, R"({"name":"Orvelle"})", "application/json");
    auto end = std::chrono::steady_clock::now();
    if (!res || res->status != 200) {
        ++failed;
        return -1;
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// `calls` greets on one kept-alive connection.
// A pause between calls spreads them over the time slow peers take to be closed and come back. Three failures
// end a measurement: a server that stops answering gives no figures.
void measure_greets(int port, int calls, const std::string& label, const char* target,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(5, 0);
    int failed = 0;
    for (int i = 0; i < 50; ++i) greet_micros(client, failed);
    failed = 0;
    std::vector<double> micros;
    for (int i = 0; i < calls && failed < 3; ++i) {
        if (double us = greet_micros(client, failed); us >= 0) micros.push_back(us);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    print_percentiles(micros, failed, "greet round trip over " + std::to_string(calls) + " calls" + label, target);
}

// `calls` greets, each on a new connection.
void measure_fresh_greets(int port, int calls, const std::string& label, const char* target,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    int failed = 0;
    std::vector<double> micros;
    for (int i = 0; i < calls && failed < 3; ++i) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        httplib::Client client("127.0.0.1", port);
        client.set_tcp_nodelay(true);
        client.set_read_timeout(5, 0);
        if (double us = greet_micros(client, failed); us >= 0) micros.push_back(us);
    }
    print_percentiles(micros, failed, "greet on a new connection over " + std::to_string(calls) + " calls" + label, target);
}

// `count` greets released together, each from its own thread on its own connection; `rounds` times.
void measure_concurrent_greets(int port, int count, int rounds) {
    std::vector<double> micros;
    int failed_total = 0;
    for (int round = 0; round < rounds; ++round) {
        std::mutex mutex;
        std::condition_variable go;
        bool released = false;
        std::vector<double> round_micros(count, -1);
        std::atomic<int> failed{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < count; ++i)
            callers.emplace_back([&, i] {
                httplib::Client client("127.0.0.1", port);
                client.set_tcp_nodelay(true);
                client.set_read_timeout(10, 0);
                {
                    std::unique_lock lock(mutex);
                    go.wait(lock, [&] { return released; });
                }
                int own_failed = 0;
                round_micros[i] = greet_micros(client, own_failed);
                failed += own_failed;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        go.notify_all();
        for (auto& t : callers) t.join();
        for (double us : round_micros)
            if (us >= 0) micros.push_back(us);
        failed_total += failed;
    }
    print_percentiles(micros, failed_total,
                      std::to_string(count) + " keyed greets at once, each on its own connection (" + std::to_string(rounds) +
                          " rounds)",
                      "all answer");
}

// Resident memory of this process in KiB (now, and the peak since reset_peak_memory()).
long peak_kib() { return static_cast<long>(testkit::status_bytes("VmHWM") / 1024); }
long rss_kib() { return static_cast<long>(testkit::status_bytes("VmRSS") / 1024); }

// 150 keyless readers of names.dat taking 4 KB/s each, more than the server keeps connections: keyed greets
// on new connections meanwhile, the program's peak memory, and when the readers are dropped.
void measure_slow_file_readers(core::Dispatcher& dispatcher, shell::EventHub& events) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvelle-bench-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "sde.dat", std::ios::binary) << testkit::incompressible_bytes(10'898'964, 1);
    std::ofstream(dir / "names.dat", std::ios::binary) << testkit::incompressible_bytes(15'499'868, 2);
    shell::prepare_compressed_engine_files(dir).wait();
    shell::ServeAdapter server(dispatcher, events, {.key = kKey, .engine_files_dir = dir});
    auto port = server.bind();
    if (!port) return;
    std::thread serving([&] { server.run(); });
    while (!server.serving()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shell::prepare_compressed_engine_files(dir).wait();

    const long before = rss_kib();
    testkit::reset_peak_memory();
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    std::vector<std::unique_ptr<testkit::SlowReader>> readers;
    for (int i = 0; i < 150; ++i) readers.push_back(std::make_unique<testkit::SlowReader>(*port, "/sde/names.dat"));
    std::atomic<bool> stop{false};
    std::atomic<int> open_readers{150};
    std::atomic<double> all_dropped_after{-1};
    std::thread taking([&] {
        while (!stop) {
            int open = 0;
            for (auto& reader : readers) open += reader->take(400);
            open_readers = open;
            if (open == 0 && all_dropped_after < 0)
                all_dropped_after = std::chrono::duration<double>(Clock::now() - began).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> micros;
    int failed = 0;
    for (int i = 0; i < 40 && failed < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        httplib::Client client("127.0.0.1", *port);
        client.set_read_timeout(10, 0);
        if (double us = greet_micros(client, failed); us >= 0) micros.push_back(us);
    }
    const double slowest = micros.empty() ? -1 : *std::max_element(micros.begin(), micros.end()) / 1000.0;
    print_percentiles(micros, failed, "greet on a new connection with 150 slow keyless readers of names.dat",
                      "every greet < 1 s");
    std::printf("  slowest greet %.1f ms\n", slowest);
    for (int i = 0; i < 200 && open_readers > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    taking.join();
    std::size_t received = 0;
    for (auto& reader : readers) received += reader->received();
    std::printf("150 slow keyless readers of names.dat: peak resident memory %.1f MB (before them %.1f MB; target "
                "< 400 MB); %d still open, all dropped after %.1f s; %.1f MB read by them in all\n",
                peak_kib() / 1024.0, before / 1024.0, open_readers.load(), all_dropped_after.load(),
                static_cast<double>(received) / 1048576.0);
    readers.clear();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("  resident memory once they are gone: %.1f MB\n", rss_kib() / 1024.0);
    server.stop();
    serving.join();
    std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool(4, core::kMaxCommandThreads);
    core::Dispatcher dispatcher(states, hooks, pool, app::command_table());
    shell::EventHub events;
    shell::ServeAdapter server(dispatcher, events, {.key = kKey});
    auto port = server.bind();
    if (!port) return 1;
    std::thread serving([&] { server.run(); });
    while (!server.serving()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(*port) + "\r\n";

    measure_greets(*port, 1000, "", "target p50 < 500 us");
    measure_fresh_greets(*port, 300, "", "no target");

    // 200 keyless peers sending one header line every 1.5 s and never finishing, back whenever closed.
    {
        testkit::SlowPeers slow(*port, 200, std::chrono::milliseconds(1500), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all of them in before measuring
        measure_greets(*port, 1000, " with 200 slow keyless peers", "target p99 < 50 ms", std::chrono::milliseconds(5));
        measure_fresh_greets(*port, 300, " with 200 slow keyless peers", "target p99 < 50 ms", std::chrono::milliseconds(20));
        std::printf("  (slow peers closed and back meanwhile: %d)\n", slow.reconnected());
    }

    measure_concurrent_greets(*port, 500, 3);

    // 20 keyless posts announcing 50 MB each, sent at once, each trying to push the whole body.
    {
        const long before = peak_kib();
        testkit::reset_peak_memory();
        const std::string chunk(1 << 20, 'x');
        std::atomic<long> sent_total{0};
        std::vector<std::thread> posters;
        for (int i = 0; i < 20; ++i)
            posters.emplace_back([&] {
                testkit::RawPeer peer(*port);
                peer.send("POST /ipc/greet HTTP/1.1\r\n" + host + "Content-Length: 52428800\r\n\r\n");
                for (int mb = 0; mb < 50 && peer.send(chunk); ++mb) sent_total += static_cast<long>(chunk.size());
                peer.read_all();
            });
        for (auto& t : posters) t.join();
        std::printf("20 keyless 50 MB posts: peak resident memory %.1f MB (before them %.1f MB; target < 100 MB); "
                    "the peers got %.1f MB into the socket before it closed\n",
                    peak_kib() / 1024.0, before / 1024.0, sent_total / 1048576.0);
    }

    server.stop();
    serving.join();

    measure_slow_file_readers(dispatcher, events);
    return 0;
}
