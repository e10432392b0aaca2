// Decoding and encoding UTF-8 one Unicode scalar value at a time. Pure
// functions; any thread may call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// How far decode_utf8 moves past an ill-formed sequence.
enum class Utf8Skip {
    // One byte: every byte that does not begin a well-formed sequence stands
    // on its own, and the bytes after it are looked at afresh.
    Byte,
    // The maximal subpart: the lead byte and the continuation bytes that could
    // still have completed it, as the Encoding Standard's UTF-8 decoder does
    // when it writes one U+FFFD for each. At least one byte.
    MaximalSubpart,
};

// Decodes the sequence at `pos`, which must be less than `text.size()`. A
// well-formed sequence (shortest form, no surrogate, nothing above U+10FFFF,
// not cut off by the end of `text`) answers its scalar value and `pos` moves
// past it. Otherwise the answer is nullopt and `pos` moves as `skip` says.
std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos, Utf8Skip skip = Utf8Skip::Byte);

// Appends the UTF-8 form of `c`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Whether a display hides `c` or shows it as a blank: the C0 and C1
// controls, DEL, the line and paragraph separators and the bidirectional
// marks, embeddings, overrides and isolates.
bool is_hidden_on_display(char32_t c);

// Whether `bytes` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

// `bytes` as text: every ill-formed sequence becomes one U+FFFD per maximal
// subpart, the rest is kept.
std::string lossy_utf8(std::string_view bytes);

// `text` without its NUL characters, which D-Bus strings cannot carry; the
// rest is kept as it is.
std::string without_nul(std::string_view text);

} // namespace platform
