#include "src/notifications/truncate.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

using quillaberg::truncate_chars;

namespace {

std::string repeat(std::string_view unit, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST(TruncateChars, CountsUnicodeScalarValues)
{
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    };
    const Case cases[] = {
        { "", 80, "" },
        { "hello", 80, "hello" },
        { "hello", 5, "hello" },
        { "hello", 4, "hell" },
        { "hello", 1, "h" },
        { repeat("a", 81), 80, repeat("a", 80) },
        { repeat("가", 180), 180, repeat("가", 180) },
        { repeat("가", 181), 180, repeat("가", 180) },
        { "안녕하세요", 2, "안녕" },
        { "€uro", 1, "€" },
        { "😀😀😀", 2, "😀😀" },
        // A combining accent is a character of its own.
        { "e\xcc\x81"
          "a",
            1, "e" },
        { "e\xcc\x81"
          "a",
            2, "e\xcc\x81" },
        // No ellipsis, no trimming.
        { "  spaced  ", 3, "  s" },
        { std::string("a\0b", 3), 2, std::string("a\0", 2) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(truncate_chars(c.text, c.max), c.expected);
    }
}

TEST(TruncateChars, NeverSplitsASequenceAndCountsStrayBytesOneEach)
{
    // A stray continuation byte, a cut sequence and an overlong form each
    // count one character per byte; valid characters stay whole.
    EXPECT_EQ(truncate_chars("\x80"
                             "가",
                  1),
        "\x80");
    EXPECT_EQ(truncate_chars("\x80"
                             "가",
                  2),
        "\x80"
        "가");
    EXPECT_EQ(truncate_chars("\xea\xb0", 1), "\xea");
    EXPECT_EQ(truncate_chars("\xc0\xaf"
                             "x",
                  2),
        "\xc0\xaf");
    EXPECT_EQ(truncate_chars("\xed\xa0\x80", 1), "\xed"); // a surrogate is not a scalar value
    EXPECT_EQ(truncate_chars("\xf4\x90\x80\x80", 1), "\xf4"); // above U+10FFFF
    EXPECT_EQ(truncate_chars("\xf4\x8f\xbf\xbf"
                             "x",
                  1),
        "\xf4\x8f\xbf\xbf"); // U+10FFFF itself
}

TEST(WithoutNul, LeavesOutNulAndKeepsTheRest)
{
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        { "a\0b"s, "ab" },
        { "\0\0"s, "" },
        { "\0가\0나\0"s, "가나" },
        { "", "" },
        { "no nul", "no nul" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::without_nul(c.text), c.kept);
    // The cut counts what is left.
    EXPECT_EQ(quillaberg::truncate_chars(platform::without_nul("\0\0abc"s), 2), "ab");
}

} // namespace
