/*
 * Builds the program's compiled-in context record from constants: the main window entry, the
 * updater settings, the identity and front-end addresses, the package version, the embedded
 * default icon and the resolved command authority. generate_context calls the two other functions
 * and the permission resolver. It throws std::runtime_error when a compiled-in address, the
 * version or the permissions fail, so a bad constant stops start-up instead of producing a
 * half-filled record.
 */
#include "config/app_context.h"

#include <stdexcept>

#include "config/build_settings.h"
#include "config/default_window_icon.h"
#include "config/permissions.h"

namespace quillaberg {

namespace {

platform::Url parse_constant(const std::string& text)
{
    // A parse failure becomes an exception carrying the parser's reason; on success the parsed Url
    // is moved out of the result.
    auto url = platform::Url::parse(text);
    if (!url)
        throw std::runtime_error("compiled-in address does not parse: " + url.error());
    return std::move(url).value();
}

} // namespace

platform::WindowConfig main_window_config()
{
    platform::WindowConfig window;
    window.label = main_window_label;
    window.create = false;
    window.url = "index.html";
    window.title = product_name;
    window.width = 1200;
    window.height = 820;
    window.min_width = 720;
    window.min_height = 560;
    window.center = true;
    window.visible = false;
    window.drag_drop_enabled = false;
    window.resizable = true;
    window.maximizable = true;
    window.minimizable = true;
    window.closable = true;
    window.focus = true;
    window.focusable = true;
    window.decorations = true;
    window.shadow = true;
    window.incognito = false;
    window.zoom_hotkeys_enabled = false;
    window.javascript_disabled = false;
    window.allow_link_preview = true;
    return window;
}

nlohmann::json updater_settings()
{
    nlohmann::json settings = nlohmann::json::object();
    // The endpoints value is a one-element array that holds the compiled-in update endpoint.
    settings["endpoints"] = nlohmann::json::array({ build::update_endpoint });
    settings["pubkey"] = build::update_pubkey;
    // update_helper_rules reads this key back, so the program and its swap helper apply the same
    // rule. allowDowngrades is never set here, so that reader falls back to false.
    settings["requireSignedVersion"] = true;
    settings["windows"] = { { "installMode", "passive" } };
    return settings;
}

AppContext generate_context(std::map<std::string, std::string> assets)
{
    AppConfiguration config;
    config.identity = { product_name, build::version, bundle_identifier };
    config.windows = { main_window_config() };

    // A development build loads the local development server; a release
    // build loads the service's web origin.
    std::string frontend = build::release ? std::string(build::service_origin) + "/" : std::string(build::dev_address);
    config.frontend_dist = parse_constant(frontend);
    config.dev_url = parse_constant(build::dev_address);

    config.bundle.icons
        = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" };
    config.bundle.minimum_system_version = "10.13";
    config.plugins["updater"] = updater_settings();

    platform::PackageInfo package;
    package.name = product_name;
    // The version text must parse as a semantic version, or assembly stops with the parser's
    // reason.
    auto version = platform::SemVer::parse(build::version);
    if (!version)
        throw std::runtime_error("compiled-in version does not parse: " + version.error());
    package.version = *version;
    package.package_name = package_name;

    AppContext context;
    context.config = std::move(config);
    context.assets = std::move(assets);
    context.default_window_icon = default_window_icon();
    context.package_info = std::move(package);

    // Resolved once and then shared read-only through a pointer to const; a failure here throws,
    // so no context is returned without an authority.
    auto authority = command_authority();
    if (!authority)
        throw std::runtime_error("command permissions do not resolve: " + authority.error());
    context.authority = std::make_shared<const platform::acl::CommandAuthority>(std::move(authority).value());
    return context;
}

} // namespace quillaberg
