// The restart after an update, on the main thread: the executable at the
// bundle's path starts again with this process's arguments and takes the
// single-instance name over from this process, which waits for that with its
// loop running. The bus moves the name from one owner to the other in one
// step, so a launch at any moment finds an instance to hand its arguments to.
//
// The running instance lets its name be taken only while it hands over: it
// asks the bus for its own name again with the flag that allows replacement,
// which for an owner only changes the flags and leaves it first in the queue.
// A process started with the hand-over variable asks with the flag that
// replaces; outside a hand-over that only makes it a second launch like any
// other, and during one it gains nothing a process of the same user could not
// do by asking the bus directly. The new process counts as started only when
// the bus names it, by its process id, as the owner.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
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
#include "platform/linux/handover_marker.h"
#include "platform/main_thread.h"

namespace platform {

namespace linux_impl {

// One restart, from the start of the new process until it owns the name or
// has been ended and collected. Main thread only.
struct Handover {
    enum class Phase { Waiting, Ending, HandedOver, Failed };
    Phase phase = Phase::Waiting;
    std::weak_ptr<AppImpl> app;
    std::filesystem::path executable;
    // Empty without a session bus: there is no name to hand over then.
    GObjectPtr<GDBusConnection> connection;
    std::string id;
    std::string own_name;
    std::string object_path;
    // The new process, until it has been collected.
    GPid child = 0;
    guint deadline = 0;
    NameWatch watch;
    // The new instance's unique name once it owns the application's name.
    std::string new_owner;
    // Second launches that reached this process during the hand-over, and
    // how many passed on to the new instance still wait for its answer.
    std::vector<GObjectPtr<GApplicationCommandLine>> held;
    size_t forwarding = 0;
    std::string failure;
    RestartSettled settled;
};

} // namespace linux_impl

namespace {

using linux_impl::call_async;
using linux_impl::call_sync;
using linux_impl::DBusResult;
using linux_impl::GErrorPtr;
using linux_impl::GObjectPtr;
using linux_impl::Handover;
using linux_impl::MethodCall;
using linux_impl::VariantPtr;
using HandoverPtr = std::shared_ptr<Handover>;

// How long a call to the bus daemon may take.
constexpr std::chrono::milliseconds bus_call_time_limit { 5000 };
// How long the new instance may take to answer a second launch passed on.
constexpr std::chrono::milliseconds forward_time_limit { 25'000 };

// RequestName's flags and the replies that leave the caller the owner.
constexpr guint32 allow_replacement = 1;
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;
constexpr guint32 already_owner = 4;

// The object a launcher offers for printing; the program prints nothing to
// a second launch, so nothing answers there.
constexpr const char* launcher_object_path = "/org/gtk/Application/CommandLine";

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

// A call of the bus daemon.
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

guint32 unsigned_reply(const VariantPtr& reply)
{
    guint32 value = 0;
    g_variant_get(reply.get(), "(u)", &value);
    return value;
}

// Asks for the application's name with `flags`. For the owner the bus only
// takes the new flags. Answers whether this process owns the name.
DBusResult<bool> request_name(GDBusConnection* connection, const std::string& id, guint32 flags)
{
    auto reply = call_bus(connection, "RequestName", g_variant_new("(su)", id.c_str(), flags));
    if (!reply)
        return reply.error();
    const guint32 outcome = unsigned_reply(reply.value());
    return outcome == primary_owner || outcome == already_owner;
}

std::string duration_text(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

std::string wait_status_text(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

GVariant* empty_platform_data()
{
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

// Passes a second launch on to the instance `destination`; the launch gets
// that instance's answer once it has come (the held reference goes then).
void forward(GDBusConnection* connection, const std::string& destination, const std::string& object_path,
    const GObjectPtr<GApplicationCommandLine>& command_line, std::function<void()> done)
{
    int count = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line.get(), &count);
    GVariant* arguments = g_variant_new_bytestring_array(argv, count);
    g_strfreev(argv);
    GVariant* data = g_application_command_line_get_platform_data(command_line.get());
    VariantPtr platform_data = VariantPtr::take(data ? data : empty_platform_data());

    MethodCall call;
    call.destination = destination;
    call.object_path = object_path;
    call.interface = "org.gtk.Application";
    call.method = "CommandLine";
    call.parameters
        = VariantPtr::take(g_variant_new("(o@aay@a{sv})", launcher_object_path, arguments, platform_data.get()));
    call.reply_type = G_VARIANT_TYPE("(i)");
    call.time_limit = forward_time_limit;
    call_async(connection, call, [command_line, done = std::move(done)](DBusResult<VariantPtr> reply) {
        int status = 1;
        if (reply)
            g_variant_get(reply.value().get(), "(i)", &status);
        g_application_command_line_set_exit_status(command_line.get(), status);
        if (done)
            done();
    });
}

void hide_windows()
{
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next)
        gtk_widget_hide(GTK_WIDGET(it->data));
    g_list_free(toplevels);
}

void remove_deadline(Handover& handover)
{
    if (handover.deadline)
        g_source_remove(std::exchange(handover.deadline, 0));
}

void finish_handed_over(Handover& handover)
{
    if (handover.forwarding > 0 || !handover.settled)
        return;
    auto settled = std::move(handover.settled);
    settled({});
}

// The new process owns the name: this one steps aside.
void handed_over(const HandoverPtr& handover, const std::string& new_owner)
{
    handover->phase = Handover::Phase::HandedOver;
    handover->new_owner = new_owner;
    remove_deadline(*handover);
    handover->watch = {};
    if (handover->connection) {
        // Out of the queue for the name: should the new instance end, the
        // name must not come back to a process that is ending.
        (void)call_bus(handover->connection.get(), "ReleaseName", g_variant_new("(s)", handover->id.c_str()));
    }
    hide_windows();
    auto held = std::move(handover->held);
    handover->forwarding = held.size();
    for (const auto& command_line : held) {
        forward(handover->connection.get(), new_owner, handover->object_path, command_line, [handover] {
            --handover->forwarding;
            finish_handed_over(*handover);
        });
    }
    finish_handed_over(*handover);
}

// The new process has been collected without owning the name: the caller
// puts its own things back, then this process takes the name back.
void failed(const HandoverPtr& handover)
{
    handover->phase = Handover::Phase::Failed;
    remove_deadline(*handover);
    handover->watch = {};
    if (auto settled = std::move(handover->settled))
        settled(make_error(handover->failure));

    auto app = handover->app.lock();
    if (!app)
        return;
    bool instance = true;
    if (handover->connection) {
        auto reclaimed = request_name(handover->connection.get(), handover->id, do_not_queue);
        instance = reclaimed && reclaimed.value();
    }
    auto held = std::move(handover->held);
    if (app->handover == handover)
        app->handover.reset();
    if (!instance) {
        // Another process is the instance now; this one must not run as a
        // second. The held launches end with their default answer.
        held.clear();
        app->exit_code = 0;
        g_application_quit(G_APPLICATION(app->gtk_app.get()));
        return;
    }
    for (const auto& command_line : held)
        linux_impl::deliver_second_launch(*app, command_line.get());
}

void on_owner(const HandoverPtr& handover, const std::string& owner)
{
    if (handover->phase != Handover::Phase::Waiting || owner == handover->own_name)
        return;
    // Only the process this restart started counts; the bus names the
    // process behind a connection.
    auto pid = call_bus(handover->connection.get(), "GetConnectionUnixProcessID", g_variant_new("(s)", owner.c_str()));
    if (pid && unsigned_reply(pid.value()) != guint32(handover->child))
        return;
    if (!pid && pid.error().remote_name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return; // gone already; the name comes back to this process
    handed_over(handover, owner);
}

HandoverPtr* source_data(const HandoverPtr& handover)
{
    return new HandoverPtr(handover);
}

void drop_source_data(gpointer data)
{
    delete static_cast<HandoverPtr*>(data);
}

void on_child_exit(GPid pid, gint status, gpointer data)
{
    const HandoverPtr& handover = *static_cast<HandoverPtr*>(data);
    g_spawn_close_pid(pid);
    handover->child = 0;
    switch (handover->phase) {
    case Handover::Phase::Waiting:
        handover->failure = handover->executable.string() + " ended before it became the running instance ("
            + wait_status_text(status) + ")";
        failed(handover);
        break;
    case Handover::Phase::Ending: failed(handover); break;
    case Handover::Phase::HandedOver:
    case Handover::Phase::Failed: break;
    }
}

gboolean on_deadline(gpointer data)
{
    const HandoverPtr& handover = *static_cast<HandoverPtr*>(data);
    handover->deadline = 0;
    if (handover->phase == Handover::Phase::Waiting && handover->child > 0) {
        auto app = handover->app.lock();
        handover->phase = Handover::Phase::Ending;
        handover->failure = handover->executable.string() + " did not become the running instance within "
            + duration_text(app ? app->handover_deadline : std::chrono::milliseconds {});
        // The child watch goes on with the failure once it is collected.
        ::kill(handover->child, SIGKILL);
    }
    return G_SOURCE_REMOVE;
}

// Starts the new process with the hand-over variable set; answers its
// process id or the reason it could not start.
Result<GPid> start_process(
    const std::filesystem::path& executable, std::vector<std::string> arguments, const std::string& id)
{
    if (arguments.empty())
        arguments.emplace_back();
    arguments.front() = executable.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    gchar** environment = g_get_environ();
    if (!id.empty())
        environment = g_environ_setenv(environment, linux_impl::handover_variable, id.c_str(), TRUE);

    // GLib closes every descriptor but the three standard ones in the child.
    // The child stays this process's own, so that its end is heard.
    GErrorPtr error;
    GPid pid = 0;
    const bool started = g_spawn_async(nullptr, argv.data(), environment,
        GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN), nullptr, nullptr, &pid, error.out());
    g_strfreev(environment);
    if (!started)
        return make_error(error ? error.message() : "cannot start " + executable.string());
    return pid;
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

bool hold_during_handover(AppImpl& app, GApplicationCommandLine* command_line)
{
    const HandoverPtr handover = app.handover;
    if (!handover)
        return false;
    auto kept = GObjectPtr<GApplicationCommandLine>::wrap(command_line);
    if (handover->phase == Handover::Phase::HandedOver) {
        // Sent before the name moved: the new instance answers it.
        forward(handover->connection.get(), handover->new_owner, handover->object_path, kept, nullptr);
        return true;
    }
    handover->held.push_back(std::move(kept));
    return true;
}

} // namespace linux_impl

std::optional<std::filesystem::path> App::bundle_path() const
{
    return m_impl->bundle;
}

void App::restart(RestartSettled settled)
{
    assert_main_thread();
    AppImpl& app = *m_impl;
    if (app.handover) {
        settled(make_error("a restart is already under way"));
        return;
    }
    // Not /proc/self/exe: after an update that is the old bundle, moved away.
    const std::filesystem::path executable
        = app.bundle ? *app.bundle / "Contents" / "MacOS" / app.executable.filename() : app.executable;
    if (executable.empty() || access(executable.c_str(), X_OK) != 0) {
        settled(make_error("cannot start " + executable.string() + ": " + std::strerror(errno)));
        return;
    }

    auto handover = std::make_shared<Handover>();
    handover->app = app.self;
    handover->executable = executable;
    handover->settled = std::move(settled);
    GApplication* gapp = G_APPLICATION(app.gtk_app.get());
    GDBusConnection* connection = g_application_get_dbus_connection(gapp);
    const char* id = g_application_get_application_id(gapp);
    const char* object_path = g_application_get_dbus_object_path(gapp);
    if (connection && id && object_path) {
        handover->connection = GObjectPtr<GDBusConnection>::wrap(connection);
        handover->id = id;
        handover->own_name = g_dbus_connection_get_unique_name(connection);
        handover->object_path = object_path;
        // Watching first: the bus has the watch before it hears of the new
        // process, which starts only after the next call's answer.
        std::weak_ptr<Handover> weak = handover;
        handover->watch = linux_impl::NameWatch(
            connection, id,
            [weak](const std::string& owner) {
                if (auto live = weak.lock())
                    on_owner(live, owner);
            },
            [] {});
        auto offered = request_name(connection, id, allow_replacement);
        if (!offered || !offered.value()) {
            handover->watch = {};
            auto failed_settled = std::move(handover->settled);
            failed_settled(make_error("cannot offer the application's bus name to a new process: "
                + (offered ? std::string("this process does not own it") : offered.error().description())));
            return;
        }
    }

    app.handover = handover;
    auto started = start_process(executable, app.arguments, handover->id);
    if (!started) {
        handover->failure = started.error();
        failed(handover);
        return;
    }
    handover->child = started.value();
    g_child_watch_add_full(G_PRIORITY_DEFAULT, handover->child, on_child_exit, source_data(handover), drop_source_data);
    if (!handover->connection) {
        // Without a session bus there is no instance to hand over.
        handed_over(handover, "");
        return;
    }
    handover->deadline = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(app.handover_deadline.count()), on_deadline, source_data(handover), drop_source_data);
}

} // namespace platform
