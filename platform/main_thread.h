// The one way onto the main thread, where the event loop runs and every
// window, web view, menu and dialog lives.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace platform {

// Queues `fn` to run on the main thread's event loop. Any thread; never waits.
void run_on_main(std::function<void()> fn);

// True on the thread that runs the event loop.
bool is_main_thread();

// Writes which function was called off the main thread, then aborts.
[[noreturn]] void main_thread_violation(const char* function, const char* file, int line);

// Checks that the caller runs on the main thread, in builds that check
// (those without NDEBUG, and those with PLATFORM_THREAD_CHECKS): on another
// thread it writes the function's name and aborts. Elsewhere it costs
// nothing. Put it first in every entry point that must run on the main thread.
#if !defined(NDEBUG) || defined(PLATFORM_THREAD_CHECKS)
// The defaults name the caller (std::source_location is not in every
// compiler this builds with).
inline void assert_main_thread(
    const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (!is_main_thread())
        main_thread_violation(function, file, line);
}
#else
inline void assert_main_thread() { }
#endif

// Makes a shared object that is destroyed on the main thread whichever
// thread drops its last handle: at once on the main thread, else queued
// there with run_on_main. For objects that own GTK, WebKit or GDBus state,
// which must be released where it lives. Any thread. An object dropped off
// the main thread after the event loop has ended is never destroyed.
template <typename T, typename... Args> std::shared_ptr<T> make_main_thread_shared(Args&&... args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* object) {
        if (is_main_thread())
            delete object;
        else
            run_on_main([object] { delete object; });
    });
}

} // namespace platform
