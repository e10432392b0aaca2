/*
 * Checks that the generated permission lists, the main window capability and the resolved command
 * authority agree with each other and with the dispatcher's command list. AppPermissions yields an
 * allow and a deny permission per desktop command, the dialog and updater lists cover their plugin
 * commands, and MainWindowCapability grants the eight app permissions plus three dialog ones to
 * window "main" for local content and two remote origins. command_authority resolves these into
 * per-command admissions. A parameterised fixture then calls check for many pages, windows and
 * names under both a release and a development front-end address, expecting exactly the configured
 * ones to pass.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "config/commands.h"

using platform::Url;
using platform::acl::CommandAuthority;
using platform::acl::PageContext;

namespace {

// Records a failure for text that does not parse but still returns a usable Url (about:blank), so
// the caller never dereferences an empty result and the test goes on to report more.
Url parse(const std::string& text)
{
    auto url = Url::parse(text);
    EXPECT_TRUE(url) << text;
    return url ? *url : *Url::parse("about:blank");
}

// Kept in sorted order because it is compared with sorted copies of the dispatcher list and of the
// authority's command keys.
const std::vector<std::string> desktop_commands = {
    "desktop_autostart",
    "desktop_notification_permission",
    "desktop_notify",
    "desktop_request_notification_permission",
    "desktop_set_autostart",
    "desktop_update_check",
    "desktop_update_install",
    "desktop_update_status",
};

std::string service_origin()
{
    return parse(quillaberg::build::service_origin).origin().ascii_serialization();
}
std::string dev_origin()
{
    return parse(quillaberg::build::dev_address).origin().ascii_serialization();
}

TEST(AppPermissions, HoldsAnAllowAndADenyForEachCommand)
{
    struct Row {
        const char* command;
        const char* allow;
        const char* deny;
    };
    const Row rows[] = {
        { "desktop_autostart", "allow-desktop-autostart", "deny-desktop-autostart" },
        { "desktop_notification_permission", "allow-desktop-notification-permission",
            "deny-desktop-notification-permission" },
        { "desktop_notify", "allow-desktop-notify", "deny-desktop-notify" },
        { "desktop_request_notification_permission", "allow-desktop-request-notification-permission",
            "deny-desktop-request-notification-permission" },
        { "desktop_set_autostart", "allow-desktop-set-autostart", "deny-desktop-set-autostart" },
        { "desktop_update_check", "allow-desktop-update-check", "deny-desktop-update-check" },
        { "desktop_update_install", "allow-desktop-update-install", "deny-desktop-update-install" },
        { "desktop_update_status", "allow-desktop-update-status", "deny-desktop-update-status" },
    };
    // Sixteen entries are eight commands times one allow and one deny; the app list has no default
    // set and no permission sets.
    const auto list = quillaberg::AppPermissions();
    EXPECT_EQ(list.owner, "__app-acl__");
    EXPECT_FALSE(list.default_set);
    EXPECT_TRUE(list.sets.empty());
    ASSERT_EQ(list.permissions.size(), 16u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        // at() throws when an identifier is missing, which fails the test inside the current
        // trace.
        const auto& allow = list.permissions.at(row.allow);
        EXPECT_EQ(allow.identifier, row.allow);
        EXPECT_EQ(allow.allowed_commands, std::vector<std::string> { row.command });
        EXPECT_TRUE(allow.denied_commands.empty());
        const auto& deny = list.permissions.at(row.deny);
        EXPECT_EQ(deny.identifier, row.deny);
        EXPECT_TRUE(deny.allowed_commands.empty());
        EXPECT_EQ(deny.denied_commands, std::vector<std::string> { row.command });
        // Neither permission of a pair may carry a description, scopes, platforms or a version.
        for (const auto* permission : { &allow, &deny }) {
            EXPECT_FALSE(permission->description);
            EXPECT_FALSE(permission->scope_allow);
            EXPECT_FALSE(permission->scope_deny);
            EXPECT_FALSE(permission->platforms);
            EXPECT_FALSE(permission->version);
        }
    }
    // The command list the dispatcher uses names the same eight commands.
    std::vector<std::string> listed(quillaberg::commands::all.begin(), quillaberg::commands::all.end());
    // Sorted because the dispatcher's order need not match the alphabetical order of
    // desktop_commands.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, desktop_commands);
}

TEST(FacilityPermissions, DialogAndUpdaterLists)
{
    const auto dialog = quillaberg::dialog_permissions();
    EXPECT_EQ(dialog.owner, "dialog");
    // Ten is five names times allow and deny; ask and confirm map to the message command, so three
    // names share one command.
    ASSERT_EQ(dialog.permissions.size(), 10u);
    const std::pair<const char*, const char*> dialog_commands[] = { { "ask", "message" }, { "confirm", "message" },
        { "message", "message" }, { "open", "open" }, { "save", "save" } };
    for (const auto& [name, command] : dialog_commands) {
        SCOPED_TRACE(name);
        EXPECT_EQ(
            dialog.permissions.at(std::string("allow-") + name).allowed_commands, std::vector<std::string> { command });
        EXPECT_EQ(
            dialog.permissions.at(std::string("deny-") + name).denied_commands, std::vector<std::string> { command });
    }
    // The dialog default set grants message, save and open in that order, and leaves out ask and
    // confirm.
    ASSERT_TRUE(dialog.default_set);
    EXPECT_EQ(
        dialog.default_set->permissions, (std::vector<std::string> { "allow-message", "allow-save", "allow-open" }));

    const auto updater = quillaberg::updater_permissions();
    EXPECT_EQ(updater.owner, "updater");
    // Eight is four updater commands times allow and deny, and the default set allows all four.
    ASSERT_EQ(updater.permissions.size(), 8u);
    EXPECT_EQ(updater.permissions.at("allow-download-and-install").allowed_commands,
        std::vector<std::string> { "download_and_install" });
    ASSERT_TRUE(updater.default_set);
    EXPECT_EQ(updater.default_set->permissions,
        (std::vector<std::string> { "allow-check", "allow-download", "allow-install", "allow-download-and-install" }));
}

TEST(MainWindowCapability, GrantsTheEightCommandsAndThreeDialogPermissions)
{
    const auto capability = quillaberg::MainWindowCapability();
    EXPECT_EQ(capability.windows, std::vector<std::string> { "main" });
    EXPECT_TRUE(capability.webviews.empty());
    EXPECT_TRUE(capability.local);
    EXPECT_EQ(capability.remote_urls, (std::vector<std::string> { service_origin() + "/*", dev_origin() + "/*" }));
    // Order matters: the eight app permissions come first, then dialog's ask, confirm and message,
    // which all admit the message command.
    ASSERT_EQ(capability.permissions.size(), 11u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(capability.permissions[i].owner, "__app-acl__");
    EXPECT_EQ(capability.permissions[8].owner, "dialog");
    EXPECT_EQ(capability.permissions[8].identifier, "allow-ask");
    EXPECT_EQ(capability.permissions[9].identifier, "allow-confirm");
    EXPECT_EQ(capability.permissions[10].identifier, "allow-message");
}

TEST(CommandAuthorityTable, IsExactlyTheNineCommandsWithTheirAdmissions)
{
    auto authority = quillaberg::command_authority();
    ASSERT_TRUE(authority) << authority.error();
    EXPECT_TRUE(authority->has_app_acl());
    // The table must hold no denials and no command scopes, only allowances.
    EXPECT_TRUE(authority->denied().empty());
    EXPECT_TRUE(authority->command_scopes().empty());

    std::vector<std::string> expected = desktop_commands;
    expected.push_back("plugin:dialog|message");
    std::vector<std::string> actual;
    // Compared against a sorted list, so allowed() must yield its commands in sorted order.
    for (const auto& [command, admissions] : authority->allowed())
        actual.push_back(command);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actual, expected);

    const std::string service_pattern = service_origin() + "/*";
    const std::string dev_pattern = dev_origin() + "/*";
    for (const auto& [command, admissions] : authority->allowed()) {
        SCOPED_TRACE(command);
        // Each permission granting a command adds one triple of admissions: local, service
        // pattern, dev pattern. plugin:dialog|message is granted by allow-ask, allow-confirm and
        // allow-message, so it has 3 triples (9 admissions) while each desktop command has 1 (3
        // admissions).
        const size_t triples = command == "plugin:dialog|message" ? 3 : 1;
        ASSERT_EQ(admissions.size(), 3 * triples);
        for (size_t i = 0; i < admissions.size(); ++i) {
            const auto& admission = admissions[i];
            // The position within each triple follows the capability's order: local content first,
            // then the service pattern, then the dev pattern.
            switch (i % 3) {
            case 0: EXPECT_TRUE(admission.is_local()); break;
            case 1:
                ASSERT_FALSE(admission.is_local());
                EXPECT_EQ(admission.remote->text(), service_pattern);
                break;
            case 2:
                ASSERT_FALSE(admission.is_local());
                EXPECT_EQ(admission.remote->text(), dev_pattern);
                break;
            }
            // Every admission is limited to the window "main", with no webview label and no scope.
            ASSERT_EQ(admission.windows.size(), 1u);
            EXPECT_EQ(admission.windows[0].text(), "main");
            EXPECT_TRUE(admission.webviews.empty());
            EXPECT_FALSE(admission.scope);
        }
    }
}

// Ports and hosts next to the configured ones, for pages that must be refused.
std::string with_port(const Url& url, int port)
{
    return url.scheme() + "://" + url.hostname() + ":" + std::to_string(port);
}

// The parameter picks the front-end address: true uses the service origin plus "/", false the
// development address.
class CommandAuthorityChecks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        auto resolved = quillaberg::command_authority();
        ASSERT_TRUE(resolved) << resolved.error();
        // The authority sits in an optional because it exists only after a successful resolve; a
        // failed ASSERT here stops the test before any check runs.
        authority.emplace(std::move(resolved).value());
        // The front-end address is the service origin in a release build and
        // the development address otherwise; both must give the same answers.
        frontend = parse(GetParam() ? std::string(quillaberg::build::service_origin) + "/"
                                    : std::string(quillaberg::build::dev_address));
    }

    platform::Result<std::vector<const platform::acl::CommandAdmission*>> check(
        const std::string& command, const std::string& page, const std::string& window = "main")
    {
        // The page is classified against the fixture's front-end address before the check; the
        // same window name is passed both as window and as webview label.
        const PageContext context = platform::acl::decide_context(parse(page), std::nullopt, frontend, {});
        return authority->check(command, window, window, context);
    }

    std::optional<CommandAuthority> authority;
    std::optional<Url> frontend;
};

TEST_P(CommandAuthorityChecks, AdmitsTheServiceAndDevelopmentPagesInMain)
{
    const Url service = parse(quillaberg::build::service_origin);
    const Url dev = parse(quillaberg::build::dev_address);
    const std::string pages[] = {
        service_origin(),
        service_origin() + "/",
        service_origin() + "/login",
        service_origin() + "/chats/abc-1?from=notification#latest",
        "https://" + service.hostname() + (service.port() ? ":" + std::to_string(*service.port()) : ":443") + "/x",
        dev_origin() + "/",
        dev_origin() + "/chats/1?x=y#z",
    };
    // Every desktop command plus the dialog message command must get a non-empty list of matching
    // admissions from every page.
    std::vector<std::string> admitted = desktop_commands;
    admitted.push_back("plugin:dialog|message");
    for (const auto& page : pages) {
        for (const auto& command : admitted) {
            SCOPED_TRACE(command + " from " + page);
            auto result = check(command, page);
            ASSERT_TRUE(result) << result.error();
            EXPECT_FALSE(result->empty());
        }
    }
}

TEST_P(CommandAuthorityChecks, RefusesOtherPagesWindowsAndNames)
{
    const Url service = parse(quillaberg::build::service_origin);
    const Url dev = parse(quillaberg::build::dev_address);
    const std::string service_page = service_origin() + "/chats/1";
    // Falls back to 443 for the service and 80 for the dev address when no port can be found.
    const std::string service_port = std::to_string(service.port_or_default().value_or(443));
    const std::string dev_port = std::to_string(dev.port_or_default().value_or(80));

    struct Case {
        std::string command;
        std::string page;
        std::string window;
    };
    std::vector<Case> cases;
    for (const auto& command : desktop_commands) {
        // Same host and port over plain http, so only the scheme differs.
        cases.push_back({ command, "http://" + service.hostname() + ":" + service_port + "/", "main" });
        cases.push_back({ command,
            with_port(service, service.port_or_default().value_or(443) == 8443 ? 8444 : 8443) + "/", "main" });
        // A www subdomain and a lookalike host with a prefix must not match the exact-host
        // pattern.
        cases.push_back({ command, "https://www." + service.hostname() + "/", "main" });
        cases.push_back({ command, "https://other-" + service.hostname() + "/", "main" });
        // Dev host with the next port up, then without a port, then a loopback address and https
        // with the dev port.
        cases.push_back({ command, with_port(dev, dev.port_or_default().value_or(80) + 1) + "/", "main" });
        cases.push_back({ command, "http://" + dev.hostname() + "/", "main" });
        cases.push_back({ command, "http://127.0.0.1:" + dev_port + "/", "main" });
        cases.push_back({ command, "https://" + dev.hostname() + ":" + dev_port + "/", "main" });
        cases.push_back({ command, "https://evil.test/", "main" });
        // Pages without a normal web origin, including a blob URL wrapping the service origin,
        // must get no admission.
        cases.push_back({ command, "about:blank", "main" });
        cases.push_back({ command, "data:text/html,<script>1</script>", "main" });
        cases.push_back({ command, "blob:" + service_origin() + "/d8c1", "main" });
        // Window labels must match "main" exactly: another name, different case, a trailing space
        // and an empty label are all refused.
        cases.push_back({ command, service_page, "other" });
        cases.push_back({ command, service_page, "Main" });
        cases.push_back({ command, service_page, "main " });
        cases.push_back({ command, service_page, "" });
        // Names that differ from a granted one.
        std::string upper = command;
        // Every desktop command starts with a lowercase d, so this only changes case, e.g.
        // desktop_notify becomes Desktop_notify.
        upper[0] = 'D';
        cases.push_back({ upper, service_page, "main" });
        cases.push_back({ command + " ", service_page, "main" });
        cases.push_back({ " " + command, service_page, "main" });
        // Drops the last character, e.g. desktop_notify becomes desktop_notif; the next line
        // appends an s instead.
        cases.push_back({ command.substr(0, command.size() - 1), service_page, "main" });
        cases.push_back({ command + "s", service_page, "main" });
        // The app-acl owner written as a plugin prefix is not an alias for the bare command name.
        cases.push_back({ "plugin:__app-acl__|" + command, service_page, "main" });
    }
    // Names never granted here: typos and prefixes of desktop commands, the empty name, updater
    // commands, dialog commands other than message, case and separator variants of the message
    // command, and other plugins' commands, each tried from the service and dev pages.
    for (const char* command :
        { "desktop_notfy", "desktop_update", "desktop_", "", "plugin:updater|check", "plugin:updater|download",
            "plugin:updater|install", "plugin:updater|download_and_install", "plugin:dialog|open", "plugin:dialog|save",
            "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|Message", "plugin:dialog|message ",
            "plugin:dialog:message", "message", "plugin:window|close", "plugin:event|listen", "plugin:app|version",
            "plugin:webview|create_webview_window" }) {
        cases.push_back({ command, service_page, "main" });
        cases.push_back({ command, dev_origin() + "/", "main" });
    }
    // The one granted dialog command is still refused from a foreign page or another window.
    cases.push_back({ "plugin:dialog|message", "https://evil.test/", "main" });
    cases.push_back({ "plugin:dialog|message", service_page, "other" });

    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.command + "' from " + c.page + " in '" + c.window + "'");
        auto result = check(c.command, c.page, c.window);
        ASSERT_FALSE(result);
        // Every refusal, whatever caused it, gives the same error text naming the command.
        EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
    }
}

// Runs every fixture test once per front-end and names the instances Release and Development.
INSTANTIATE_TEST_SUITE_P(FrontEnds, CommandAuthorityChecks, ::testing::Values(true, false),
    [](const auto& info) { return info.param ? "Release" : "Development"; });

} // namespace
