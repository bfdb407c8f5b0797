// Upload, automatic upload and download against a stand-in sync service on 127.0.0.1, and the sign-in.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>

#include "sync/sync_transfer.hpp"
#include "sync_fixture.hpp"

namespace orvelle::testkit {
namespace {

// The upload test expects 1'700'000'060 from the service, 40 s less than this, so a result that
// merely echoed the device's clock would fail there.
constexpr std::int64_t kNow = 1'700'000'100;

// The member order matters: device is built from the service's address, the folder and the clock,
// so those three must be declared above it and are destroyed after it. The fixture doesn't sign
// in, because the first tests check the signed-out state; a test that needs an account calls
// sign_in itself.
struct SyncTransfer : ::testing::Test {
    SyncServiceMock service;
    TempDir dir;
    util::FixedClock clock{kNow};
    SyncDevice device{dir / "datas", service.server.base_url(), clock};

    // The default settings hold one key, which is why the unchanged answer further down reports
    // local_keys as 1.
    Json upload(const std::string& local = R"({"orvelle.theme":"dark"})") {
        return device.ok("sync_upload", {{"localJson", local}});
    }
    // An empty last fingerprint matches no state, so the call uploads; passing back the
    // fingerprint of an earlier answer lets the command find that nothing changed.
    Json automatic(const std::string& last, const std::string& local = R"({"orvelle.theme":"dark"})") {
        return device.ok("sync_auto", {{"localJson", local}, {"lastFingerprint", last}});
    }
};

TEST_F(SyncTransfer, TransferCommandsAskForASignInFirst) {
    // Even with unreadable settings: the sign-in is tested before anything else.
    EXPECT_EQ(device.fails("sync_upload", {{"localJson", "not json"}}), "请先登录账号");
    EXPECT_EQ(device.fails("sync_auto", {{"localJson", "not json"}, {"lastFingerprint", "x"}}), "请先登录账号");
    EXPECT_EQ(device.fails("sync_download"), "请先登录账号");
    // The refusals must come before any traffic, so the service has seen nothing.
    EXPECT_EQ(service.server.request_count(), 0u);
    EXPECT_EQ(device.ok("sync_signed_in_user"), Json(nullptr));
}

TEST_F(SyncTransfer, SignInTakesANameAndAVisibleAsciiToken) {
    struct Case {
        std::string user, token, error;
    };
    // The last row is one character over the limit of 64. The blank name shows that surrounding
    // spaces are dropped before the emptiness test, and the sign-in below shows the same trimming
    // on a name that is kept.
    const Case cases[] = {
        {"  ", kSyncToken, "请填写账号名称"},
        {"pilot", "", "请填写访问令牌"},
        {"pilot", "abc def", "访问令牌只能包含可见的 ASCII 字符"},
        {"pilot", "abc\ndef", "访问令牌只能包含可见的 ASCII 字符"},
        {"pilot", "令牌", "访问令牌只能包含可见的 ASCII 字符"},
        {std::string(65, 'a'), kSyncToken, "账号名称不能超过 64 个字符"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.token);
        EXPECT_EQ(device.fails("sync_sign_in", {{"user", c.user}, {"token", c.token}}), c.error);
        // A refused sign-in must leave nobody signed in, or a later row would start from a state
        // an earlier one left behind.
        EXPECT_EQ(device.ok("sync_signed_in_user"), Json(nullptr));
    }
    // No session bus here: no keyring, so the token lasts for the run, and the answer says so.
    EXPECT_EQ(device.ok("sync_sign_in", {{"user", " 舰长 "}, {"token", kSyncToken}}),
              Json({{"user", "舰长"}, {"saved", false}, {"reason", "no_keyring"},
                    {"note", "令牌仅在本次运行中有效：没有可用的系统钥匙环"}}));
    EXPECT_EQ(device.ok("sync_signed_in_user"), "舰长");
    EXPECT_EQ(device.ok("sync_sign_out"), Json({{"removed", false}, {"reason", "no_keyring"},
                                                {"note", "已退出登录（没有可用的系统钥匙环）"}}));
    EXPECT_EQ(device.ok("sync_signed_in_user"), Json(nullptr));
    EXPECT_EQ(device.fails("sync_download"), "请先登录账号");
}

// One device uploads, and a second one with its own empty folder downloads and applies. They share
// only the service and the clock, so whatever the second ends up with must have travelled in the
// payload.
TEST_F(SyncTransfer, UploadThenRestoreInAFreshDataFolderBringsTheRecordsBack) {
    device.sign_in();
    device.sql("serenity", "INSERT INTO characters (id, name, skill_planetology, skills_json, updated_at) VALUES (4, '采矿号', 5, '{\"industry\":5}', 1700000000)");
    device.sql("tranquility", "INSERT INTO facilities (id, name, kind, capacity_m3, updated_at) VALUES (2, 'Tatara', 'factory', 12.5, 1700000000)");
    auto uploaded = upload(R"({"orvelle.theme":"dark","orvelle.trading.hub":"jita"})");
    EXPECT_EQ(uploaded["updated_at"], 1'700'000'060);
    EXPECT_EQ(uploaded["bytes"], service.payload().size());
    // Rows were added to two servers only, yet three are counted: the figure covers the servers in
    // the document, not those that have records.
    EXPECT_EQ(uploaded["servers"], 3);
    EXPECT_EQ(uploaded["local_keys"], 2);
    EXPECT_EQ(uploaded["fingerprint"].get<std::string>().size(), 64u);
    auto posted = service.server.requests().back();
    EXPECT_EQ(posted.method, "POST");
    EXPECT_EQ(posted.path, "/api/sync");
    EXPECT_EQ(posted.headers.find("User-Agent")->second, "Orvelle/0.28");
    EXPECT_EQ(posted.headers.find("Content-Type")->second, "application/json");
    auto body = nlohmann::json::parse(posted.body);
    // The request has exactly two fields. The payload is JSON text inside a JSON string, not a
    // nested object, so reading a setting from it at the end of this test takes a second parse.
    EXPECT_EQ(body.size(), 2u);
    EXPECT_EQ(body["device_id"].get<std::string>().size(), 32u);
    EXPECT_TRUE(body["payload"].is_string());

    TempDir fresh_dir;
    SyncDevice fresh{fresh_dir / "datas", service.server.base_url(), clock};
    fresh.sign_in();
    auto downloaded = fresh.ok("sync_download");
    EXPECT_EQ(downloaded["updated_at"], 1'700'000'060);
    // The id that comes back belongs to the device that uploaded, not to the one that downloads.
    EXPECT_EQ(downloaded["device_id"], body["device_id"]);
    auto applied = fresh.ok("sync_apply", {{"localJson", "{}"}, {"payloadJson", downloaded["payload"]}});
    EXPECT_EQ(applied["servers"], 3);
    EXPECT_EQ(applied["characters"], 1);
    EXPECT_EQ(applied["facilities"], 1);
    // Comparing whole table dumps also covers columns that the counts above can't vouch for.
    EXPECT_EQ(fresh.dump("serenity", "characters"), device.dump("serenity", "characters"));
    EXPECT_EQ(fresh.dump("tranquility", "facilities"), device.dump("tranquility", "facilities"));
    EXPECT_EQ(nlohmann::json::parse(downloaded["payload"].get<std::string>())["local"]["orvelle.trading.hub"], "jita");
}

// Each answer's fingerprint stands for the state just sent. The test walks through first upload,
// no change, a changed record and a changed setting, and the request counter tells whether
// something was really sent.
TEST_F(SyncTransfer, AutomaticUploadSendsOnlyWhatChanged) {
    device.sign_in();
    auto first = automatic("");
    EXPECT_EQ(first["changed"], true);
    EXPECT_EQ(service.server.request_count(), 1u);
    const std::string fingerprint = first["fingerprint"];

    clock.advance(3600);  // a later document time is no change
    auto same = automatic(fingerprint);
    // Comparing the dumped text pins the field order and the zeros as well: an answer without an
    // upload has no service time and no bytes, but still counts servers and keys and repeats the
    // fingerprint.
    EXPECT_EQ(same.dump(), R"({"changed":false,"updated_at":0,"bytes":0,"servers":3,"local_keys":1,"fingerprint":")" +
                               fingerprint + "\"}");
    EXPECT_EQ(service.server.request_count(), 1u);

    device.sql("dawn", "INSERT INTO facilities (name, updated_at) VALUES ('新设施', 1)");
    auto changed = automatic(fingerprint);
    EXPECT_EQ(changed["changed"], true);
    EXPECT_NE(changed["fingerprint"], fingerprint);
    EXPECT_EQ(service.server.request_count(), 2u);
    // The settings count as much as the records.
    EXPECT_EQ(automatic(changed["fingerprint"], R"({"orvelle.theme":"light"})")["changed"], true);
    EXPECT_EQ(service.server.request_count(), 3u);
}

// The service's answers that are not the happy path, each through upload, automatic upload and download.
struct SyncAnswers : ::testing::Test {
    MockServer server;
    TempDir dir;
    util::FixedClock clock{kNow};
    // Held by pointer because it can't be built with the other members: SetUp first registers the
    // handlers and starts the server, then passes its address on.
    std::unique_ptr<SyncDevice> device;
    int status = 200;
    std::string body;

    void SetUp() override {
        // The handler reads status and body through this when a request arrives, so a test can
        // change them between calls without registering anything again.
        auto answer = [this](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json; charset=UTF-8");
        };
        server.get("/api/sync", answer);
        server.post("/api/sync", answer);
        server.start();
        device = std::make_unique<SyncDevice>(dir / "datas", server.base_url(), clock);
        device->sign_in();
    }
    std::string upload_error() { return device->fails("sync_upload", {{"localJson", "{}"}}); }
    // The empty fingerprint forces an upload; were the state taken as unchanged, no request would
    // go out and the service's answer would never be read.
    std::string auto_error() { return device->fails("sync_auto", {{"localJson", "{}"}, {"lastFingerprint", ""}}); }
    std::string download_error() { return device->fails("sync_download"); }
};

TEST_F(SyncAnswers, RefusalsSurfaceTheServicesOwnText) {
    status = 401;
    body = R"({"ok":false,"error":"登录已失效，请重新登录"})";
    EXPECT_EQ(upload_error(), "登录已失效，请重新登录");
    EXPECT_EQ(auto_error(), "登录已失效，请重新登录");
    EXPECT_EQ(download_error(), "登录已失效，请重新登录");
    status = 200;
    // With no error text from the service, each command falls back to its own wording, which is
    // how the three are told apart here.
    body = R"({"ok":false})";
    EXPECT_EQ(upload_error(), "上传失败");
    EXPECT_EQ(auto_error(), "自动上传失败");
    EXPECT_EQ(download_error(), "下载失败");
    // A successful answer with an empty payload means that nothing is stored yet, and gets its own
    // text rather than the general download failure.
    body = R"({"ok":true,"payload":""})";
    EXPECT_EQ(download_error(), "云端还没有备份，请先在本机上传一次");
}

TEST_F(SyncAnswers, AnErrorPageIsQuotedForUploadsOnly) {
    status = 502;
    // 120 characters, not bytes: the Chinese ones count one each.
    const std::string excerpt = "<html><body>" + std::string(88, 'x') + "网关错误网关错误网关错误网关错误网关错误";
    // The excerpt has 12 + 88 + 20 = 120 characters but 160 bytes in UTF-8, at three bytes for
    // each Chinese one. A cut at 120 bytes would stop inside the Chinese text, and a longer one
    // would let the y's through.
    body = excerpt + std::string(200, 'y') + "</body></html>";
    EXPECT_EQ(upload_error(), "账号服务器返回异常（HTTP 502）：" + excerpt);
    EXPECT_EQ(auto_error(), "账号服务器返回异常（HTTP 502）：" + excerpt);
    EXPECT_EQ(download_error(), "账号服务器返回异常（HTTP 502）");
}

TEST_F(SyncAnswers, AnswersAreReadStrictly) {
    struct Case {
        std::string body;
        bool upload_readable, download_readable;
    };
    // Both readers need a boolean ok, and a text where error is present. Beyond that each checks
    // what it uses: a bad bytes breaks only the upload reader, a bad payload or device_id only the
    // download reader, a bad updated_at both. Unknown fields are ignored, while trailing text or
    // an array around the object is refused.
    const Case cases[] = {
        {R"({"ok":true,"bytes":10,"updated_at":5,"payload":"{}","extra":[1]})", true, true},
        {R"({"bytes":10})", false, false},
        {R"({"ok":"true"})", false, false},
        {R"({"ok":false,"error":null})", false, false},
        {R"({"ok":false,"error":404})", false, false},
        {R"({"ok":true,"bytes":-1})", false, true},
        {R"({"ok":true,"bytes":1.5})", false, true},
        {R"({"ok":true,"updated_at":1.5,"payload":"{}"})", false, false},
        {R"({"ok":true,"payload":null})", true, false},
        {R"({"ok":true,"device_id":7,"payload":"{}"})", true, false},
        {R"({"ok":true} trailing)", false, false},
        {R"([{"ok":true}])", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(sync::read_sync_post_response(c.body).has_value(), c.upload_readable);
        EXPECT_EQ(sync::read_sync_get_response(c.body).has_value(), c.download_readable);
    }
    // The document's own length wins over a smaller count from the service.
    body = R"({"ok":true,"bytes":10,"updated_at":77})";
    auto uploaded = device->ok("sync_upload", {{"localJson", "{}"}});
    EXPECT_EQ(uploaded["updated_at"], 77);
    EXPECT_EQ(uploaded["bytes"], nlohmann::json::parse(server.requests().back().body)["payload"].get<std::string>().size());
    body = R"({"ok":true,"payload":"{\"schema\":1}"})";
    auto downloaded = device->ok("sync_download");
    // The payload is passed on as the service sent it, and the absent updated_at and device_id
    // become 0 and an empty text.
    EXPECT_EQ(downloaded.dump(), R"({"payload":"{\"schema\":1}","updated_at":0,"device_id":""})");
}

TEST_F(SyncAnswers, RedirectsAreNotFollowed) {
    // This server would answer with success, so a client that followed the redirect would fail the
    // expected texts as well as the request count.
    MockServer elsewhere;
    elsewhere.get("/api/sync", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"ok":true})", "application/json"); });
    elsewhere.post("/api/sync", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"ok":true})", "application/json"); });
    elsewhere.start();
    MockServer redirecting;
    auto to_elsewhere = [&](const httplib::Request&, httplib::Response& res) {
        // A 307 asks the client to repeat the same method and body at the new address, so
        // following it would send the backup itself to the other host.
        res.status = 307;
        res.set_header("Location", elsewhere.base_url() + "/api/sync");
        res.set_content("moved", "text/plain");
    };
    redirecting.get("/api/sync", to_elsewhere);
    redirecting.post("/api/sync", to_elsewhere);
    redirecting.start();
    TempDir other_dir;
    SyncDevice other{other_dir / "datas", redirecting.base_url(), clock};
    other.sign_in();
    EXPECT_EQ(other.fails("sync_upload", {{"localJson", "{}"}}), "账号服务器返回异常（HTTP 307）：moved");
    EXPECT_EQ(other.fails("sync_download"), "账号服务器返回异常（HTTP 307）");
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(SyncAnswers, OnlyAnHttpsHostReceivesTheToken) {
    const char* bases[] = {"", "http://example.com", "http://localhost:8080", "https://sync.example.com/api",
                           "https://user@sync.example.com", "ftp://sync.example.com", "https://", "sync.example.com",
                           "http://127.0.0.1.example.com"};
    for (const char* base : bases) {
        SCOPED_TRACE(base);
        TempDir other_dir;
        SyncDevice other{other_dir / "datas", base, clock};
        other.sign_in();
        const std::string expected = *base ? "同步服务地址必须是 https:// 加主机名，已拒绝发送登录凭据" : "未配置同步服务地址";
        // The settings are unreadable on purpose: the address must be refused before they are
        // parsed, or another error would appear.
        EXPECT_EQ(other.fails("sync_upload", {{"localJson", "not json"}}), expected);
        EXPECT_EQ(other.fails("sync_auto", {{"localJson", "{}"}, {"lastFingerprint", ""}}), expected);
        EXPECT_EQ(other.fails("sync_download"), expected);
        // Refused before the export: no state database was even opened.
        EXPECT_FALSE(std::filesystem::exists(other_dir / "datas" / "cache_serenity.sqlite"));
    }
    EXPECT_TRUE(sync::checked_sync_base("https://sync.example.com").has_value());
    EXPECT_TRUE(sync::checked_sync_base("https://sync.example.com:8443").has_value());
    EXPECT_EQ(server.request_count(), 0u);
}

// A listener that takes connections and never answers.
struct SilentPeer {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    // The port stays 0 in the zeroed address, so the system picks a free one, and getsockname
    // reads it back. With listen but no accept, the kernel still completes the connection; the
    // client gets through and then waits for an answer.
    SilentPeer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // Closing the listener makes its port refuse connections, which the test below uses to get an
    // address where nobody listens.
    ~SilentPeer() { ::close(fd); }
};

TEST_F(SyncAnswers, TimeOutsAndRefusedConnectionsHaveTheirTexts) {
    SilentPeer silent;
    TempDir other_dir;
    SyncDevice other{other_dir / "datas", "http://127.0.0.1:" + std::to_string(silent.port), clock};
    other.sign_in();
    // Both wait out the 15 s at once.
    auto upload = std::async(std::launch::async, [&] { return other.fails("sync_upload", {{"localJson", "{}"}}); });
    auto download = std::async(std::launch::async, [&] { return other.fails("sync_download"); });
    EXPECT_EQ(upload.get(), "连接账号服务器超时，请检查网络");
    // Only the start is compared, as rfind with position 0 matches nowhere else. The download has
    // no wording of its own for a time-out and uses the general connection failure.
    EXPECT_EQ(download.get().rfind("连接账号服务器失败：", 0), 0u);

    int closed_port = 0;
    {
        // The inner scope ends the listener's life before the port is used, so the number was
        // valid a moment ago and now nobody answers on it.
        SilentPeer gone;
        closed_port = gone.port;
    }
    TempDir closed_dir;
    SyncDevice closed{closed_dir / "datas", "http://127.0.0.1:" + std::to_string(closed_port), clock};
    closed.sign_in();
    EXPECT_EQ(closed.fails("sync_upload", {{"localJson", "{}"}}).rfind("连接账号服务器失败：", 0), 0u);
}

// Answers, error texts, both output streams and the files of the first device's folder are
// gathered into one string, which is then searched once for the token.
TEST_F(SyncTransfer, TheTokenAppearsInNoOutputFileOrAnswer) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    device.sign_in();
    std::string seen = upload().dump();
    seen += automatic("").dump();
    seen += device.ok("sync_download").dump();
    TempDir other_dir;
    SyncDevice refused{other_dir / "datas", "http://example.com", clock};
    refused.sign_in();
    seen += refused.fails("sync_upload", {{"localJson", "{}"}});
    seen += refused.fails("sync_download");
    seen += device.ok("sync_signed_in_user").dump();
    // Fetching the text also ends the capture, so both streams must be fetched before a failure is
    // reported below, or the report would be swallowed too.
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    // A failure inside the capture would otherwise go unseen.
    if (HasFailure()) ADD_FAILURE() << out << err;
    seen += out + err;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seen += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(seen.find(kSyncToken), std::string::npos);
    // It did travel, in the header and nowhere else.
    auto sent = service.server.requests().front();
    // Without this the search above could pass simply because the token was never used.
    EXPECT_EQ(sent.headers.find("Authorization")->second, std::string("Bearer ") + kSyncToken);
    EXPECT_EQ(sent.body.find(kSyncToken), std::string::npos);
}

TEST(SyncApiBase, AnswersTheSettingAsItStands) {
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};
    auto answer = dispatcher.call("sync_api_base", Json::object());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, core::settings().sync_base);
    EXPECT_EQ(answer->get<std::string>().find('/', answer->get<std::string>().find("://") + 3), std::string::npos);
}

}  // namespace
}  // namespace orvelle::testkit
