// The privileged helper of the bundle swap, run by pkexec for a bundle in a
// folder the user may not write. It trusts nothing the user's process could
// change: it verifies the archive itself, unpacks it into a folder of its
// own and gives the new bundle the owner of the one it replaces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/update/archive.h"
#include "platform/update/bundle_check.h"

namespace platform::update {

// What the helper is built with; nothing is read from the environment.
struct HelperRules {
    // Base64 text of the minisign public-key file.
    std::string pubkey;
    bool require_signed_version = true;
    bool allow_downgrades = false;
    // The version of the bundle the helper comes in, which it replaces.
    std::string version;
    BundleIdentity identity;
    UnpackLimits limits;
    // Runs between the exchange and the removal of the previous bundle, so
    // that tests can change the folder there; unset in the program.
    std::function<void()> after_exchange;
};

// The helper's standard input: the announced version and the signature
// text, each on a line of its own, then the archive's bytes to the end.
Result<std::string> helper_input_header(std::string_view version, std::string_view signature);

struct HelperInput {
    std::string version;
    std::string signature;
    std::span<const uint8_t> archive;
};
Result<HelperInput> parse_helper_input(std::span<const uint8_t> input);

// The most the helper reads from its standard input.
size_t max_helper_input();

// The helper's work on `bundle` with its input, read once into memory:
// refuse to run without the signed-version rule; check that `bundle` is a
// bundle of this application reached without links, and that no user but
// root can change it, a folder in it, its folder or a folder above (see
// root_only.h); verify the signature and the version; unpack into a fresh
// temporary folder beside it, give the tree the bundle's owner, group and modes
// without write for group or others, sync and exchange. The previous bundle
// is removed only while the bundle's path holds the tree it unpacked and
// the temporary folder the bundle it checked; otherwise it goes back.
Result<void> run_swap_helper(
    const std::filesystem::path& bundle, std::span<const uint8_t> input, const HelperRules& rules);

// Checks that no user but root can change the program this process runs,
// at the path it was started by, nor a folder above it: anyone may start
// the helper through pkexec, from wherever it lies.
Result<void> check_running_helper();

// The helper's main: "bundle-swap <bundle>" with the input on standard
// input. It checks the program it runs (check_running_helper) before it
// reads anything. Exit status 0, or 1 with the error's text on standard
// error, or 2 for a wrong command line.
int swap_helper_main(int argc, char** argv, const HelperRules& rules);

} // namespace platform::update
