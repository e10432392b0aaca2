// What makes a folder a bundle of a given application: its identifier in
// Contents/Info.plist and its program in Contents/MacOS. Blocks on file
// work; any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace platform::update {

struct BundleIdentity {
    // CFBundleIdentifier of Contents/Info.plist.
    std::string identifier;
    // The program's file name in Contents/MacOS.
    std::string executable;
};

// CFBundleIdentifier of Contents/Info.plist in the folder open as `bundle`,
// read without following links; nothing when the file is missing, not a
// regular file, too large or names no identifier.
std::optional<std::string> identifier_of_bundle(int bundle);

// Checks the unpacked tree open as `bundle` before it may replace a bundle:
// it must hold an executable regular file at Contents/MacOS/<executable> and
// a Contents/Info.plist that carries the identifier.
Result<void> check_bundle_tree(int bundle, const BundleIdentity& identity);

} // namespace platform::update
