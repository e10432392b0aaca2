#include "platform/main_thread.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

namespace {

// Static initialisation runs on the thread that enters main(), the one that
// later runs the event loop.
const std::thread::id main_thread_id = std::this_thread::get_id();

gboolean run_once(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void run_on_main(std::function<void()> fn)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

bool is_main_thread()
{
    return std::this_thread::get_id() == main_thread_id;
}

void main_thread_violation(const char* function, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: %s must run on the main thread\n", file, line, function);
    std::fflush(stderr);
    std::abort();
}

} // namespace platform
