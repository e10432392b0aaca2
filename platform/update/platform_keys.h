#pragma once

#include <string>
#include <vector>

#include "platform/update/updater.h"

namespace platform::update {

// The manifest keys looked up, in order: "<target>-<arch>-<bundle type>",
// then "<target>-<arch>".
std::vector<std::string> platform_keys(const RunningApp& app);

} // namespace platform::update
