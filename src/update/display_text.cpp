/*
 * Decodes UTF-8 into scalar values, with each invalid maximal subpart becoming U+FFFD, then either
 * cuts the text to a length and ends it with an ellipsis or folds each run of hidden characters
 * into one space, and encodes the result back.
 */
#include "src/update/display_text.h"

#include "platform/utf8.h"

namespace quillaberg {

namespace {

std::u32string decoded(std::string_view text)
{
    std::u32string chars;
    for (size_t pos = 0; pos < text.size();)
        chars.push_back(platform::decode_utf8(text, pos, platform::Utf8Skip::MaximalSubpart).value_or(U'\uFFFD'));
    return chars;
}

std::string encoded(const std::u32string& chars)
{
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars)
        platform::append_utf8(out, c);
    return out;
}

} // namespace

std::string server_text(std::string_view text, size_t max_chars)
{
    std::u32string chars = decoded(text);
    if (chars.size() > max_chars) {
        // With max_chars 300, a 305-character text keeps 299 characters plus the ellipsis, 300 in
        // all; max_chars 0 gives an empty text with no ellipsis.
        chars.resize(max_chars > 0 ? max_chars - 1 : 0);
        if (max_chars > 0)
            chars.push_back(U'\u2026');
    }
    return encoded(chars);
}

std::string display_line(std::string_view text)
{
    std::u32string chars;
    bool in_run = false;
    for (char32_t c : decoded(text)) {
        if (platform::is_hidden_on_display(c)) {
            // A run such as CR, LF, tab yields a single space.
            if (!in_run)
                chars.push_back(U' ');
            in_run = true;
            continue;
        }
        in_run = false;
        chars.push_back(c);
    }
    return encoded(chars);
}

} // namespace quillaberg
