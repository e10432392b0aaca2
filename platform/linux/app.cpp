#include "platform/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <regex>

#include "platform/linux/app_impl.h"
#include "platform/linux/handover_marker.h"
#include "platform/main_thread.h"
#include "platform/paths.h"

// A GtkApplication that carries the process's own arguments, byte for byte,
// in the platform data of a forwarded command line. GApplication's own option
// parsing would consume some arguments ("--gapplication-service") and reject
// others, so it is given the program path alone.
struct PlatformApplication {
    GtkApplication parent;
};
struct PlatformApplicationClass {
    GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(PlatformApplication, platform_application, GTK_TYPE_APPLICATION)

namespace {

constexpr const char* arguments_key = "platform-arguments";
std::vector<std::string> forwarded_arguments;

void add_platform_data(GApplication* application, GVariantBuilder* builder)
{
    G_APPLICATION_CLASS(platform_application_parent_class)->add_platform_data(application, builder);
    std::vector<const char*> argv;
    argv.reserve(forwarded_arguments.size());
    for (const auto& argument : forwarded_arguments)
        argv.push_back(argument.c_str());
    g_variant_builder_add(
        builder, "{sv}", arguments_key, g_variant_new_bytestring_array(argv.data(), gssize(argv.size())));
}

} // namespace

static void platform_application_class_init(PlatformApplicationClass* klass)
{
    G_APPLICATION_CLASS(klass)->add_platform_data = add_platform_data;
}

static void platform_application_init(PlatformApplication*) { }

namespace platform {

using namespace linux_impl;

namespace {

// The arguments a second process forwarded, program path first.
std::vector<std::string> command_line_arguments(GApplicationCommandLine* command_line)
{
    std::vector<std::string> arguments;
    GVariant* data = g_application_command_line_get_platform_data(command_line);
    if (!data)
        return arguments;
    if (GVariant* list = g_variant_lookup_value(data, arguments_key, G_VARIANT_TYPE_BYTESTRING_ARRAY)) {
        gsize count = 0;
        const gchar** argv = g_variant_get_bytestring_array(list, &count);
        arguments.assign(argv, argv + count);
        g_free(argv);
        g_variant_unref(list);
    }
    g_variant_unref(data);
    return arguments;
}

// Exit status of a process whose setup failed: the status of a fatal error.
constexpr int setup_failure_status = 101;

void set_default_icon(const Icon& icon)
{
    if (icon.rgba.size() != size_t(icon.width) * icon.height * 4 || icon.width == 0)
        return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    auto pixbuf = GObjectPtr<GdkPixbuf>::take(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(icon.width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf.get());
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* command_line, gpointer data)
{
    auto& impl = *static_cast<AppImpl*>(data);
    App app(impl.self.lock());

    if (!g_application_command_line_get_is_remote(command_line)) {
        // Our own start: the loop is ready, so run setup once.
        if (impl.setup_done)
            return 0;
        impl.setup_done = true;
        if (impl.setup) {
            Result<void> result = impl.setup(app);
            if (!result) {
                std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
                std::fflush(stderr);
                impl.exit_code = setup_failure_status;
                g_application_quit(gapp);
                return setup_failure_status;
            }
        }
        // Windows may all be hidden; the application keeps running regardless.
        g_application_hold(gapp);
        impl.emit(RunEvent::Kind::Ready);
        return 0;
    }

    if (!hold_during_handover(impl, command_line))
        deliver_second_launch(impl, command_line);
    return 0;
}

void on_activate(GApplication*, gpointer data)
{
    auto& impl = *static_cast<AppImpl*>(data);
    if (impl.setup_done)
        impl.emit(RunEvent::Kind::Reopen);
}

} // namespace

void AppImpl::emit(RunEvent::Kind kind)
{
    if (!on_event)
        return;
    App app(self.lock());
    on_event(app, RunEvent { kind });
}

struct AppBuilderState {
    // A task may hold the last handle; the application is still released on
    // the main thread.
    std::shared_ptr<AppImpl> impl = make_main_thread_shared<AppImpl>();
};

AppBuilder::AppBuilder()
    : m_state(std::make_unique<AppBuilderState>())
{
}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::single_instance(SecondInstanceHandler handler)
{
    m_state->impl->second_instance = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook)
{
    m_state->impl->setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_bridge(std::string global_name, CommandHandler handler)
{
    static const std::regex identifier("[A-Za-z_$][A-Za-z0-9_$]*");
    // The name is written into a page script; only an identifier may go there.
    if (!std::regex_match(global_name, identifier))
        global_name.clear();
    m_state->impl->ipc_global = std::move(global_name);
    m_state->impl->command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::message_dialogs()
{
    linux_impl::install_message_dialog_facility(*m_state->impl);
    return *this;
}

StateStore& AppBuilder::state_store()
{
    return m_state->impl->store;
}

Result<App> AppBuilder::build(Context context)
{
    assert_main_thread();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return make_error(std::string("cannot open display: ") + (display ? display : ""));
    }
    const std::string id = context.config.identity.identifier;
    if (!g_application_id_is_valid(id.c_str()))
        return make_error("invalid application identifier: " + id);

    // The name the desktop shows for the running application: the product
    // name. GLib takes it once per process.
    static bool named = false;
    if (!named && !context.config.identity.product_name.empty()) {
        g_set_application_name(context.config.identity.product_name.c_str());
        named = true;
    }

    auto impl = m_state->impl;
    impl->self = impl;
    linux_impl::remember_process(*impl);
    impl->context = std::move(context);
    if (const auto& dist = impl->context.config.frontend_dist)
        if (const Url* url = std::get_if<Url>(&*dist))
            impl->frontend_url = *url;
    // A process that a restart started takes the name over from the running
    // instance, which allows that only while it hands over.
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (started_by_handover(id))
        flags = GApplicationFlags(flags | G_APPLICATION_REPLACE);
    impl->gtk_app = GObjectPtr<GtkApplication>::take(GTK_APPLICATION(
        g_object_new(platform_application_get_type(), "application-id", id.c_str(), "flags", flags, nullptr)));
    g_signal_connect(impl->gtk_app.get(), "command-line", G_CALLBACK(on_command_line), impl.get());
    g_signal_connect(impl->gtk_app.get(), "activate", G_CALLBACK(on_activate), impl.get());
    if (impl->context.default_window_icon)
        set_default_icon(*impl->context.default_window_icon);
    return App(impl);
}

const Context& App::context() const
{
    return m_impl->context;
}

StateStore& App::state_store() const
{
    return m_impl->store;
}

std::optional<WebviewWindow> App::window(std::string_view label) const
{
    assert_main_thread();
    auto it = m_impl->windows.find(label);
    if (it == m_impl->windows.end())
        return std::nullopt;
    return WebviewWindow(it->second);
}

int App::run(RunEventHandler on_event)
{
    assert_main_thread();
    m_impl->on_event = std::move(on_event);
    forwarded_arguments = m_impl->arguments;
    std::string program = forwarded_arguments.empty() ? std::string("app") : forwarded_arguments.front();
    char* argv[] = { program.data(), nullptr };
    int status = g_application_run(G_APPLICATION(m_impl->gtk_app.get()), 1, argv);
    if (!m_impl->setup_done)
        return status; // a second instance: the running one answered for us
    m_impl->emit(RunEvent::Kind::Exit);
    return m_impl->exit_code;
}

void App::exit(int code)
{
    auto impl = m_impl;
    run_on_main([impl, code] {
        impl->exit_code = code;
        g_application_quit(G_APPLICATION(impl->gtk_app.get()));
    });
}

Result<std::filesystem::path> App::data_dir() const
{
    return app_data_dir(m_impl->context.config.identity.identifier);
}

namespace linux_impl {

void deliver_second_launch(AppImpl& app, GApplicationCommandLine* command_line)
{
    std::vector<std::string> arguments = command_line_arguments(command_line);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (app.second_instance) {
        App handle(app.self.lock());
        app.second_instance(handle, std::move(arguments), cwd ? cwd : "");
    }
}

WebKitWebContext* web_context(AppImpl& app)
{
    if (!app.web_context) {
        auto data_dir = App(app.self.lock()).data_dir();
        if (!data_dir) {
            // Without a home folder nothing can persist; the page still works.
            app.web_context = GObjectPtr<WebKitWebContext>::take(webkit_web_context_new_ephemeral());
            return app.web_context.get();
        }
        std::string base = data_dir->string();
        std::string cache
            = (std::filesystem::path(g_get_user_cache_dir()) / app.context.config.identity.identifier).string();
        auto manager = GObjectPtr<WebKitWebsiteDataManager>::take(webkit_website_data_manager_new(
            "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
        app.web_context
            = GObjectPtr<WebKitWebContext>::take(webkit_web_context_new_with_website_data_manager(manager.get()));
        // Cookies persist across restarts, like the rest of the website data.
        auto* cookies = webkit_web_context_get_cookie_manager(app.web_context.get());
        std::string cookie_file = base + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(
            cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    return app.web_context.get();
}

} // namespace linux_impl

} // namespace platform
