// The serve adapter on loopback: `greet` round trips (p50, p99 over 1,000 calls), alone and while 40 slow
// keyless peers hold connections; and the program's peak memory while 20 keyless 50 MB posts arrive.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "raw_peer.hpp"
#include "shell/serve_adapter.hpp"

using namespace orvelle;

namespace {

const std::string kKey = "benchbenchbenchbench";

bool measure_greets(int port, const char* label) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    httplib::Headers headers{{"X-Orvelle-Key", kKey}};
    for (int i = 0; i < 50; ++i) client.Post("/ipc/greet", headers, R"({"name":"warm"})", "application/json");

    std::vector<double> micros;
    micros.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto res = client.Post("/ipc/greet", headers, R"({"name":"Orvelle"})", "application/json");
        auto end = std::chrono::steady_clock::now();
        if (!res || res->status != 200) return false;
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("greet round trip over 1000 calls%s: p50 %.1f us, p99 %.1f us (target p50 < 500 us)\n", label, micros[500],
                micros[990]);
    return true;
}

// Peak resident memory of this process in KiB; reset_peak() starts a new peak (Linux clear_refs).
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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
    const std::string host = "Host: 127.0.0.1:" + std::to_string(*port) + "\r\n";

    if (!measure_greets(*port, "")) return 1;

    // 40 keyless peers sending one header line every 2 s and never finishing.
    {
        testkit::SlowPeers slow(*port, 40, std::chrono::seconds(2));
        if (!measure_greets(*port, " with 40 slow keyless peers")) return 1;
    }

    // 20 keyless posts announcing 50 MB each, sent at once, each trying to push the whole body.
    {
        const long before = peak_kib();
        reset_peak();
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
    return 0;
}
