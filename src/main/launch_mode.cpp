#include "src/main/launch_mode.h"

namespace quillaberg {

LaunchMode launch_mode_from_arguments(const std::vector<std::string>& arguments)
{
    LaunchMode mode = LaunchMode::Normal;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == embedding_argument)
            return LaunchMode::Embedding;
        if (arguments[i] == autostart_argument)
            mode = LaunchMode::Autostart;
    }
    return mode;
}

bool second_launch_shows_window(const std::vector<std::string>& arguments)
{
    // Same walk as the launch mode: "-Embedding" stops it, "--autostart" is remembered.
    return launch_mode_from_arguments(arguments) == LaunchMode::Normal;
}

} // namespace quillaberg
