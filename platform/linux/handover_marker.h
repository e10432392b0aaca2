// How a process learns that a running instance started it to take over the
// single-instance claim: a variable in its environment naming the
// application identifier. The variable is read and removed before main()
// runs, so the argument rules never see a trace of it and nothing this
// process starts inherits it.
#pragma once

#include <string>
#include <string_view>

namespace platform::linux_impl {

// The environment variable a restart sets for the process it starts.
inline constexpr const char* handover_variable = "PLATFORM_APP_HANDOVER";

// Whether this process was started with the variable naming `id`. Any thread.
bool started_by_handover(std::string_view id);

} // namespace platform::linux_impl
