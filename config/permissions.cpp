/*
 * Builds the compiled-in permission lists and the main window's capability, and resolves them into
 * the command authority. Each command in commands::all gets an allow and a deny permission in the
 * program's own list, while the dialog and updater lists give facility commands short names. The
 * capability refers only to allow permissions, so the deny permissions sit in the lists without
 * being granted. command_authority passes every list and the one capability to
 * CommandAuthority::resolve.
 */
#include "config/permissions.h"

#include "config/app_context.h"
#include "config/build_settings.h"
#include "config/commands.h"
#include "platform/url.h"

namespace quillaberg {

namespace {

using platform::acl::Permission;
using platform::acl::PermissionList;
using platform::acl::PermissionSet;

constexpr const char* dialog_owner = "dialog";
constexpr const char* updater_owner = "updater";

// Only underscores change: "desktop_update_check" becomes "desktop-update-check".
std::string hyphenated(std::string_view command)
{
    std::string text(command);
    for (char& c : text) {
        if (c == '_')
            c = '-';
    }
    return text;
}

Permission allow_permission(std::string identifier, std::string command)
{
    // Fills only the identifier and the one allowed command; the other fields keep their defaults.
    Permission permission;
    permission.identifier = std::move(identifier);
    permission.allowed_commands = { std::move(command) };
    return permission;
}

Permission deny_permission(std::string identifier, std::string command)
{
    Permission permission;
    permission.identifier = std::move(identifier);
    permission.denied_commands = { std::move(command) };
    return permission;
}

// An allow and a deny permission named after `name` for `command`.
void add_pair(PermissionList& list, std::string_view name, std::string_view command)
{
    auto allow = allow_permission("allow-" + std::string(name), std::string(command));
    auto deny = deny_permission("deny-" + std::string(name), std::string(command));
    // The map is keyed by identifier, so a later pair with the same name replaces the earlier one
    // instead of adding a second entry.
    list.permissions[allow.identifier] = std::move(allow);
    list.permissions[deny.identifier] = std::move(deny);
}

// The origin of a compiled-in address followed by "/*". Should the address
// not parse, its text is used as it stands and the pattern then fails to
// compile, which stops start-up with the reason.
std::string origin_pattern(const char* address)
{
    auto url = platform::Url::parse(address);
    if (!url)
        return std::string(address) + "/*";
    return url->origin().ascii_serialization() + "/*";
}

} // namespace

std::string allow_permission_identifier(std::string_view command)
{
    return "allow-" + hyphenated(command);
}

std::string deny_permission_identifier(std::string_view command)
{
    return "deny-" + hyphenated(command);
}

PermissionList AppPermissions()
{
    PermissionList list;
    list.owner = std::string(platform::acl::app_owner_key);
    // Identifiers here come from the hyphenated command, so desktop_notify gets
    // allow-desktop-notify and deny-desktop-notify, which are the names the capability grants.
    for (std::string_view command : commands::all) {
        auto allow = allow_permission(allow_permission_identifier(command), std::string(command));
        auto deny = deny_permission(deny_permission_identifier(command), std::string(command));
        list.permissions[allow.identifier] = std::move(allow);
        list.permissions[deny.identifier] = std::move(deny);
    }
    return list;
}

PermissionList dialog_permissions()
{
    PermissionList list;
    list.owner = dialog_owner;
    // ask and confirm are separate names that both allow or deny the command message, so granting
    // any one of them admits the same command.
    add_pair(list, "ask", "message");
    add_pair(list, "confirm", "message");
    add_pair(list, "message", "message");
    add_pair(list, "open", "open");
    add_pair(list, "save", "save");
    // The default set names message, save and open, but neither ask nor confirm, although they
    // cover the same command as message.
    list.default_set = PermissionSet { "default", "", { "allow-message", "allow-save", "allow-open" } };
    return list;
}

PermissionList updater_permissions()
{
    PermissionList list;
    list.owner = updater_owner;
    add_pair(list, "check", "check");
    add_pair(list, "download", "download");
    add_pair(list, "install", "install");
    add_pair(list, "download-and-install", "download_and_install");
    list.default_set = PermissionSet { "default", "",
        { "allow-check", "allow-download", "allow-install", "allow-download-and-install" } };
    return list;
}

std::map<std::string, PermissionList> permission_lists()
{
    std::map<std::string, PermissionList> lists;
    // Each list is copied out of the initializer list. emplace keeps the first list it sees for an
    // owner key, and the three owners here differ.
    for (PermissionList list : { AppPermissions(), dialog_permissions(), updater_permissions() })
        lists.emplace(list.owner, std::move(list));
    return lists;
}

platform::acl::Capability MainWindowCapability()
{
    platform::acl::Capability capability;
    capability.identifier = "main-window";
    capability.description = "The page in the main window may use the desktop commands and message boxes.";
    capability.windows = { main_window_label };
    // local adds a local context beside the two remote origin patterns, so each granted command
    // gets three admissions when resolved.
    capability.local = true;
    capability.remote_urls = { origin_pattern(build::service_origin), origin_pattern(build::dev_address) };
    for (std::string_view command : commands::all)
        capability.permissions.push_back(
            { std::string(platform::acl::app_owner_key), allow_permission_identifier(command) });
    // Only ask, confirm and message come from the dialog list. open and save are not granted, so
    // this window's calls to them are refused.
    for (const char* identifier : { "allow-ask", "allow-confirm", "allow-message" })
        capability.permissions.push_back({ dialog_owner, identifier });
    return capability;
}

platform::Result<platform::acl::CommandAuthority> command_authority()
{
    // Fails when a pattern does not compile, a referenced list or permission is unknown, or a set
    // contains itself.
    return platform::acl::CommandAuthority::resolve(permission_lists(), { MainWindowCapability() });
}

} // namespace quillaberg
