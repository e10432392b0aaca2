// The user's folders: the home folder and the per-user data and configuration
// folders the desktop standards name. Each reads the environment afresh, so a
// changed HOME is seen by the next call. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace platform {

inline constexpr const char* no_home_message = "Failed to find home directory";

// HOME when it is set and not empty; otherwise the current user's home
// folder in the user database when that is not empty; otherwise the error
// "Failed to find home directory".
Result<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when it is an absolute path, else the home folder joined
// with ".local/share".
Result<std::filesystem::path> user_data_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder joined
// with ".config".
Result<std::filesystem::path> user_config_dir();

// The per-application data folder: the user data folder joined with the
// application's identifier. Nothing is created.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// Whether something is at `path`, following a final link. A path that cannot
// be looked at (a parent without search permission) counts as absent.
bool path_exists(const std::filesystem::path& path);

} // namespace platform
