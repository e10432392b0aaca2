// File names that fit the file system's limit on the length of one name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest file name, in bytes, that Linux file systems take.
inline constexpr size_t kMaxFileNameBytes = 255;

// `name` split before its extension: the last "." that is neither the first
// character nor leaves more than half of `max_bytes` to the extension. Names
// without one have an empty extension.
struct FileNameParts {
    std::string_view stem;
    std::string_view extension; // with its "."
};
FileNameParts split_file_name(std::string_view name, size_t max_bytes = kMaxFileNameBytes);

// `name` with `suffix` put before its extension ("report (1).pdf"), shortened
// so that the whole is at most `max_bytes` long: the stem is cut at a UTF-8
// character boundary and the extension kept. Any thread.
std::string fit_file_name(std::string_view name, std::string_view suffix = {}, size_t max_bytes = kMaxFileNameBytes);

} // namespace platform
