#include "platform/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.h"

namespace {

std::string repeat(std::string_view text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

const std::string kHangul = "\xEA\xB0\x80"; // U+AC00, three bytes

bool valid_utf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        if (!platform::decode_utf8(text, i))
            return false;
    }
    return true;
}

TEST(FitFileName, Table)
{
    const struct {
        std::string name;
        std::string suffix;
        std::string fitted;
    } cases[] = {
        // Names that fit stay as they are.
        { "report.pdf", "", "report.pdf" },
        { repeat("a", 251) + ".pdf", "", repeat("a", 251) + ".pdf" },
        { "report.pdf", " (1)", "report (1).pdf" },
        { "README", " (2)", "README (2)" },
        { ".bashrc", " (1)", ".bashrc (1)" },
        // Too long: the stem is cut, the extension kept.
        { repeat("a", 300) + ".pdf", "", repeat("a", 251) + ".pdf" },
        { repeat("a", 300) + ".tar.gz", "", repeat("a", 252) + ".gz" },
        { repeat("a", 300) + ".pdf", " (12)", repeat("a", 246) + " (12).pdf" },
        { repeat("a", 300), "", repeat("a", 255) },
        // 100 Hangul syllables are 300 bytes: cut on a character boundary.
        { repeat(kHangul, 100) + ".txt", "", repeat(kHangul, 83) + ".txt" },
        { repeat(kHangul, 100), "", repeat(kHangul, 85) },
        { repeat(kHangul, 100) + ".txt", " (1)", repeat(kHangul, 82) + " (1).txt" },
        // An "extension" longer than half the limit is part of the name.
        { "a." + repeat("b", 300), "", "a." + repeat("b", 253) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40) + "… (" + std::to_string(c.name.size()) + " bytes) + '" + c.suffix + "'");
        const std::string fitted = platform::fit_file_name(c.name, c.suffix);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_LE(fitted.size(), platform::kMaxFileNameBytes);
        EXPECT_TRUE(valid_utf8(fitted));
    }
}

TEST(FitFileName, EveryCutOfMixedWidthTextIsValid)
{
    // One-, two-, three- and four-byte characters in turn: wherever the
    // limit falls, the cut lands between characters.
    const std::string name = repeat("a\xC3\xA4\xEA\xB0\x80\xF0\x9F\x98\x80", 40) + ".txt";
    for (size_t limit = 10; limit <= 255; ++limit) {
        const std::string fitted = platform::fit_file_name(name, "", limit);
        EXPECT_LE(fitted.size(), limit) << limit;
        EXPECT_GE(fitted.size() + 3, limit) << limit;
        EXPECT_TRUE(fitted.ends_with(".txt")) << limit;
        EXPECT_TRUE(valid_utf8(fitted)) << limit;
    }
}

} // namespace
