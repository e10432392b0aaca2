// The restart after an update, on the main thread: give up the
// single-instance name, start the bundle's executable again with the same
// arguments, end the event loop.
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/app.h"
#include "platform/bundle.h"
#include "platform/linux/app_impl.h"
#include "platform/linux/dbus.h"
#include "platform/linux/glib_ptr.h"
#include "platform/main_thread.h"

namespace platform {

namespace {

using linux_impl::call_sync;
using linux_impl::DBusResult;
using linux_impl::GErrorPtr;
using linux_impl::MethodCall;
using linux_impl::VariantPtr;

// How long a call to the bus daemon may take before the restart gives up.
constexpr std::chrono::milliseconds bus_call_time_limit { 5000 };

// RequestName's flag and the replies that leave the caller the owner.
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;
constexpr guint32 already_owner = 4;

std::vector<std::string> read_process_arguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// A call of the bus daemon about the application's name.
DBusResult<VariantPtr> call_bus(GDBusConnection* connection, const char* method, GVariant* parameters)
{
    MethodCall call;
    call.destination = "org.freedesktop.DBus";
    call.object_path = "/org/freedesktop/DBus";
    call.interface = "org.freedesktop.DBus";
    call.method = method;
    call.parameters = VariantPtr::take(parameters);
    call.reply_type = G_VARIANT_TYPE("(u)");
    call.time_limit = bus_call_time_limit;
    return call_sync(connection, call);
}

// Asks for the name again after a failed restart; answers whether this
// process owns it.
bool reclaim_name(GDBusConnection* connection, const char* id)
{
    auto reply = call_bus(connection, "RequestName", g_variant_new("(su)", id, do_not_queue));
    if (!reply)
        return false;
    guint32 outcome = 0;
    g_variant_get(reply.value().get(), "(u)", &outcome);
    return outcome == primary_owner || outcome == already_owner;
}

} // namespace

namespace linux_impl {

void remember_process(AppImpl& app)
{
    app.arguments = read_process_arguments();
    std::error_code error;
    app.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    app.bundle = error ? std::nullopt : bundle_folder_of(app.executable);
}

} // namespace linux_impl

std::optional<std::filesystem::path> App::bundle_path() const
{
    return m_impl->bundle;
}

Result<void> App::restart()
{
    assert_main_thread();
    // Not /proc/self/exe: after an update that is the old bundle, moved away.
    const std::filesystem::path executable
        = m_impl->bundle ? *m_impl->bundle / "Contents" / "MacOS" / m_impl->executable.filename() : m_impl->executable;
    if (executable.empty() || access(executable.c_str(), X_OK) != 0)
        return make_error("cannot start " + executable.string() + ": " + std::strerror(errno));

    GApplication* gapp = G_APPLICATION(m_impl->gtk_app.get());
    GDBusConnection* connection = g_application_get_dbus_connection(gapp);
    const char* id = g_application_get_application_id(gapp);
    // The new process must find no running instance, or it would hand its
    // arguments to this one and end.
    if (connection && id) {
        if (auto released = call_bus(connection, "ReleaseName", g_variant_new("(s)", id)); !released)
            return make_error("cannot give up the application's bus name: " + released.error().description());
    }

    std::vector<std::string> arguments = m_impl->arguments;
    if (arguments.empty())
        arguments.emplace_back();
    arguments.front() = executable.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // GLib closes every descriptor but the three standard ones in the child
    // and reaps it through an intermediate process; the child inherits this
    // process's environment. It answers once the new program runs.
    GErrorPtr error;
    if (!g_spawn_async(
            nullptr, argv.data(), nullptr, G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr, nullptr, error.out())) {
        std::string text = error ? error.message() : "cannot start " + executable.string();
        // Take the name back so that this process stays the instance. Should
        // another process have taken it meanwhile, that one is the instance
        // now, and this one ends rather than run as a second.
        if (connection && id && !reclaim_name(connection, id)) {
            m_impl->exit_code = 0;
            g_application_quit(gapp);
        }
        return make_error(text);
    }
    // The loop ends and run() answers as after any other exit.
    m_impl->exit_code = 0;
    g_application_quit(gapp);
    return {};
}

} // namespace platform
