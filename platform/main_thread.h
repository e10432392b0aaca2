// The one way onto the main thread, where the event loop runs and every
// window, web view, menu and dialog lives.
#pragma once

#include <functional>

namespace platform {

// Queues `fn` to run on the main thread's event loop. Any thread; never waits.
void run_on_main(std::function<void()> fn);

// True on the thread that runs the event loop.
bool is_main_thread();

} // namespace platform
