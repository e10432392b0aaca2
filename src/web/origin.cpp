/*
 * Thin wrappers over the URL type's origin: a tuple comparison, and an exact text match against
 * the build's service origin.
 */
#include "src/web/origin.h"

#include <string_view>

#include "config/build_settings.h"

namespace quillaberg {

bool same_origin(const platform::Url& a, const platform::Url& b)
{
    return a.origin().same_origin(b.origin());
}

bool is_service_origin(const platform::Url& url)
{
    return url.origin().ascii_serialization() == std::string_view(build::service_origin);
}

} // namespace quillaberg
