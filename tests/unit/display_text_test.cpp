// Server-made texts on one bounded line, as dialogs and the update status
// show them.
#include "src/update/display_text.h"

#include <gtest/gtest.h>

using quillaberg::display_line;

namespace {

std::string repeat(std::string_view unit, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST(DisplayLine, FlattensControlsAndBoundsTheLength)
{
    struct Case {
        const char* name;
        std::string text;
        size_t max;
        std::string expected;
    };
    const Case cases[] = {
        { "plain", "Download request failed", 300, "Download request failed" },
        { "empty", "", 300, "" },
        { "line breaks", "a\nb\r\nc", 300, "a b c" },
        { "a run of controls is one space",
            "a\t\x01\x1b[31m\x7f"
            "b",
            300, "a [31m b" },
        { "C1 controls", "a\u0085b\u009bc", 300, "a b c" },
        { "separators", "a\u2028b\u2029c", 300, "a b c" },
        { "bidirectional marks", "a\u202eexe.txt\u202c b\u2066c\u2069\u200f", 300, "a exe.txt  b c " },
        { "invalid UTF-8", "a\xff\xc3(b", 300, "a\uFFFD\uFFFD(b" },
        { "exactly the limit", repeat("a", 300), 300, repeat("a", 300) },
        { "one over", repeat("a", 301), 300, repeat("a", 299) + "\u2026" },
        { "counts characters, not bytes", repeat("업", 301), 300, repeat("업", 299) + "\u2026" },
        { "cut after flattening", "a\n\n\n\nbcdef", 4, "a b\u2026" },
        { "no room", "abc", 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_line(c.text, c.max), c.expected);
    }
}

TEST(DisplayLine, DefaultsToAFewHundredCharacters)
{
    const std::string shown = display_line(repeat("x\n", 5000));
    EXPECT_EQ(shown, repeat("x ", 149) + "x\u2026");
}

} // namespace
