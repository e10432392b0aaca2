// The compiled-in description of an application that the framework is built
// from: its configuration, package information and default window icon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/acl.h"
#include "platform/url.h"
#include "platform/version.h"

namespace platform {

// One window entry. Sizes and positions are logical pixels.
struct WindowConfig {
    std::string label = "main";
    bool create = true;
    // An application path resolved against the front-end address
    // ("index.html" stands for the address itself), or an absolute URL.
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    bool visible = true;
    bool drag_drop_enabled = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool decorations = true;
    bool shadow = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    std::optional<std::string> user_agent;
};

// Where the application's pages come from: a URL, a folder, or a list of files.
using FrontendDist = std::variant<Url, std::filesystem::path, std::vector<std::filesystem::path>>;

struct Identity {
    std::string product_name;
    std::string version;
    // Reverse-domain identifier; names the single-instance claim and the
    // per-application data folder.
    std::string identifier;
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;
    bool freeze_prototype = false;
    bool global_api = false;
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::string minimum_system_version;
};

struct Config {
    Identity identity;
    std::vector<WindowConfig> windows;
    std::optional<FrontendDist> frontend_dist;
    std::optional<Url> dev_url;
    SecurityConfig security;
    BundleConfig bundle;
    // Facility name → its settings object.
    std::map<std::string, nlohmann::json> plugins;
};

// Raw RGBA, 8 bits per channel, rows from the top.
struct Icon {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Context {
    Config config;
    // Compiled-in front-end files by path; may be empty.
    std::map<std::string, std::string> assets;
    std::optional<Icon> default_window_icon;
    PackageInfo package_info;
    // The command permissions of the invoke bridge; no table admits nothing.
    std::shared_ptr<const acl::CommandAuthority> authority;
};

} // namespace platform
