// The restart after an update: give up the single-instance name, start the
// bundle's executable again with the same arguments, end this process.
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/app.h"
#include "platform/bundle.h"
#include "platform/linux/app_impl.h"
#include "platform/linux/glib_ptr.h"

extern char** environ;

namespace platform {

namespace {

// How long a call to the bus daemon may take before the restart gives up.
constexpr int bus_call_timeout_ms = 5000;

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

// Calls a method of the bus daemon about the application's name; answers
// the error's text, or nothing on success.
std::optional<std::string> call_bus(GDBusConnection* connection, const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr,
        &error);
    if (!reply) {
        std::string text = error ? error->message : "no reply";
        g_clear_error(&error);
        return text;
    }
    g_variant_unref(reply);
    return std::nullopt;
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
        if (auto failure = call_bus(connection, "ReleaseName", g_variant_new("(s)", id)))
            return make_error("cannot give up the application's bus name: " + *failure);
    }

    std::vector<std::string> arguments = m_impl->arguments;
    if (arguments.empty())
        arguments.emplace_back();
    arguments.front() = executable.string();
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // GLib closes every descriptor but the three standard ones in the child
    // and reaps it through an intermediate process.
    GError* error = nullptr;
    if (!g_spawn_async(
            nullptr, argv.data(), environ, G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "cannot start " + executable.string();
        g_clear_error(&error);
        // Take the name back so that this process stays the instance.
        if (connection && id)
            call_bus(connection, "RequestName", g_variant_new("(su)", id, 4u /* DO_NOT_QUEUE */));
        return make_error(text);
    }
    exit(0);
    return {};
}

} // namespace platform
