// The process entry and the callbacks that hear from outside the windows.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "platform/app.h"

namespace quillaberg {

// Starts Quillaberg with the process's arguments (program path first) and
// answers its exit status.
int app_main(const std::vector<std::string>& arguments);

// Exit status when start-up fails before the event loop runs.
inline constexpr int start_failure_status = 101;
// The stack of context_thread.
inline constexpr size_t context_thread_stack = size_t { 8 } * 1024 * 1024;

// Runs `generate` on context_thread, a thread of its own with a stack of
// `stack_size` bytes, and waits for it. When the thread cannot start, or
// `generate` fails, writes the failure line to standard error and answers
// none; start-up then ends with start_failure_status.
std::optional<AppContext> create_context_on_thread(const std::function<AppContext()>& generate, size_t stack_size);

void on_second_instance(
    platform::App& app, const std::vector<std::string>& arguments, const std::string& working_directory);
void on_run_event(platform::App& app, const platform::RunEvent& event);

} // namespace quillaberg
