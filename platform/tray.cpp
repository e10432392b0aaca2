/*
 * Setters of TrayIconBuilder: each stores one part of the icon's description in a member and
 * returns the builder, so calls chain as builder.image(...).tooltip(...). Nothing is checked or
 * shown here. A setter called twice keeps its last value, and icon_name replaces the name and the
 * folder together.
 */
#include "platform/tray.h"

namespace platform {

// Keeps only a reference to app, so the App must outlive the builder.
TrayIconBuilder::TrayIconBuilder(App& app, std::string id)
    : m_app(app)
    , m_id(std::move(id))
{
}

TrayIconBuilder& TrayIconBuilder::image(Icon rgba)
{
    m_image = std::move(rgba);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::template_image(bool is_template)
{
    m_template = is_template;
    return *this;
}

TrayIconBuilder& TrayIconBuilder::icon_name(std::string name, std::filesystem::path folder)
{
    m_icon_name = std::move(name);
    m_icon_folder = std::move(folder);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text)
{
    m_tooltip = std::move(text);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(Menu menu)
{
    m_menu = std::move(menu);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::menu_on_left_click(bool on)
{
    m_menu_on_left_click = on;
    return *this;
}

TrayIconBuilder& TrayIconBuilder::on_event(TrayIconEventHandler handler)
{
    m_on_event = std::move(handler);
    return *this;
}

TrayIconBuilder& TrayIconBuilder::on_unavailable(TrayUnavailableHandler handler)
{
    m_on_unavailable = std::move(handler);
    return *this;
}

} // namespace platform
