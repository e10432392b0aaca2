/*
 * Validates conversation ids by their byte length and an ASCII-only set of characters.
 */
#include "src/bridge/conversation_id.h"

namespace quillaberg {

bool is_valid_conversation_id(std::string_view id)
{
    if (id.empty() || id.size() > max_conversation_id_bytes)
        return false;
    for (char c : id) {
        // Every byte of a non-ASCII character falls outside all of these ranges.
        const bool allowed
            = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace quillaberg
