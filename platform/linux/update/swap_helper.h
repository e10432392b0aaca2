// The privileged helper of the bundle swap, run by pkexec for a bundle in a
// folder the user may not write. It trusts nothing the user's process could
// change: it verifies the archive itself, unpacks it into a folder of its
// own and gives the new bundle the owner of the one it replaces.
#pragma once

#include <cstdint>
#include <filesystem>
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
// verify the signature and the version, check that `bundle` is a bundle of
// this application reached without links, unpack into a fresh temporary
// folder beside it, give the tree the bundle's owner, group and modes
// without write for group or others, sync, exchange and remove the old one.
Result<void> run_swap_helper(
    const std::filesystem::path& bundle, std::span<const uint8_t> input, const HelperRules& rules);

// The helper's main: "bundle-swap <bundle>" with the input on standard
// input. Exit status 0, or 1 with the error's text on standard error, or 2
// for a wrong command line.
int swap_helper_main(int argc, char** argv, const HelperRules& rules);

} // namespace platform::update
