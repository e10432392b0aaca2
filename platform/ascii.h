// Byte-wise and ASCII-only text helpers, for protocol text where locale rules
// must not apply.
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

// Replaces every occurrence of `from` (not empty) in `text` with `to`, left
// to right; a replacement is not searched again.
inline void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace platform
