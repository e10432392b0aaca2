// The compiled-in command permissions: the program's own permission list,
// the permission lists of the message-dialog and update facilities, the one
// capability of the main window, and the table resolved from them.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/acl.h"
#include "platform/result.h"

namespace quillaberg {

// "allow-" or "deny-" and the command name with every "_" turned into "-".
std::string allow_permission_identifier(std::string_view command);
std::string deny_permission_identifier(std::string_view command);

// The program's own list (owner "__app-acl__"): an allow and a deny
// permission for each of the eight page commands, nothing else.
platform::acl::PermissionList AppPermissions();

// The message-dialog facility's list "dialog": allow and deny for ask,
// confirm, message, open and save, where ask and confirm stand for the
// command "message"; the default set allows message, save and open.
platform::acl::PermissionList dialog_permissions();

// The update facility's list "updater": allow and deny for check, download,
// install and download-and-install; the default set holds the four allows.
platform::acl::PermissionList updater_permissions();

// Every list by owner key.
std::map<std::string, platform::acl::PermissionList> permission_lists();

// The main window's capability: window "main", local pages, and remote pages
// of the service's origin and of the development server's origin; the eight
// page commands and the dialog facility's ask, confirm and message.
platform::acl::Capability MainWindowCapability();

// The resolved table the invoke bridge consults. Fails only if a pattern of
// the capability does not compile, which stops start-up.
platform::Result<platform::acl::CommandAuthority> command_authority();

} // namespace quillaberg
