/*
 * Starts and tears down the processes that D-Bus tests need: a private dbus-daemon and
 * python3-dbusmock peers, along with scratch folders, file helpers and main-loop helpers.
 * PrivateSessionBus::start writes a daemon configuration from a template, spawns the daemon and
 * reads its address from the daemon's stdout pipe. It then points DBUS_SESSION_BUS_ADDRESS at that
 * address and takes GIO's session connection, which DBusMock reuses through the bus reference it
 * holds. The bus must therefore be started before any mock and must outlive it. Every start method
 * reports failure as a non-empty text instead of throwing.
 */
#include "tests/support/dbus_session.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace test_support {

ScratchDir::ScratchDir(const std::string& prefix)
{
    // mkdtemp replaces the trailing six X characters in place, so it is given the string's own
    // buffer; on success `made` points back into `pattern`.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    m_path = made;
}

// Uses the error_code overload so the destructor never throws; a folder that cannot be removed is
// simply left behind.
ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

// `done` is checked before every iteration. A blocking iteration returns only after something is
// dispatched, so without the 10 ms tick an idle context would hold the loop past the deadline.
// With 30 s of patience that is at most about 3000 wake-ups.
bool run_loop_until(const std::function<bool()>& done, GMainContext* context, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // A ticking source wakes the loop so that `done` is looked at often.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    bool reached = false;
    // `done` is evaluated before the deadline test, so the result always reflects a final check,
    // even one made just after the deadline passed.
    while (!(reached = done()) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(context, TRUE);
    // Destroying detaches the source from `context`, and unref drops the reference held since
    // creation; both are needed to free it.
    g_source_destroy(tick);
    g_source_unref(tick);
    return reached;
}

void drain_loop()
{
    // A non-blocking iteration answers whether it dispatched anything, so the loop ends at the
    // first pass that finds nothing ready.
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms)
{
    // The temporary stream is flushed and closed at the end of this statement, before the
    // permissions are changed. A stream that cannot open writes nothing and reports nothing.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// Yields an empty text when the file cannot be opened.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `argv` is taken by value so that its strings own mutable buffers for the gchar* array; `args`
// points into them and stays valid through the spawn call. Without G_SPAWN_SEARCH_PATH, argv[0]
// must be a path to the program, not a bare name. DO_NOT_REAP_CHILD leaves the child for
// stop_process to collect with waitpid.
GPid spawn_with_stdout(std::vector<std::string> argv, int* stdout_fd)
{
    std::vector<gchar*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    gboolean started = g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
        nullptr, &pid, nullptr, stdout_fd, nullptr, &error);
    if (!started) {
        // The message is copied before the GError that owns it is freed.
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start " + argv[0] + ": " + message);
    }
    return pid;
}

void stop_process(GPid pid)
{
    // A pid of 0 means nothing was started; since callers reset their pid to 0 after stopping,
    // repeated stops do nothing.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Blocks until the child exits, so a child that ignores SIGTERM would hang here.
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
}

// Reads one byte at a time so nothing past the newline is taken from the pipe. The newline itself
// is left out of the result. Answers nullopt on end of file, on a read error, or after kPatience,
// even when part of a line was read.
std::optional<std::string> read_line(int fd)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting { fd, POLLIN, 0 };
        // A 100 ms timeout or a failed poll only leads back to the deadline test.
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(fd, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

// ---- The private bus ----

namespace {

// The bus configuration shared with the end-to-end harness and scripts/test.
constexpr const char* kBusConfigFile = TEST_BUS_CONFIG;

// Calls a method of the bus daemon itself with a 10 s timeout. It answers nullptr when there is no
// connection or the call fails, and the error is discarded. The caller owns a non-null reply.
GVariant* bus_call(GDBusConnection* connection, const char* method, GVariant* parameters)
{
    if (!connection)
        return nullptr;
    return g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
}

} // namespace

// Stopping here also restores the previous DBUS_SESSION_BUS_ADDRESS, so a test that ends early
// does not leave the variable pointing at a dead daemon.
PrivateSessionBus::~PrivateSessionBus()
{
    stop();
}

// The order matters: configuration, daemon, address, environment variable, then connection.
// g_bus_get_sync only finds the private bus because the variable is set just before it. Answers an
// empty text on success.
std::string PrivateSessionBus::start(const fs::path& service_dir)
{
    // The scratch folder holds bus.conf and is removed in stop, after the daemon has ended.
    m_dir = std::make_unique<ScratchDir>("private-bus");
    const fs::path config = m_dir->path() / "bus.conf";
    std::ifstream template_file(kBusConfigFile);
    std::stringstream template_text;
    template_text << template_file.rdbuf();
    std::string text = template_text.str();
    // An empty text also covers a template that could not be opened.
    if (text.empty())
        throw std::runtime_error(std::string("cannot read the bus configuration ") + kBusConfigFile);
    const std::string slot = "@SERVICEDIR@";
    // The path is escaped because it lands inside the XML configuration. An empty `service_dir`
    // removes the placeholder entirely, leaving the daemon with no service folder.
    gchar* escaped = g_markup_escape_text(service_dir.c_str(), -1);
    text.replace(text.find(slot), slot.size(),
        service_dir.empty() ? std::string() : "<servicedir>" + std::string(escaped) + "</servicedir>");
    g_free(escaped);
    write_file(config, text, fs::perms::owner_read | fs::perms::owner_write);
    int out = -1;
    try {
        // --nofork keeps the daemon as the spawned child, so m_pid is the daemon itself.
        // --print-address=1 writes its address to the stdout pipe.
        m_pid = spawn_with_stdout(
            { "/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--print-address=1", "--nofork" }, &out);
    } catch (const std::exception& error) {
        return error.what();
    }
    // Only the first line is needed; the pipe is closed afterwards whether or not a line came.
    std::optional<std::string> address = read_line(out);
    close(out);
    if (!address)
        return "the private bus did not start";
    m_address = *address;
    // The previous value is kept only when one was set, so stop can tell apart restoring it from
    // unsetting the variable.
    if (const char* previous = g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        m_previous_address = previous;
    g_setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);

    GError* error = nullptr;
    m_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!m_connection) {
        std::string message = error ? error->message : "no connection";
        g_clear_error(&error);
        return message;
    }
    // The test ends the bus itself; that must not end the test process.
    g_dbus_connection_set_exit_on_close(m_connection, FALSE);
    return {};
}

// Exit-on-close is cleared before the daemon is killed, so the connection closing does not end the
// test process. The daemon is collected before the connection is released. The environment is
// restored only when start got as far as setting it, since m_address is filled just before setenv.
// Calling stop again does nothing.
void PrivateSessionBus::stop()
{
    if (m_connection)
        g_dbus_connection_set_exit_on_close(m_connection, FALSE);
    stop_process(m_pid);
    m_pid = 0;
    if (m_connection)
        g_object_unref(m_connection);
    m_connection = nullptr;
    if (!m_address.empty()) {
        if (m_previous_address)
            g_setenv("DBUS_SESSION_BUS_ADDRESS", m_previous_address->c_str(), TRUE);
        else
            g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    m_address.clear();
    m_dir.reset();
}

// A failed call answers false, the same as an unowned name.
bool PrivateSessionBus::name_has_owner(const std::string& name) const
{
    GVariant* reply = bus_call(m_connection, "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// When nothing owns the name the daemon answers with an error, so the reply is null and the result
// is empty. The `&s` format borrows the text from the reply, so it is copied before the unref.
std::string PrivateSessionBus::name_owner(const std::string& name) const
{
    GVariant* reply = bus_call(m_connection, "GetNameOwner", g_variant_new("(s)", name.c_str()));
    std::string owner;
    if (reply) {
        const gchar* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        owner = text;
        g_variant_unref(reply);
    }
    return owner;
}

// Polls every 20 ms until ownership matches `owned` or kPatience passes, which is roughly 1500
// polls at most over 30 s.
bool PrivateSessionBus::wait_for_name(const std::string& name, bool owned) const
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (name_has_owner(name) != owned) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        g_usleep(20'000);
    }
    return true;
}

// Answers 0 when the call fails, for example when nothing owns `name`.
guint32 PrivateSessionBus::owner_pid(const std::string& name) const
{
    GVariant* reply = bus_call(m_connection, "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()));
    guint32 pid = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
    }
    return pid;
}

// ---- dbusmock peers ----

RecordedCall::RecordedCall(const RecordedCall& other)
{
    // Each variant gets an extra reference so the copy and the original can both release theirs in
    // their destructors.
    for (GVariant* arg : other.args)
        args.push_back(g_variant_ref(arg));
}

RecordedCall::~RecordedCall()
{
    for (GVariant* arg : args)
        g_variant_unref(arg);
}

std::string RecordedCall::string_arg(size_t index) const
{
    // An index out of range and a non-string argument give the same marker text.
    if (index >= args.size() || !g_variant_is_of_type(args[index], G_VARIANT_TYPE_STRING))
        return "<not a string>";
    return g_variant_get_string(args[index], nullptr);
}

guint32 RecordedCall::uint_arg(size_t index) const
{
    // G_MAXUINT32 marks both a missing argument and an argument of another type.
    if (index >= args.size() || !g_variant_is_of_type(args[index], G_VARIANT_TYPE_UINT32))
        return G_MAXUINT32;
    return g_variant_get_uint32(args[index]);
}

DBusMock::~DBusMock()
{
    stop();
}

// Name and path are recorded before spawning so that call() can reach the peer as soon as it
// appears. The peer's stdout pipe stays open in m_stdout until stop().
std::string DBusMock::start(const std::string& name, const std::string& path, const std::string& interface)
{
    m_name = name;
    m_path = path;
    try {
        m_pid = spawn_with_stdout(
            { "/usr/bin/python3", "-m", "dbusmock", "--session", name, path, interface }, &m_stdout);
    } catch (const std::exception& error) {
        return error.what();
    }
    if (!m_bus.wait_for_name(name, true))
        return "the mock of " + name + " did not start";
    return {};
}

std::string DBusMock::start_template(const std::string& template_name, const std::string& bus_name,
    const std::string& path, const std::string& parameters_json)
{
    m_name = bus_name;
    m_path = path;
    // --parameters is passed only when a JSON text was given.
    std::vector<std::string> argv { "/usr/bin/python3", "-m", "dbusmock", "--session", "--template", template_name };
    if (!parameters_json.empty()) {
        argv.push_back("--parameters");
        argv.push_back(parameters_json);
    }
    try {
        m_pid = spawn_with_stdout(argv, &m_stdout);
    } catch (const std::exception& error) {
        return error.what();
    }
    if (!m_bus.wait_for_name(bus_name, true))
        return "the " + template_name + " mock did not start";
    return {};
}

// Leaves m_pid at 0, so stop() does not touch the peer's process and running() answers false.
void DBusMock::attach(const std::string& name, const std::string& path)
{
    m_name = name;
    m_path = path;
}

// Safe to repeat: the pid and the descriptor are reset after use.
void DBusMock::stop()
{
    stop_process(m_pid);
    m_pid = 0;
    if (m_stdout >= 0)
        close(m_stdout);
    m_stdout = -1;
}

// Calls the Mock interface on the peer's main object, reached through the bus's connection, with a
// 10 s timeout. On failure it prints the error to stderr and answers nullptr. The caller owns a
// non-null reply.
GVariant* DBusMock::call(const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_bus.connection(), m_name.c_str(), m_path.c_str(),
        "org.freedesktop.DBus.Mock", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (!reply) {
        g_printerr("dbusmock %s: %s\n", method, error ? error->message : "failed");
        g_clear_error(&error);
    }
    return reply;
}

bool DBusMock::add_method(const std::string& interface, const std::string& name, const std::string& in_signature,
    const std::string& out_signature, const std::string& code)
{
    // The five strings are passed in the order the Mock interface expects: interface, name, in
    // signature, out signature, code.
    GVariant* reply = call("AddMethod",
        g_variant_new(
            "(sssss)", interface.c_str(), name.c_str(), in_signature.c_str(), out_signature.c_str(), code.c_str()));
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

// Each entry of the a(tav) reply holds a timestamp, which is ignored here, and the call's
// arguments as variants.
std::vector<RecordedCall> DBusMock::method_calls(const std::string& method)
{
    std::vector<RecordedCall> calls;
    GVariant* reply = call("GetMethodCalls", g_variant_new("(s)", method.c_str()));
    if (!reply)
        return calls;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(tav))", &iter);
    guint64 timestamp = 0;
    GVariantIter* args = nullptr;
    // iter_loop frees the previous round's `args` iterator itself. Each "v" step yields an owned
    // reference to the inner value, which `recorded` takes over.
    while (g_variant_iter_loop(iter, "(tav)", &timestamp, &args)) {
        RecordedCall recorded;
        GVariant* arg = nullptr;
        while (g_variant_iter_next(args, "v", &arg))
            recorded.args.push_back(arg);
        // The copy in the vector takes its own references, and `recorded` drops its references
        // when it goes out of scope.
        calls.push_back(recorded);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
}

bool DBusMock::clear_calls()
{
    // ClearCalls takes no arguments, so the parameters are null.
    GVariant* reply = call("ClearCalls", nullptr);
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

bool DBusMock::emit_signal(
    const std::string& interface, const std::string& name, const std::string& signature, GVariant* args_array)
{
    // The `@av` format takes `args_array` as given, so it must already be an array of variants.
    GVariant* reply
        = call("EmitSignal", g_variant_new("(sss@av)", interface.c_str(), name.c_str(), signature.c_str(), args_array));
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

bool DBusMock::ping()
{
    // GetCalls is used only for its round trip; its reply is dropped.
    GVariant* reply = call("GetCalls", nullptr);
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

} // namespace test_support
