// The status-bar (tray) icon: an image with a tooltip and a menu in the
// desktop's tray, and the events of the icon itself.
//
// The icon is built once and stays for the life of the process; the
// application keeps it, so the caller needs no handle to it. Choices in its
// menu are menu events of the application (platform/menu.h), delivered to
// every application-wide menu-event listener on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/menu.h"
#include "platform/result.h"
#include "platform/tray_pixmap.h"

namespace platform {

class App;
struct TrayIconImpl;

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };

struct TrayIconEvent {
    // Click: a mouse button went down or up over the icon. Enter, Move and
    // Leave: the pointer over the icon, where the desktop reports it.
    enum class Kind { Click, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState state = MouseButtonState::Up;
    // Screen position the desktop gave, 0 when it gave none.
    int x = 0;
    int y = 0;
};

// A handle to a built icon; copies refer to the same icon.
class TrayIcon {
public:
    explicit TrayIcon(std::shared_ptr<TrayIconImpl> impl)
        : m_impl(std::move(impl))
    {
    }
    const std::string& id() const;
    // The application the icon belongs to.
    App app() const;

private:
    std::shared_ptr<TrayIconImpl> m_impl;
};

// Called on the main thread for every event of the icon.
using TrayIconEventHandler = std::function<void(TrayIcon& icon, const TrayIconEvent& event)>;
// Called on the main thread when the icon could not be put into a tray, with
// the reason: no tray runs, or the tray refused it. Not an error: the icon
// stays built and is offered again to every tray that starts later.
using TrayUnavailableHandler = std::function<void(TrayIcon& icon, const std::string& reason)>;

class TrayIconBuilder {
public:
    // An icon known to the desktop by `id`.
    TrayIconBuilder(App& app, std::string id);

    // The image: width × height pixels of 8-bit RGBA, rows from the top.
    TrayIconBuilder& image(Icon rgba);
    // A template image is a shape in its alpha channel that the desktop may
    // tint to suit the tray; where it cannot, the image is shown as it is.
    TrayIconBuilder& template_image(bool is_template);
    // A named icon, which trays that draw the icons of a theme show in place
    // of the image: `name` in the folder `folder`, searched as an icon theme
    // folder. A name that ends in "-symbolic" is a symbolic icon: such trays
    // colour it as they colour their own. The image stays the icon of trays
    // that draw only pixels, and the only one when `folder`'s path is not
    // UTF-8 (the bus cannot carry it).
    TrayIconBuilder& icon_name(std::string name, std::filesystem::path folder);
    TrayIconBuilder& tooltip(std::string text);
    // Custom items, separators and submenus of them; choosing a custom item
    // is a menu event with its id.
    TrayIconBuilder& menu(Menu menu);
    // Off: the primary (left) button activates the icon and the secondary one
    // opens the menu. On: the primary button opens the menu too.
    TrayIconBuilder& menu_on_left_click(bool on);
    TrayIconBuilder& on_event(TrayIconEventHandler handler);
    TrayIconBuilder& on_unavailable(TrayUnavailableHandler handler);

    // Builds the icon and offers it to the desktop's tray. Fails when the
    // description cannot be shown (an empty id, text or an icon name that is
    // not UTF-8, an image whose size does not match its bytes, a predefined
    // menu item), when the application already has a tray icon, or off the
    // main thread.
    // A missing tray is no failure: see on_unavailable. Main thread.
    Result<TrayIcon> build();

private:
    App& m_app;
    std::string m_id;
    Icon m_image;
    bool m_template = false;
    std::string m_icon_name;
    std::filesystem::path m_icon_folder;
    std::string m_tooltip;
    Menu m_menu;
    bool m_menu_on_left_click = true;
    TrayIconEventHandler m_on_event;
    TrayUnavailableHandler m_on_unavailable;
};

} // namespace platform
