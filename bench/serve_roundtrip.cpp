// Round trip of `greet` through the serve adapter on loopback: p50 and p99 over 1,000 calls.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "shell/serve_adapter.hpp"

using namespace orvelle;

int main() {
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool(4);
    core::Dispatcher dispatcher(states, hooks, pool, app::command_table());
    shell::EventHub events;
    const std::string key = "benchbenchbenchbench";
    shell::ServeAdapter server(dispatcher, events, {.key = key});
    auto port = server.bind();
    if (!port) return 1;
    std::thread serving([&] { server.run(); });

    httplib::Client client("127.0.0.1", *port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    httplib::Headers headers{{"X-Orvelle-Key", key}};
    for (int i = 0; i < 50; ++i) client.Post("/ipc/greet", headers, R"({"name":"warm"})", "application/json");

    std::vector<double> micros;
    micros.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto res = client.Post("/ipc/greet", headers, R"({"name":"Orvelle"})", "application/json");
        auto end = std::chrono::steady_clock::now();
        if (!res || res->status != 200) return 1;
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("greet round trip over 1000 calls: p50 %.1f us, p99 %.1f us (target p50 < 500 us)\n", micros[500], micros[990]);
    server.stop();
    serving.join();
    return 0;
}
