/*
 * Shortens file names to a byte limit while keeping their extension: split_file_name finds the
 * extension, and fit_file_name trims the stem with cut_at_character so no UTF-8 character is
 * split.
 */
#include "platform/file_name.h"

#include <algorithm>

namespace platform {

namespace {

bool is_continuation_byte(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a
// character boundary.
std::string_view cut_at_character(std::string_view text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // Backs up while the byte at the cut continues a character, so a character straddling the
    // limit is dropped whole.
    while (bytes > 0 && is_continuation_byte(static_cast<unsigned char>(text[bytes])))
        --bytes;
    return text.substr(0, bytes);
}

} // namespace

FileNameParts split_file_name(std::string_view name, size_t max_bytes)
{
    const size_t dot = name.rfind('.');
    // With 255 bytes the extension may take 127 with its dot; ".bashrc" has none, and "a.tar.gz"
    // splits as "a.tar" and ".gz".
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > max_bytes / 2)
        return { name, {} };
    return { name.substr(0, dot), name.substr(dot) };
}

std::string fit_file_name(std::string_view name, std::string_view suffix, size_t max_bytes)
{
    const FileNameParts parts = split_file_name(name, max_bytes);
    const size_t fixed = suffix.size() + parts.extension.size();
    // For "abcdefgh.pdf", " (1)" and 10 bytes: fixed is 8 and room 2, giving "ab (1).pdf".
    const size_t room = fixed < max_bytes ? max_bytes - fixed : 0;
    std::string fitted(cut_at_character(parts.stem, room));
    fitted += suffix;
    fitted += cut_at_character(parts.extension, max_bytes - std::min(max_bytes, fitted.size()));
    return fitted;
}

} // namespace platform
