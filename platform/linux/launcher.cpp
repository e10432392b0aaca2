#include "platform/launcher.h"

#include <gio/gio.h>
#include <glib.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/linux/dbus.h"
#include "platform/linux/glib_ptr.h"
#include "platform/main_thread.h"

namespace platform {

namespace {

using linux_impl::GCharPtr;
using linux_impl::GErrorPtr;

// GSpawnError codes name the errno that exec or fork gave; map them back so
// the category is the operating system's.
int errno_of_spawn_error(const GError* error)
{
    if (!error || error->domain != G_SPAWN_ERROR)
        return 0;
    switch (error->code) {
    case G_SPAWN_ERROR_FORK: return EAGAIN;
    case G_SPAWN_ERROR_CHDIR:
    case G_SPAWN_ERROR_NOENT: return ENOENT;
    case G_SPAWN_ERROR_ACCES: return EACCES;
    case G_SPAWN_ERROR_PERM: return EPERM;
    case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
    case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOMEM: return ENOMEM;
    case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
    case G_SPAWN_ERROR_LOOP: return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
    case G_SPAWN_ERROR_IO: return EIO;
    case G_SPAWN_ERROR_NFILE: return ENFILE;
    case G_SPAWN_ERROR_MFILE: return EMFILE;
    case G_SPAWN_ERROR_INVAL: return EINVAL;
    case G_SPAWN_ERROR_ISDIR: return EISDIR;
    case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
    default: return 0;
    }
}

IoErrorKind kind_of_io_error(const linux_impl::DBusError& error)
{
    if (error.domain != g_quark_to_string(G_IO_ERROR))
        return IoErrorKind::Other;
    switch (error.code) {
    case G_IO_ERROR_NOT_FOUND: return IoErrorKind::NotFound;
    case G_IO_ERROR_PERMISSION_DENIED: return IoErrorKind::PermissionDenied;
    case G_IO_ERROR_EXISTS: return IoErrorKind::AlreadyExists;
    case G_IO_ERROR_CONNECTION_REFUSED: return IoErrorKind::ConnectionRefused;
    case G_IO_ERROR_BROKEN_PIPE: return IoErrorKind::BrokenPipe;
    case G_IO_ERROR_INVALID_ARGUMENT: return IoErrorKind::InvalidInput;
    case G_IO_ERROR_TIMED_OUT: return IoErrorKind::TimedOut;
    case G_IO_ERROR_NOT_SUPPORTED: return IoErrorKind::Unsupported;
    default: return IoErrorKind::Other;
    }
}

struct ChildWatch {
    LaunchFailureHandler on_failure;
};

void on_child_exited(GPid pid, gint wait_status, gpointer data)
{
    auto* watch = static_cast<ChildWatch*>(data);
    g_spawn_close_pid(pid);
    if (!g_spawn_check_wait_status(wait_status, nullptr) && watch->on_failure)
        watch->on_failure(IoErrorKind::Other);
}

void destroy_child_watch(gpointer data)
{
    delete static_cast<ChildWatch*>(data);
}

struct RevealRequest {
    std::string uri;
    LaunchFailureHandler on_failure;

    void fail(IoErrorKind kind)
    {
        if (on_failure)
            on_failure(kind);
    }
};

// Asks the file manager to show the item. Only its absence is reported;
// whatever else went wrong with a request it received is its own affair.
void show_items(GDBusConnection* connection, RevealRequest request)
{
    const gchar* uris[] = { request.uri.c_str(), nullptr };
    linux_impl::MethodCall call { "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", linux_impl::VariantPtr::take(g_variant_new("(^ass)", uris, "")) };
    // A file manager may be started by the bus for this request.
    call.auto_start = linux_impl::MethodCall::AutoStart::Yes;
    linux_impl::call_async(connection, call,
        [request = std::move(request)](const linux_impl::DBusResult<linux_impl::VariantPtr>& reply) mutable {
            if (!reply && reply.error().no_such_service())
                request.fail(IoErrorKind::NotFound);
        });
}

} // namespace

void open_with_default_app(const std::string& address, LaunchFailureHandler on_failure)
{
    open_with_program(default_opener_program, address, std::move(on_failure));
}

void open_with_program(
    const std::filesystem::path& program, const std::string& address, LaunchFailureHandler on_failure)
{
    assert_main_thread();
    // The address is one argv entry handed straight to exec: no shell sees
    // it, so spaces, quotes and semicolons in it stay part of it.
    std::string program_text = program.string();
    std::string address_text = address;
    gchar* argv[] = { program_text.data(), address_text.data(), nullptr };
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL
        | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GPid pid = 0;
    GErrorPtr error;
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, error.out())) {
        if (on_failure)
            on_failure(io_error_kind_from_errno(errno_of_spawn_error(error.get())));
        return;
    }
    // The opener may run a browser to its end before it exits; its exit is
    // collected by the event loop instead of a blocked thread.
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid, on_child_exited, new ChildWatch { std::move(on_failure) }, destroy_child_watch);
}

void reveal_file(const std::filesystem::path& path, LaunchFailureHandler on_failure)
{
    assert_main_thread();
    std::error_code absolute_error;
    std::filesystem::path absolute = std::filesystem::absolute(path, absolute_error);
    GCharPtr uri(absolute_error ? nullptr : g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
    if (!uri) {
        if (on_failure)
            on_failure(IoErrorKind::InvalidInput);
        return;
    }
    RevealRequest request { uri.str(), std::move(on_failure) };
    auto bus = linux_impl::session_bus();
    if (!bus) {
        request.fail(kind_of_io_error(bus.error()));
        return;
    }
    show_items(bus.value().get(), std::move(request));
}

} // namespace platform
