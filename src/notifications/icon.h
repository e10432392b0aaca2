// The icon that notifications show: the application's own, as the bundle
// carries it.
#pragma once

#include <optional>
#include <string>

#include "platform/bundle.h"

namespace quillaberg {

// The absolute path of the application's icon in `bundle`, or an empty text
// when there is no bundle or the bundle does not carry the icon as a file.
// Any thread.
std::string notification_icon_path(const std::optional<platform::MainBundle>& bundle);

} // namespace quillaberg
