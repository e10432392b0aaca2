// The compiled-in configuration's constants, as the program hands them to
// the framework.
#include "config/app_context.h"

#include <gtest/gtest.h>

#include "config/build_settings.h"

namespace {

using nlohmann::json;

// Builds the context once, from an empty argument, in a function-local static. Every test in this
// file therefore reads the same object instead of generating it again; it is made on the first
// call.
const quillaberg::AppContext& context()
{
    static const quillaberg::AppContext made = quillaberg::generate_context({});
    return made;
}

TEST(AppContext, TheUpdaterSectionHoldsExactlyItsFourKeys)
{
    // The expected block takes its endpoint and key from the build settings rather than literals.
    // Changing those values keeps this comparison passing, but adding, dropping or renaming any
    // key fails it.
    const json expected = {
        { "endpoints", json::array({ quillaberg::build::update_endpoint }) },
        { "pubkey", quillaberg::build::update_pubkey },
        { "requireSignedVersion", true },
        { "windows", { { "installMode", "passive" } } },
    };
    // updater_settings() and the context's plugin entry are compared against the same object, so
    // the two ways of producing the updater block must agree exactly.
    EXPECT_EQ(quillaberg::updater_settings(), expected);
    // Exactly one plugin may be configured; an extra plugin fails here before the at() lookup
    // below.
    ASSERT_EQ(context().config.plugins.size(), 1u);
    EXPECT_EQ(context().config.plugins.at("updater"), expected);
    // The endpoint is https on the channel's path; the key is a minisign public-key file in base64.
    auto endpoint = platform::Url::parse(quillaberg::build::update_endpoint);
    // An endpoint that cannot be parsed stops the test here, before the -> calls below dereference
    // the result.
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->scheme(), "https");
    EXPECT_EQ(endpoint->pathname(), "/channels/stable.json");
    // Only the length of the key text is checked, not its content.
    EXPECT_EQ(std::string(quillaberg::build::update_pubkey).size(), 152u);
}

TEST(AppContext, PackageInformationAndIdentity)
{
    const auto& package = context().package_info;
    EXPECT_EQ(package.name, "Quillaberg");
    EXPECT_EQ(package.package_name, "quillaberg-desktop");
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "");
    // The package version is the parsed form of the same build constant whose raw text
    // identity.version must equal, so both come from quillaberg::build::version.
    EXPECT_EQ(package.version, *platform::SemVer::parse(quillaberg::build::version));
    const auto& identity = context().config.identity;
    EXPECT_EQ(identity.product_name, "Quillaberg");
    EXPECT_EQ(identity.version, quillaberg::build::version);
    // The identifier is checked only by shape: its length, and exactly two dots, which means three
    // dot-separated parts.
    EXPECT_EQ(identity.identifier.size(), 22u);
    EXPECT_EQ(std::count(identity.identifier.begin(), identity.identifier.end(), '.'), 2);
    // No embedded assets are expected, but an authority must exist.
    EXPECT_TRUE(context().assets.empty());
    ASSERT_TRUE(context().authority);
}

TEST(AppContext, IconsInTheirOrderAndTheDefaultWindowIcon)
{
    // The vector comparison is order-sensitive, so the same five paths in a different sequence
    // fail.
    const std::vector<std::string> icons
        = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" };
    EXPECT_EQ(context().config.bundle.icons, icons);
    EXPECT_EQ(context().config.bundle.minimum_system_version, "10.13");
    ASSERT_TRUE(context().default_window_icon);
    const platform::Icon& icon = *context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 4096 bytes is 32 × 32 pixels at four RGBA bytes each. The loop below reads the alpha byte
    // pixel·4+3 at indices 0, 31, 31·32 = 992 and 1023, the four corners; for 1023 that is byte
    // 4095, the last one, which this size check keeps in range.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The corners are transparent.
    for (size_t pixel : { size_t { 0 }, size_t { 31 }, size_t { 31 * 32 }, size_t { 32 * 32 - 1 } })
        EXPECT_EQ(icon.rgba[pixel * 4 + 3], 0) << pixel;
}

TEST(AppContext, TheOneWindowEntryAndItsFlags)
{
    // Exactly one window is expected; front() below relies on this assert having passed.
    ASSERT_EQ(context().config.windows.size(), 1u);
    const platform::WindowConfig& window = context().config.windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Quillaberg");
    EXPECT_EQ(window.width, 1200);
    EXPECT_EQ(window.height, 820);
    EXPECT_EQ(window.min_width, 720);
    EXPECT_EQ(window.min_height, 560);
    // The maximum sizes, position and user agent are optional fields that must all be left unset.
    EXPECT_FALSE(window.max_width);
    EXPECT_FALSE(window.max_height);
    EXPECT_FALSE(window.x);
    EXPECT_FALSE(window.y);
    EXPECT_FALSE(window.user_agent);
    // Each entry pairs the flag's config key name with the value read from the window when the
    // table is built, so a failure message names the key.
    struct Flag {
        const char* name;
        bool value;
        bool expected;
    };
    const std::vector<Flag> flags = {
        { "create", window.create, false },
        { "center", window.center, true },
        { "visible", window.visible, false },
        { "dragDropEnabled", window.drag_drop_enabled, false },
        { "resizable", window.resizable, true },
        { "maximizable", window.maximizable, true },
        { "minimizable", window.minimizable, true },
        { "closable", window.closable, true },
        { "focus", window.focus, true },
        { "focusable", window.focusable, true },
        { "decorations", window.decorations, true },
        { "shadow", window.shadow, true },
        { "fullscreen", window.fullscreen, false },
        { "maximized", window.maximized, false },
        { "transparent", window.transparent, false },
        { "alwaysOnTop", window.always_on_top, false },
        { "alwaysOnBottom", window.always_on_bottom, false },
        { "visibleOnAllWorkspaces", window.visible_on_all_workspaces, false },
        { "contentProtected", window.content_protected, false },
        { "skipTaskbar", window.skip_taskbar, false },
        { "hiddenTitle", window.hidden_title, false },
        { "acceptFirstMouse", window.accept_first_mouse, false },
        { "incognito", window.incognito, false },
        { "zoomHotkeysEnabled", window.zoom_hotkeys_enabled, false },
        { "javascriptDisabled", window.javascript_disabled, false },
        { "allowLinkPreview", window.allow_link_preview, true },
    };
    // EXPECT rather than ASSERT lets one run report every mismatched flag, each tagged with its
    // name.
    for (const Flag& flag : flags)
        EXPECT_EQ(flag.value, flag.expected) << flag.name;
}

TEST(AppContext, SecurityAndAddresses)
{
    const auto& config = context().config;
    // All three security options are expected to be unset.
    EXPECT_FALSE(config.security.content_security_policy);
    EXPECT_FALSE(config.security.freeze_prototype);
    EXPECT_FALSE(config.security.global_api);
    ASSERT_TRUE(config.frontend_dist);
    // frontend_dist is an optional variant, and it must hold the Url alternative; any other
    // alternative makes get_if return null and fails the next assert.
    const auto* frontend = std::get_if<platform::Url>(&*config.frontend_dist);
    ASSERT_TRUE(frontend);
    // In a release build the expected address is the service origin plus a trailing slash;
    // otherwise it is the dev address unchanged. dev_url must equal the dev address in either kind
    // of build.
    const std::string expected = quillaberg::build::release ? std::string(quillaberg::build::service_origin) + "/"
                                                            : std::string(quillaberg::build::dev_address);
    EXPECT_EQ(frontend->href(), expected);
    ASSERT_TRUE(config.dev_url);
    EXPECT_EQ(config.dev_url->href(), quillaberg::build::dev_address);
}

} // namespace
