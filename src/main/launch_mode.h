// How the program was started, decided once from its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillaberg {

enum class LaunchMode : uint8_t {
    Normal = 0, // the main window is shown at start
    Autostart = 1, // "--autostart": started at login, stays hidden
    Embedding = 2, // "-Embedding": stays hidden
};

inline constexpr std::string_view autostart_argument = "--autostart";
inline constexpr std::string_view embedding_argument = "-Embedding";

// The launch mode of a process with these arguments, program path first.
// Arguments compare as exact bytes; "-Embedding" wins wherever it stands.
LaunchMode launch_mode_from_arguments(const std::vector<std::string>& arguments);

// Whether a second launch with these arguments brings the running window
// forward: only when neither recognised argument stands before a "-Embedding".
bool second_launch_shows_window(const std::vector<std::string>& arguments);

} // namespace quillaberg
