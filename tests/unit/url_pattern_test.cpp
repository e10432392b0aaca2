#include "platform/url_pattern.h"

#include <gtest/gtest.h>

using platform::Url;
using platform::UrlPattern;
using platform::wildcard_match;

namespace {

Url parse(const std::string& text)
{
    auto url = Url::parse(text);
    EXPECT_TRUE(url) << text << ": " << (url ? "" : url.error());
    return url ? *url : *Url::parse("about:blank");
}

struct CompileCase {
    const char* text;
    const char* protocol;
    const char* hostname;
    const char* port;
    const char* pathname;
    const char* search;
    const char* hash;
};

TEST(UrlPatternCompile, FillsAbsentComponentsAsTheStandardDoes)
{
    const CompileCase cases[] = {
        { "https://example.com/*", "https", "example.com", "", "/*", "*", "*" },
        { "http://localhost:3000/*", "http", "localhost", "3000", "/*", "*", "*" },
        { "https://example.com", "https", "example.com", "", "*", "*", "*" },
        { "https://example.com/", "https", "example.com", "", "*", "*", "*" },
        { "https://example.com/a?", "https", "example.com", "", "/a", "*", "*" },
        { "https://example.com/a#", "https", "example.com", "", "/a", "*", "*" },
        { "https://example.com/a?q=1#top", "https", "example.com", "", "/a", "q=1", "top" },
        { "https://Example.COM/*", "https", "example.com", "", "/*", "*", "*" },
        { "HTTPS://example.com/*", "https", "example.com", "", "/*", "*", "*" },
        { "https://example.com:443/*", "https", "example.com", "", "/*", "*", "*" },
        { "http://example.com:80/*", "http", "example.com", "", "/*", "*", "*" },
        { "https://example.com:80/*", "https", "example.com", "80", "/*", "*", "*" },
        { "https://example.com:0443/*", "https", "example.com", "", "/*", "*", "*" },
        { "https://example.com:*/*", "https", "example.com", "*", "/*", "*", "*" },
        { "https://example.com:/*", "https", "example.com", "", "/*", "*", "*" },
        { "https://*.example.com/*", "https", "*.example.com", "", "/*", "*", "*" },
        { "*://example.com/*", "*", "example.com", "", "/*", "*", "*" },
        { "https://127.0.0.1:8443/*", "https", "127.0.0.1", "8443", "/*", "*", "*" },
        { "http://[::1]:3000/*", "http", "[::1]", "3000", "/*", "*", "*" },
        { "https://bücher.example/*", "https", "xn--bcher-kva.example", "", "/*", "*", "*" },
        { "custom-app://localhost/*", "custom-app", "localhost", "", "/*", "*", "*" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto pattern = UrlPattern::compile(c.text);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->text(), c.text);
        EXPECT_EQ(pattern->protocol(), c.protocol);
        EXPECT_EQ(pattern->hostname(), c.hostname);
        EXPECT_EQ(pattern->port(), c.port);
        EXPECT_EQ(pattern->pathname(), c.pathname);
        EXPECT_EQ(pattern->search(), c.search);
        EXPECT_EQ(pattern->hash(), c.hash);
    }
}

TEST(UrlPatternCompile, RefusesWhatItDoesNotSupport)
{
    const char* cases[] = {
        "",
        "example.com/*",
        "/*",
        "://example.com/*",
        "1https://example.com/*",
        "ht_tp://example.com/*",
        "svn+ssh://example.com/*",
        "https:///path",
        "https://user:pass@example.com/*",
        "https://example.com:99999/*",
        "https://example.com:3x/*",
        "https://example.com:-1/*",
        "https://[::1/*",
        "https://[::1]x/*",
        "https://exa mple.com/*",
        "https://*.exa$mple.com/*",
        "https://example.com/:id",
        "https://example.com/(.*)",
        "https://example.com/{a}",
        "https://example.com/a+",
        "https://example.com/a\\*",
        "https://example.com/*?",
        "https://*?q",
        "https://example.com/a b",
        "https://example.com/\xed\x95\x9c",
        "https://example.com/%zz",
        "https://example.com/%2",
        "https://example.com/a/../b",
        "https://example.com/./b",
        "https://example.com/a/%2e%2E",
        "https://example.com/x?a?b",
        "https://example.com/x?a'b",
        "https://example.com/#a#b",
        "https://example.com/#a:b",
        "https://exa%mple.com/*",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto pattern = UrlPattern::compile(text);
        ASSERT_FALSE(pattern);
        EXPECT_EQ(pattern.error().rfind(std::string("invalid URL pattern `") + text + "`: ", 0), 0u) << pattern.error();
    }
}

struct MatchCase {
    const char* pattern;
    const char* url;
    bool matches;
};

TEST(UrlPatternMatch, MatchesByComponent)
{
    const MatchCase cases[] = {
        // An origin followed by "/*": any path, query and fragment on that
        // scheme, host and port, nothing else.
        { "https://example.com/*", "https://example.com", true },
        { "https://example.com/*", "https://example.com/", true },
        { "https://example.com/*", "https://example.com/chats/abc", true },
        { "https://example.com/*", "https://example.com/login?next=%2F#top", true },
        { "https://example.com/*", "https://EXAMPLE.com/", true },
        { "https://example.com/*", "https://example.com:443/", true },
        { "https://example.com/*", "https://user:pw@example.com/", true },
        { "https://example.com/*", "http://example.com/", false },
        { "https://example.com/*", "https://example.com:8443/", false },
        { "https://example.com/*", "https://www.example.com/", false },
        { "https://example.com/*", "https://example.com.evil.test/", false },
        { "https://example.com/*", "https://evil.test/https://example.com/", false },
        { "https://example.com/*", "wss://example.com/", false },
        { "https://example.com/*", "blob:https://example.com/0d6c", false },
        { "https://example.com/*", "about:blank", false },
        { "https://example.com/*", "data:text/html,hi", false },
        { "http://localhost:3000/*", "http://localhost:3000/", true },
        { "http://localhost:3000/*", "http://localhost:3000/chats/1?x#y", true },
        { "http://localhost:3000/*", "http://localhost:3001/", false },
        { "http://localhost:3000/*", "http://localhost/", false },
        { "http://localhost:3000/*", "http://127.0.0.1:3000/", false },
        { "http://localhost:3000/*", "https://localhost:3000/", false },
        // Without a path the pattern takes any path; "/" means the same.
        { "https://example.com", "https://example.com/deep/path?q", true },
        { "https://example.com/", "https://example.com/deep/path?q", true },
        // A literal path must match the whole path.
        { "https://example.com/app/*", "https://example.com/app/x", true },
        { "https://example.com/app/*", "https://example.com/app", false },
        { "https://example.com/app/*", "https://example.com/application", false },
        { "https://example.com/app", "https://example.com/app", true },
        { "https://example.com/app", "https://example.com/app/", false },
        { "https://example.com/a?q=1", "https://example.com/a?q=1", true },
        { "https://example.com/a?q=1", "https://example.com/a?q=2", false },
        { "https://example.com/a?q=1", "https://example.com/a", false },
        { "https://example.com/a#top", "https://example.com/a#top", true },
        { "https://example.com/a#top", "https://example.com/a#bottom", false },
        // Wildcards in the host, port and scheme.
        { "https://*.example.com/*", "https://a.example.com/", true },
        { "https://*.example.com/*", "https://a.b.example.com/", true },
        { "https://*.example.com/*", "https://example.com/", false },
        { "https://example.com:*/*", "https://example.com:8443/", true },
        { "https://example.com:*/*", "https://example.com/", true },
        { "*://example.com/*", "http://example.com/", true },
        { "*://example.com/*", "https://example.com/", true },
        { "https://example.com:80/*", "https://example.com:80/", true },
        { "https://example.com:80/*", "https://example.com/", false },
        { "http://[::1]:3000/*", "http://[0:0::1]:3000/", true },
        { "https://bücher.example/*", "https://xn--bcher-kva.example/", true },
        { "custom-app://localhost/*", "custom-app://localhost/index.html", true },
        { "custom-app://localhost/*", "custom-app://LOCALHOST/index.html", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.url);
        auto pattern = UrlPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->matches(parse(c.url)), c.matches);
    }
}

TEST(WildcardMatch, StarMatchesAnyRun)
{
    EXPECT_TRUE(wildcard_match("*", ""));
    EXPECT_TRUE(wildcard_match("", ""));
    EXPECT_FALSE(wildcard_match("", "a"));
    EXPECT_TRUE(wildcard_match("/*", "/"));
    EXPECT_FALSE(wildcard_match("/*", ""));
    EXPECT_TRUE(wildcard_match("a*c", "abbbc"));
    EXPECT_FALSE(wildcard_match("a*c", "abbbd"));
    EXPECT_TRUE(wildcard_match("*.b.*", "a.b.c"));
    EXPECT_FALSE(wildcard_match("?", "a"));
    // Many stars against a long subject stay fast and correct.
    EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*b", std::string(100000, 'a')));
}

} // namespace
