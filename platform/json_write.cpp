/*
 * Writes a string as a quoted JSON literal. ASCII bytes are escaped per JSON's rules, while each
 * byte at or above 0x80 starts a UTF-8 sequence that decode_utf8 checks.
 */
#include "platform/json_write.h"

#include "platform/utf8.h"

namespace platform {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            const size_t start = pos;
            // decode_utf8 advances pos. The bytes from start to pos are copied as they are on
            // success and replaced by one U+FFFD otherwise.
            if (decode_utf8(text, pos))
                out.append(text.substr(start, pos - start));
            else
                out += replacement_character;
            continue;
        }
        ++pos;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

} // namespace platform
