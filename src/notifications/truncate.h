// Making notification texts fit: no NUL characters, a number of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillaberg {

// The first `max_chars` characters of `text`, where a character is one
// Unicode scalar value of its UTF-8: never a byte, a UTF-16 unit or a
// grapheme cluster, and a character is never cut in half. No ellipsis is
// added; a text of `max_chars` characters or fewer comes back whole. Should
// `text` hold bytes that are not valid UTF-8, each such byte counts as one
// character and is copied as it is.
std::string truncate_chars(std::string_view text, size_t max_chars);

} // namespace quillaberg
