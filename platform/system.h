// The words this build of the platform names its system and architecture by,
// as update channels spell them.
#pragma once

#include <string_view>

namespace platform {

// "linux" on Linux. Any thread.
std::string_view target_word();
// The processor architecture of this build: "x86_64", "aarch64", ... Any thread.
std::string_view arch_word();

} // namespace platform
