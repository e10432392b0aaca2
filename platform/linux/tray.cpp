// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported through dbusmenu. The item lives on the application's own bus
// connection at /StatusNotifierItem and is registered with the desktop's
// StatusNotifierWatcher under the connection's unique name; whenever a
// watcher appears (a panel that starts after the program, or restarts), the
// item is registered with it again.
#include "platform/tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include "platform/linux/app_impl.h"
#include "platform/linux/dbus.h"
#include "platform/linux/menu_impl.h"
#include "platform/main_thread.h"

namespace platform {

using namespace linux_impl;

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/StatusNotifierItem/Menu";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// A watcher that does not answer within this time counts as refusing.
constexpr std::chrono::milliseconds register_time_limit { 10'000 };
// The menu item's custom id, kept on the dbusmenu item.
constexpr const char* menu_id_key = "platform-menu-id";

constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

} // namespace

struct TrayIconImpl : std::enable_shared_from_this<TrayIconImpl> {
    std::weak_ptr<AppImpl> app;
    std::string id;
    std::string tooltip;
    // The named icon and the folder to find it in; empty when there is none.
    std::string icon_name;
    std::string icon_folder;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> argb;
    bool item_is_menu = true;
    // A StatusNotifierItem has no template images: the pixels go as they are.
    bool template_image = false;
    TrayIconEventHandler on_event;
    TrayUnavailableHandler on_unavailable;

    GObjectPtr<GDBusConnection> connection;
    guint registration = 0;
    NameWatch watcher;
    // The watcher's owner that the latest registration went to.
    std::string watcher_owner;
    bool first_watch_report = true;
    GObjectPtr<DbusmenuServer> menu_server;
    GObjectPtr<DbusmenuMenuitem> menu_root;

    ~TrayIconImpl()
    {
        if (registration)
            g_dbus_connection_unregister_object(connection.get(), registration);
    }

    TrayIcon handle() { return TrayIcon(shared_from_this()); }

    void emit(TrayIconEvent event)
    {
        if (!on_event)
            return;
        TrayIcon icon = handle();
        on_event(icon, event);
    }

    void click(MouseButton button, int x, int y)
    {
        // A host reports a whole click; the icon's handler sees its press
        // and its release.
        emit({ TrayIconEvent::Kind::Click, button, MouseButtonState::Down, x, y });
        emit({ TrayIconEvent::Kind::Click, button, MouseButtonState::Up, x, y });
    }

    void unavailable(const std::string& reason)
    {
        if (!on_unavailable)
            return;
        TrayIcon icon = handle();
        on_unavailable(icon, reason);
    }

    GVariant* pixmaps() const
    {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        if (!argb.empty()) {
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&list, "(ii@ay)", gint32(width), gint32(height), bytes);
        }
        return g_variant_builder_end(&list);
    }

    GVariant* property(std::string_view name) const
    {
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string(id.c_str());
        // The item's name in the tray's lists; no tray draws it beside the icon.
        if (name == "Title")
            return g_variant_new_string(tooltip.c_str());
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconPixmap")
            return pixmaps();
        // Trays draw the named icon where they find it, else the pixmap.
        if (name == "IconName")
            return g_variant_new_string(icon_name.c_str());
        if (name == "IconThemePath")
            return g_variant_new_string(icon_folder.c_str());
        if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), tooltip.c_str(), "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(item_is_menu);
        if (name == "Menu")
            return g_variant_new_object_path(menu_path);
        return nullptr;
    }

    void register_with(const std::string& owner);
    void registered(const std::string& owner, const DBusError& error);
    void watcher_vanished();
};

namespace {

void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto& item = *static_cast<TrayIconImpl*>(data);
    const std::string_view name = method;
    // GDBus has already refused methods the interface does not declare and
    // arguments of the wrong types.
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
        gint32 x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The menu itself is the tray's to open, from the Menu property.
        const MouseButton button = name == "Activate" ? MouseButton::Left
            : name == "SecondaryActivate"             ? MouseButton::Middle
                                                      : MouseButton::Right;
        item.click(button, x, y);
        return;
    }
    if (name == "Scroll") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", ("No such method: " + std::string(name)).c_str());
}

GVariant* on_item_property(
    GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error, gpointer data)
{
    auto& item = *static_cast<TrayIconImpl*>(data);
    if (GVariant* value = item.property(name))
        return value;
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", name);
    return nullptr;
}

const GDBusInterfaceVTable item_vtable = { on_item_call, on_item_property, nullptr, { nullptr } };

GDBusInterfaceInfo* item_interface_info()
{
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    return g_dbus_node_info_lookup_interface(node, item_interface);
}

bool valid_utf8(const std::string& text)
{
    return g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}

void on_menu_item_activated(DbusmenuMenuitem* menu_item, guint, gpointer data)
{
    auto& item = *static_cast<TrayIconImpl*>(data);
    if (!dbusmenu_menuitem_property_get_bool(menu_item, DBUSMENU_MENUITEM_PROP_ENABLED))
        return;
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), menu_id_key));
    auto app = item.app.lock();
    if (!id || !app)
        return;
    dispatch_menu_event(*app, id);
}

Result<void> add_menu_items(TrayIconImpl& item, DbusmenuMenuitem* parent, const std::vector<MenuItem>& items);

Result<GObjectPtr<DbusmenuMenuitem>> dbusmenu_item(TrayIconImpl& item, const MenuItem& entry)
{
    auto menu_item = GObjectPtr<DbusmenuMenuitem>::take(dbusmenu_menuitem_new());
    DbusmenuMenuitem* raw = menu_item.get();
    if (const auto* custom = std::get_if<CustomMenuItem>(&entry.kind)) {
        if (!valid_utf8(custom->id) || !valid_utf8(custom->title))
            return make_error("a menu item's id and title must be UTF-8");
        const std::string label = mnemonic_underline_form(custom->title);
        dbusmenu_menuitem_property_set(raw, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
        dbusmenu_menuitem_property_set_bool(raw, DBUSMENU_MENUITEM_PROP_ENABLED, custom->enabled);
        g_object_set_data_full(G_OBJECT(raw), menu_id_key, g_strdup(custom->id.c_str()), g_free);
        g_signal_connect(raw, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item_activated), &item);
        return menu_item;
    }
    if (std::holds_alternative<MenuSeparator>(entry.kind)) {
        dbusmenu_menuitem_property_set(raw, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        return menu_item;
    }
    if (const auto* sub = std::get_if<Submenu>(&entry.kind)) {
        if (!valid_utf8(sub->title))
            return make_error("a submenu's title must be UTF-8");
        const std::string label = mnemonic_underline_form(sub->title);
        dbusmenu_menuitem_property_set(raw, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
        dbusmenu_menuitem_property_set_bool(raw, DBUSMENU_MENUITEM_PROP_ENABLED, sub->enabled);
        dbusmenu_menuitem_property_set(
            raw, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        if (auto added = add_menu_items(item, raw, sub->items); !added)
            return make_error(added.error());
        return menu_item;
    }
    // Roles act on the application's windows; a tray menu has no window.
    return make_error("a tray menu cannot hold a predefined item");
}

Result<void> add_menu_items(TrayIconImpl& item, DbusmenuMenuitem* parent, const std::vector<MenuItem>& items)
{
    for (const auto& entry : items) {
        auto child = dbusmenu_item(item, entry);
        if (!child)
            return make_error(child.error());
        dbusmenu_menuitem_child_append(parent, child->get());
    }
    return {};
}

} // namespace

void TrayIconImpl::register_with(const std::string& owner)
{
    watcher_owner = owner;
    const gchar* unique_name = g_dbus_connection_get_unique_name(connection.get());
    MethodCall call;
    // Sent to the owner's unique name, so that only the watcher that was
    // asked can answer.
    call.destination = owner;
    call.object_path = watcher_path;
    call.interface = watcher_name;
    call.method = "RegisterStatusNotifierItem";
    call.parameters = VariantPtr::take(g_variant_new("(s)", unique_name ? unique_name : ""));
    call.reply_type = G_VARIANT_TYPE_UNIT;
    call.time_limit = register_time_limit;
    std::weak_ptr<TrayIconImpl> weak = weak_from_this();
    call_async(connection.get(), call, [weak, owner](const DBusResult<VariantPtr>& reply) {
        auto item = weak.lock();
        if (item && !reply)
            item->registered(owner, reply.error());
    });
}

void TrayIconImpl::registered(const std::string& owner, const DBusError& error)
{
    // A watcher that left, or was replaced, while the call was on its way
    // says nothing about the tray: the next watcher gets the item again.
    if (watcher_owner != owner || error.no_such_service() || error.remote_name == "org.freedesktop.DBus.Error.NoReply")
        return;
    unavailable("the tray did not take the icon: " + error.description()
        + (error.remote_name.empty() ? std::string() : " (" + error.remote_name + ")"));
}

void TrayIconImpl::watcher_vanished()
{
    watcher_owner.clear();
    // Only a tray missing at the start is worth a word; one that goes away
    // later is a panel restarting, and it comes back on its own.
    if (std::exchange(first_watch_report, false))
        unavailable(std::string("no tray is running: nobody owns ") + watcher_name + " on the session bus");
}

const std::string& TrayIcon::id() const
{
    return m_impl->id;
}

App TrayIcon::app() const
{
    return App(m_impl->app.lock());
}

Result<TrayIcon> TrayIconBuilder::build()
{
    if (!is_main_thread())
        return make_error("a tray icon is built on the main thread");
    auto app = m_app.impl();
    if (app->tray_icon)
        return make_error("the application already has a tray icon");
    if (m_id.empty())
        return make_error("a tray icon needs an id");
    // The bus carries text only as UTF-8.
    if (!valid_utf8(m_id) || !valid_utf8(m_tooltip) || !valid_utf8(m_icon_name))
        return make_error("a tray icon's id, tooltip and icon name must be UTF-8");
    auto argb = argb32_from_rgba(m_image.width, m_image.height, m_image.rgba);
    if (!argb)
        return make_error("tray icon image: " + argb.error());

    // Its bus registrations and menu objects are released on the main thread.
    auto item = make_main_thread_shared<TrayIconImpl>();
    item->app = app;
    item->id = m_id;
    item->tooltip = m_tooltip;
    // A folder the bus cannot name leaves the pixmap as the only icon.
    if (!m_icon_name.empty() && valid_utf8(m_icon_folder.string())) {
        item->icon_name = m_icon_name;
        item->icon_folder = m_icon_folder.string();
    }
    item->width = m_image.width;
    item->height = m_image.height;
    item->argb = std::move(*argb);
    item->item_is_menu = m_menu_on_left_click;
    item->template_image = m_template;
    item->on_event = std::move(m_on_event);
    item->on_unavailable = std::move(m_on_unavailable);

    item->menu_root = GObjectPtr<DbusmenuMenuitem>::take(dbusmenu_menuitem_new());
    if (auto added = add_menu_items(*item, item->menu_root.get(), m_menu.items); !added)
        return make_error(added.error());

    app->tray_icon = item;
    auto bus = session_bus();
    if (!bus) {
        // Without a session bus there is no tray to show the icon in.
        std::weak_ptr<TrayIconImpl> weak = item;
        run_on_main([weak, reason = bus.error().description()] {
            if (auto item = weak.lock())
                item->unavailable("no session bus: " + reason);
        });
        return TrayIcon(item);
    }
    item->connection = std::move(bus.value());

    GErrorPtr error;
    item->registration = g_dbus_connection_register_object(
        item->connection.get(), item_path, item_interface_info(), &item_vtable, item.get(), nullptr, error.out());
    if (!item->registration) {
        app->tray_icon.reset();
        return make_error("cannot export the tray icon: " + error.message());
    }
    // dbusmenu exports on the shared session connection, which is the
    // application's own.
    item->menu_server = GObjectPtr<DbusmenuServer>::take(dbusmenu_server_new(menu_path));
    dbusmenu_server_set_root(item->menu_server.get(), item->menu_root.get());

    // The watch lives and dies with the item, so the item outlives its calls.
    TrayIconImpl* raw = item.get();
    item->watcher = NameWatch(
        item->connection.get(), watcher_name,
        [raw](const std::string& owner) {
            raw->first_watch_report = false;
            raw->register_with(owner);
        },
        [raw] { raw->watcher_vanished(); });
    return TrayIcon(item);
}

} // namespace platform
