// Server-made texts bounded where they enter the update status, and any
// text on one line, as standard error and the dialogs show it.
#include "src/update/display_text.h"

#include <gtest/gtest.h>

using quillaberg::display_line;
using quillaberg::server_text;

namespace {

// Concatenates unit the given number of times, giving texts of exact character counts.
std::string repeat(std::string_view unit, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST(DisplayLine, FlattensControlsAndKeepsTheWholeText)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        { "plain", "Download request failed", "Download request failed" },
        { "empty", "", "" },
        { "line breaks", "a\nb\r\nc", "a b c" },
        { "a run of controls is one space",
            "a\t\x01\x1b[31m\x7f"
            "b",
            "a [31m b" },
        { "C1 controls", "a\u0085b\u009bc", "a b c" },
        { "separators", "a\u2028b\u2029c", "a b c" },
        { "bidirectional marks", "a\u202eexe.txt\u202c b\u2066c\u2069\u200f", "a exe.txt  b c " },
        { "invalid UTF-8", "a\xff\xc3(b", "a\uFFFD\uFFFD(b" },
        { "long, never cut", repeat("업", 5000), repeat("업", 5000) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_line(c.text), c.expected);
    }
}

TEST(ServerText, BoundsTheLengthAndKeepsLineBreaks)
{
    struct Case {
        const char* name;
        std::string text;
        size_t max;
        std::string expected;
    };
    // server_text keeps line breaks, tabs and quotes and repairs invalid UTF-8. It counts
    // characters, not bytes. Over max, it keeps max minus one characters and appends an ellipsis.
    // For example, a\n\nbcdef with max 4 keeps a and both breaks, then the ellipsis.
    const Case cases[] = {
        { "plain", "Download request failed", 300, "Download request failed" },
        { "line breaks kept", "a\nb\r\nc\t\"d\"", 300, "a\nb\r\nc\t\"d\"" },
        { "invalid UTF-8", "a\xff\xc3(b", 300, "a\uFFFD\uFFFD(b" },
        { "exactly the limit", repeat("a", 300), 300, repeat("a", 300) },
        { "one over", repeat("a", 301), 300, repeat("a", 299) + "\u2026" },
        { "counts characters, not bytes", repeat("업", 301), 300, repeat("업", 299) + "\u2026" },
        { "a line break counts as a character", "a\n\nbcdef", 4, "a\n\n\u2026" },
        { "no room", "abc", 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server_text(c.text, c.max), c.expected);
    }
}

TEST(ServerText, DefaultsToAFewHundredCharacters)
{
    // The default max is 300 here: 149 pairs plus one x make 299 characters, and the ellipsis is
    // the 300th. display_line then turns each kept newline into a space.
    EXPECT_EQ(server_text(repeat("x\n", 5000)), repeat("x\n", 149) + "x\u2026");
    EXPECT_EQ(display_line(server_text(repeat("x\n", 5000))), repeat("x ", 149) + "x\u2026");
}

} // namespace
