// The application's inner state, shared by the Linux application and window code.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/linux/glib_ptr.h"
#include "platform/menu.h"

namespace platform {

struct TrayIconImpl;
namespace linux_impl {
struct Handover;
}

struct AppImpl {
    Context context;
    // The front-end address when the configuration gives a URL there: what
    // window pages resolve against and what counts as the application's own
    // content for the command permissions.
    std::optional<Url> frontend_url;
    StateStore store;
    SecondInstanceHandler second_instance;
    SetupHook setup;
    RunEventHandler on_event;

    // The invoke bridge: the page's global name (empty: no bridge), the
    // application's command handler, and the facilities' commands and page
    // scripts. A facility script is a function expression taking `invoke`.
    std::string ipc_global;
    CommandHandler command_handler;
    std::map<std::string, CommandHandler, std::less<>> facility_handlers;
    std::vector<std::string_view> facility_scripts;

    linux_impl::GObjectPtr<GtkApplication> gtk_app;
    // One web context for every window: one website data store, one download hook.
    linux_impl::GObjectPtr<WebKitWebContext> web_context;
    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;
    // Destinations of downloads in flight, so two at once never share a file.
    std::set<std::string> download_destinations;
    // Every menu event of every menu goes to each of these, in order.
    std::vector<MenuEventHandler> menu_listeners;
    // The installed menu bar's description, and its open About dialog.
    std::optional<Menu> app_menu;
    GtkWidget* about_dialog = nullptr;
    bool menu_actions_installed = false;
    // The tray icon, kept for the life of the process.
    std::shared_ptr<TrayIconImpl> tray_icon;

    // This process's arguments, program path first, and its executable and
    // bundle as they were at start; a restart runs them again.
    std::vector<std::string> arguments;
    std::filesystem::path executable;
    std::optional<std::filesystem::path> bundle;
    // The restart under way or done, if any, and how long a new process may
    // take to become the instance.
    std::shared_ptr<linux_impl::Handover> handover;
    std::chrono::milliseconds handover_deadline { 30'000 };

    std::weak_ptr<AppImpl> self;
    bool setup_done = false;
    int exit_code = 0;

    void emit(RunEvent::Kind kind);
};

namespace linux_impl {
// The web context, created on first use with the application's data store.
WebKitWebContext* web_context(AppImpl& app);
// Registers the command and the page script of the message-dialog facility.
void install_message_dialog_facility(AppImpl& app);
// Notes this process's arguments, executable and bundle, before anything
// can move the bundle.
void remember_process(AppImpl& app);
// A second launch that reached this process while it hands the instance
// over: kept until the hand-over ends, then passed on to the instance.
// Answers false when no hand-over is under way.
bool hold_during_handover(AppImpl& app, GApplicationCommandLine* command_line);
// Hands a second launch's arguments and working directory to the
// application's handler.
void deliver_second_launch(AppImpl& app, GApplicationCommandLine* command_line);
} // namespace linux_impl

} // namespace platform
