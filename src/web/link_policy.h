// Where an address that the main window's page tries to reach may go: the
// service's own pages stay in the window, web, mail and telephone addresses
// go to the desktop's default application, a few in-page schemes stay in the
// web view, and everything else is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/app.h"
#include "platform/launcher.h"
#include "platform/result.h"
#include "platform/url.h"
#include "platform/window.h"

namespace quillaberg {

enum class LinkKind {
    // Stays in the web view.
    Internal = 0,
    // Goes to the desktop's default application.
    External = 1,
    // Nothing happens.
    Refused = 2,
};

// Pure; any thread.
LinkKind classify_link(const platform::Url& home, const platform::Url& target);

// classify_link for a navigation in `frame`. The main frame shows only pages
// of the home origin: there an "about", "data" or "blob" address of another
// origin is refused, so that no page of another origin appears in a window
// that has no address bar. When the frame is not known yet, the rule for
// frames holds (the main frame is asked again). Pure; any thread.
LinkKind classify_navigation(const platform::Url& home, const platform::Url& target, platform::NavigationFrame frame);

// Hands `text` to the default application without waiting for it. A failure
// to start it, or its unsuccessful end, is written to standard error with
// the error's category; the caller is not told. Main thread.
void open_externally(const std::string& text);

// The navigation handler: true lets the web view go on, false cancels.
// Main thread.
bool on_main_navigation(const platform::Url& home, const platform::Url& target, platform::NavigationFrame frame);

// The new-window handler. No second window is ever made: a same-origin
// pop-up replaces the main window's page instead, an external address goes
// to the default application, anything else is dropped. Main thread.
void on_main_new_window(platform::App& app, const platform::Url& home, const platform::Url& target);

// The handlers with their effects passed in, so that their decisions can be
// followed without a window or a desktop.
struct LinkEffects {
    std::function<void(const std::string& text)> open_externally;
    // Navigates the main window's web view; none when there is no main window.
    std::function<std::optional<platform::Result<void>>(const platform::Url& target)> navigate_main_window;
};
bool decide_main_navigation(const platform::Url& home, const platform::Url& target, platform::NavigationFrame frame,
    const LinkEffects& effects);
void decide_main_new_window(const platform::Url& home, const platform::Url& target, const LinkEffects& effects);

// open_externally with the program start passed in.
using ExternalOpener = std::function<void(const std::string& address, platform::LaunchFailureHandler on_failure)>;
void open_externally_with(const std::string& text, const ExternalOpener& opener);

} // namespace quillaberg
