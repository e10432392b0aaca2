/*
 * Pins down which IPC payloads the autostart and notify argument readers accept, and the exact
 * error text for each one they reject. Payloads are built either from JSON text or from raw bytes.
 * read_enabled and read_notice take a payload and a command name, and put that command and the
 * argument key in front of every error. decode_notice is called directly to fix the order in which
 * object keys are examined. The helpers describe_json_value, format_float and
 * unknown_field_message are tested for the wording they supply to those errors, and the
 * conversation id rule is checked on its own because the readers accept ids it refuses.
 */
#include "src/bridge/arguments.h"

#include <gtest/gtest.h>

#include "platform/invoke_args.h"
#include "src/bridge/conversation_id.h"

using platform::InvokePayload;
using quillaberg::decode_notice;
using quillaberg::read_enabled;
using quillaberg::read_notice;

namespace {

// nlohmann's parse throws on malformed text, so every case string must be valid JSON even when the
// arguments are meant to be rejected.
InvokePayload json_payload(const char* text)
{
    return InvokePayload(nlohmann::json::parse(text));
}
// The default three bytes are arbitrary; passing {} shows that an empty vector still counts as a
// bytes payload.
InvokePayload bytes_payload(std::vector<uint8_t> bytes = { 1, 2, 3 })
{
    return InvokePayload(std::move(bytes));
}

// These command names appear verbatim inside the expected error texts.
constexpr const char* set_autostart = "desktop_set_autostart";
constexpr const char* notify = "desktop_notify";

struct ErrorCase {
    // message holds either the whole error text or, for the notice cases, only the part after the
    // shared prefix.
    const char* args; // JSON text of the arguments; nullptr for a bytes payload
    const char* message;
};

TEST(ReadEnabled, AcceptsOnlyAJsonBoolean)
{
    // Keys other than enabled are ignored, as the second call shows with "other".
    auto yes = read_enabled(json_payload(R"({"enabled":true})"), set_autostart);
    ASSERT_TRUE(yes) << yes.error();
    EXPECT_TRUE(*yes);
    auto no = read_enabled(json_payload(R"({"enabled":false,"other":1})"), set_autostart);
    ASSERT_TRUE(no) << no.error();
    EXPECT_FALSE(*no);
}

TEST(ReadEnabled, RejectsEverythingElseWithTheExactText)
{
    // A missing key, the wrong case, or a top level that is not an object (null, array, number,
    // string) all give the same missing-key text; only a bytes payload words it differently. Once
    // the key is found, the message names the value's type instead. The integers 1 and 0 are never
    // read as booleans, and 1.0 stays a floating point value.
    const ErrorCase cases[] = {
        { R"({})",
            "invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart missing "
            "required key enabled" },
        { R"({"Enabled":true})",
            "invalid args `enabled` for command `desktop_set_autostart`: command "
            "desktop_set_autostart missing required key enabled" },
        { R"(null)",
            "invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart missing "
            "required key enabled" },
        { R"([true])",
            "invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart "
            "missing required key enabled" },
        { R"(5)",
            "invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart missing "
            "required key enabled" },
        { R"("enabled")",
            "invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart "
            "missing required key enabled" },
        { nullptr,
            "invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart expected "
            "a value for key enabled but the IPC call used a bytes payload" },
        { R"({"enabled":null})",
            "invalid args `enabled` for command `desktop_set_autostart`: invalid type: null, expected a boolean" },
        { R"({"enabled":"true"})",
            "invalid args `enabled` for command `desktop_set_autostart`: invalid type: string \"true\", expected a "
            "boolean" },
        { R"({"enabled":1})",
            "invalid args `enabled` for command `desktop_set_autostart`: invalid type: integer `1`, expected a "
            "boolean" },
        { R"({"enabled":0})",
            "invalid args `enabled` for command `desktop_set_autostart`: invalid type: integer `0`, expected a "
            "boolean" },
        { R"({"enabled":-5})",
            "invalid args `enabled` for command `desktop_set_autostart`: invalid type: integer `-5`, expected a "
            "boolean" },
        { R"({"enabled":1.5})",
            "invalid args `enabled` for command `desktop_set_autostart`: invalid type: floating "
            "point `1.5`, expected a boolean" },
        { R"({"enabled":1.0})",
            "invalid args `enabled` for command `desktop_set_autostart`: invalid type: floating "
            "point `1.0`, expected a boolean" },
        { R"({"enabled":[]})",
            "invalid args `enabled` for command `desktop_set_autostart`: invalid type: sequence, expected a boolean" },
        { R"({"enabled":{}})",
            "invalid args `enabled` for command `desktop_set_autostart`: invalid type: map, expected a boolean" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args ? c.args : "bytes");
        // The nullptr entry stands for a bytes payload; it is cases[6], which the empty-bytes
        // check below reuses.
        auto result = read_enabled(c.args ? json_payload(c.args) : bytes_payload(), set_autostart);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
    }
    // An empty byte payload is still a bytes payload.
    auto empty = read_enabled(bytes_payload({}), set_autostart);
    ASSERT_FALSE(empty);
    // An empty byte vector must produce exactly the text of the bytes entry, cases[6].
    EXPECT_EQ(empty.error(), cases[6].message);
}

TEST(ReadNotice, AcceptsTheObjectAndTheArrayForm)
{
    // Three accepted shapes: object keys in any order, with extra top-level keys ignored, and a
    // three-element array read by position as conversationId, title and body.
    const char* accepted[] = {
        R"({"notice":{"conversationId":"c-1","title":"새 메시지","body":"안녕하세요"}})",
        R"({"notice":{"body":"안녕하세요","title":"새 메시지","conversationId":"c-1"},"extra":[1,2]})",
        R"({"notice":["c-1","새 메시지","안녕하세요"]})",
    };
    for (const char* args : accepted) {
        SCOPED_TRACE(args);
        auto notice = read_notice(json_payload(args), notify);
        ASSERT_TRUE(notice) << notice.error();
        EXPECT_EQ(notice->conversation_id, "c-1");
        EXPECT_EQ(notice->title, "새 메시지");
        EXPECT_EQ(notice->body, "안녕하세요");
    }
    // Empty texts and an id the conversation id rule refuses still decode:
    // the rule is applied after the origin guard.
    auto loose = read_notice(json_payload(R"({"notice":{"conversationId":"a b","title":"","body":""}})"), notify);
    ASSERT_TRUE(loose) << loose.error();
    EXPECT_EQ(loose->conversation_id, "a b");
    EXPECT_EQ(loose->title, "");
    EXPECT_EQ(loose->body, "");
}

TEST(ReadNotice, RejectsWithTheExactText)
{
    // Every notice error starts with this prefix, so each case stores only the text after it.
    const std::string prefix = "invalid args `notice` for command `desktop_notify`: ";
    // Keys are examined in sorted order, so an earlier key's error wins. In
    // {"body":5,"conversationId":"c"}, body sorts first and its type error is reported instead of
    // the missing title, while in {"a":1,"body":5} the unknown a comes first. In array form
    // ["c",5] and ["c","t",null,"x"] report the bad element, not the wrong length, because
    // elements are checked before the count.
    const ErrorCase cases[] = {
        // The key itself.
        { R"({})", "command desktop_notify missing required key notice" },
        { R"({"Notice":{}})", "command desktop_notify missing required key notice" },
        { R"([])", "command desktop_notify missing required key notice" },
        { nullptr, "command desktop_notify expected a value for key notice but the IPC call used a bytes payload" },
        // A value that is neither an object nor an array.
        { R"({"notice":null})", "invalid type: null, expected struct Notice" },
        { R"({"notice":true})", "invalid type: boolean `true`, expected struct Notice" },
        { R"({"notice":false})", "invalid type: boolean `false`, expected struct Notice" },
        { R"({"notice":5})", "invalid type: integer `5`, expected struct Notice" },
        { R"({"notice":-5})", "invalid type: integer `-5`, expected struct Notice" },
        { R"({"notice":1.5})", "invalid type: floating point `1.5`, expected struct Notice" },
        { R"({"notice":"x"})", "invalid type: string \"x\", expected struct Notice" },
        // Object form: members in byte order of their keys, unknown keys
        // before missing fields.
        { R"({"notice":{"id":"c","title":"t","body":"b"}})",
            "unknown field `id`, expected one of `conversationId`, `title`, `body`" },
        { R"({"notice":{"conversationId":"c","body":"b"}})", "missing field `title`" },
        { R"({"notice":{"title":"t","body":"b"}})", "missing field `conversationId`" },
        { R"({"notice":{"conversationId":"c","title":"t"}})", "missing field `body`" },
        { R"({"notice":{}})", "missing field `conversationId`" },
        { R"({"notice":{"body":"b"}})", "missing field `conversationId`" },
        { R"({"notice":{"conversationId":"c","title":"t","id":"x"}})",
            "unknown field `id`, expected one of `conversationId`, `title`, `body`" },
        { R"({"notice":{"conversationId":"c","title":"t","zzz":1}})",
            "unknown field `zzz`, expected one of `conversationId`, `title`, `body`" },
        { R"({"notice":{"conversationId":"c","title":"t","Body":"b"}})",
            "unknown field `Body`, expected one of `conversationId`, `title`, `body`" },
        { R"({"notice":{"body":5,"id":"x"}})", "invalid type: integer `5`, expected a string" },
        { R"({"notice":{"body":5,"conversationId":"c"}})", "invalid type: integer `5`, expected a string" },
        { R"({"notice":{"a":1,"body":5}})", "unknown field `a`, expected one of `conversationId`, `title`, `body`" },
        { R"({"notice":{"conversationId":null,"title":"t","body":"b"}})", "invalid type: null, expected a string" },
        { R"({"notice":{"conversationId":"c","title":["t"],"body":"b"}})",
            "invalid type: sequence, expected a string" },
        { R"({"notice":{"conversationId":"c","title":{},"body":"b"}})", "invalid type: map, expected a string" },
        { R"({"notice":{"conversationId":7,"title":"t","body":"b"}})", "invalid type: integer `7`, expected a string" },
        { R"({"notice":{"conversationId":"c","title":true,"body":"b"}})",
            "invalid type: boolean `true`, expected a string" },
        { R"({"notice":{"body":"b","conversationId":"c","title":2.5e-7}})",
            "invalid type: floating point `2.5e-7`, expected a string" },
        // Array form: elements in order, then the length.
        { R"({"notice":[]})", "invalid length 0, expected struct Notice with 3 elements" },
        { R"({"notice":["c"]})", "invalid length 1, expected struct Notice with 3 elements" },
        { R"({"notice":["c","t"]})", "invalid length 2, expected struct Notice with 3 elements" },
        { R"({"notice":["c","t","b","x"]})", "invalid length 4, expected fewer elements in array" },
        { R"({"notice":["c","t","b",5]})", "invalid length 4, expected fewer elements in array" },
        { R"({"notice":["c",5]})", "invalid type: integer `5`, expected a string" },
        { R"({"notice":[1,"t","b"]})", "invalid type: integer `1`, expected a string" },
        { R"({"notice":["c","t",null,"x"]})", "invalid type: null, expected a string" },
        { R"({"notice":[["c"],"t","b"]})", "invalid type: sequence, expected a string" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args ? c.args : "bytes");
        auto result = read_notice(c.args ? json_payload(c.args) : bytes_payload(), notify);
        ASSERT_FALSE(result);
        // Each error is compared as prefix plus stored text, so any change to the wording of the
        // prefix fails every case at once.
        EXPECT_EQ(result.error(), prefix + c.message);
    }
}

TEST(ReadNotice, NamesTheCommandItWasCalledFor)
{
    // The caller's command name, not a fixed one, fills both places in the message where a command
    // is named.
    auto result = read_notice(json_payload("{}"), "other_command");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
        "invalid args `notice` for command `other_command`: command other_command missing "
        "required key notice");
}

TEST(DecodeNotice, ExaminesKeysInByteOrder)
{
    // Upper-case letters sort before lower-case ones, and bytes above ASCII
    // after them, so "Zeta" is reported before the bad "body" and "é" after it.
    auto upper = decode_notice(nlohmann::json::parse(R"({"body":1,"Zeta":"x"})"));
    ASSERT_FALSE(upper);
    EXPECT_EQ(upper.error(), "unknown field `Zeta`, expected one of `conversationId`, `title`, `body`");
    // 'é' is the UTF-8 bytes 0xC3 0xA9, which sort after 'b' (0x62), so the integer in body is
    // reported first. In the third call no value is bad, so the unknown 'é' is reached after
    // title. 'Z' (0x5A) sorts before 'b', which is why the first call reports Zeta.
    auto high = decode_notice(nlohmann::json::parse(R"({"body":1,"é":"x"})"));
    ASSERT_FALSE(high);
    EXPECT_EQ(high.error(), "invalid type: integer `1`, expected a string");
    auto after_title = decode_notice(nlohmann::json::parse(R"({"title":"t","é":"x"})"));
    ASSERT_FALSE(after_title);
    EXPECT_EQ(after_title.error(), "unknown field `é`, expected one of `conversationId`, `title`, `body`");
}

struct DescribeCase {
    nlohmann::json value;
    const char* description;
};

TEST(DescribeJsonValue, NamesValuesAsTheDecoderDoes)
{
    // Floats always show a fraction or an exponent: 1e3 becomes 1000.0 and 1e15 stays in plain
    // form, but 1e16 switches to exponent form, and on the small side 0.00001 is plain while
    // 0.000001 becomes 1e-6. -0.0 keeps its sign. 18446744073709551615 is the largest unsigned
    // 64-bit value and stays an integer; one more is parsed as a float. Strings escape quotes,
    // backslashes, control bytes and invisible code points such as U+00A0, U+200B, U+2028 and
    // U+FEFF, but leave Hangul, € and emoji as they are.
    const DescribeCase cases[] = {
        { nullptr, "null" },
        { true, "boolean `true`" },
        { false, "boolean `false`" },
        { nlohmann::json::parse("0"), "integer `0`" },
        { nlohmann::json::parse("18446744073709551615"), "integer `18446744073709551615`" },
        { nlohmann::json::parse("-9223372036854775808"), "integer `-9223372036854775808`" },
        { nlohmann::json::parse("1.5"), "floating point `1.5`" },
        { nlohmann::json::parse("-1.5"), "floating point `-1.5`" },
        { nlohmann::json::parse("1.0"), "floating point `1.0`" },
        { nlohmann::json::parse("0.0"), "floating point `0.0`" },
        { nlohmann::json::parse("-0.0"), "floating point `-0.0`" },
        { nlohmann::json::parse("1e3"), "floating point `1000.0`" },
        { nlohmann::json::parse("1e15"), "floating point `1000000000000000.0`" },
        { nlohmann::json::parse("1e16"), "floating point `1e16`" },
        { nlohmann::json::parse("1.25e16"), "floating point `1.25e16`" },
        { nlohmann::json::parse("123456.789"), "floating point `123456.789`" },
        { nlohmann::json::parse("0.1"), "floating point `0.1`" },
        { nlohmann::json::parse("0.0001"), "floating point `0.0001`" },
        { nlohmann::json::parse("0.00001"), "floating point `0.00001`" },
        { nlohmann::json::parse("0.000001"), "floating point `1e-6`" },
        { nlohmann::json::parse("1.5e-7"), "floating point `1.5e-7`" },
        { nlohmann::json::parse("1e300"), "floating point `1e300`" },
        { nlohmann::json::parse("-2.5e300"), "floating point `-2.5e300`" },
        { nlohmann::json::parse("5e-324"), "floating point `5e-324`" },
        { nlohmann::json::parse("1.7976931348623157e308"), "floating point `1.7976931348623157e308`" },
        // An integer too large for 64 bits is read as a floating point number.
        { nlohmann::json::parse("18446744073709551616"), "floating point `1.8446744073709552e19`" },
        { "", "string \"\"" },
        { "x", "string \"x\"" },
        { "true", "string \"true\"" },
        { "say \"hi\"", "string \"say \\\"hi\\\"\"" },
        { "back\\slash", "string \"back\\\\slash\"" },
        { "it's", "string \"it's\"" },
        { "line\nbreak\ttab\rreturn", "string \"line\\nbreak\\ttab\\rreturn\"" },
        { std::string("nul\0byte", 8), "string \"nul\\0byte\"" },
        { "\x1b[1m\x7f", "string \"\\u{1b}[1m\\u{7f}\"" },
        { "안녕 €", "string \"안녕 €\"" },
        { "no\xc2\xa0"
          "break",
            "string \"no\\u{a0}break\"" },
        { "zero\xe2\x80\x8bwidth", "string \"zero\\u{200b}width\"" },
        { "line\xe2\x80\xa8sep", "string \"line\\u{2028}sep\"" },
        { "bom\xef\xbb\xbf", "string \"bom\\u{feff}\"" },
        { "emoji 😀", "string \"emoji 😀\"" },
        { nlohmann::json::array(), "sequence" },
        { nlohmann::json::array({ 1, 2 }), "sequence" },
        { nlohmann::json::object(), "map" },
        { nlohmann::json::binary({ 1, 2 }), "byte array" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Each case is traced by its expected description, so a failure shows which value's
        // wording differs.
        EXPECT_EQ(platform::describe_json_value(c.value), c.description);
    }
}

// Each invalid sequence is replaced by U+FFFD (bytes EF BF BD): the lone 0xFF gives one
// replacement, and the truncated 0xE2 0x82 tail gives two, one per byte.
TEST(DescribeJsonValue, ShowsInvalidUtf8AsReplacementCharacters)
{
    // The bridge hands over parsed JSON, whose strings are valid UTF-8; a
    // value built otherwise still gets a readable description.
    EXPECT_EQ(platform::describe_json_value(std::string("a\xff"
                                                        "b\xe2\x82")),
        "string \"a\xef\xbf\xbd"
        "b\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(DescribeJsonValue, FloatsThatAreNotNumbers)
{
    // format_float is called directly because JSON text cannot hold NaN or infinity, so parsing
    // could never pass these values to describe_json_value.
    EXPECT_EQ(platform::format_float(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(platform::format_float(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(platform::format_float(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(DecoderMessages, UnknownFieldListsTheExpectedNames)
{
    // The wording depends on how many names are expected: none, one, two joined by "or", or three
    // and more as a comma list, the form the notice errors above use.
    EXPECT_EQ(platform::unknown_field_message("x", {}), "unknown field `x`, there are no fields");
    EXPECT_EQ(platform::unknown_field_message("x", { "a" }), "unknown field `x`, expected `a`");
    EXPECT_EQ(platform::unknown_field_message("x", { "a", "b" }), "unknown field `x`, expected `a` or `b`");
    EXPECT_EQ(
        platform::unknown_field_message("x", { "a", "b", "c" }), "unknown field `x`, expected one of `a`, `b`, `c`");
}

TEST(ConversationId, FollowsTheCharacterRule)
{
    // 64 characters is the longest accepted id and 65 the shortest rejected one.
    const std::string longest(64, 'a');
    const std::string too_long(65, 'a');
    struct Case {
        std::string id;
        bool valid;
    };
    // Accepted ids use just ASCII letters, digits, underscore and hyphen, at lengths 1 to 64. Any
    // space, punctuation, percent escape, control byte, embedded NUL or non-ASCII byte makes an id
    // invalid, including valid UTF-8 letters such as é or Hangul, and so does the empty string.
    const Case cases[] = {
        { "a", true },
        { longest, true },
        { "AZaz09_-", true },
        { "0", true },
        { "-", true },
        { "", false },
        { too_long, false },
        { "a b", false },
        { " a", false },
        { "a ", false },
        { "a.b", false },
        { "a/b", false },
        { "a\"b", false },
        { "a'b", false },
        { "a%20b", false },
        { "a\\b", false },
        { "a\nb", false },
        { std::string("a\0b", 3), false },
        { "대화", false },
        { "caf\xc3\xa9", false },
        { "\xff", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The loop uses EXPECT, so every misjudged id is reported in one run, traced by the id
        // itself.
        EXPECT_EQ(quillaberg::is_valid_conversation_id(c.id), c.valid);
    }
}

} // namespace
