#include "platform/linux/handover_marker.h"

#include <cstdlib>
#include <optional>

namespace platform::linux_impl {

namespace {

// Runs before main(), while the process has one thread: changing the
// environment later could race a thread that reads it.
std::optional<std::string> take_marker()
{
    const char* value = std::getenv(handover_variable);
    if (!value)
        return std::nullopt;
    std::string marker = value;
    ::unsetenv(handover_variable);
    return marker;
}

const std::optional<std::string> marker = take_marker();

} // namespace

bool started_by_handover(std::string_view id)
{
    return marker && *marker == id;
}

} // namespace platform::linux_impl
