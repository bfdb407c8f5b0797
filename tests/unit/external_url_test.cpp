/*
 * Pins which external links may be opened and how Unicode blanks are trimmed. A link goes in with
 * the host list, and what comes back is either the trimmed link or a Chinese refusal, so one
 * expected string covers both outcomes. The refusals fall into three texts: bad scheme or length,
 * forbidden character, and host not allowed.
 */
#include <gtest/gtest.h>

#include "app/shell_commands.hpp"
#include "util/text.hpp"

using namespace orvelle;

namespace {
const std::vector<std::string> kHosts = {"kb.ceve-market.org", "ceve-market.org", "zkillboard.com"};
}

TEST(ExternalUrl, AllowsOnlyHttpsLinksToTheConfiguredHosts) {
    struct Case {
        std::string url;
        std::string expected;  // the opened link, or the refusal
    };
    const Case cases[] = {
        {"https://zkillboard.com/kill/1/", "https://zkillboard.com/kill/1/"},
        {"  https://zkillboard.com/\u3000", "https://zkillboard.com/"},                     // Unicode blanks trimmed
        {"https://ZKILLBOARD.COM/kill/1/", "https://ZKILLBOARD.COM/kill/1/"},               // whole host: any case
        {"https://www.ceve-market.org/x", "https://www.ceve-market.org/x"},                 // subdomain
        {"https://user@zkillboard.com:443/a", "https://user@zkillboard.com:443/a"},         // host after the "@"
        {"https://a b.zkillboard.com/", "https://a b.zkillboard.com/"},                     // the blank is allowed
        {"https://https://zkillboard.com/", "https://https://zkillboard.com/"},
        {"http://zkillboard.com/", "只允许打开 https 链接"},
        {"HTTPS://zkillboard.com/", "只允许打开 https 链接"},
        {"https:/", "只允许打开 https 链接"},
        {"https://zkillboard.com/" + std::string(300 - 23 + 1, 'a'), "只允许打开 https 链接"},  // 301 bytes
        {"https://zkillboard.com/a|b", "链接包含非法字符"},
        {"https://zkillboard.com/\"", "链接包含非法字符"},
        {"https://zkillboard.com/\x7f", "链接包含非法字符"},
        {"https://zkillboard.com/\u0085x", "链接包含非法字符"},
        {"https://WWW.ZKILLBOARD.COM/", "不允许打开该站点：WWW.ZKILLBOARD.COM"},  // subdomain suffix is exact
        {"https://zkillboard.com@evil.example/", "不允许打开该站点：evil.example"},
        {"https://evilzkillboard.com/", "不允许打开该站点：evilzkillboard.com"},
        {"https://zkillboard.com.evil.example/", "不允许打开该站点：zkillboard.com.evil.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = app::check_external_url(c.url, kHosts);
        EXPECT_EQ(result ? *result : result.error(), c.expected);
    }
    // Exactly 300 bytes is still accepted.
    std::string longest = "https://zkillboard.com/" + std::string(300 - 23, 'a');
    // The prefix is 23 bytes, 8 for the scheme and 15 for host and slash, so 277 letters make 300.
    // The assert keeps the boundary exact if the prefix is edited.
    ASSERT_EQ(longest.size(), 300u);
    EXPECT_TRUE(app::check_external_url(longest, kHosts).has_value());
}

TEST(UnicodeTrim, RemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(util::trim_unicode("\u3000 \t三钛合金\u00a0\n"), "三钛合金");
    EXPECT_EQ(util::trim_unicode("\u3000"), "");
    EXPECT_TRUE(util::is_blank(" \u2003\u3000 "));
    EXPECT_FALSE(util::is_blank("\u200b"));  // zero-width space is not white space
    // 0xE3 opens the three-byte UTF-8 form of U+3000, E3 80 80, but the text ends there, so it
    // must not be taken for a blank.
    EXPECT_EQ(util::trim_unicode("a\xe3"), "a\xe3");  // a broken tail is kept, not overrun
}
