/*
 * Resolves permission lists and capabilities into tables of command admissions, then decides for
 * each call whether a command may run. resolve_for_platform walks each capability that applies to
 * the platform. It compiles the capability's window, webview and URL patterns, expands each
 * referenced permission or set, and appends one admission per context for every allowed and denied
 * command, keyed by the prefixed command name. decide_context classifies the calling page as local
 * or remote. check receives that context, tries the deny entries first, and then collects the
 * allow entries whose context and labels match.
 */
#include "platform/acl.h"

#include <algorithm>
#include <set>

#include "platform/ascii.h"

namespace platform::acl {

namespace {

constexpr std::string_view facility_command_prefix = "plugin:";

// An absent list means every platform; an empty list matches none.
bool applies_to(const std::optional<std::vector<std::string>>& platforms, std::string_view platform)
{
    return !platforms || std::find(platforms->begin(), platforms->end(), platform) != platforms->end();
}

std::string command_name(const std::string& owner, const std::string& command)
{
    // The program's own commands keep their bare names. Example: owner dialog with command message
    // gives plugin:dialog|message.
    if (owner == app_owner_key)
        return command;
    return std::string(facility_command_prefix) + owner + "|" + command;
}

// Collects the permissions that `identifier` stands for in `list`: the
// permission itself, or every permission of the set (and of the sets it
// names) in order.
Result<void> expand(const PermissionList& list, const std::string& identifier, std::set<std::string>& open_sets,
    std::vector<const Permission*>& out)
{
    const PermissionSet* set = nullptr;
    // A permission name wins over a set with the same name. "default" reaches the default set only
    // when no explicit set is named "default".
    if (auto permission = list.permissions.find(identifier); permission != list.permissions.end()) {
        out.push_back(&permission->second);
        return {};
    }
    if (auto named = list.sets.find(identifier); named != list.sets.end())
        set = &named->second;
    else if (identifier == "default" && list.default_set)
        set = &*list.default_set;
    if (!set)
        return make_error("unknown permission `" + list.owner + ":" + identifier + "`");
    // open_sets holds the sets on the current expansion path, and meeting one again means a cycle.
    // The set is erased afterwards, so a set reached along two separate branches is expanded twice
    // and may put duplicate pointers in out.
    if (!open_sets.insert(identifier).second)
        return make_error("permission set `" + list.owner + ":" + identifier + "` contains itself");
    for (const std::string& member : set->permissions) {
        // The first failing member aborts the whole expansion; the caller discards the partly
        // filled out on error.
        if (auto expanded = expand(list, member, open_sets, out); !expanded)
            return expanded;
    }
    open_sets.erase(identifier);
    return {};
}

} // namespace

// Chosen at compile time; the returned name is compared exactly, case included, with the platform
// lists of capabilities and permissions.
std::string_view current_platform()
{
#if defined(__APPLE__)
    return "macOS";
#elif defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

PageContext decide_context(const Url& page, const std::optional<Url>& app_content_base,
    const std::optional<Url>& frontend_address, const std::vector<std::string>& custom_schemes)
{
    // For the app content base, scheme and host are enough and the port is ignored. The front-end
    // address below also requires an equal port. A page without a host can match neither.
    if (app_content_base && app_content_base->host() && page.host() && page.scheme() == app_content_base->scheme()
        && *page.host() == *app_content_base->host())
        return PageContext::local();
    if (frontend_address && frontend_address->host() && page.host() && page.scheme() == frontend_address->scheme()
        && *page.host() == *frontend_address->host() && page.port() == frontend_address->port())
        return PageContext::local();
    for (const std::string& scheme : custom_schemes) {
        // Configured schemes are lowercased before the comparison, and empty entries are skipped.
        if (!scheme.empty() && ascii_lower(scheme) == page.scheme())
            return PageContext::local();
    }
    return PageContext::remote(page);
}

bool CommandAdmission::context_matches(const PageContext& context) const
{
    // An admission without a remote pattern admits local pages only. One with a pattern admits
    // only remote pages whose URL it matches, never local ones.
    if (!remote)
        return context.is_local();
    const Url* url = context.remote_url();
    return url && remote->matches(*url);
}

bool CommandAdmission::label_matches(std::string_view window_label, std::string_view webview_label) const
{
    // A match on either the webview patterns or the window patterns is enough; when both lists are
    // empty, nothing matches.
    for (const GlobPattern& pattern : webviews) {
        if (pattern.matches(webview_label))
            return true;
    }
    for (const GlobPattern& pattern : windows) {
        if (pattern.matches(window_label))
            return true;
    }
    return false;
}

Result<CommandAuthority> CommandAuthority::resolve(
    const std::map<std::string, PermissionList>& lists, const std::vector<Capability>& capabilities)
{
    return resolve_for_platform(lists, capabilities, current_platform());
}

Result<CommandAuthority> CommandAuthority::resolve_for_platform(const std::map<std::string, PermissionList>& lists,
    const std::vector<Capability>& capabilities, std::string_view platform)
{
    CommandAuthority authority;
    // When the program's own list is absent, check skips the tables for local calls to commands
    // without the facility prefix.
    authority.m_has_app_acl = lists.find(std::string(app_owner_key)) != lists.end();
    // Scope ids start at 1 and stay unique across all capabilities: one id per granted permission
    // that has an allow or deny scope, so a permission granted twice gets two ids.
    uint64_t next_scope = 1;

    for (const Capability& capability : capabilities) {
        if (!applies_to(capability.platforms, platform))
            continue;
        const auto fail = [&](const std::string& reason) {
            return make_error("capability `" + capability.identifier + "`: " + reason);
        };

        // Patterns are compiled once here and copied into each admission.
        std::vector<GlobPattern> windows;
        for (const std::string& text : capability.windows) {
            auto pattern = GlobPattern::compile(text);
            if (!pattern)
                return fail(pattern.error());
            windows.push_back(std::move(pattern).value());
        }
        std::vector<GlobPattern> webviews;
        for (const std::string& text : capability.webviews) {
            auto pattern = GlobPattern::compile(text);
            if (!pattern)
                return fail(pattern.error());
            webviews.push_back(std::move(pattern).value());
        }
        // Local first, then each remote pattern in order.
        std::vector<std::optional<UrlPattern>> contexts;
        // A nullopt entry stands for the local context. If a capability is neither local nor
        // remote, its commands still get table entries but no admissions, so they are refused.
        if (capability.local)
            contexts.emplace_back(std::nullopt);
        for (const std::string& text : capability.remote_urls) {
            auto pattern = UrlPattern::compile(text);
            if (!pattern)
                return fail(pattern.error());
            contexts.emplace_back(std::move(pattern).value());
        }

        for (const PermissionRef& reference : capability.permissions) {
            auto list = lists.find(reference.owner);
            if (list == lists.end())
                return fail("unknown permission list `" + reference.owner + "`");
            std::vector<const Permission*> granted;
            std::set<std::string> open_sets;
            if (auto expanded = expand(list->second, reference.identifier, open_sets, granted); !expanded)
                return fail(expanded.error());

            for (const Permission* permission : granted) {
                if (!applies_to(permission->platforms, platform))
                    continue;
                std::optional<uint64_t> scope;
                if (permission->scope_allow || permission->scope_deny) {
                    scope = next_scope++;
                    authority.m_command_scopes[*scope]
                        = ResolvedScope { permission->scope_allow.value_or(std::vector<nlohmann::json> {}),
                              permission->scope_deny.value_or(std::vector<nlohmann::json> {}) };
                }
                // Each command gets one admission per context, each carrying copies of the
                // compiled label patterns and the scope id. Example: local plus two remote
                // patterns adds three admissions for every allowed and every denied command.
                const auto add = [&](Admissions& table, const std::vector<std::string>& commands) {
                    for (const std::string& command : commands) {
                        auto& admissions = table[command_name(reference.owner, command)];
                        for (const auto& context : contexts)
                            admissions.push_back(CommandAdmission { context, windows, webviews, scope });
                    }
                };
                add(authority.m_allowed, permission->allowed_commands);
                add(authority.m_denied, permission->denied_commands);
            }
        }
    }
    return authority;
}

std::string CommandAuthority::refusal_text(std::string_view command)
{
    // Both a deny and a missing allow produce this same text, so a caller cannot tell the two
    // refusals apart.
    return "Command " + std::string(command) + " not allowed by ACL";
}

Result<std::vector<const CommandAdmission*>> CommandAuthority::check(std::string_view command,
    std::string_view window_label, std::string_view webview_label, const PageContext& context) const
{
    // Without an application list the application's own commands from its
    // own content are not subject to the table.
    if (!m_has_app_acl && context.is_local() && !command.starts_with(facility_command_prefix))
        return std::vector<const CommandAdmission*> {};

    // A deny entry refuses on context alone, whatever the labels, and is checked before any allow,
    // so a matching deny beats a matching allow.
    if (auto denied = m_denied.find(command); denied != m_denied.end()) {
        for (const CommandAdmission& admission : denied->second) {
            if (admission.context_matches(context))
                return make_error(refusal_text(command));
        }
    }

    // Every matching allow admission is returned, so the caller sees each scope id that applied. A
    // command with no entry, or whose entries all fail to match, ends in the refusal.
    std::vector<const CommandAdmission*> matching;
    if (auto allowed = m_allowed.find(command); allowed != m_allowed.end()) {
        for (const CommandAdmission& admission : allowed->second) {
            if (admission.context_matches(context) && admission.label_matches(window_label, webview_label))
                matching.push_back(&admission);
        }
    }
    if (matching.empty())
        return make_error(refusal_text(command));
    return matching;
}

} // namespace platform::acl
