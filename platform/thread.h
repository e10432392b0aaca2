// Running one job on a thread of its own with a chosen stack size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/result.h"

namespace platform {

enum class ThreadOutcome { Finished, Failed };

// Starts a thread with a stack of `stack_size` bytes, runs `job` on it and
// waits for it to end. Fails with the system's error text when the thread
// cannot be started. An exception that escapes `job` is caught at the join
// and reported as ThreadOutcome::Failed with its text in `failure`.
Result<ThreadOutcome> run_on_new_thread(
    const std::string& name, std::size_t stack_size, std::function<void()> job, std::string* failure = nullptr);

} // namespace platform
