// Texts that come from outside (an update server's version, a transfer or
// parse error quoting what the server sent) made fit for a dialog, the
// update status and a line on standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillaberg {

// The longest such text shown, in characters (Unicode scalar values).
inline constexpr size_t max_display_chars = 300;

// `text` on one line: each run of control characters (line breaks, tabs,
// the C0 and C1 controls, DEL, the line and paragraph separators and the
// bidirectional embedding, override and isolate marks) becomes one space,
// and bytes that are not UTF-8 become U+FFFD. Longer than `max_chars`, it is
// cut to `max_chars` - 1 characters and "…" is appended.
std::string display_line(std::string_view text, size_t max_chars = max_display_chars);

} // namespace quillaberg
