// ASCII-only text helpers, for protocol text where locale rules must not apply.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with A-Z turned into a-z and every other byte unchanged.
inline std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace platform
