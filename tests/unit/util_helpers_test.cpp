/*
 * Exercises the util helpers for lower-casing, saturating arithmetic, charsets, Base64 and address
 * checks mostly through tables of inputs and expected answers, with SCOPED_TRACE naming the row at
 * fault. The concurrency and stop-signal tests have no table: they build threads and signals
 * themselves and observe which thread ran what, and which signal reached whom. Expected texts are
 * compared byte for byte, so several rows are spelled as raw bytes. Each test sets up its own
 * signals, locks and counters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "util/base64.hpp"
#include "util/charset.hpp"
#include "util/concurrently.hpp"
#include "util/http_client.hpp"
#include "util/saturating.hpp"
#include "util/stop_signal.hpp"
#include "util/text.hpp"

using namespace orvelle;

namespace {

// ---- lower case ----

struct LowerCase {
    std::string text, lower;
};
// The length in bytes may change: İ takes two bytes in UTF-8, its lower case three.
const LowerCase kLowerCases[] = {
    {"Tritanium BLUEPRINT", "tritanium blueprint"},
    {"", ""},
    {"ÄÖÜ Straße", "äöü straße"},
    {"ΟΔΟΣ", "οδος"},              // the final sigma takes its final form
    {"İ", "i\xCC\x87"},             // one code point becomes two
    {"Ｂｌｕｅｐｒｉｎｔ", "ｂｌｕｅｐｒｉｎｔ"},  // full-width letters
    {"裂谷级蓝图 BPC", "裂谷级蓝图 bpc"},
    {"КОПИЯ", "копия"},
    {"\xFF" "ABC", "\xFF" "abc"},  // an ill-formed byte stays as it is
};

TEST(UnicodeLower, LowersEveryScriptFully) {
    for (const auto& c : kLowerCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(util::unicode_lower(c.text), c.lower);
    }
}

// ---- saturating arithmetic ----

TEST(Saturating, StopsAtTheLimitsInsteadOfOverflowing) {
    using util::kI64Max;
    using util::kI64Min;
    EXPECT_EQ(util::saturating_mul(100000, 99999), 9999900000);
    // Half the maximum times three is about one and a half times the limit, so the product clamps,
    // at the end its sign points to.
    EXPECT_EQ(util::saturating_mul(kI64Max / 2, 3), kI64Max);
    EXPECT_EQ(util::saturating_mul(kI64Max / 2, -3), kI64Min);
    // The true product is 2^63, one more than kI64Max.
    EXPECT_EQ(util::saturating_mul(kI64Min, -1), kI64Max);
    EXPECT_EQ(util::saturating_add(kI64Max, 1), kI64Max);
    EXPECT_EQ(util::saturating_add(kI64Min, -1), kI64Min);
    EXPECT_EQ(util::saturating_sub(kI64Min, 1), kI64Min);
    // Again 2^63. Computing this as 0 + (-kI64Min) would overflow in the negation, before the
    // clamp could act.
    EXPECT_EQ(util::saturating_sub(0, kI64Min), kI64Max);

    EXPECT_EQ(util::saturating_i64(1e30), kI64Max);
    EXPECT_EQ(util::saturating_i64(-1e30), kI64Min);
    // NaN has no nearest limit, so it reads as 0; a plain cast of NaN to an integer is undefined
    // behaviour.
    EXPECT_EQ(util::saturating_i64(std::nan("")), 0);
    // This conversion drops the fraction toward zero, while the round variants below go to the
    // nearest integer with halves away from zero.
    EXPECT_EQ(util::saturating_i64(7.9), 7);
    EXPECT_EQ(util::saturating_i64(-7.9), -7);
    EXPECT_EQ(util::saturating_round_i64(7.5), 8);
    EXPECT_EQ(util::saturating_round_i64(-7.5), -8);
    EXPECT_EQ(util::clamped_round_i32(1e12), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would not give an int.
    EXPECT_EQ(util::clamped_round_i32(-1e12), -2147483647 - 1);
    // Rounding halves to even would give 2 here.
    EXPECT_EQ(util::clamped_round_i32(2.5), 3);
    EXPECT_EQ(util::clamped_round_i32(std::nan("")), 0);
}

TEST(Saturating, DividesRoundingUpAndDownExactly) {
    struct Case { std::int64_t a, b, ceil, floor; };
    // -11 / 5 is -2.2, so ceil is -2 and floor -3; C++ division truncates to -2, which is right
    // only for ceil. 9007199254740993 is 2^53 + 1, the first integer a double cannot hold. A
    // divisor of zero or below answers 0 both ways.
    const Case cases[] = {
        {10, 5, 2, 2}, {11, 5, 3, 2}, {1, 100, 1, 0}, {0, 7, 0, 0}, {-11, 5, -2, -3},
        {util::kI64Max, 1, util::kI64Max, util::kI64Max},
        {util::kI64Max, 2, util::kI64Max / 2 + 1, util::kI64Max / 2},  // no overflow in a + b - 1
        {9007199254740993, 1, 9007199254740993, 9007199254740993},      // not through a double
        {5, 0, 0, 0}, {5, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
        EXPECT_EQ(util::ceil_div(c.a, c.b), c.ceil);
        EXPECT_EQ(util::floor_div(c.a, c.b), c.floor);
    }
}

// ---- charsets ----

TEST(Charset, ReadsTheParameterOfAContentType) {
    // The name comes back in lower case, without quotes and without the spaces around it.
    EXPECT_EQ(util::charset_of("text/xml; charset=GBK"), "gbk");
    EXPECT_EQ(util::charset_of("text/xml;charset=\"utf-8\""), "utf-8");
    EXPECT_EQ(util::charset_of("text/xml; q=1; Charset = ISO-8859-1 "), "iso-8859-1");
    EXPECT_EQ(util::charset_of("text/xml"), std::nullopt);
    // An empty value counts as no charset at all, not as an empty name.
    EXPECT_EQ(util::charset_of("text/xml; charset="), std::nullopt);
}

TEST(Charset, DecodesByTheDeclaredCharset) {
    const std::string gbk_jita = "\xBC\xAA\xCB\xFB";  // 吉他
    struct Case {
        std::string body;
        std::optional<std::string> content_type;
        std::string text;
    };
    // Without a declared charset the body is read as UTF-8. E9 is é in ISO-8859-1 but an
    // unfinished sequence in UTF-8, so that row passes only if the label is obeyed. E5 90 are two
    // bytes of a three-byte character and become a single U+FFFD.
    const Case cases[] = {
        {"吉他", std::nullopt, "吉他"},
        {"吉他", "application/xml", "吉他"},
        {"\xEF\xBB\xBF" "吉他", "text/xml; charset=utf-8", "吉他"},  // the byte-order mark goes
        {gbk_jita, "text/xml; charset=gbk", "吉他"},
        {gbk_jita, "text/xml; charset=GB2312", "吉他"},
        {"caf\xE9", "text/plain; charset=iso-8859-1", "café"},
        {"a\xFF" "b", "text/plain; charset=utf-8", "a\xEF\xBF\xBD" "b"},  // a bad byte reads as U+FFFD
        {"ab\xE5\x90", std::nullopt, "ab\xEF\xBF\xBD"},                  // cut off at the end
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = util::decode_body(c.body, c.content_type);
        // Stops the test here on failure, because the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, c.text);
    }
}

TEST(Charset, RefusesACharsetItCannotRead) {
    // The body is plain ASCII, yet an unknown label is an error rather than a fall back to UTF-8.
    auto decoded = util::decode_body("x", "text/plain; charset=x-klingon");
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "不支持的字符集：x-klingon");
}

// ---- running calls together ----

TEST(RunConcurrently, RunsEveryCallAtOnceOnThreadsOfTheirOwn) {
    std::mutex mutex;
    std::condition_variable all_in;
    int arrived = 0;
    // Each call waits until all three have started: run one after the other, the first would give up.
    auto call = [&](int value) {
        // The value is copied because it is a parameter of the outer lambda and is gone when the
        // inner one runs; the rest lives in the test body and may be shared by reference.
        return [&, value] {
            std::unique_lock lock(mutex);
            ++arrived;
            all_in.notify_all();
            // Waiting releases the mutex, which lets the other calls arrive. On a timeout the
            // predicate is still false, so the call returns -1 instead of hanging.
            bool together = all_in.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 3; });
            return std::make_pair(together ? value : -1, std::this_thread::get_id());
        };
    };
    auto [a, b, c] = util::run_concurrently(call(1), call(2), call(3));
    EXPECT_EQ(a.first, 1);
    EXPECT_EQ(b.first, 2);
    EXPECT_EQ(c.first, 3);
    // The ids can be compared because the calls overlap: a thread id may be reused only after its
    // thread has ended.
    EXPECT_NE(a.second, std::this_thread::get_id());
    EXPECT_NE(a.second, b.second);
    EXPECT_NE(b.second, c.second);
}

TEST(RunConcurrently, ReturnsResultsOfDifferentTypesInArgumentOrder) {
    auto [text, number] = util::run_concurrently([] { return std::string("offers"); }, [] { return 42; });
    EXPECT_EQ(text, "offers");
    EXPECT_EQ(number, 42);
}

// The calls answer to the stop of the thread that made them: a request's work on other threads ends with it.
TEST(RunConcurrently, RunsEveryCallUnderTheCallersStop) {
    util::StopSignal request(util::program_stop());
    // Makes the request's signal the current one on this thread until the scope ends. The calls
    // return its address, so the checks prove they see the same object and not a copy.
    util::CurrentStopScope scope(request);
    auto [a, b] = util::run_concurrently([] { return &util::current_stop(); }, [] { return &util::current_stop(); });
    EXPECT_EQ(a, &request);
    EXPECT_EQ(b, &request);
    auto all = util::run_all_concurrently(std::vector<util::StopSignal* (*)()>{[] { return &util::current_stop(); }});
    EXPECT_EQ(all.front(), &request);
}

// ---- stop signals ----

// A request's own signal is raised by its parent's, never the other way; a watch's wake runs once raised
// (at once when it comes late), and not after the watch ended.
TEST(StopSignal, ARequestsSignalFollowsItsParentAndWakesItsWatches) {
    util::StopSignal parent;
    util::StopSignal first(parent), second(parent);
    int woken = 0, ended_watch_woken = 0;
    // The returned watch is kept in a variable because its lifetime is the registration; the one
    // in braces below ends at once.
    auto watch = first.on_raise([&] { ++woken; });
    { auto ended = second.on_raise([&] { ++ended_watch_woken; }); }

    // Raising one child must leave both its parent and its sibling alone.
    first.request();
    EXPECT_TRUE(first.requested());
    EXPECT_FALSE(parent.requested());
    EXPECT_FALSE(second.requested());
    EXPECT_EQ(woken, 1);
    // The text depends on the origin: first was raised by itself, while second below is raised
    // through its parent and gives the leaving text.
    EXPECT_EQ(util::stop_text(first), util::kAbandonedText);
    // A raised signal makes the wait answer false; if it were ignored, the test would stall for a
    // minute.
    EXPECT_FALSE(first.wait_until(std::chrono::steady_clock::now() + std::chrono::minutes(1)));

    parent.request();
    EXPECT_TRUE(second.requested());
    EXPECT_EQ(ended_watch_woken, 0);
    EXPECT_EQ(util::stop_text(second), util::kLeavingText);
    int late = 0;
    // The signal is already raised, so the wake runs inside on_raise and the count is 1 by the
    // next line.
    auto late_watch = second.on_raise([&] { ++late; });
    EXPECT_EQ(late, 1);
}

// ---- addresses from remote replies ----

TEST(DownloadAddress, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case { std::string url; bool ok; };
    const Case cases[] = {
        {"https://images.example.com/corp/1_256.png", true},
        {"HTTPS://images.example.com/x", true},
        {"http://127.0.0.1:8080/logo.png", true},
        {"http://127.0.0.1/logo.png", true},
        {"http://images.example.com/x.png", false},
        {"http://127.0.0.1@evil.example.com/x", false},
        {"http://127.0.0.1.evil.example.com/x", false},
        {"http://127.0.0.1:80x/x", false},
        {"http://localhost/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"data:image/png;base64,AAAA", false},
        {"https://", false},
        {"/relative/path.png", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(util::http::is_https_or_loopback_http(c.url), c.ok);
    }
}

// ---- Base64 ----

TEST(Base64, EncodesTheStandardVectors) {
    struct Case { std::string bytes, text; };
    // Three bytes become four characters; one byte left over ends in "==", two in "=". The last
    // row has bytes above 0x7F, which are negative where char is signed, and its 47 FF FE gives
    // "R//+", covering both symbols of the alphabet.
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\x89PNG\xFF\xFE", "iVBOR//+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(util::base64_encode(c.bytes), c.text);
    }
}

}  // namespace
