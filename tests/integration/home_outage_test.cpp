// The dashboard when its sources fail: every way a host can fail, on each server, told apart from a source
// that answered with nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "closing_host.hpp"
#include "home/dashboard.hpp"
#include "home/source_outcome.hpp"
#include "home_mocks.hpp"
#include "mock_server.hpp"
#include "static_data_fixture.hpp"

using namespace orvelle;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kNow = 1714564800;

enum class Mode { ClosedPort, Status503, NotTheFormat, NeverAnswers, CutAfterHead, Trickle };

// One host failing in one way for every request it gets.
class FailingHost {
public:
    explicit FailingHost(Mode mode) : mode_(mode) {
        if (mode == Mode::Status503 || mode == Mode::NotTheFormat) {
            server_ = std::make_unique<testkit::MockServer>();
            auto answer = [mode](const httplib::Request&, httplib::Response& res) {
                if (mode == Mode::Status503) {
                    res.status = 503;
                    res.set_content("<html><body>Service Unavailable</body></html>", "text/html");
                } else {
                    // What a proxy or a captive portal sends in place of the service's JSON.
                    res.set_content("upstream answered: please try again later", "text/plain");
                }
            };
            server_->set_worker_count(32);
            server_->get(".*", answer);
            server_->post(".*", answer);
            server_->start();
            base_ = server_->base_url();
        } else if (mode == Mode::NeverAnswers || mode == Mode::CutAfterHead || mode == Mode::Trickle) {
            using Down = testkit::ClosingHost::Down;
            const Down down = mode == Mode::NeverAnswers ? Down::Hang : mode == Mode::CutAfterHead ? Down::CutAfterHead : Down::Trickle;
            silent_ = std::make_unique<testkit::ClosingHost>(0, testkit::ClosingHost::Reply{}, down);
            base_ = silent_->base_url();
        } else {
            base_ = "http://127.0.0.1:" + std::to_string(testkit::ClosingHost::closed_port());
        }
    }
    const std::string& base() const { return base_; }

    home::SourceOutcome outcome() const {
        switch (mode_) {
            case Mode::ClosedPort: return {.state = home::SourceState::Unreachable};
            case Mode::Status503: return {.state = home::SourceState::HttpError, .status = 503};
            case Mode::NotTheFormat: return {.state = home::SourceState::Unreadable};
            case Mode::CutAfterHead: return {.state = home::SourceState::Dropped};
            case Mode::NeverAnswers:
            case Mode::Trickle: break;
        }
        return {.state = home::SourceState::TimedOut};
    }

private:
    Mode mode_;
    std::string base_;
    std::unique_ptr<testkit::MockServer> server_;
    std::unique_ptr<testkit::ClosingHost> silent_;
};

const char* mode_name(Mode mode) {
    switch (mode) {
        case Mode::ClosedPort: return "closed port";
        case Mode::Status503: return "503 to everything";
        case Mode::NotTheFormat: return "a body that is not the service's format";
        case Mode::NeverAnswers: return "a host that accepts and never answers";
        case Mode::CutAfterHead: return "a head of 200 and a connection closed before the body";
        case Mode::Trickle: return "a body at one byte a second";
    }
    return "";
}

struct Scene {
    testkit::TempDir dir;
    std::shared_ptr<staticdata::SdeDb> sde = testkit::open_fixture_sde(dir);
    util::FixedClock clock{kNow};

    home::HomeDashboard build(std::string_view server, const home::HomeHosts& hosts, std::string_view cookie = "",
                              std::chrono::milliseconds budget = 13s) {
        home::HomeEnv env{.hosts = hosts, .clock = clock, .timeout = 25s, .budget = budget};
        auto d = home::build_home_dashboard(*sde, server, cookie, env);
        EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
        return d ? *d : home::HomeDashboard{};
    }
};

std::set<std::string> unavailable_parts(const home::HomeDashboard& d) {
    std::set<std::string> parts;
    for (const auto& u : d.unavailable) parts.insert(u.part);
    return parts;
}

const home::HomeSource* source(const home::HomeDashboard& d, std::string_view key) {
    for (const auto& s : d.sources)
        if (s.key == key) return &s;
    return nullptr;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct ServerCase {
    const char* server;
    std::vector<std::pair<const char*, const char*>> sources;  // key, label
    std::set<std::string> parts;                               // missing when every source fails
};

const ServerCase kServers[] = {
    {"tranquility", {{"kill_feed", "zKillboard 击杀榜"}, {"system_kills", "CCP ESI 系统击杀"}},
     {"kills", "regions", "totals", "ratting", "battles"}},
    {"dawn", {{"kill_feed", "Zandrel 曙光 KB"}, {"battles", "Zandrel 会战概览"}, {"system_kills", "Infinity ESI 系统击杀"}},
     {"kills", "regions", "totals", "battles", "ratting"}},
    {"serenity", {{"kill_feed", "晨曦 KB"}, {"system_kills", "晨曦 ESI 系统击杀"}},
     {"system_activity", "ratting", "regions", "battles", "totals"}},
};

}  // namespace

// Every host of a server failing the same way: each source says it did not answer and why, every part it
// feeds is marked missing (never a 0 or an empty list given as a fact), and the note names each failure.
// A host that never answers ends the whole call within its budget, not a time-out per request.
TEST(HomeOutage, EachSourceSaysHowItFailedOnEveryServer) {
    Scene scene;
    for (Mode mode : {Mode::ClosedPort, Mode::Status503, Mode::NotTheFormat, Mode::NeverAnswers, Mode::CutAfterHead, Mode::Trickle}) {
        FailingHost host(mode);
        const home::HomeHosts hosts{.global_esi = host.base() + "/latest", .cn_esi = host.base() + "/latest", .zkb = host.base(),
                                    .zandrel = host.base(), .serenity_kb = host.base()};
        const auto reason = home::outcome_reason(host.outcome());
        // The budget is what ends a host that never answers or trickles, so it is short there; a host that
        // fails at once has a budget no loaded machine can run out of first, so its own failure is the reason.
        const bool silent = mode == Mode::NeverAnswers || mode == Mode::Trickle;
        const auto budget = silent ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(120'000);
        for (const auto& c : kServers) {
            SCOPED_TRACE(std::string(mode_name(mode)) + " · " + c.server);
            const auto started = std::chrono::steady_clock::now();
            auto d = scene.build(c.server, hosts, "", budget);
            const auto took = std::chrono::steady_clock::now() - started;
            // The per-request time-out is 25 s: only the call's budget can have ended a silent host this soon.
            if (silent) EXPECT_LT(took, 15s);

            ASSERT_EQ(d.sources.size(), c.sources.size());
            for (const auto& [key, label] : c.sources) {
                SCOPED_TRACE(key);
                const auto* s = source(d, key);
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(s->label, label);
                EXPECT_FALSE(s->answered);
                EXPECT_EQ(s->reason, reason);
                EXPECT_TRUE(contains(d.source_note, reason)) << d.source_note;
            }
            EXPECT_EQ(unavailable_parts(d), c.parts);
            for (const auto& u : d.unavailable) EXPECT_TRUE(contains(u.text, reason)) << u.text;
            EXPECT_TRUE(contains(d.source_note, "没有任何数据源应答")) << d.source_note;
            // The killboard could not be asked at all: its human check is not the reason.
            EXPECT_FALSE(contains(d.source_note, "真人验证")) << d.source_note;
        }
    }
}

// One source failing while the other answers: the note says which failed and what was kept, and only the
// failed source's parts are missing; the answered source's empty lists stay facts.
TEST(HomeOutage, KeepsTheSourcesThatAnsweredAndNamesTheOneThatFailed) {
    Scene scene;
    testkit::HomeMocks mocks;
    mocks.system_kills[""] = {200, testkit::system_kills_json({{30000142, 12, 0, 0}})};
    mocks.system_kills["infinity"] = {200, "[]"};
    mocks.system_kills["serenity"] = {200, "[]"};
    FailingHost refused(Mode::ClosedPort);

    struct Case {
        const char* name;
        const char* server;
        bool kill_feed_down;  // else the game API is down
        std::set<std::string> parts;
        const char* kept;
    };
    const Case cases[] = {
        {"zKillboard refused, the game API answered", "tranquility", true, {"kills", "regions", "totals"}, "已保留CCP ESI 系统击杀的数据"},
        {"the game API refused, zKillboard answered", "tranquility", false, {"ratting"}, "已保留zKillboard 击杀榜的数据"},
        {"Zandrel refused, the mirror answered", "dawn", true, {"kills", "regions", "totals", "battles"}, "已保留Infinity ESI 系统击杀的数据"},
        {"the mirror refused, Zandrel answered", "dawn", false, {"ratting"}, "已保留Zandrel 曙光 KB、Zandrel 会战概览的数据"},
        {"the mirror refused on Serenity", "serenity", false, {"system_activity", "ratting", "regions", "battles", "totals"}, "没有任何数据源应答"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hosts = mocks.hosts();
        if (c.kill_feed_down) hosts.zkb = hosts.zandrel = refused.base();
        else hosts.global_esi = hosts.cn_esi = refused.base() + "/latest";
        auto d = scene.build(c.server, hosts);
        EXPECT_EQ(unavailable_parts(d), c.parts);
        EXPECT_TRUE(contains(d.source_note, c.kept)) << d.source_note;
        if (c.kill_feed_down && std::string(c.server) == "tranquility") {
            ASSERT_EQ(d.ratting.size(), 1u);
            EXPECT_EQ(d.ratting[0].npc_kills, 12);
        }
    }
}

// Every source answering with nothing is no failure: nothing is missing and the note is the server's own.
TEST(HomeOutage, SourcesThatAnswerWithNothingAreNotFailures) {
    Scene scene;
    testkit::HomeMocks mocks;
    for (const char* key : {"", "infinity", "serenity"}) mocks.system_kills[key] = {200, "[]"};
    testkit::MockServer board;
    board.get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"data":[]})", "application/json"); });
    board.start();
    auto hosts = mocks.hosts();
    hosts.serenity_kb = board.base_url();

    const std::pair<const char*, const char*> cases[] = {
        {"tranquility", "数据源：zKillboard 击杀榜 + CCP ESI 系统击杀（近 1 小时）"},
        {"dawn", "数据源：Zandrel 曙光 KB + Infinity ESI 系统击杀（近 1 小时）"},
        {"serenity", "数据源：晨曦 ESI 系统击杀统计（晨曦 KB 已应答，但没有可显示的逐条战损）"},
    };
    for (const auto& [server, note] : cases) {
        SCOPED_TRACE(server);
        auto d = scene.build(server, hosts);
        EXPECT_TRUE(d.unavailable.empty());
        EXPECT_EQ(d.source_note, note);
        for (const auto& s : d.sources) EXPECT_TRUE(s.answered) << s.key;
        EXPECT_EQ(d.totals.kills, 0);
    }
}

// The Serenity board's reasons, each its own note: the human check only when the board asked for it.
TEST(HomeOutage, TheSerenityNoteSaysWhyTheBoardGaveNoKills) {
    Scene scene;
    testkit::HomeMocks mocks;
    mocks.system_kills["serenity"] = {200, "[]"};
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* cookie;
        const char* note;
    };
    const Case cases[] = {
        {"403 without a cookie", 403, "<html>verify</html>",
         "", "数据源：晨曦 ESI 系统击杀统计（KB 有真人验证；可在「设置 → 晨曦 KB」填入浏览器 Cookie 后显示逐条战损）"},
        {"403 with a cookie", 403, "<html>verify</html>", "sid=1",
         "数据源：晨曦 ESI 系统击杀统计（已填 Cookie，但 KB 接口暂时不可用，稍后会自动重试）"},
        {"a verification page with 200", 200, "<!doctype html><html>verify</html>",
         "", "数据源：晨曦 ESI 系统击杀统计（KB 有真人验证；可在「设置 → 晨曦 KB」填入浏览器 Cookie 后显示逐条战损）"},
        {"503", 503, "busy", "", "数据源：晨曦 ESI 系统击杀统计（晨曦 KB 返回错误状态 HTTP 503，已回退到系统级统计）"},
        {"JSON of another shape", 200, R"({"hello":1})", "",
         "数据源：晨曦 ESI 系统击杀统计（晨曦 KB 回复无法识别（不是该服务的数据格式），已回退到系统级统计）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::MockServer board;
        board.get(".*", [&c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.body[0] == '<' ? "text/html" : "application/json");
        });
        board.start();
        auto hosts = mocks.hosts();
        hosts.serenity_kb = board.base_url();
        auto d = scene.build("serenity", hosts, c.cookie);
        EXPECT_EQ(d.source_note, c.note);
        EXPECT_EQ(d.feed_mode, "system");
        // The board's failure is told by the note and the feed's hint; the game API's parts are all there.
        EXPECT_TRUE(d.unavailable.empty());
    }
    FailingHost refused(Mode::ClosedPort);
    auto hosts = mocks.hosts();
    hosts.serenity_kb = refused.base();
    auto d = scene.build("serenity", hosts, "sid=1");
    EXPECT_EQ(d.source_note, "数据源：晨曦 ESI 系统击杀统计（晨曦 KB 无法连接（连接被拒绝或地址无法解析），已回退到系统级统计）");
}
