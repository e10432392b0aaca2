// The application bundle the process runs from, if any: an executable at
// <bundle>/Contents/MacOS/<name> with the bundle's description in
// <bundle>/Contents/Info.plist. A bare executable has no bundle.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct MainBundle {
    std::filesystem::path path;
    // CFBundleIdentifier of Info.plist.
    std::string identifier;
};

// Where `bundle` keeps the files it carries besides its programs (icons):
// <bundle>/Contents/Resources.
inline std::filesystem::path resources_folder(const MainBundle& bundle)
{
    return bundle.path / "Contents" / "Resources";
}

// The bundle of the running executable, read once per process: nothing when
// the executable is not inside Contents/MacOS, or the Info.plist next to it
// is missing, unreadable or names no identifier. Any thread.
const std::optional<MainBundle>& main_bundle();

// The folder in front of Contents/MacOS in `executable`'s path, whatever it
// holds; nothing when the executable does not stand in Contents/MacOS.
std::optional<std::filesystem::path> bundle_folder_of(const std::filesystem::path& executable);

// The bundle that holds `executable`, judged as main_bundle() judges the
// running one. Any thread.
std::optional<MainBundle> bundle_of_executable(const std::filesystem::path& executable);

// The string value of CFBundleIdentifier in the top-level dictionary of an
// XML property list, or nothing when there is none or the text is not a
// well-formed property list.
std::optional<std::string> bundle_identifier_from_plist(std::string_view xml);

} // namespace platform
