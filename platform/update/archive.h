// Unpacking an update archive (a gzip-compressed tar holding one bundle
// folder) into an empty folder, refusing anything that could land outside
// it. Blocks on file work; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::update {

// Bounds against a decompression bomb.
struct UnpackLimits {
    uint64_t max_total_bytes = 2ull * 1024 * 1024 * 1024;
    uint64_t max_entries = 200'000;
};

// The components of an entry path after a leading "./" and without the
// archive's top-level folder, or an error for an absolute path or one with
// "..". `top` receives the top-level folder's name.
Result<std::vector<std::string>> bundle_path_of_entry(std::string_view entry_path, std::string& top);

// Whether a symbolic link at `link` (components inside the bundle, its own
// name last) pointing at `target` stays inside the bundle: a relative target
// whose ".." components all lead and climb no higher than the bundle.
bool symlink_stays_inside(const std::vector<std::string>& link, std::string_view target);

// Unpacks into the empty folder open as `bundle_fd`, every entry without
// its first path component. Only regular files, folders and symbolic links
// that stay inside are written, never through a symbolic link placed by an
// earlier entry. Modes keep their owner's bits and lose write for group and
// others and the set-user-ID, set-group-ID and sticky bits. On error the
// folder may hold part of the tree: the caller removes it.
Result<void> unpack_bundle(std::span<const uint8_t> archive, int bundle_fd, const UnpackLimits& limits = {});

} // namespace platform::update
