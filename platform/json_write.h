// Writing JSON text by hand where the order of keys matters.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends `text` as a JSON string: the quotation mark and the backslash are
// escaped with a backslash; U+0008, U+0009, U+000A, U+000C and U+000D are
// written "\b", "\t", "\n", "\f" and "\r"; other characters below U+0020 as
// "\u" and four lower-case hexadecimal digits; everything else unescaped in
// UTF-8. A byte that is not valid UTF-8 is written as U+FFFD, so the result
// is always valid JSON in valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

} // namespace platform
