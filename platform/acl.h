// Command permissions of the invoke bridge.
//
// Permission lists (one per owner: the application itself, or a facility)
// describe which commands each named permission allows or denies.
// Capabilities grant permissions to windows and web views by label pattern,
// for local pages and for remote pages whose address matches a URL pattern.
// CommandAuthority resolves both into one table, once, and answers for every
// call from a page whether it is admitted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/glob.h"
#include "platform/result.h"
#include "platform/url.h"
#include "platform/url_pattern.h"

namespace platform::acl {

// The owner key of the application's own permission list. Its commands keep
// their bare names; a facility's commands are named "plugin:<owner>|<command>".
inline constexpr std::string_view app_owner_key = "__app-acl__";

// The platform word permissions and capabilities are filtered by.
std::string_view current_platform();

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    // Scope values handed to the command along with its admission.
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    // Absent: every platform.
    std::optional<std::vector<std::string>> platforms;
    // Positive when present.
    std::optional<uint64_t> version;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Identifiers of permissions, or of other sets, of the same list.
    std::vector<std::string> permissions;
};

struct PermissionList {
    std::string owner;
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> sets;
};

// A permission named by a capability: the owner key of its list and the
// identifier of a permission, of a set, or "default" for the default set.
struct PermissionRef {
    std::string owner;
    std::string identifier;
};

struct Capability {
    std::string identifier;
    std::optional<std::string> description;
    // Glob patterns of window and web-view labels.
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    // Whether pages in the Local context are admitted.
    bool local = true;
    // URL pattern texts for pages in the Remote context, in order.
    std::vector<std::string> remote_urls;
    std::vector<PermissionRef> permissions;
    // Absent: every platform.
    std::optional<std::vector<std::string>> platforms;
};

// Where the calling page comes from: the application's own content (Local)
// or an address outside it (Remote).
class PageContext {
public:
    static PageContext local() { return PageContext(std::nullopt); }
    static PageContext remote(Url url) { return PageContext(std::move(url)); }

    bool is_local() const { return !m_remote.has_value(); }
    // The page's address in the Remote context; nullptr for Local.
    const Url* remote_url() const { return m_remote ? &*m_remote : nullptr; }

private:
    explicit PageContext(std::optional<Url> remote)
        : m_remote(std::move(remote))
    {
    }
    std::optional<Url> m_remote;
};

// Decides the context of a page at `page`, in this order:
//   1. Local when it has the scheme and host of `app_content_base`, the
//      framework's own address for application content (when there is one);
//   2. Local when it has the scheme, host and port of `frontend_address`;
//   3. Local when its scheme is one of `custom_schemes`;
//   4. otherwise Remote with the page's address.
PageContext decide_context(const Url& page, const std::optional<Url>& app_content_base,
    const std::optional<Url>& frontend_address, const std::vector<std::string>& custom_schemes);

// One way a command may be admitted.
struct CommandAdmission {
    // Absent: the Local context. Present: the Remote context for addresses
    // that the pattern matches.
    std::optional<UrlPattern> remote;
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    // Key into CommandAuthority::command_scopes() when the permission has a scope.
    std::optional<uint64_t> scope;

    bool is_local() const { return !remote.has_value(); }
    // Whether the admission's context covers a page in `context`.
    bool context_matches(const PageContext& context) const;
    // Whether the window or the web view label matches one of the patterns.
    bool label_matches(std::string_view window_label, std::string_view webview_label) const;
};

struct ResolvedScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// The resolved table. It is built once and never written afterwards, so any
// number of threads may query one instance at the same time.
class CommandAuthority {
public:
    using Admissions = std::map<std::string, std::vector<CommandAdmission>, std::less<>>;

    // Resolves `capabilities` against `lists` (owner key → list). Fails when
    // a capability names an unknown list, permission or set, or when one of
    // its label or URL patterns does not compile. Capabilities and
    // permissions restricted to other platforms than current_platform() are
    // left out.
    static Result<CommandAuthority> resolve(
        const std::map<std::string, PermissionList>& lists, const std::vector<Capability>& capabilities);
    // The same for a given platform word.
    static Result<CommandAuthority> resolve_for_platform(const std::map<std::string, PermissionList>& lists,
        const std::vector<Capability>& capabilities, std::string_view platform);

    // Judges one call: the admissions for `command` that match the page
    // context and the caller's labels, or the refusal text
    // "Command <command> not allowed by ACL". A command denied in the page's
    // context is refused whatever else admits it. When there is no
    // application list, the application's own commands from Local pages are
    // not checked and are admitted with no admission. The pointers stay
    // valid as long as this table lives.
    Result<std::vector<const CommandAdmission*>> check(std::string_view command, std::string_view window_label,
        std::string_view webview_label, const PageContext& context) const;

    const Admissions& allowed() const { return m_allowed; }
    const Admissions& denied() const { return m_denied; }
    const std::map<uint64_t, ResolvedScope>& command_scopes() const { return m_command_scopes; }
    bool has_app_acl() const { return m_has_app_acl; }

    // The text a refused call is answered with.
    static std::string refusal_text(std::string_view command);

private:
    Admissions m_allowed;
    Admissions m_denied;
    std::map<uint64_t, ResolvedScope> m_command_scopes;
    bool m_has_app_acl = false;
};

} // namespace platform::acl
