/*
 * Decodes and encodes UTF-8 one scalar value at a time. decode_utf8 does all validation; is_utf8
 * and lossy_utf8 are loops that call it until the text is used up. is_utf8 stops at the first
 * ill-formed sequence, while lossy_utf8 writes U+FFFD for each maximal subpart and re-encodes the
 * rest with append_utf8.
 */
#include "platform/utf8.h"

namespace platform {

std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos, Utf8Skip skip)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // The second byte's range rules out overlong forms (after 0xE0 and 0xF0),
    // surrogates (after 0xED) and values above U+10FFFF (after 0xF4); the
    // leads 0xC0, 0xC1 and 0xF5 to 0xFF never begin a well-formed sequence.
    size_t length = 0;
    char32_t value = 0;
    // low and high bound only the first continuation byte; once it is accepted they reset to
    // 0x80..0xBF for the rest.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        ++pos;
        return std::nullopt;
    }
    size_t taken = 1;
    // The loop also stops at the end of the text, so a cut-off sequence leaves taken below length.
    // For E2 82 at the end, taken is 2 of 3: MaximalSubpart skips both bytes for one U+FFFD, while
    // Byte skips only E2, and 82 then fails on its own as a lead.
    for (; taken < length && pos + taken < text.size(); ++taken) {
        const auto next = static_cast<unsigned char>(text[pos + taken]);
        // E0 followed by 80 breaks here with taken 1, since 80 is below A0, so even MaximalSubpart
        // moves just one byte.
        if (next < low || next > high)
            break;
        value = (value << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    if (taken == length) {
        pos += length;
        return value;
    }
    pos += skip == Utf8Skip::MaximalSubpart ? taken : 1;
    return std::nullopt;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_hidden_on_display(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F
        || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_utf8(std::string_view bytes)
{
    size_t pos = 0;
    while (pos < bytes.size())
        if (!decode_utf8(bytes, pos))
            return false;
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size())
        append_utf8(text, decode_utf8(bytes, pos, Utf8Skip::MaximalSubpart).value_or(U'\uFFFD'));
    return text;
}

std::string without_nul(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (c != '\0')
            kept += c;
    return kept;
}

} // namespace platform
