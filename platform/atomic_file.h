// Writing a whole file so that readers see either the old text or the new,
// never a part: a temporary file in the same folder, flushed, then renamed
// over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Writes `contents` to `path` atomically. A new file gets the permission bits
// `mode` less the process's file-creation mask. A symbolic link at `path` is
// replaced, not followed. On failure the target is untouched, no temporary
// file is left, and the error is the system's error text. Any thread; two
// writers of one path must not overlap.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0666);

} // namespace platform
