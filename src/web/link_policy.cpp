/*
 * Sorts the addresses that the main window's page tries to reach and turns each sort into an
 * effect. classify_link decides by origin first, then by scheme, and classify_navigation narrows
 * that for the main frame. The decide_ functions act only through a LinkEffects pair, so the
 * on_main_ handlers do no more than supply the real opener and main-window navigation.
 */
#include "src/web/link_policy.h"

#include <string_view>

#include "src/console.h"
#include "src/main/main_window.h"
#include "src/web/messages.h"
#include "src/web/origin.h"

namespace quillaberg {

LinkKind classify_link(const platform::Url& home, const platform::Url& target)
{
    // Same origin first: an http(s) address of the home origin stays.
    if (same_origin(home, target))
        return LinkKind::Internal;
    // URL parsing has already lower-cased the scheme.
    const std::string_view scheme = target.scheme();
    // A data or about address of another origin has an opaque origin, so same_origin above failed
    // and it is accepted here.
    if (scheme == "about" || scheme == "blob" || scheme == "data")
        return LinkKind::Internal;
    if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")
        return LinkKind::External;
    // Any other scheme, for example file or javascript, ends here.
    return LinkKind::Refused;
}

LinkKind classify_navigation(const platform::Url& home, const platform::Url& target, platform::NavigationFrame frame)
{
    const LinkKind kind = classify_link(home, target);
    if (frame != platform::NavigationFrame::Main || kind != LinkKind::Internal || same_origin(home, target))
        return kind;
    // An in-page scheme of another origin (an opaque one included).
    return LinkKind::Refused;
}

void open_externally_with(const std::string& text, const ExternalOpener& opener)
{
    // The opener may call this later, so it captures nothing.
    opener(text, [](platform::IoErrorKind kind) {
        // Only the category: the address itself stays out of the log.
        write_failure_line(messages::link_open_failed, platform::io_error_kind_text(kind));
    });
}

void open_externally(const std::string& text)
{
    open_externally_with(text, [](const std::string& address, platform::LaunchFailureHandler on_failure) {
        platform::open_with_default_app(address, std::move(on_failure));
    });
}

bool decide_main_navigation(
    const platform::Url& home, const platform::Url& target, platform::NavigationFrame frame, const LinkEffects& effects)
{
    switch (classify_navigation(home, target, frame)) {
    case LinkKind::Internal: return true;
    case LinkKind::External: effects.open_externally(target.href()); return false;
    case LinkKind::Refused: return false;
    }
    // Reached only for a value outside the three enumerators; the navigation is then cancelled.
    return false;
}

void decide_main_new_window(const platform::Url& home, const platform::Url& target, const LinkEffects& effects)
{
    switch (classify_link(home, target)) {
    case LinkKind::External: effects.open_externally(target.href()); return;
    case LinkKind::Internal:
        // An about, data or blob pop-up of another origin is dropped.
        if (!same_origin(home, target))
            return;
        // An empty optional (no main window) is silent; only a Result that holds an error is
        // logged.
        if (auto navigated = effects.navigate_main_window(target); navigated && !*navigated)
            write_failure_line(messages::app_window_link_failed, navigated->error());
        return;
    case LinkKind::Refused: return;
    }
}

bool on_main_navigation(const platform::Url& home, const platform::Url& target, platform::NavigationFrame frame)
{
    // decide_main_navigation never calls navigate_main_window, so leaving it empty is harmless.
    return decide_main_navigation(home, target, frame, LinkEffects { open_externally, nullptr });
}

void on_main_new_window(platform::App& app, const platform::Url& home, const platform::Url& target)
{
    LinkEffects effects {
        open_externally,
        [&app](const platform::Url& url) -> std::optional<platform::Result<void>> {
            // The window is looked up at call time; capturing app by reference holds because
            // effects lives only for this call.
            auto window = main_window(app);
            if (!window)
                return std::nullopt;
            return window->navigate(url);
        },
    };
    decide_main_new_window(home, target, effects);
}

} // namespace quillaberg
