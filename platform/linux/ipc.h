// The invoke bridge's plumbing in a web view.
#pragma once

#include <webkit2/webkit2.h>

namespace platform {
struct AppImpl;
struct WindowImpl;
} // namespace platform

namespace platform::linux_impl {

// Installs the relay, the page's invoke function and the facility scripts
// in `content`, and routes its messages to `window`.
void install_invoke_bridge(AppImpl& app, WindowImpl& window, WebKitUserContentManager* content);

} // namespace platform::linux_impl
