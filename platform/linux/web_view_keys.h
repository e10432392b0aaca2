// Keeps the web view from losing a key press typed after the window was
// hidden while one of its keys was still unanswered.
//
// The web view takes every key press and answers it later: a key the page
// leaves unhandled is sent through the window once more, and the web view
// lets the next key press it sees pass untouched. When that answer comes
// while the window is hidden (a shortcut hid it while the page was busy),
// GTK drops the resent key, and the web view lets the next key the user
// types pass instead: that key reaches neither the page nor anything else.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <vector>

#include "platform/linux/glib_ptr.h"

namespace platform::linux_impl {

// What tells a key press from every other: a resent key is a copy of the
// original event.
struct KeyPressIdentity {
    guint32 time = 0;
    guint16 keycode = 0;
    guint keyval = 0;
    guint state = 0;
    bool operator==(const KeyPressIdentity&) const = default;
};

struct WebViewKeys {
    // Key presses the web view was given for the first time, newest last;
    // the oldest are forgotten (their answers came long ago).
    std::deque<KeyPressIdentity> offered;
    // The key press being delivered is one the web view has not seen yet.
    bool fresh = false;
    // A lost key is being offered again.
    bool offering_again = false;
};

// Watches the web view's key presses; a fresh key press it lets pass is
// offered to it once more. `keys` must outlive the connections, which are
// added to `signals`. Main thread.
void watch_web_view_keys(WebKitWebView* webview, WebViewKeys& keys, std::vector<ScopedSignal>& signals);

} // namespace platform::linux_impl
