/*
 * Tests compiling glob patterns and matching labels against them: compile returns either a pattern
 * or an error text, and a compiled pattern answers matches and keeps its source text. The cases
 * cover literals, "*", "?", bracket classes with negation and ranges, and the characters "]", "-",
 * "*" and "?" taken literally inside a class. Matching covers the whole label and is
 * case-sensitive. "?" consumes one UTF-8 character, while each byte that is not valid UTF-8 counts
 * as a character of its own.
 */
#include "platform/glob.h"

#include <gtest/gtest.h>

using platform::GlobPattern;

namespace {

struct MatchCase {
    const char* pattern;
    const char* subject;
    bool matches;
};

TEST(GlobPattern, MatchesLabels)
{
    // The "*a*a*a*a*b" case has no "b" in its forty-letter subject, so every way of spreading the
    // stars over it must fail.
    const MatchCase cases[] = {
        { "main", "main", true },
        { "main", "Main", false },
        { "main", "main ", false },
        { "main", "mai", false },
        { "main", "main2", false },
        { "main", "", false },
        { "", "", true },
        { "", "main", false },
        { "*", "", true },
        { "*", "anything at all", true },
        { "main-*", "main-1", true },
        { "main-*", "main-", true },
        { "main-*", "main", false },
        { "*-pane", "left-pane", true },
        { "*-pane", "left-pane2", false },
        { "a*b*c", "abc", true },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyy", false },
        { "a**b", "ab", true },
        { "*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false },
        { "?", "x", true },
        { "?", "", false },
        { "?", "xy", false },
        { "?", "한", true },
        { "w?n", "win", true },
        { "[abc]", "b", true },
        { "[abc]", "d", false },
        { "[!abc]", "d", true },
        { "[!abc]", "a", false },
        { "[a-c]x", "bx", true },
        { "[a-c]x", "dx", false },
        { "[]]", "]", true },
        { "[!]]", "]", false },
        { "[!]]", "a", true },
        { "[a-]", "-", true },
        { "[*]", "*", true },
        { "[*]", "a", false },
        { "[?]", "?", true },
        { "win[0-9][0-9]", "win42", true },
        { "win[0-9][0-9]", "win4", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.subject);
        auto pattern = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->matches(c.subject), c.matches);
    }
}

TEST(GlobPattern, InvalidUtf8BytesMatchOnlyThemselves)
{
    auto any = GlobPattern::compile("?");
    ASSERT_TRUE(any);
    EXPECT_TRUE(any->matches("\xff"));
    EXPECT_FALSE(any->matches("\xe2\x82")); // two bytes of a cut sequence: two characters

    auto literal = GlobPattern::compile("a\xffz");
    ASSERT_TRUE(literal);
    EXPECT_TRUE(literal->matches("a\xffz"));
    EXPECT_FALSE(literal->matches("a\xfez"));
    EXPECT_FALSE(literal->matches("a\xc3\xbfz")); // U+00FF is not the byte 0xFF
}

TEST(GlobPattern, RefusesMalformedClasses)
{
    // "[]" is refused because a "]" right after "[" is a member, as "[]]" shows, which leaves the
    // class unclosed; "[z-a]" is a reversed range. The error text must quote the pattern.
    for (const char* text : { "[", "[abc", "main[", "[!", "[]", "[z-a]" }) {
        SCOPED_TRACE(text);
        auto pattern = GlobPattern::compile(text);
        ASSERT_FALSE(pattern);
        EXPECT_NE(pattern.error().find(text), std::string::npos) << pattern.error();
    }
}

TEST(GlobPattern, KeepsItsText)
{
    auto pattern = GlobPattern::compile("main-*");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->text(), "main-*");
}

} // namespace
