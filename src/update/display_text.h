// How failure texts are shown. Text that comes from outside (an update
// server's answer, a transfer error quoting it) is bounded in length where
// it enters the update status; the program's own texts are kept whole. The
// status keeps line breaks (the page reads it as escaped JSON); a line on
// standard error and a dialog's text are made one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillaberg {

// The longest text from outside kept, in characters (Unicode scalar values).
inline constexpr size_t max_server_text_chars = 300;

// Text from outside, bounded: bytes that are not UTF-8 become U+FFFD, and a
// text longer than `max_chars` is cut to `max_chars` - 1 characters and "…"
// is appended. Line breaks and every other character are kept.
std::string server_text(std::string_view text, size_t max_chars = max_server_text_chars);

// `text` on one line, whole: each run of control characters (line breaks,
// tabs, the C0 and C1 controls, DEL, the line and paragraph separators and
// the bidirectional embedding, override and isolate marks) becomes one
// space, and bytes that are not UTF-8 become U+FFFD. Nothing is cut.
std::string display_line(std::string_view text);

} // namespace quillaberg
