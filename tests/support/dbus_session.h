// Test support for code that talks to session-bus peers: a scratch folder, a
// private dbus-daemon, python3-dbusmock peers and a way to run the main loop
// until something happened.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Generous: these bound a hang, they measure nothing.
constexpr auto kPatience = std::chrono::seconds(30);

// A fresh folder under the system's temporary folder, removed with its
// contents when the owner dies.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "quillaberg-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs `context` (the default one when null) until `done` holds or
// `patience` runs out; answers whether `done` held.
bool run_loop_until(
    const std::function<bool()>& done, GMainContext* context = nullptr, std::chrono::milliseconds patience = kPatience);

// Dispatches whatever the default context has ready, without waiting.
void drain_loop();

void write_file(const std::filesystem::path& path, const std::string& text, std::filesystem::perms perms);
std::string read_file(const std::filesystem::path& path);

// Starts `argv` with its standard output on a pipe; answers the pid and
// stores the pipe's read end in `stdout_fd`. Throws when it cannot start.
GPid spawn_with_stdout(std::vector<std::string> argv, int* stdout_fd);
// Ends a process started above and collects it.
void stop_process(GPid pid);
// Reads one line from `fd`, waiting at most kPatience.
std::optional<std::string> read_line(int fd);

// A dbus-daemon of the test's own. It knows no activatable services unless
// it is given a folder of service files, so a name is present only while a
// test's own peer holds it. While it runs, DBUS_SESSION_BUS_ADDRESS points
// at it.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the daemon and connects to it; answers an empty text or what
    // went wrong. GIO keeps the first session connection a process makes:
    // start the bus before anything asks for the session bus.
    std::string start(const std::filesystem::path& service_dir = {});
    void stop();

    const std::string& address() const { return m_address; }
    // A connection of the test's own (GIO's shared session connection).
    GDBusConnection* connection() const { return m_connection; }

    bool name_has_owner(const std::string& name) const;
    // The unique name owning `name`, or empty.
    std::string name_owner(const std::string& name) const;
    bool wait_for_name(const std::string& name, bool owned) const;
    // The process id of the connection owning `name`, or 0.
    guint32 owner_pid(const std::string& name) const;

private:
    std::unique_ptr<ScratchDir> m_dir;
    GPid m_pid = 0;
    std::string m_address;
    std::optional<std::string> m_previous_address;
    GDBusConnection* m_connection = nullptr;
};

// One call a dbusmock peer recorded: its arguments, each unpacked from its
// variant (owned references).
struct RecordedCall {
    std::vector<GVariant*> args;
    RecordedCall() = default;
    RecordedCall(const RecordedCall& other);
    RecordedCall& operator=(const RecordedCall&) = delete;
    ~RecordedCall();
    std::string string_arg(size_t index) const;
    guint32 uint_arg(size_t index) const;
};

// A python3-dbusmock peer on the session bus: either a bare object that owns
// `name` (methods added with add_method) or one of dbusmock's templates.
class DBusMock {
public:
    explicit DBusMock(const PrivateSessionBus& bus)
        : m_bus(bus)
    {
    }
    ~DBusMock();
    DBusMock(const DBusMock&) = delete;
    DBusMock& operator=(const DBusMock&) = delete;

    // `python3 -m dbusmock --session name path interface`.
    std::string start(const std::string& name, const std::string& path, const std::string& interface);
    // `python3 -m dbusmock --session --template name [--parameters json]`;
    // waits until `bus_name` is owned.
    std::string start_template(const std::string& template_name, const std::string& bus_name, const std::string& path,
        const std::string& parameters_json = {});
    // Talks to a peer someone else started (the bus, say) that owns `name`.
    void attach(const std::string& name, const std::string& path);
    void stop();
    bool running() const { return m_pid > 0; }
    GPid pid() const { return m_pid; }

    // org.freedesktop.DBus.Mock.AddMethod on the main object: `code` is
    // Python run for each call.
    bool add_method(const std::string& interface, const std::string& name, const std::string& in_signature,
        const std::string& out_signature, const std::string& code);
    // The calls of `method` the mock recorded, oldest first.
    std::vector<RecordedCall> method_calls(const std::string& method);
    bool clear_calls();
    // Has the mock emit a signal from its main object.
    bool emit_signal(
        const std::string& interface, const std::string& name, const std::string& signature, GVariant* args_array);
    // A round trip through the mock: every reply it sent before has then
    // been dispatched on the test's connection.
    bool ping();

private:
    GVariant* call(const char* method, GVariant* parameters);

    const PrivateSessionBus& m_bus;
    GPid m_pid = 0;
    int m_stdout = -1;
    std::string m_name;
    std::string m_path;
};

} // namespace test_support
