#include "platform/json_surrogates.h"

#include <optional>

namespace platform {

namespace {

constexpr std::string_view replacement_escape = "\\uFFFD";

// The code unit of the "\uXXXX" escape at `at`, if one is there.
std::optional<char16_t> unit_escape_at(std::string_view text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    char16_t unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unit = static_cast<char16_t>(unit << 4);
        if (c >= '0' && c <= '9')
            unit = static_cast<char16_t>(unit | (c - '0'));
        else if (c >= 'a' && c <= 'f')
            unit = static_cast<char16_t>(unit | (c - 'a' + 10));
        else if (c >= 'A' && c <= 'F')
            unit = static_cast<char16_t>(unit | (c - 'A' + 10));
        else
            return std::nullopt;
    }
    return unit;
}

bool is_high_surrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::string replace_lone_surrogate_escapes(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    size_t i = 0;
    while (i < json.size()) {
        // A backslash outside an escape is not JSON anyway; inside a string
        // it always starts an escape, so walking escapes whole keeps "\\u"
        // (an escaped backslash, then "u") apart from "\u".
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out += json[i++];
            continue;
        }
        const auto unit = unit_escape_at(json, i);
        if (!unit) {
            out.append(json, i, 2);
            i += 2;
            continue;
        }
        if (is_high_surrogate(*unit)) {
            const auto next = unit_escape_at(json, i + 6);
            if (next && is_low_surrogate(*next)) {
                out.append(json, i, 12);
                i += 12;
                continue;
            }
            out += replacement_escape;
        } else if (is_low_surrogate(*unit)) {
            out += replacement_escape;
        } else {
            out.append(json, i, 6);
        }
        i += 6;
    }
    return out;
}

} // namespace platform
