/*
 * Checks the exact JavaScript that desktop_marker_script builds for an origin. Also checks the
 * JSON string escaping that json_string_literal applies.
 */
#include <gtest/gtest.h>

#include "src/main/setup.h"

namespace {

TEST(DesktopMarkerScript, IsTheExactTextForTheHomeOrigin)
{
    // The origin is embedded as a quoted literal and compared with location.origin, so the frozen
    // marker is defined on window only for that exact origin.
    EXPECT_EQ(quillaberg::desktop_marker_script("http://localhost:3000"),
        "if (location.origin === \"http://localhost:3000\") { Object.defineProperty(window, "
        "'__QUILLABERG_DESKTOP__', { value: Object.freeze({ version: 1 }) }); }");
    EXPECT_EQ(quillaberg::desktop_marker_script("https://quillaberg.com"),
        "if (location.origin === \"https://quillaberg.com\") { Object.defineProperty(window, "
        "'__QUILLABERG_DESKTOP__', { value: Object.freeze({ version: 1 }) }); }");
}

TEST(DesktopMarkerScript, OpaqueOriginComparesWithNull)
{
    // An opaque origin reads as the text null. Only the first 31 characters, the condition itself,
    // are checked.
    EXPECT_EQ(quillaberg::desktop_marker_script("null").substr(0, 31), "if (location.origin === \"null\")");
}

struct Escape {
    std::string in;
    std::string out;
};

TEST(JsonStringLiteral, EscapesExactlyQuotesBackslashesAndControls)
{
    // Only the quote, the backslash and controls below 0x20 are escaped. DEL, a slash before
    // script and multibyte UTF-8 pass through unchanged.
    const Escape cases[] = {
        { "", "\"\"" },
        { "plain", "\"plain\"" },
        { "a\"b", "\"a\\\"b\"" },
        { "a\\b", "\"a\\\\b\"" },
        { "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\"" },
        { std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"" },
        { "\x7f", "\"\x7f\"" },
        { "/</script>", "\"/</script>\"" },
        { "\xea\xb0\x80", "\"\xea\xb0\x80\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillaberg::json_string_literal(c.in), c.out) << "input: " << c.in;
}

} // namespace
