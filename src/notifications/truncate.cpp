#include "src/notifications/truncate.h"

#include "platform/utf8.h"

namespace quillaberg {

std::string truncate_chars(std::string_view text, size_t max_chars)
{
    size_t pos = 0;
    // An invalid byte is skipped alone and counts as one character.
    for (size_t count = 0; count < max_chars && pos < text.size(); ++count)
        platform::decode_utf8(text, pos);
    return std::string(text.substr(0, pos));
}

} // namespace quillaberg
