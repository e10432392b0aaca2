/*
 * Chooses the display name from the application's context.
 */
#include "src/main/app_name.h"

namespace quillaberg {

std::string app_name(const platform::App& app)
{
    const auto& context = app.context();
    // An empty product name counts as unset and falls back.
    if (!context.config.identity.product_name.empty())
        return context.config.identity.product_name;
    return context.package_info.package_name;
}

} // namespace quillaberg
