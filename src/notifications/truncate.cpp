#include "src/notifications/truncate.h"

namespace quillaberg {

namespace {

// The length of the valid UTF-8 sequence at `pos`, or 1 for a byte that does
// not start one.
size_t sequence_length(std::string_view text, size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 1;
    }
    if (pos + length > text.size())
        return 1;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max)
            return 1;
    }
    return length;
}

} // namespace

std::string truncate_chars(std::string_view text, size_t max_chars)
{
    size_t pos = 0;
    for (size_t count = 0; count < max_chars && pos < text.size(); ++count)
        pos += sequence_length(text, pos);
    return std::string(text.substr(0, pos));
}

} // namespace quillaberg
