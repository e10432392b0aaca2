// Conversation ids travel from the page into notification identifiers and,
// after a click, back into a page script. Only ids made of characters that
// need no escaping anywhere are accepted.
#pragma once

#include <string_view>

namespace quillaberg {

inline constexpr size_t max_conversation_id_bytes = 64;

// 1 to 64 bytes, each an ASCII letter, an ASCII digit, "_" or "-". The id is
// judged as it is: not trimmed, not case-folded.
bool is_valid_conversation_id(std::string_view id);

} // namespace quillaberg
