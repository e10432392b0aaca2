/*
 * Finds the user's folders from the environment, falling back to the user database for the home
 * folder and to home-relative defaults for the XDG folders. Each call reads the environment again;
 * only path_exists looks at the disk.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace platform {

namespace {

std::optional<std::filesystem::path> home_from_user_database()
{
    // sysconf answers -1 when it has no size to suggest; 4096 bytes are tried then.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 4096);
    for (;;) {
        passwd entry {};
        passwd* found = nullptr;
        int status = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // On ERANGE the buffer doubles and the lookup repeats until it reaches 1 MiB (4096, 8192,
        // … 1048576); an ERANGE after that falls through to failure.
        if (status == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0 || !found || !found->pw_dir || !*found->pw_dir)
            return std::nullopt;
        return std::filesystem::path(found->pw_dir);
    }
}

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are ignored, as the standard says), else `fallback` under home.
Result<std::filesystem::path> base_dir(const char* variable, const char* fallback)
{
    // Only a value starting with '/' counts, so an empty or relative XDG_CONFIG_HOME such as "cfg"
    // gives the home folder joined with ".config".
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value);
    auto home = home_dir();
    if (!home)
        return make_error(home.error());
    return *home / fallback;
}

} // namespace

Result<std::filesystem::path> home_dir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home);
    if (auto home = home_from_user_database())
        return *home;
    return make_error(no_home_message);
}

Result<std::filesystem::path> user_data_dir()
{
    return base_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> user_config_dir()
{
    return base_dir("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> app_data_dir(std::string_view identifier)
{
    auto base = user_data_dir();
    if (!base)
        return base;
    return *base / identifier;
}

bool path_exists(const std::filesystem::path& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace platform
