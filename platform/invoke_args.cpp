/*
 * Builds the argument-error texts of the invoke bridge and the helpers that find and check command
 * arguments. argument_value finds a key in a JSON payload or produces the "invalid args" error;
 * callers such as bool_argument then check the value's type and report a mismatch through
 * invalid_type_message, which names the received value with describe_json_value. That description
 * relies on quote_debug for strings and format_float for floats, and these two fix the exact
 * wording of the messages.
 */
#include "platform/invoke_args.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/utf8.h"

namespace platform {

namespace {

// Characters shown as "\u{hex}" inside a quoted string: controls, format
// characters, surrogates, private use, line and paragraph separators, and
// spaces other than U+0020 (Unicode categories Cc, Cf, Cs, Co, Zl, Zp, Zs).
struct CodeRange {
    char32_t first;
    char32_t last;
};
// Ranges are sorted ascending and do not overlap, which lets shown_escaped stop at the first range
// lying above the character.
constexpr std::array<CodeRange, 28> escaped_ranges = { {
    { 0x0000, 0x001F },
    { 0x007F, 0x00A0 },
    { 0x00AD, 0x00AD },
    { 0x0600, 0x0605 },
    { 0x061C, 0x061C },
    { 0x06DD, 0x06DD },
    { 0x070F, 0x070F },
    { 0x0890, 0x0891 },
    { 0x08E2, 0x08E2 },
    { 0x1680, 0x1680 },
    { 0x180E, 0x180E },
    { 0x2000, 0x200F },
    { 0x2028, 0x202F },
    { 0x205F, 0x2064 },
    { 0x2066, 0x206F },
    { 0x3000, 0x3000 },
    { 0xD800, 0xF8FF },
    { 0xFEFF, 0xFEFF },
    { 0xFFF9, 0xFFFB },
    { 0x110BD, 0x110BD },
    { 0x110CD, 0x110CD },
    { 0x13430, 0x13438 },
    { 0x1BCA0, 0x1BCA3 },
    { 0x1D173, 0x1D17A },
    { 0xE0001, 0xE0001 },
    { 0xE0020, 0xE007F },
    { 0xF0000, 0xFFFFD },
    { 0x100000, 0x10FFFD },
} };

bool shown_escaped(char32_t c)
{
    for (const CodeRange& range : escaped_ranges) {
        // The character lies past every earlier range but below this one, so no later range can
        // hold it either.
        if (c < range.first)
            return false;
        if (c <= range.last)
            return true;
    }
    return false;
}

constexpr char32_t replacement_character = 0xFFFD;

constexpr std::string_view bytes_reason_middle = " expected a value for key ";

} // namespace

std::string format_float(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest digits that read back as `value`, in scientific form:
    // "[-]d[.ddd]e[+-]xx".
    char buffer[64];
    const auto converted = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(converted.ptr - buffer));
    std::string out;
    size_t pos = 0;
    if (text[0] == '-') {
        out += '-';
        pos = 1;
    }
    // The mantissa digits are gathered without the point and the exponent read after the 'e':
    // "1.2345e+03" gives digits "12345" and exponent 3.
    const size_t e = text.find('e');
    std::string digits;
    for (size_t i = pos; i < e; ++i) {
        if (text[i] != '.')
            digits += text[i];
    }
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // from_chars does not take a leading '+', so it is stripped first.
    if (!exponent_text.empty() && exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1; // 10^(kk-1) <= |value| < 10^kk
    // k counts the zeros that follow the digits before the point; a negative k means some digits
    // fall after it.
    const int k = kk - length;
    // Whole numbers of up to 16 digits: "1e+02" has kk 3 and k 2, giving "100.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string quote_debug(std::string_view text)
{
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        // An invalid byte shows as U+FFFD.
        const char32_t c = decode_utf8(text, pos).value_or(replacement_character);
        // Only these six get short escapes; other control characters such as U+0007 fall to the
        // hex form below.
        switch (c) {
        case U'\0': out += "\\0"; break;
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case U'\\': out += "\\\\"; break;
        case U'"': out += "\\\""; break;
        default:
            if (shown_escaped(c)) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
                out += hex;
            } else {
                append_utf8(out, c);
            }
        }
    }
    out += '"';
    return out;
}

std::string describe_json_value(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    // Strings are quoted and escaped while arrays and objects are named by kind only, so {"a": 1}
    // where a string was wanted reads "invalid type: map, expected a string".
    case nlohmann::json::value_t::string: return "string " + quote_debug(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    }
    return "null";
}

std::string invalid_type_message(const nlohmann::json& received, std::string_view expected)
{
    return "invalid type: " + describe_json_value(received) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view field)
{
    return "missing field `" + std::string(field) + "`";
}

namespace {

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
std::string expected_names(std::string out, std::initializer_list<std::string_view> expected)
{
    out += "expected ";
    if (expected.size() == 1)
        return out + "`" + std::string(*expected.begin()) + "`";
    if (expected.size() == 2)
        return out + "`" + std::string(*expected.begin()) + "` or `" + std::string(*(expected.begin() + 1)) + "`";
    out += "one of ";
    bool first = true;
    for (std::string_view name : expected) {
        if (!first)
            out += ", ";
        first = false;
        out += "`" + std::string(name) + "`";
    }
    return out;
}

} // namespace

std::string unknown_field_message(std::string_view field, std::initializer_list<std::string_view> expected)
{
    std::string out = "unknown field `" + std::string(field) + "`, ";
    // An empty list yields "there are no fields" instead of a dangling "expected".
    if (expected.size() == 0)
        return out + "there are no fields";
    return expected_names(std::move(out), expected);
}

std::string unknown_variant_message(std::string_view variant, std::initializer_list<std::string_view> expected)
{
    std::string out = "unknown variant `" + std::string(variant) + "`, ";
    if (expected.size() == 0)
        return out + "there are no variants";
    return expected_names(std::move(out), expected);
}

std::string invalid_length_message(size_t length, std::string_view expected)
{
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// Every argument error has the form "invalid args `<key>` for command `<command>`: <reason>".
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<const nlohmann::json*> argument_value(
    const InvokePayload& payload, std::string_view command, std::string_view key)
{
    // A bytes payload cannot hold keys, so it fails with its own reason before any lookup.
    const auto* json = std::get_if<nlohmann::json>(&payload);
    if (!json) {
        return make_error(argument_error(key, command,
            "command " + std::string(command) + std::string(bytes_reason_middle) + std::string(key)
                + " but the IPC call used a bytes payload"));
    }
    // A non-object payload and a missing key give the same "missing required key" reason; a key
    // present with null is returned, leaving the type check to the caller.
    if (json->is_object()) {
        auto found = json->find(key);
        if (found != json->end())
            return &*found;
    }
    return make_error(
        argument_error(key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
}

Result<bool> bool_argument(const InvokePayload& payload, std::string_view command, std::string_view key)
{
    auto value = argument_value(payload, command, key);
    if (!value)
        return make_error(value.error());
    // Only a JSON boolean passes; 1 fails as "invalid type: integer `1`, expected a boolean".
    if (!(*value)->is_boolean())
        return make_error(argument_error(key, command, invalid_type_message(**value, "a boolean")));
    return (*value)->get<bool>();
}

} // namespace platform
