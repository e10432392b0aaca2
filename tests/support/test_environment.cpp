/*
 * Moves a test process's HOME and XDG folders into a fresh temporary root, and passes that root to
 * child processes through an environment variable. The root is kept in a function-local static so
 * that an exit handler, registered only in the process that made the root, can delete the whole
 * tree.
 */
#include "test_environment.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

namespace {

// Set in the process that made the folder; inherited by its children.
constexpr const char* root_variable = "QUILLABERG_TEST_PRIVATE_ROOT";

// Kept in a function-local static so that remove_root, running at exit, sees the path set by
// enter_private_home.
std::filesystem::path& root()
{
    static std::filesystem::path path;
    return path;
}

// Failures are ignored, since nothing useful can be done at exit.
void remove_root()
{
    std::error_code error;
    std::filesystem::remove_all(root(), error);
}

void set(const char* name, const std::filesystem::path& path)
{
    // The folder is created before the variable points at it, so a reader never finds the variable
    // naming a missing folder.
    std::filesystem::create_directories(path);
    setenv(name, path.c_str(), 1);
}

} // namespace

void enter_private_home()
{
    // A child reuses the inherited root and returns before atexit is registered, so only the
    // creator deletes the tree.
    if (const char* inherited = std::getenv(root_variable); inherited && *inherited) {
        root() = inherited;
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillaberg-test-XXXXXX";
    // No test may run against the user's real folders, so a failure ends the process with status
    // 1.
    if (!mkdtemp(pattern.data())) {
        std::perror("cannot make a private home for the tests");
        std::exit(1);
    }
    root() = pattern;
    setenv(root_variable, pattern.c_str(), 1);
    set("HOME", root() / "home");
    set("XDG_CONFIG_HOME", root() / "config");
    set("XDG_DATA_HOME", root() / "data");
    set("XDG_CACHE_HOME", root() / "cache");
    set("XDG_STATE_HOME", root() / "state");
    set("XDG_RUNTIME_DIR", root() / "runtime");
    // The XDG runtime folder must be accessible only to its owner (mode 0700).
    std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
    std::atexit(remove_root);
}

} // namespace test_support
