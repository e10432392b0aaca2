#include "platform/linux/web_view_keys.h"

#include <algorithm>
#include <cstddef>

namespace platform::linux_impl {

namespace {

// Far more key presses than can wait for the page's answers at once.
constexpr std::size_t remembered_key_presses = 1024;

KeyPressIdentity identity_of(const GdkEventKey& event)
{
    return { event.time, event.hardware_keycode, event.keyval, event.state };
}

// Before the web view's own handling: tells a new key press from one sent
// back after the page left it unhandled.
gboolean on_key_press_offered(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto& keys = *static_cast<WebViewKeys*>(data);
    if (keys.offering_again)
        return FALSE;
    const KeyPressIdentity key = identity_of(*event);
    auto seen = std::find(keys.offered.begin(), keys.offered.end(), key);
    keys.fresh = seen == keys.offered.end();
    if (!keys.fresh) {
        keys.offered.erase(seen);
        return FALSE;
    }
    keys.offered.push_back(key);
    if (keys.offered.size() > remembered_key_presses)
        keys.offered.pop_front();
    return FALSE;
}

// After the web view's handling, only for a key press it did not take. A
// key sent back after the page left it unhandled passes on, as it should,
// to the window's shortcuts. A new key press is never let pass but on a
// stale answer (see the header); that answer is spent now, so the key is
// offered once more and reaches the page.
gboolean on_key_press_not_taken(GtkWidget* widget, GdkEventKey* event, gpointer data)
{
    auto& keys = *static_cast<WebViewKeys*>(data);
    if (keys.offering_again || !keys.fresh)
        return FALSE;
    keys.fresh = false;
    keys.offering_again = true;
    gboolean taken = FALSE;
    g_signal_emit_by_name(widget, "key-press-event", event, &taken);
    keys.offering_again = false;
    return taken;
}

} // namespace

void watch_web_view_keys(WebKitWebView* webview, WebViewKeys& keys, std::vector<ScopedSignal>& signals)
{
    signals.emplace_back(webview, "key-press-event", G_CALLBACK(on_key_press_offered), &keys);
    signals.emplace_back(webview, "key-press-event", G_CALLBACK(on_key_press_not_taken), &keys, G_CONNECT_AFTER);
}

} // namespace platform::linux_impl
