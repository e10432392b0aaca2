#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using platform::append_utf8;
using platform::decode_utf8;
using platform::Utf8Skip;

namespace {

struct Case {
    std::string_view bytes;
    std::optional<char32_t> value;
    size_t byte_skip; // how far pos moves with Utf8Skip::Byte
    size_t subpart_skip; // how far pos moves with Utf8Skip::MaximalSubpart
};

// One sequence at the start of `bytes`; what follows it must not matter.
const Case cases[] = {
    // Well-formed, at the edges of each length.
    { std::string_view("\0", 1), U'\0', 1, 1 },
    { "A", U'A', 1, 1 },
    { "\x7F", 0x7F, 1, 1 },
    { "\xC2\x80", 0x80, 2, 2 },
    { "\xDF\xBF", 0x7FF, 2, 2 },
    { "\xE0\xA0\x80", 0x800, 3, 3 },
    { "\xEA\xB0\x80", 0xAC00, 3, 3 },
    { "\xED\x9F\xBF", 0xD7FF, 3, 3 },
    { "\xEE\x80\x80", 0xE000, 3, 3 },
    { "\xEF\xBF\xBF", 0xFFFF, 3, 3 },
    { "\xF0\x90\x80\x80", 0x10000, 4, 4 },
    { "\xF0\x9F\x98\x80", 0x1F600, 4, 4 },
    { "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 4 },
    { "\xC3\xA9\x80", 0xE9, 2, 2 },
    // Overlong forms.
    { "\xC0\x80", std::nullopt, 1, 1 },
    { "\xC1\xBF", std::nullopt, 1, 1 },
    { "\xE0\x80\x80", std::nullopt, 1, 1 },
    { "\xE0\x9F\xBF", std::nullopt, 1, 1 },
    { "\xF0\x80\x80\x80", std::nullopt, 1, 1 },
    { "\xF0\x8F\xBF\xBF", std::nullopt, 1, 1 },
    // Surrogates.
    { "\xED\xA0\x80", std::nullopt, 1, 1 },
    { "\xED\xBF\xBF", std::nullopt, 1, 1 },
    { "\xED\xA0\x80\xED\xB0\x80", std::nullopt, 1, 1 },
    // Above U+10FFFF.
    { "\xF4\x90\x80\x80", std::nullopt, 1, 1 },
    { "\xF5\x80\x80\x80", std::nullopt, 1, 1 },
    { "\xF7\xBF\xBF\xBF", std::nullopt, 1, 1 },
    { "\xF8\x88\x80\x80\x80", std::nullopt, 1, 1 },
    { "\xFE", std::nullopt, 1, 1 },
    { "\xFF", std::nullopt, 1, 1 },
    // Cut off by the end of the text.
    { "\xC2", std::nullopt, 1, 1 },
    { "\xE2\x82", std::nullopt, 1, 2 },
    { "\xE0\xA0", std::nullopt, 1, 2 },
    { "\xF0\x9F\x98", std::nullopt, 1, 3 },
    { "\xF4\x8F", std::nullopt, 1, 2 },
    // Cut off by a byte that cannot continue it; that byte is not consumed.
    { "\xC2"
      "A",
        std::nullopt, 1, 1 },
    { "\xE2\x82"
      "A",
        std::nullopt, 1, 2 },
    { "\xE2\x28\xA1", std::nullopt, 1, 1 },
    { "\xF0\x9F\x98"
      "A",
        std::nullopt, 1, 3 },
    { "\xF0\x9F\xC2\x80", std::nullopt, 1, 2 },
    { "\xE2\xE2\x82\xAC", std::nullopt, 1, 1 },
    // Lone continuation bytes.
    { "\x80", std::nullopt, 1, 1 },
    { "\xBF", std::nullopt, 1, 1 },
    { "\x80\x80\x80", std::nullopt, 1, 1 },
};

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
        out += ' ';
    }
    return out;
}

TEST(Utf8, DecodesOneSequenceAtATime)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        size_t pos = 0;
        EXPECT_EQ(decode_utf8(c.bytes, pos), c.value);
        EXPECT_EQ(pos, c.byte_skip);
        pos = 0;
        EXPECT_EQ(decode_utf8(c.bytes, pos, Utf8Skip::MaximalSubpart), c.value);
        EXPECT_EQ(pos, c.subpart_skip);
    }
}

TEST(Utf8, DecodesFromTheMiddleOfATextUpToItsEnd)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        const std::string text = "ab" + std::string(c.bytes);
        size_t pos = 2;
        EXPECT_EQ(decode_utf8(text, pos), c.value);
        EXPECT_EQ(pos, 2 + c.byte_skip);
    }
}

// Decodes the whole text, with U+FFFD for each ill-formed part.
std::u32string decode_all(std::string_view text, Utf8Skip skip)
{
    std::u32string out;
    for (size_t pos = 0; pos < text.size();)
        out += decode_utf8(text, pos, skip).value_or(0xFFFD);
    return out;
}

TEST(Utf8, ReplacesTheMaximalSubpartsOfAnIllFormedText)
{
    // The example of U+FFFD substitution from the Unicode Standard (3.9):
    // 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
    const std::string_view text = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";
    EXPECT_EQ(decode_all(text, Utf8Skip::MaximalSubpart), U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
    EXPECT_EQ(decode_all(text, Utf8Skip::Byte), U"a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
}

TEST(Utf8, TellsAndMendsIllFormedBytes)
{
    const std::string_view standard_example = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";
    EXPECT_FALSE(platform::is_utf8(standard_example));
    EXPECT_EQ(platform::lossy_utf8(standard_example),
        "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
        "b\xEF\xBF\xBD"
        "c\xEF\xBF\xBD\xEF\xBF\xBD"
        "d");
    for (std::string_view text : { "", "/opt/Quillaberg.app", "한글 경로", "\xF0\x9F\x92\xAC" }) {
        EXPECT_TRUE(platform::is_utf8(text)) << text;
        EXPECT_EQ(platform::lossy_utf8(text), text);
    }
    for (std::string_view text : { "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x80" })
        EXPECT_FALSE(platform::is_utf8(text)) << text;
}

// An independent check of the byte ranges: decode the bits first, then judge
// the value, for every lead byte with every second byte.
std::optional<char32_t> decode_by_value(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return lead;
    const size_t length = lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
    if (length == 0 || text.size() < length)
        return std::nullopt;
    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return value;
}

TEST(Utf8, AgreesWithAValueCheckForEveryLeadAndSecondByte)
{
    for (unsigned lead = 0; lead < 0x100; ++lead) {
        for (unsigned second = 0; second < 0x100; ++second) {
            for (const std::string_view tail : { "", "\x80", "\x80\x80", "\xBF\xBF" }) {
                std::string text { static_cast<char>(lead), static_cast<char>(second) };
                text += tail;
                const std::optional<char32_t> expected = decode_by_value(text);
                size_t pos = 0;
                ASSERT_EQ(decode_utf8(text, pos), expected) << hex(text);
            }
        }
    }
}

TEST(Utf8, EncodesEveryScalarValueAsItDecodes)
{
    std::string encoded;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c == 0xD800)
            c = 0xE000;
        encoded.clear();
        append_utf8(encoded, c);
        const size_t expected_length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        ASSERT_EQ(encoded.size(), expected_length) << std::hex << static_cast<unsigned>(c);
        size_t pos = 0;
        ASSERT_EQ(decode_utf8(encoded, pos), c) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(pos, expected_length);
    }
}

TEST(Utf8, EncodesTheEdgesOfEachLength)
{
    struct Encoding {
        char32_t value;
        std::string_view bytes;
    };
    const Encoding encodings[] = {
        { 0x00, std::string_view("\0", 1) },
        { 0x7F, "\x7F" },
        { 0x80, "\xC2\x80" },
        { 0x7FF, "\xDF\xBF" },
        { 0x800, "\xE0\xA0\x80" },
        { 0xFFFD, "\xEF\xBF\xBD" },
        { 0x10000, "\xF0\x90\x80\x80" },
        { 0x10FFFF, "\xF4\x8F\xBF\xBF" },
    };
    for (const Encoding& e : encodings) {
        std::string out = "x";
        append_utf8(out, e.value);
        EXPECT_EQ(out, "x" + std::string(e.bytes)) << std::hex << static_cast<unsigned>(e.value);
    }
}

} // namespace
