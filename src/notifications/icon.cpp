#include "src/notifications/icon.h"

#include <filesystem>
#include <system_error>

#include "config/app_context.h"

namespace quillaberg {

std::string notification_icon_path(const std::optional<platform::MainBundle>& bundle)
{
    if (!bundle)
        return {};
    const std::filesystem::path icon = platform::resources_folder(*bundle) / notification_icon;
    // A path to nothing would show as a broken or generic icon.
    std::error_code error;
    if (!icon.is_absolute() || !std::filesystem::is_regular_file(icon, error))
        return {};
    return icon.string();
}

} // namespace quillaberg
