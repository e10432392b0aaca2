/*
 * Unit tests for CommandAuthority and decide_context. Permission lists and capabilities are built
 * from small fixtures, resolved, and then probed for which command strings, labels and page
 * contexts are admitted. Commands from the app's own list appear bare, as in "ping". Commands from
 * any other list appear as "plugin:OWNER|COMMAND". Each capability contributes one admission per
 * page context it names.
 */
#include "platform/acl.h"

#include <gtest/gtest.h>

using namespace platform::acl;
using platform::Url;

namespace {

// A failed parse is recorded against the offending text.
Url parse(const std::string& text)
{
    auto url = Url::parse(text);
    EXPECT_TRUE(url) << text;
    return *url;
}

Permission allow(std::string identifier, std::vector<std::string> commands)
{
    Permission permission;
    permission.identifier = std::move(identifier);
    permission.allowed_commands = std::move(commands);
    return permission;
}

Permission deny(std::string identifier, std::vector<std::string> commands)
{
    Permission permission;
    permission.identifier = std::move(identifier);
    permission.denied_commands = std::move(commands);
    return permission;
}

// Permissions are keyed by identifier, so a repeated identifier keeps only the last one.
PermissionList list_of(std::string owner, std::vector<Permission> permissions)
{
    PermissionList list;
    list.owner = std::move(owner);
    for (auto& permission : permissions)
        list.permissions[permission.identifier] = std::move(permission);
    return list;
}

// Lists are keyed by owner; a repeated owner keeps only the last list.
std::map<std::string, PermissionList> lists_of(std::vector<PermissionList> lists)
{
    std::map<std::string, PermissionList> map;
    for (auto& list : lists)
        map[list.owner] = std::move(list);
    return map;
}

// Every capability built here names one window and covers three contexts: local, plus two remote
// patterns. Each granted command therefore gets three admissions. Its identifier is what refusal
// messages quote as "capability `test`: ".
Capability capability(std::vector<PermissionRef> permissions)
{
    Capability cap;
    cap.identifier = "test";
    cap.windows = { "main" };
    cap.local = true;
    cap.remote_urls = { "https://remote.test/*", "http://localhost:4000/*" };
    cap.permissions = std::move(permissions);
    return cap;
}

// Permissions of this owner produce unprefixed command names, and the presence of this owner's
// list is what has_app_acl reports.
const std::string app(app_owner_key);

// The deny-ping permission exists in the list but is not granted, so `denied` stays empty. The
// three commands are ping, plus run and stop from the tool list, each with 1 local and 2 remote
// admissions.
TEST(CommandAuthorityResolve, AppendsOneAdmissionPerContextInOrder)
{
    auto lists = lists_of({ list_of(app, { allow("allow-ping", { "ping" }), deny("deny-ping", { "ping" }) }),
        list_of("tool", { allow("allow-run", { "run", "stop" }) }) });
    auto authority
        = CommandAuthority::resolve(lists, { capability({ { app, "allow-ping" }, { "tool", "allow-run" } }) });
    ASSERT_TRUE(authority) << authority.error();

    EXPECT_TRUE(authority->has_app_acl());
    EXPECT_TRUE(authority->denied().empty());
    EXPECT_TRUE(authority->command_scopes().empty());
    ASSERT_EQ(authority->allowed().size(), 3u);
    for (const char* command : { "ping", "plugin:tool|run", "plugin:tool|stop" }) {
        SCOPED_TRACE(command);
        auto found = authority->allowed().find(command);
        ASSERT_NE(found, authority->allowed().end());
        const auto& admissions = found->second;
        ASSERT_EQ(admissions.size(), 3u);
        EXPECT_TRUE(admissions[0].is_local());
        ASSERT_FALSE(admissions[1].is_local());
        EXPECT_EQ(admissions[1].remote->text(), "https://remote.test/*");
        ASSERT_FALSE(admissions[2].is_local());
        EXPECT_EQ(admissions[2].remote->text(), "http://localhost:4000/*");
        for (const auto& admission : admissions) {
            ASSERT_EQ(admission.windows.size(), 1u);
            EXPECT_EQ(admission.windows[0].text(), "main");
            EXPECT_TRUE(admission.webviews.empty());
            EXPECT_FALSE(admission.scope);
        }
    }
}

// Two grants of "message" times three contexts give 6 admissions, with no merging. No list belongs
// to the app owner, so has_app_acl is false.
TEST(CommandAuthorityResolve, RepeatedGrantsAppendRepeatedAdmissions)
{
    auto lists = lists_of({ list_of("dialog", { allow("allow-a", { "message" }), allow("allow-b", { "message" }) }) });
    auto authority
        = CommandAuthority::resolve(lists, { capability({ { "dialog", "allow-a" }, { "dialog", "allow-b" } }) });
    ASSERT_TRUE(authority);
    EXPECT_EQ(authority->allowed().at("plugin:dialog|message").size(), 6u);
    EXPECT_FALSE(authority->has_app_acl());
}

// "default" expands to the set "ab", which is allow-a and allow-b, plus allow-c, giving 3
// commands. The set "ab" alone gives a and b only.
TEST(CommandAuthorityResolve, ExpandsSetsAndTheDefaultSet)
{
    PermissionList tool
        = list_of("tool", { allow("allow-a", { "a" }), allow("allow-b", { "b" }), allow("allow-c", { "c" }) });
    tool.sets["ab"] = PermissionSet { "ab", "a and b", { "allow-a", "allow-b" } };
    tool.default_set = PermissionSet { "default", "", { "ab", "allow-c" } };
    auto lists = lists_of({ tool });

    auto by_default = CommandAuthority::resolve(lists, { capability({ { "tool", "default" } }) });
    ASSERT_TRUE(by_default) << by_default.error();
    EXPECT_EQ(by_default->allowed().size(), 3u);

    auto by_set = CommandAuthority::resolve(lists, { capability({ { "tool", "ab" } }) });
    ASSERT_TRUE(by_set);
    EXPECT_EQ(by_set->allowed().size(), 2u);
    EXPECT_EQ(by_set->allowed().count("plugin:tool|c"), 0u);
}

// This list has no default set, so "tool:default" is unknown. A set naming itself is refused
// instead of recursing. Every error must begin with the capability's name and contain the given
// fragment.
TEST(CommandAuthorityResolve, RefusesUnknownReferencesAndBadPatterns)
{
    PermissionList tool = list_of("tool", { allow("allow-a", { "a" }) });
    tool.sets["loop"] = PermissionSet { "loop", "", { "loop" } };
    auto lists = lists_of({ tool });

    struct Case {
        Capability cap;
        const char* fragment;
    };
    Capability bad_window = capability({ { "tool", "allow-a" } });
    bad_window.windows = { "main[" };
    Capability bad_webview = capability({ { "tool", "allow-a" } });
    bad_webview.webviews = { "[" };
    Capability bad_url = capability({ { "tool", "allow-a" } });
    bad_url.remote_urls = { "https://example.com/:id" };
    const Case cases[] = {
        { capability({ { "nobody", "allow-a" } }), "unknown permission list `nobody`" },
        { capability({ { "tool", "allow-z" } }), "unknown permission `tool:allow-z`" },
        { capability({ { "tool", "default" } }), "unknown permission `tool:default`" },
        { capability({ { "tool", "loop" } }), "contains itself" },
        { bad_window, "unclosed `[`" },
        { bad_webview, "unclosed `[`" },
        { bad_url, "invalid URL pattern `https://example.com/:id`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragment);
        auto authority = CommandAuthority::resolve(lists, { c.cap });
        ASSERT_FALSE(authority);
        EXPECT_EQ(authority.error().rfind("capability `test`: ", 0), 0u) << authority.error();
        EXPECT_NE(authority.error().find(c.fragment), std::string::npos) << authority.error();
    }
}

// A permission limited to other platforms is dropped, and a capability limited to other platforms
// grants nothing. Both cases still resolve successfully.
TEST(CommandAuthorityResolve, LeavesOutOtherPlatforms)
{
    Permission elsewhere = allow("allow-b", { "b" });
    elsewhere.platforms = std::vector<std::string> { "windows" };
    Permission here = allow("allow-a", { "a" });
    here.platforms = std::vector<std::string> { "linux", "macOS" };
    auto lists = lists_of({ list_of("tool", { here, elsewhere }) });

    auto authority = CommandAuthority::resolve_for_platform(
        lists, { capability({ { "tool", "allow-a" }, { "tool", "allow-b" } }) }, "linux");
    ASSERT_TRUE(authority);
    EXPECT_EQ(authority->allowed().count("plugin:tool|a"), 1u);
    EXPECT_EQ(authority->allowed().count("plugin:tool|b"), 0u);

    Capability windows_only = capability({ { "tool", "allow-a" } });
    windows_only.platforms = std::vector<std::string> { "windows" };
    auto none = CommandAuthority::resolve_for_platform(lists, { windows_only }, "linux");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->allowed().empty());
}

// An admission for a scoped permission carries a key into command_scopes(), where that
// permission's allow and deny entries are kept apart.
TEST(CommandAuthorityResolve, GivesScopedPermissionsAScope)
{
    Permission scoped = allow("allow-read", { "read" });
    scoped.scope_allow = std::vector<nlohmann::json> { { { "path", "$HOME/*" } } };
    scoped.scope_deny = std::vector<nlohmann::json> { { { "path", "$HOME/.ssh/*" } } };
    auto lists = lists_of({ list_of("fs", { scoped }) });
    auto authority = CommandAuthority::resolve(lists, { capability({ { "fs", "allow-read" } }) });
    ASSERT_TRUE(authority);
    const auto& admissions = authority->allowed().at("plugin:fs|read");
    ASSERT_TRUE(admissions[0].scope);
    const auto& scope = authority->command_scopes().at(*admissions[0].scope);
    ASSERT_EQ(scope.allow.size(), 1u);
    EXPECT_EQ(scope.allow[0]["path"], "$HOME/*");
    ASSERT_EQ(scope.deny.size(), 1u);
    EXPECT_EQ(scope.deny[0]["path"], "$HOME/.ssh/*");
}

class CommandAuthorityCheck : public ::testing::Test {
protected:
    // Three capabilities. "main": window main, local plus two remote patterns, allowing ping and
    // tool run. "panel": web views panel-*, remote.test only, allowing pong. "denial": any window,
    // remote.test only, denying pong.
    void SetUp() override
    {
        auto lists = lists_of(
            { list_of(app,
                  { allow("allow-ping", { "ping" }), allow("allow-pong", { "pong" }), deny("deny-pong", { "pong" }) }),
                list_of("tool", { allow("allow-run", { "run" }) }) });
        Capability main = capability({ { app, "allow-ping" }, { "tool", "allow-run" } });
        Capability panel;
        panel.identifier = "panel";
        panel.webviews = { "panel-*" };
        panel.local = false;
        panel.remote_urls = { "https://remote.test/*" };
        panel.permissions = { { app, "allow-pong" } };
        // A deny granted for remote pages only.
        Capability denial;
        denial.identifier = "denial";
        denial.windows = { "*" };
        denial.local = false;
        denial.remote_urls = { "https://remote.test/*" };
        denial.permissions = { { app, "deny-pong" } };
        auto resolved = CommandAuthority::resolve(lists, { main, panel, denial });
        ASSERT_TRUE(resolved) << resolved.error();
        authority.emplace(std::move(resolved).value());
    }

    std::optional<CommandAuthority> authority;
};

TEST_F(CommandAuthorityCheck, AdmitsByContextAndLabel)
{
    const PageContext local = PageContext::local();
    const PageContext remote = PageContext::remote(parse("https://remote.test/page?x#y"));
    const PageContext dev = PageContext::remote(parse("http://localhost:4000/"));
    const PageContext stranger = PageContext::remote(parse("https://stranger.test/"));

    struct Case {
        const char* command;
        const char* window;
        const char* webview;
        const PageContext* context;
        size_t admissions; // 0: refused
    };
    // A refused command always yields the same error text, with no reason given. Command names
    // must match exactly: case, trailing space and the empty name are all refused.
    const Case cases[] = {
        { "ping", "main", "main", &local, 1 }, { "ping", "main", "main", &remote, 1 },
        { "ping", "main", "main", &dev, 1 }, { "ping", "main", "main", &stranger, 0 },
        { "ping", "other", "other", &local, 0 },
        { "ping", "other", "main", &local, 0 }, // the pattern names a window, not a web view
        { "Ping", "main", "main", &local, 0 }, { "ping ", "main", "main", &local, 0 },
        { "", "main", "main", &local, 0 }, { "plugin:tool|run", "main", "main", &local, 1 },
        { "plugin:tool|stop", "main", "main", &local, 0 }, { "plugin:tool|run", "main", "main", &stranger, 0 },
        // A web view label pattern admits any window.
        { "pong", "any", "panel-1", &remote, 0 }, // denied for remote pages
        { "pong", "any", "panel-1", &local, 0 }, // the panel capability is remote only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.window + "/" + c.webview);
        auto result = authority->check(c.command, c.window, c.webview, *c.context);
        if (c.admissions == 0) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->size(), c.admissions);
        }
    }
}

// "open" allows pong locally and on remote.test; "denial" denies it on remote.test only. The local
// call keeps its one admission, while a remote call is refused outright even though an admission
// exists for it.
TEST_F(CommandAuthorityCheck, DenialWinsOnlyInItsOwnContext)
{
    auto lists = lists_of({ list_of(app, { allow("allow-pong", { "pong" }), deny("deny-pong", { "pong" }) }) });
    Capability open;
    open.identifier = "open";
    open.webviews = { "panel-*" };
    open.local = true;
    open.remote_urls = { "https://remote.test/*" };
    open.permissions = { { app, "allow-pong" } };
    Capability denial = open;
    denial.identifier = "denial";
    denial.local = false;
    denial.permissions = { { app, "deny-pong" } };
    auto resolved = CommandAuthority::resolve(lists, { open, denial });
    ASSERT_TRUE(resolved);

    auto from_local = resolved->check("pong", "w", "panel-2", PageContext::local());
    ASSERT_TRUE(from_local);
    EXPECT_EQ(from_local->size(), 1u);
    // The check answers pointers to the matching admissions, hence the extra dereference.
    EXPECT_TRUE((*from_local)[0]->is_local());

    auto from_remote = resolved->check("pong", "w", "panel-2", PageContext::remote(parse("https://remote.test/")));
    ASSERT_FALSE(from_remote);
    EXPECT_EQ(from_remote.error(), "Command pong not allowed by ACL");
    // The denial ignores labels: it holds whichever label calls.
    auto unlabelled = resolved->check("pong", "w", "x", PageContext::remote(parse("https://remote.test/")));
    EXPECT_FALSE(unlabelled);
}

// Without the app's own list, bare commands from local pages pass with an empty admission list.
// Remote pages and plugin commands still need a matching grant: window "other" matches no
// capability.
TEST(CommandAuthorityCheckWithoutAppList, LetsLocalAppCommandsThroughUnchecked)
{
    auto lists = lists_of({ list_of("tool", { allow("allow-run", { "run" }) }) });
    auto authority = CommandAuthority::resolve(lists, { capability({ { "tool", "allow-run" } }) });
    ASSERT_TRUE(authority);
    ASSERT_FALSE(authority->has_app_acl());

    auto local_app = authority->check("anything", "other", "other", PageContext::local());
    ASSERT_TRUE(local_app);
    EXPECT_TRUE(local_app->empty());
    // Remote pages and facility commands are still checked.
    EXPECT_FALSE(authority->check("anything", "main", "main", PageContext::remote(parse("https://remote.test/"))));
    EXPECT_FALSE(authority->check("plugin:tool|run", "other", "other", PageContext::local()));
    EXPECT_TRUE(authority->check("plugin:tool|run", "main", "main", PageContext::local()));
}

// Once the app's list exists, a bare command needs a grant, and none is given here.
TEST(CommandAuthorityCheckWithAppList, ChecksEveryCommandEvenWithoutAnyGrant)
{
    auto lists = lists_of({ list_of(app, { allow("allow-ping", { "ping" }) }) });
    auto authority = CommandAuthority::resolve(lists, {});
    ASSERT_TRUE(authority);
    EXPECT_TRUE(authority->has_app_acl());
    auto result = authority->check("ping", "main", "main", PageContext::local());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Command ping not allowed by ACL");
}

struct ContextCase {
    const char* page;
    bool local;
};

// Local pages are the base address on any port, front-end pages matching scheme, host and port,
// and registered schemes. Host case, user info and an explicit default port (443 for https) do not
// matter. "Bundle" is listed in upper case yet matches "bundle:". Remote contexts carry the full
// page address.
TEST(DecideContext, FollowsTheFourRulesInOrder)
{
    const std::optional<Url> base = parse("app://localhost/");
    const std::optional<Url> frontend = parse("https://service.test/");
    const std::vector<std::string> schemes = { "Bundle" };
    const ContextCase cases[] = {
        // 1: the framework's own content, any port and path.
        { "app://localhost/index.html", true },
        { "app://localhost:8080/x", true },
        { "app://other/", false },
        // 2: the front-end address's scheme, host and port.
        { "https://service.test/", true },
        { "https://service.test/chats/1?x#y", true },
        { "https://service.test:443/login", true },
        { "https://SERVICE.test/", true },
        { "https://service.test:8443/", false },
        { "http://service.test/", false },
        { "https://www.service.test/", false },
        { "https://user@service.test/", true },
        // 3: registered custom schemes, compared in lower case.
        { "bundle://anything/", true },
        { "bundle:opaque", true },
        // 4: everything else.
        { "https://stranger.test/", false },
        { "about:blank", false },
        { "data:text/html,hi", false },
        { "blob:https://service.test/0d6c", false },
        { "file:///etc/passwd", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const Url page = parse(c.page);
        const PageContext context = decide_context(page, base, frontend, schemes);
        EXPECT_EQ(context.is_local(), c.local);
        if (!c.local) {
            ASSERT_NE(context.remote_url(), nullptr);
            EXPECT_EQ(context.remote_url()->href(), page.href());
        }
    }
}

TEST(DecideContext, NeedsHostsToCompare)
{
    // A development front end on a port: only that port is local.
    const std::optional<Url> frontend = parse("http://localhost:3000/");
    EXPECT_TRUE(decide_context(parse("http://localhost:3000/a"), std::nullopt, frontend, {}).is_local());
    EXPECT_FALSE(decide_context(parse("http://localhost:3001/a"), std::nullopt, frontend, {}).is_local());
    EXPECT_FALSE(decide_context(parse("http://localhost/a"), std::nullopt, frontend, {}).is_local());
    EXPECT_FALSE(decide_context(parse("http://127.0.0.1:3000/a"), std::nullopt, frontend, {}).is_local());
    // Without a base or front-end address nothing is local but custom schemes.
    EXPECT_FALSE(decide_context(parse("https://service.test/"), std::nullopt, std::nullopt, {}).is_local());
    // An address without a host never matches a base by its empty host.
    const std::optional<Url> opaque_base = parse("app:content");
    EXPECT_FALSE(decide_context(parse("app:other"), opaque_base, std::nullopt, {}).is_local());
}

} // namespace
