// The page's files and the engine's data files through the serve adapter, against readers and folders
// shaped to hurt the program: slow readers, links and damaged copies planted beside the data, ranges past
// the end, codings refused with q=0.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "app/page_config.hpp"
#include "core/dispatcher.hpp"
#include "decoded_body.hpp"
#include "incompressible_bytes.hpp"
#include "raw_peer.hpp"
#include "shell/embedded_files.hpp"
#include "shell/engine_files.hpp"
#include "shell/serve_adapter.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
namespace fs = std::filesystem;

namespace {

std::string text_bytes(int items, const std::string& word = "type") {
    std::string out;
    for (int i = 0; i < items; ++i) out += word + " " + std::to_string(i % 977) + ";";
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void prepare(const fs::path& dir) {
    ASSERT_EQ(shell::prepare_compressed_engine_files(dir).wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

class ServeFiles : public ::testing::Test {
protected:
    void serve(const fs::path& dir) {
        server = std::make_unique<shell::ServeAdapter>(dispatcher, events,
                                                       shell::ServeOptions{.key = key, .engine_files_dir = dir});
        auto bound = server->bind();
        ASSERT_TRUE(bound.has_value()) << bound.error();
        port = *bound;
        thread = std::thread([this] { server->run(); });
        for (int i = 0; i < 5000 && !server->serving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(5, 0);
        client->set_decompress(false);  // the bytes on the wire
    }
    void TearDown() override {
        if (!server) return;
        server->stop();
        thread.join();
    }

    // A keyed greet on a connection of its own, answered within `seconds`.
    void expect_greet_answers(int seconds) {
        httplib::Client fresh("127.0.0.1", port);
        fresh.set_read_timeout(seconds, 0);
        fresh.set_connection_timeout(seconds, 0);
        auto res = fresh.Post("/ipc/greet", {{"X-Orvelle-Key", key}}, R"({"name":"Orvelle"})", "application/json");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
    }

    const std::string key = "0123456789abcdefghij";
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{4, core::kMaxCommandThreads};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};
    shell::EventHub events;
    std::unique_ptr<shell::ServeAdapter> server;
    std::unique_ptr<httplib::Client> client;
    std::thread thread;
    int port = 0;
};

}  // namespace

// 150 keyless readers of both data files, more than the server keeps connections, each taking 4 KB/s: keyed
// commands answer throughout, a reader that keeps up gets the whole file, and every slow one is dropped
// within two pace windows instead of holding its thread for the hour its file would take.
TEST_F(ServeFiles, DropsSlowKeylessReadersOfTheDataFilesWhileKeyedCommandsAnswer) {
    testkit::TempDir dir;
    const std::string sde = testkit::incompressible_bytes(8 << 20, 1), names = testkit::incompressible_bytes(8 << 20, 2);
    write_file(dir / "sde.dat", sde);
    write_file(dir / "names.dat", names);
    serve(dir.path());

    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    std::vector<std::unique_ptr<testkit::SlowReader>> readers;
    for (int i = 0; i < 150; ++i)
        readers.push_back(std::make_unique<testkit::SlowReader>(port, i % 2 ? "/sde/names.dat" : "/sde/sde.dat"));
    std::atomic<bool> stop{false};
    std::atomic<int> open_readers{static_cast<int>(readers.size())};
    std::thread taking([&] {
        while (!stop) {
            int open = 0;
            for (auto& reader : readers) open += reader->take(400);
            open_readers = open;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Bounded by the test's own time-out: the readers are dropped by two windows at the latest.
    const auto give_up = began + 2 * shell::kKeylessPaceWindow + std::chrono::seconds(8);
    bool fast_reader_done = false;
    int greets = 0;
    while (Clock::now() < give_up && (open_readers > 0 || greets < 4)) {
        SCOPED_TRACE(greets);
        expect_greet_answers(3);
        ++greets;
        if (!fast_reader_done && Clock::now() - began > std::chrono::seconds(1)) {
            // A page among them reads at the pace of loopback and gets its file whole.
            auto res = client->Get("/sde/names.dat", {{"Accept-Encoding", "identity"}});
            ASSERT_TRUE(res) << httplib::to_string(res.error());
            EXPECT_EQ(res->status, 200);
            EXPECT_TRUE(res->body == names);
            fast_reader_done = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    stop = true;
    taking.join();
    EXPECT_TRUE(fast_reader_done);
    EXPECT_EQ(open_readers, 0);
    for (auto& reader : readers) EXPECT_LT(reader->received(), sde.size());
    expect_greet_answers(3);
}

// A link planted at a copy's name or at the name the copy is written under first: nothing is written
// through it, and nothing it points at reaches the page.
TEST_F(ServeFiles, NeitherServesNorWritesThroughLinksPlantedAtTheCopies) {
    const std::string bytes = text_bytes(40000);
    struct Case {
        const char* name;
        std::vector<std::string> codings;  // of the copies whose names are taken
        bool temporary;                    // the links stand at the temporary names
        bool target_exists;
    };
    const Case cases[] = {
        {"both copies to a file", {"br", "gzip"}, false, true},
        {"both copies to no file", {"br", "gzip"}, false, false},
        {"the gzip copy to a file", {"gzip"}, false, true},
        {"temporary brotli copy to a file", {"br"}, true, true},
        {"temporary gzip copy to no file", {"gzip"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir root;
        const fs::path dir = root / "datas", outside = root / "outside";
        fs::create_directories(dir);
        fs::create_directories(outside);
        for (const char* name : {"sde.dat", "names.dat"}) write_file(dir / name, bytes);
        const std::string secret = "SECRET " + std::string(5000, 's');
        if (c.target_exists) write_file(outside / "target", secret);
        for (const auto& coding : c.codings) {
            const auto copy = shell::compressed_copy_path(dir / "names.dat", coding);
            ASSERT_TRUE(copy);
            fs::path planted = *copy;
            if (c.temporary) planted += "." + std::to_string(::getpid()) + ".partial";
            fs::create_symlink(outside / "target", planted);
        }

        prepare(dir);
        serve(dir);
        for (const std::string coding : {"br", "gzip"}) {
            SCOPED_TRACE(coding);
            auto res = client->Get("/sde/names.dat", {{"Accept-Encoding", coding}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            EXPECT_EQ(res->get_header_value("Content-Encoding"), coding);
            EXPECT_TRUE(testkit::decoded_body(res->body, coding, bytes.size()) == bytes);
            const auto kept = shell::compressed_copy_path(dir / "names.dat", coding);
            EXPECT_EQ(fs::symlink_status(*kept).type(), fs::file_type::regular);
        }
        // The folder outside holds what it held: the target as it was, or nothing.
        std::vector<fs::path> outside_now;
        for (const auto& entry : fs::directory_iterator(outside)) outside_now.push_back(entry.path().filename());
        EXPECT_EQ(outside_now, c.target_exists ? std::vector<fs::path>{"target"} : std::vector<fs::path>{});
        if (c.target_exists) {
            EXPECT_TRUE(read_file(outside / "target") == secret);
        }
        server->stop();
        thread.join();
        server.reset();
    }
}

// A copy that is empty, cut short, altered, or made from other bytes is never served: it is made again,
// and until then the file goes out as it is.
TEST_F(ServeFiles, MakesDamagedCopiesAgainInsteadOfServingThem) {
    const std::string bytes = text_bytes(40000);
    enum class Damage { Empty, CutShort, ByteChanged, OtherSource };
    struct Case {
        const char* name;
        Damage damage;
    };
    const Case cases[] = {
        {"empty", Damage::Empty},
        {"cut short", Damage::CutShort},
        {"a byte changed", Damage::ByteChanged},
        {"made from other bytes of the same size and time", Damage::OtherSource},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir earlier, root;
        const fs::path dir = root / "datas";
        fs::create_directories(dir);
        for (const char* name : {"sde.dat", "names.dat"}) write_file(dir / name, bytes);
        // Whole copies made by an earlier start for the same version, damaged on their way here.
        std::string made_from = bytes;
        if (c.damage == Damage::OtherSource) made_from = text_bytes(40000, "item");
        ASSERT_EQ(made_from.size(), bytes.size());
        write_file(earlier / "names.dat", made_from);
        fs::last_write_time(earlier / "names.dat", fs::last_write_time(dir / "names.dat"));
        prepare(earlier.path());
        for (const std::string coding : {"br", "gzip"}) {
            const auto from = shell::compressed_copy_path(earlier / "names.dat", coding);
            const auto to = shell::compressed_copy_path(dir / "names.dat", coding);
            ASSERT_TRUE(from && to);
            std::string copy = read_file(*from);
            ASSERT_GT(copy.size(), 100u);
            if (c.damage == Damage::Empty) copy.clear();
            if (c.damage == Damage::CutShort) copy.resize(copy.size() / 2);
            if (c.damage == Damage::ByteChanged) copy[copy.size() / 3] ^= 0x20;
            write_file(*to, copy);
        }

        prepare(dir);
        serve(dir);
        for (const std::string coding : {"br", "gzip"}) {
            SCOPED_TRACE(coding);
            auto res = client->Get("/sde/names.dat", {{"Accept-Encoding", coding}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            EXPECT_EQ(res->get_header_value("Content-Encoding"), coding);
            EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
            EXPECT_TRUE(testkit::decoded_body(res->body, coding, bytes.size()) == bytes);
        }
        server->stop();
        thread.join();
        server.reset();
    }
}

// A copy emptied while the program serves it: the next answer goes out as the file is, never empty, and
// the copy is made again for the answers after it.
TEST_F(ServeFiles, AnswersWithTheFileWhileACopyEmptiedUnderItIsMadeAgain) {
    testkit::TempDir dir;
    const std::string bytes = text_bytes(40000);
    for (const char* name : {"sde.dat", "names.dat"}) write_file(dir / name, bytes);
    prepare(dir.path());
    serve(dir.path());
    const auto copy = shell::compressed_copy_path(dir / "sde.dat", "gzip");
    ASSERT_TRUE(copy);
    fs::resize_file(*copy, 0);

    auto res = client->Get("/sde/sde.dat", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
    EXPECT_TRUE(res->body == bytes);
    std::string coding;
    for (int i = 0; i < 200 && coding.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res = client->Get("/sde/sde.dat", {{"Accept-Encoding", "gzip"}});
        ASSERT_TRUE(res);
        coding = res->get_header_value("Content-Encoding");
    }
    EXPECT_EQ(coding, "gzip");
    EXPECT_TRUE(testkit::decoded_gzip(res->body, bytes.size()) == bytes);
}

// One range of the body an answer would carry, on each route: within it, cut to its end, or refused with
// the length when it lies past the end or cannot be read.
TEST_F(ServeFiles, AnswersRangesWithinTheBodyAndRefusesTheOthersWithItsLength) {
    testkit::TempDir dir;
    for (const char* name : {"sde.dat", "names.dat"}) write_file(dir / name, text_bytes(40000));
    prepare(dir.path());
    serve(dir.path());
    const auto asset = std::find_if(shell::embedded_files().begin(), shell::embedded_files().end(),
                                    [](const shell::EmbeddedFile& f) { return f.original_size > 2000; });
    ASSERT_NE(asset, shell::embedded_files().end());
    struct Route {
        std::string path, accept;
    };
    const Route routes[] = {
        {"/sde/sde.dat", "identity"},
        {"/sde/names.dat", "br"},
        {"/sde/names.dat", "gzip"},
        {"/", "identity"},
        {"/" + std::string(asset->path), "gzip, deflate, br"},
        {"/" + std::string(asset->path), "gzip"},
    };
    for (const auto& route : routes) {
        auto whole = client->Get(route.path.c_str(), {{"Accept-Encoding", route.accept}});
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->status, 200);
        const std::string body = whole->body;
        const std::size_t n = body.size();
        ASSERT_GT(n, 100u);
        const std::string size = std::to_string(n);
        struct Case {
            std::string range;
            int status;
            std::size_t first = 0, last = 0;  // of a 206
        };
        const Case cases[] = {
            {"bytes=0-9", 206, 0, 9},
            {"bytes=10-", 206, 10, n - 1},
            {"bytes=-5", 206, n - 5, n - 1},
            {"bytes=5-99999999999", 206, 5, n - 1},
            {"bytes=-" + std::to_string(n + 100), 206, 0, n - 1},
            {"bytes=" + std::to_string(n - 1) + "-", 206, n - 1, n - 1},
            {"bytes=" + size + "-", 416},
            {"bytes=" + std::to_string(n + 5) + "-" + std::to_string(n + 10), 416},
            {"bytes=-0", 416},
            {"bytes=-", 416},
            {"bytes=5-2", 416},
            {"bytes=abc", 416},
            {"bytes=99999999999999999999999-", 416},
            {"bytes=0-1,4-5", 200},
            // Another unit is ignored; a number too large to hold runs to the end, as a large one does.
            {"items=0-5", 200},
            {"Bytes=0-9", 206, 0, 9},
            {"bytes=0-99999999999999999999", 206, 0, n - 1},
            {"bytes=3-18446744073709551616", 206, 3, n - 1},
            {"bytes=-18446744073709551616", 206, 0, n - 1},
            {"bytes=-999999999999", 206, 0, n - 1},
            {"bytes=0-1,99999999999999999999-", 200},
            {"bytes=18446744073709551616-", 416},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(route.path + " / " + route.accept + " / " + c.range);
            auto res = client->Get(route.path.c_str(), {{"Accept-Encoding", route.accept}, {"Range", c.range}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status);
            EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
            if (c.status == 206) {
                EXPECT_EQ(res->get_header_value("Content-Range"),
                          "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + size);
                EXPECT_EQ(res->get_header_value("Content-Encoding"), whole->get_header_value("Content-Encoding"));
                EXPECT_TRUE(res->body == body.substr(c.first, c.last - c.first + 1));
            } else if (c.status == 416) {
                EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */" + size);
                EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
                EXPECT_EQ(res->body, "\"请求的范围超出文件：共 " + size + " 字节\"");
            } else {
                EXPECT_FALSE(res->has_header("Content-Range"));
                EXPECT_TRUE(res->body == body);
            }
        }
    }
    // A range of another version than the one named in If-Range is the whole of this one.
    auto whole = client->Get("/sde/sde.dat", {{"Accept-Encoding", "identity"}});
    ASSERT_TRUE(whole);
    const std::string tags[] = {"\"1-2\"", whole->get_header_value("ETag")};
    for (const auto& tag : tags) {
        SCOPED_TRACE(tag);
        auto res = client->Get("/sde/sde.dat", {{"Accept-Encoding", "identity"}, {"Range", "bytes=0-9"}, {"If-Range", tag}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, tag == whole->get_header_value("ETag") ? 206 : 200);
    }
}

// A coding the client refuses with q=0 is never used, on any route.
TEST_F(ServeFiles, NeverUsesACodingRefusedWithQZero) {
    testkit::TempDir dir;
    for (const char* name : {"sde.dat", "names.dat"}) write_file(dir / name, text_bytes(40000));
    prepare(dir.path());
    serve(dir.path());
    const auto asset = std::find_if(shell::embedded_files().begin(), shell::embedded_files().end(),
                                    [](const shell::EmbeddedFile& f) { return f.path.ends_with(".js"); });
    ASSERT_NE(asset, shell::embedded_files().end());
    const std::string paths[] = {"/", "/" + std::string(asset->path), "/sde/sde.dat", "/sde/names.dat",
                                 "/" + std::string(app::kPageConfigPath)};
    struct Case {
        std::string accept;
        std::vector<std::string> allowed;  // codings the answer may carry
    };
    const Case cases[] = {
        {"br;q=0", {""}},
        {"br;q=0, gzip", {"", "gzip"}},
        {"gzip;q=0, br;q=0", {""}},
        {"*;q=0", {""}},
        {"gzip, br;q=0.0", {"", "gzip"}},
        {"BR;Q=0, gzip;q=0", {""}},
    };
    for (const auto& path : paths) {
        auto plain = client->Get(path.c_str(), {{"Accept-Encoding", "identity"}});
        ASSERT_TRUE(plain);
        ASSERT_EQ(plain->status, 200);
        ASSERT_EQ(plain->get_header_value("Content-Encoding"), "");
        for (const auto& c : cases) {
            SCOPED_TRACE(path + " / " + c.accept);
            auto res = client->Get(path.c_str(), {{"Accept-Encoding", c.accept}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            const std::string coding = res->get_header_value("Content-Encoding");
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), coding), c.allowed.end()) << coding;
            EXPECT_TRUE(testkit::decoded_body(res->body, coding, plain->body.size() + 1) == plain->body);
        }
    }
}
