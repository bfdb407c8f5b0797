/*
 * Checks how util::http::Client turns HTTP exchanges into results, using servers that run inside
 * the test process: MockServer answers through handlers and logs what it received, while
 * ClosingHost breaks off, falls silent or trickles in a chosen way. get, post and send report a
 * failure as one text, perform as a kind with a text. The tests cover size and time limits,
 * cancelling, refused headers and redirects; the last one calls the address check without a
 * server. Visit counts show that a request was not sent or not repeated, which the returned error
 * alone could not.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "closing_host.hpp"
#include "mock_server.hpp"
#include "util/http_client.hpp"
#include "util/stop_signal.hpp"

using namespace orvelle;
using util::http::Client;

// Header names match in any case on reading: the server sets X-Pages, and both x-pages and X-PAGES
// find it. A status other than 200 is still a successful exchange, so the caller has to look at
// the status itself.
TEST(HttpClient, SendsUserAgentAndReadsStatusBodyAndHeaders) {
    testkit::MockServer mock;
    mock.get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Pages", "3");
        res.set_content("你好", "text/plain; charset=utf-8");
    });
    mock.post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "application/json"); });
    mock.start();

    Client client({.user_agent = "Orvelle/test"});
    auto got = client.get(mock.base_url() + "/hello?x=1");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->status, 201);
    EXPECT_EQ(got->body, "你好");
    EXPECT_EQ(got->header("x-pages"), "3");
    EXPECT_EQ(got->header("X-PAGES"), "3");

    auto echoed = client.post(mock.base_url() + "/echo", R"([1,2])", {{"Content-Type", "application/json"}});
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->body, "[1,2]");

    auto requests = mock.requests();
    // The calls ran one after the other, so entry 0 is /hello. The size is asserted before
    // indexing, and the query is logged without its question mark.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "Orvelle/test");
    EXPECT_EQ(requests[0].query, "x=1");
}

TEST(HttpClient, ReportsTransportFailuresInChineseWithCurlTextAsDetail) {
    testkit::MockServer mock;
    mock.get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content("late", "text/plain");
    });
    mock.get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(4096, 'x'), "text/plain"); });
    mock.start();

    // The handler sleeps 600 ms, four times the 150 ms allowed here, so the time-out comes first
    // with room to spare.
    Client impatient({.timeout = std::chrono::milliseconds(150)});
    auto slow = impatient.get(mock.base_url() + "/slow");
    ASSERT_FALSE(slow.has_value());
    EXPECT_TRUE(slow.error().starts_with("请求超时\n详情：")) << slow.error();
    EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();

    // A patient client for the rest, so a loaded machine cannot turn these into time-outs.
    Client client({.max_body_bytes = 1024});
    // The body is 4096 bytes against a limit of 1024. The error takes the place of the whole
    // reply, so the caller is never handed a body cut off at the limit.
    auto big = client.get(mock.base_url() + "/big");
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), "回复超过大小上限\n详情：response body exceeds 1024 bytes");

    // Only http and https leave the program.
    auto file = client.get("file:///etc/passwd");
    ASSERT_FALSE(file.has_value());
    EXPECT_TRUE(file.error().starts_with("服务器地址无效\n详情：")) << file.error();
    EXPECT_NE(file.error().find("file"), std::string::npos) << file.error();

    // Nothing listens on port 1: the user reads the kind of failure in Chinese, curl's text only as detail.
    auto refused = client.get("http://127.0.0.1:1/");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("无法连接服务器\n详情：")) << refused.error();
}

// What callers tell apart: no connection, no answer on a connection, no answer in time, an answer.
TEST(HttpClient, TellsTheKindOfATransportFailure) {
    using util::http::FailureKind;
    // With no arguments this host is expected to accept and then give no answer. That is Dropped
    // and not Connect, because the connection itself had been made.
    testkit::ClosingHost cutting;
    testkit::MockServer mock;
    mock.get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content("late", "text/plain");
    });
    mock.start();
    // The time-out belongs to the case: five seconds where the failure should come by itself, 150
    // ms for /slow, whose handler sleeps 600 ms, so that only the clock can end it.
    struct Case {
        std::string url;
        std::chrono::milliseconds timeout;
        FailureKind kind;
    };
    // Connections closed before the whole answer came: within the head, after it, inside the body.
    using Down = testkit::ClosingHost::Down;
    testkit::ClosingHost half_head(0, {}, Down::HalfHead), after_head(0, {}, Down::CutAfterHead),
        partial_body(0, {}, Down::PartialBody);
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(testkit::ClosingHost::closed_port()) + "/", std::chrono::seconds(5), FailureKind::Connect},
        {cutting.base_url() + "/", std::chrono::seconds(5), FailureKind::Dropped},
        {half_head.base_url() + "/", std::chrono::seconds(5), FailureKind::Dropped},
        {after_head.base_url() + "/", std::chrono::seconds(5), FailureKind::Dropped},
        {partial_body.base_url() + "/", std::chrono::seconds(5), FailureKind::Dropped},
        {mock.base_url() + "/slow", std::chrono::milliseconds(150), FailureKind::Timeout},
        {"file:///etc/passwd", std::chrono::seconds(5), FailureKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Client client({.timeout = c.timeout});
        // perform is used because its error carries the kind; get and send hand back the text
        // alone.
        auto got = client.perform({.url = c.url});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, c.kind) << got.error().text;
        if (c.kind == FailureKind::Dropped) {
            EXPECT_TRUE(got.error().text.starts_with("连接中断，回复不完整\n详情：")) << got.error().text;
        }
    }
    // One accepted connection means that the dropped request was reported and not tried again. The
    // three cut-off hosts are summed, one visit for each.
    EXPECT_EQ(cutting.accepted(), 1u);
    EXPECT_EQ(half_head.accepted() + after_head.accepted() + partial_body.accepted(), 3u);
}

// An answer that begins and does not go on is no answer: a lone interim 103, a bare status line, a body
// that trickles in. Each ends at the answer limit as a time-out, never at the request's whole time-out.
TEST(HttpClient, AnAnswerThatStopsOrTricklesEndsAtTheAnswerLimit) {
    using util::http::FailureKind;
    using Down = testkit::ClosingHost::Down;
    // Arriving bytes alone do not keep a request alive: Trickle is cut off here, while the steady
    // body of the next test, 8 KiB every 100 ms, is let through to its end.
    for (Down down : {Down::EarlyHints, Down::StatusLine, Down::Trickle}) {
        SCOPED_TRACE(static_cast<int>(down));
        testkit::ClosingHost host(0, {}, down);
        // The two limits lie far apart, 1.5 s and 30 s, so the time taken shows which of them
        // ended the request.
        Client client({.timeout = std::chrono::seconds(30), .answer_timeout = std::chrono::milliseconds(1500)});
        const auto started = std::chrono::steady_clock::now();
        auto got = client.perform({.url = host.base_url() + "/"});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, FailureKind::Timeout) << got.error().text;
        EXPECT_TRUE(got.error().text.starts_with("请求超时\n详情：")) << got.error().text;
        // The lower bound, 100 ms short of the limit, rules out a request that failed early for
        // another reason. The upper one leaves a loaded machine plenty of room and is still far
        // from 30 s.
        EXPECT_GE(took, std::chrono::milliseconds(1400));
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(host.accepted(), 1u);
    }
}

// A host that accepts and never answers is given up on at the answer limit; one whose answer has begun
// may take the whole time-out to send it while it keeps coming.
TEST(HttpClient, GivesUpOnAHostThatNeverAnswersButLetsABegunAnswerFinish) {
    using util::http::FailureKind;
    testkit::ClosingHost silent(0, {}, testkit::ClosingHost::Down::Hang);
    testkit::MockServer mock;
    constexpr std::size_t kPiece = 8 * 1024, kPieces = 25;
    mock.get("/steady", [](const httplib::Request&, httplib::Response& res) {
        // httplib calls this provider again and again with the number of bytes written so far: 0,
        // 8192, 16384 and so on. At 25 * 8192 = 204800 the call to done ends the body. Returning
        // false instead of true would abort the answer.
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= kPiece * kPieces) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // offset / kPiece is the number of the piece, so each piece is filled with one letter:
            // piece 0 with a, piece 1 with b, piece 24 with y.
            const std::string piece(kPiece, static_cast<char>('a' + offset / kPiece % 26));
            sink.write(piece.data(), piece.size());
            return true;
        });
    });
    mock.start();
    // The steady body needs about 2.5 s, so it can only succeed if the 1 s answer limit does not
    // cap an answer that has begun and keeps coming.
    Client client({.timeout = std::chrono::seconds(20), .answer_timeout = std::chrono::milliseconds(1000)});

    auto hung = client.perform({.url = silent.base_url() + "/"});
    ASSERT_FALSE(hung.has_value());
    EXPECT_EQ(hung.error().kind, FailureKind::Timeout) << hung.error().text;
    EXPECT_EQ(silent.accepted(), 1u);

    // Headers at once, then the body in pieces a tenth of a second apart for 2.5 s: past the answer limit,
    // within the time-out.
    auto slow = client.perform({.url = mock.base_url() + "/steady"});
    ASSERT_TRUE(slow.has_value()) << slow.error().text;
    ASSERT_EQ(slow->body.size(), kPiece * kPieces);
    // The last of the 25 pieces has number 24, hence a final y. Together with the size this shows
    // that the end of the body arrived, and not merely enough bytes.
    EXPECT_EQ(slow->body.back(), static_cast<char>('a' + (kPieces - 1) % 26));
}

// The program leaving: a request waiting on a silent host, and one inside a trickling answer, end at once as
// cancelled, with the text the page reads for it; a request asked for afterwards is not sent at all.
TEST(HttpClient, EndsEveryRequestAsCancelledOnceTheStopIsRaised) {
    using util::http::FailureKind;
    testkit::ClosingHost silent(0, {}, testkit::ClosingHost::Down::Hang), trickle(0, {}, testkit::ClosingHost::Down::Trickle);
    // The client is given a pointer to this signal, so it is declared first and outlives the
    // client.
    util::StopSignal stop;
    Client client({.timeout = std::chrono::seconds(120), .stop = &stop});
    // Both requests run on threads of their own and share one client. A future from std::async
    // waits in its destructor, so the tasks are over before the client, the signal and the hosts
    // they refer to are destroyed, even when an ASSERT leaves the test early.
    auto waiting = std::async(std::launch::async, [&] { return client.perform({.url = silent.base_url() + "/"}); });
    auto reading = std::async(std::launch::async, [&] { return client.perform({.url = trickle.base_url() + "/"}); });
    const auto reached = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The stop has to be raised while both requests are on a connection; raised earlier, it would
    // only show that a request is not started. The loop gives up after 60 s, and the asserts on
    // the counts then fail.
    while ((silent.accepted() < 1 || trickle.accepted() < 1) && std::chrono::steady_clock::now() < reached)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(silent.accepted(), 1u);
    ASSERT_EQ(trickle.accepted(), 1u);
    stop.request();
    // Futures cannot be copied, so the loop goes over pointers to them.
    for (auto* request : {&waiting, &reading}) {
        // Far within the time-out the requests were given: the stop ended them.
        ASSERT_EQ(request->wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // get may be called only once on a future, so the answer is kept in a variable. The wait
        // above has already shown that this call will not block.
        auto answer = request->get();
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().kind, FailureKind::Cancelled);
        EXPECT_EQ(answer.error().text, util::kLeavingText);
    }
    auto later = client.perform({.url = silent.base_url() + "/"});
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().kind, FailureKind::Cancelled);
    // The count is still the 1 of the first request, so the late one did not even open a
    // connection.
    EXPECT_EQ(silent.accepted(), 1u);
}

TEST(HttpClient, DecodesGzipBodies) {
    testkit::MockServer mock;
    mock.get("/json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(2000, 'a'), "application/json");  // httplib compresses when asked
    });
    mock.start();
    Client client({});
    auto got = client.get(mock.base_url() + "/json");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->body, std::string(2000, 'a'));
    // The body would match if it had come uncompressed too, so the request header is checked as
    // well: the client must have offered gzip.
    EXPECT_NE(mock.requests()[0].headers.find("Accept-Encoding")->second.find("gzip"), std::string::npos);
}

// The limit is the largest size still accepted: 2000 bytes pass and 2001 fail. It is set on the
// request while the client keeps its defaults, and the error text quotes the request's own number.
TEST(HttpClient, StopsReadingPastARequestsOwnLimit) {
    testkit::MockServer mock;
    mock.get("/exact", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(2000, 'x'), "image/png"); });
    mock.get("/over", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(2001, 'x'), "image/png"); });
    mock.start();

    Client client({});
    auto exact = client.send({.url = mock.base_url() + "/exact", .max_body_bytes = 2000});
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(exact->body.size(), 2000u);
    auto over = client.send({.url = mock.base_url() + "/over", .max_body_bytes = 2000});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "回复超过大小上限\n详情：response body exceeds 2000 bytes");
}

TEST(HttpClient, FollowsARedirectOnlyToTheSchemesARequestAllows) {
    testkit::MockServer mock;
    std::atomic<int> target_hits{0};  // counted before the answer leaves, unlike the mock's own log
    mock.get("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
    mock.get("/target", [&](const httplib::Request&, httplib::Response& res) {
        ++target_hits;
        res.set_content("here", "text/plain");
    });
    mock.start();

    Client client({});
    auto followed = client.send({.url = mock.base_url() + "/moved"});
    ASSERT_TRUE(followed.has_value()) << followed.error();
    EXPECT_EQ(followed->body, "here");
    // Only the allowed schemes differ from the request before. /target is on the same plain http
    // server, so allowing https alone rules it out, and the one hit counted below belongs to the
    // first request.
    auto refused = client.send({.url = mock.base_url() + "/moved", .redirect_protocols = "https"});
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(target_hits, 1);  // the refused redirect was never followed
}

TEST(HttpClient, NeverSendsAHeaderHoldingALineBreakOrControlCharacter) {
    testkit::MockServer mock;
    mock.get("/h", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    mock.start();
    Client client({.user_agent = "Orvelle/test"});
    // A line break in a value would begin a header line of its own, and a colon in a name would
    // end the name early. The string with the zero byte is given its length of 3; without it the
    // constructor would stop at the zero and leave a plain a.
    const std::pair<std::string, std::string> bad[] = {
        {"Cookie", "a=1\r\nX-Injected: 1"}, {"Cookie", "a=1\nb"}, {"Cookie", std::string("a\0b", 3)}, {"X\r\nY", "1"}, {"A:B", "1"}};
    for (const auto& [name, value] : bad) {
        SCOPED_TRACE(name);
        auto got = client.get(mock.base_url() + "/h", {{name, value}});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().find("a=1"), std::string::npos);  // the value is never echoed
    }
    // Counted before the tab request below, which does reach the server. Zero also rules out that
    // the client dropped the bad header and sent the rest of the request.
    EXPECT_EQ(mock.request_count(), 0u);
    // A tab is a control character too, but HTTP allows it inside a header value, so a check that
    // refused the whole control range would be too strict.
    auto tab = client.get(mock.base_url() + "/h", {{"Cookie", "a=1;\tb=2"}});
    ASSERT_TRUE(tab.has_value()) << tab.error();
    EXPECT_EQ(tab->body, "ok");
}

// A redirect leads only back to the request's own scheme, host and port, or over https to a public host.
TEST(HttpClient, RefusesRedirectsToOtherHostsPortsAndLocalAddresses) {
    testkit::MockServer elsewhere;  // another service on this machine, which no redirect may reach
    std::atomic<int> elsewhere_hits{0};
    // The pattern takes any path, so a redirect followed to this port over plain http is counted
    // whatever path it names.
    elsewhere.get("/.*", [&](const httplib::Request&, httplib::Response& res) {
        ++elsewhere_hits;
        res.set_content("secret", "text/plain");
    });
    elsewhere.start();
    const std::string other_port = std::to_string(elsewhere.port());

    // Several entries spell a local address in another way. 2852039166 is 169 * 2^24 + 254 * 2^16
    // + 169 * 2^8 + 254, and 64:ff9b::7f00:1 ends in the bytes 7f 00 00 01, which are 127.0.0.1.
    // Comparing the host as text would miss both, so the address has to be judged by its bits.
    const std::string targets[] = {
        "http://127.0.0.1:" + other_port + "/x",   // another port of the same address
        "https://127.0.0.1:" + other_port + "/x",  // https does not make it the same service
        "http://localhost:" + other_port + "/x",   // another host over plain http
        "https://localhost:" + other_port + "/x",  // a name that resolves to this machine
        "https://127.0.0.2/x",
        "http://169.254.169.254/latest/meta-data/",
        "https://169.254.169.254/latest/meta-data/",
        "https://10.1.2.3/", "https://172.16.0.1/", "https://192.168.1.1/",
        "https://[::1]/", "https://[fe80::1]/", "https://[fd00::1]/", "https://[::ffff:169.254.169.254]/",
        "https://2852039166/",  // 169.254.169.254 written as one number
        // Shared address space and the IPv6 forms of this machine: refused before any connection.
        "https://100.64.0.1/", "https://100.100.100.200/latest/meta-data/",
        "https://[::127.0.0.1]:" + other_port + "/x", "https://[::ffff:127.0.0.1]:" + other_port + "/x",
        "https://[64:ff9b::7f00:1]:" + other_port + "/x", "https://198.18.0.1/", "https://[2001:db8::1]/",
        // The local-use translation prefix in each layout, private and public addresses embedded alike, and
        // the translated form inside the reserved ::/8.
        "https://[64:ff9b:1:a00::]/x",            // /32: 0.1.10.0 at bits 32-63
        "https://[64:ff9b:1:808::]/x",            // /32: 0.1.8.8
        "https://[64:ff9b:1:a00:1::]/x",          // /40: 1.10.0.1 around the reserved byte
        "https://[64:ff9b:1:808:8::]/x",          // /40: 1.8.8.8
        "https://[64:ff9b:1:a:0:1::]/x",          // /56: 10.0.0.1
        "https://[64:ff9b:1:8:8:808::]/x",        // /56: 8.8.8.8
        "https://[64:ff9b:1:101:a:0:100:0]/x",    // /64: 10.0.0.1
        "https://[64:ff9b:1:101:8:808:800:0]/x",  // /64: 8.8.8.8
        "https://[64:ff9b:1::8.8.8.8]/x",         // /96: 8.8.8.8
        "https://[::ffff:0:10.0.0.1]/", "https://[::ffff:0:8.8.8.8]/", "https://[::ffff:0:127.0.0.1]:" + other_port + "/x",
        "ftp://127.0.0.1/x",
    };
    testkit::MockServer mock;
    std::string target;
    // The handler runs on a server thread while the test thread sets the next target, so the
    // string is read and written under this mutex.
    std::mutex target_mutex;
    mock.get("/moved", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(target_mutex);
        res.set_redirect(target);
    });
    mock.start();

    Client client({.timeout = std::chrono::seconds(5)});
    for (const auto& to : targets) {
        SCOPED_TRACE(to);
        {
            // The inner block releases the lock before the request goes out. Held across get, it
            // would keep the handler waiting for the target until the client timed out.
            std::lock_guard lock(target_mutex);
            target = to;
        }
        auto got = client.get(mock.base_url() + "/moved");
        ASSERT_FALSE(got.has_value()) << "followed to " << to << ": " << got->body;
        // A failure alone proves little, since https to a port that speaks plain http would fail
        // even if it were followed. The word redirect in the text shows that the client turned the
        // target down itself.
        EXPECT_NE(got.error().find("redirect"), std::string::npos) << got.error();
    }
    EXPECT_EQ(elsewhere_hits, 0);
}

TEST(HttpClient, FollowsRedirectsWithinItsOwnOriginAtMostFiveTimes) {
    testkit::MockServer mock;
    // Each hop redirects to the next lower number and 0 answers, so /hop/n costs exactly n
    // redirects: /hop/2 leads to /hop/1 and then to /hop/0.
    mock.get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n > 0) res.set_redirect("/hop/" + std::to_string(n - 1));
        else res.set_content("arrived", "text/plain");
    });
    const std::string base = mock.base_url();
    // A redirect written as a full URL is allowed when its scheme, host and port are the request's
    // own; the other handlers here give only a path.
    mock.get("/absolute", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(base + "/hop/0"); });
    mock.post("/form", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/seen", 303); });
    mock.get("/seen", [](const httplib::Request&, httplib::Response& res) { res.set_content("seen", "text/plain"); });
    mock.start();

    Client client({});
    // 5 to 4, down to 1 to 0, makes five redirects, the most that are followed. /hop/6 needs one
    // more and ends in an error, not in the last redirect as an answer.
    auto five = client.get(mock.base_url() + "/hop/5");
    ASSERT_TRUE(five.has_value()) << five.error();
    EXPECT_EQ(five->body, "arrived");
    auto absolute = client.get(mock.base_url() + "/absolute");
    ASSERT_TRUE(absolute.has_value()) << absolute.error();
    EXPECT_EQ(absolute->body, "arrived");
    auto six = client.get(mock.base_url() + "/hop/6");
    ASSERT_FALSE(six.has_value());
    EXPECT_NE(six.error().find("redirects"), std::string::npos) << six.error();

    // A 303 after a POST is fetched with a GET, as browsers do.
    auto posted = client.post(mock.base_url() + "/form", "a=1");
    ASSERT_TRUE(posted.has_value()) << posted.error();
    EXPECT_EQ(posted->body, "seen");

    // Without following, the redirect itself is the answer.
    Client stay({.follow_redirects = false});
    // Following would arrive after one step. Here the 302, which set_redirect sends by default, is
    // returned as a successful exchange, and the caller has to deal with it.
    auto moved = stay.get(mock.base_url() + "/hop/1");
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(moved->status, 302);
}

TEST(HttpClient, StopsADecompressedBodyAtItsLimit) {
    // 64 MiB of zeros, gzip-compressed to about 64 KB: the limit counts what comes out of the decoder.
    std::string bomb;
    {
        httplib::detail::gzip_compressor gzip;
        const std::string zeros(1 << 20, '\0');
        // Only the last of the 64 rounds passes true for the end of the data, which makes the
        // compressor finish the gzip stream. The callback collects the compressed pieces and
        // returns true to go on.
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(gzip.compress(zeros.data(), zeros.size(), i == 63, [&](const char* data, std::size_t size) {
                bomb.append(data, size);
                return true;
            }));
    }
    // Below 1 MiB the compressed body cannot reach the 4 MiB limit set further down, so the error
    // has to come from the decoded size.
    ASSERT_LT(bomb.size(), 1u << 20);
    testkit::MockServer mock;
    mock.get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
        // The bytes are compressed already, so the header is set by hand. Without it the client
        // would take them for a small plain body and accept it.
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "application/octet-stream");
    });
    mock.start();

    // 4 << 20 is 4194304, the number quoted in the error; the whole decoded body would be 16 times
    // as large.
    Client client({.max_body_bytes = 4 << 20});
    auto got = client.get(mock.base_url() + "/bomb");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "回复超过大小上限\n详情：response body exceeds 4194304 bytes");
}

// Every special-purpose block of the IANA registries, at its edges, against its public neighbours.
TEST(HttpClient, TellsPublicAddressesFromEverySpecialPurposeBlock) {
    const std::pair<const char*, bool> cases[] = {
        {"8.8.8.8", true}, {"1.1.1.1", true}, {"2606:4700::1111", true}, {"2a00:1450::1", true},
        // IPv4
        {"0.0.0.0", false}, {"0.255.255.255", false}, {"1.0.0.0", true},
        {"10.0.0.1", false}, {"10.255.255.255", false}, {"11.0.0.0", true},
        {"100.63.255.255", true}, {"100.64.0.0", false}, {"100.100.100.200", false}, {"100.127.255.255", false},
        {"100.128.0.0", true},
        {"127.0.0.1", false}, {"127.5.5.5", false}, {"128.0.0.0", true},
        {"169.253.255.255", true}, {"169.254.169.254", false}, {"169.255.0.1", true},
        {"172.15.255.255", true}, {"172.16.0.1", false}, {"172.31.255.255", false}, {"172.32.0.1", true},
        {"192.0.0.8", false}, {"192.0.1.1", true}, {"192.0.2.1", false}, {"192.0.3.1", true},
        {"192.88.99.1", false}, {"192.88.100.1", true}, {"192.168.0.1", false}, {"192.169.0.1", true},
        {"198.17.255.255", true}, {"198.18.0.1", false}, {"198.19.255.255", false}, {"198.20.0.0", true},
        {"198.51.100.7", false}, {"198.51.101.7", true}, {"203.0.113.9", false}, {"203.0.114.9", true},
        {"223.255.255.255", true}, {"224.0.0.1", false}, {"239.255.255.250", false}, {"240.0.0.1", false},
        {"255.255.255.255", false},
        // IPv6
        {"::", false}, {"::1", false}, {"::127.0.0.1", false}, {"::8.8.8.8", false}, {"::ffff:10.0.0.1", false},
        {"::ffff:169.254.169.254", false}, {"::ffff:8.8.8.8", false}, {"::1:0:0:0", false},
        {"::ffff:0:10.0.0.1", false}, {"::ffff:0:8.8.8.8", false}, {"ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
        {"64:ff9b::8.8.8.8", true}, {"64:ff9b::127.0.0.1", false}, {"64:ff9b::a9fe:a9fe", false},
        {"64:ff9b::100.64.0.1", false}, {"64:ff9b:0:0:0:1:808:808", false}, {"64:ff9b:1::8.8.8.8", false},
        {"64:ff9b:1::10.0.0.1", false}, {"64:ff9b:1:a00:1::", false}, {"64:ff9b:1:808::", false},
        {"64:ff9b:1:808:8::", false}, {"64:ff9b:1:8:8:808::", false}, {"64:ff9b:1:101:8:808:800:0", false},
        {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", false}, {"64:ff9b:2::8.8.8.8", false},
        {"100::1", false}, {"100::ffff:ffff:ffff:ffff", false}, {"100:0:0:1::1", true},
        {"2001::1", false}, {"2001:1ff:ffff::1", false}, {"2001:200::1", true},
        {"2001:db8::1", false}, {"2001:db8:ffff::1", false}, {"2001:db9::1", true},
        {"2002:808:808::1", true}, {"2002:a9fe:a9fe::1", false}, {"2002:7f00:1::1", false},
        {"3fff::1", false}, {"3fff:fff::1", false}, {"3fff:1000::1", true}, {"5f00::1", false},
        {"fc00::1", false}, {"fdff::1", false}, {"fe80::1", false}, {"febf::1", false}, {"fec0::1", false},
        {"ff02::1", false}, {"ff0e::1", false}, {"fbff::1", true},
        {"not an address", false}, {"", false}, {"[::1]", false},
    };
    for (const auto& [ip, is_public] : cases) {
        SCOPED_TRACE(ip);
        // Text that does not parse as an address counts as not public. That includes [::1]: the
        // brackets belong to the URL and have to be taken off before the call.
        EXPECT_EQ(util::http::is_public_address(ip), is_public);
    }
}
