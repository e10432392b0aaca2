#include "platform/linux/ipc.h"

#include "platform/invoke_router.h"
#include "platform/linux/app_impl.h"
#include "platform/linux/window_impl.h"
#include "platform/main_thread.h"
#include "platform/page_scripts.h"

namespace platform {

using namespace linux_impl;

namespace {

constexpr const char* handler_name = "platform_ipc";
constexpr const char* world_name = "platform-ipc";
constexpr const char* call_event = "platform-ipc-call";
constexpr const char* reply_event = "platform-ipc-reply";

// The answer to one script message. The reply object and the script context
// belong to the main thread, and so does their release.
class ScriptReply final : public ReplyChannel {
public:
    ScriptReply(WindowImpl& window, WebKitScriptMessageReply* reply, JSCValue* value)
        : m_window(window.weak_from_this())
        , m_page_generation(window.page_generation)
        , m_reply(webkit_script_message_reply_ref(reply))
        , m_js_context(GObjectPtr<JSCContext>::wrap(jsc_value_get_context(value)))
    {
    }

    ~ScriptReply() override
    {
        if (!m_reply && !m_js_context)
            return;
        // A reply still here is a call nobody answered.
        auto release = [pending = m_reply, context = std::move(m_js_context)] {
            if (pending)
                webkit_script_message_reply_unref(pending);
        };
        if (is_main_thread())
            release();
        else
            run_on_main(std::move(release));
    }

    void send(bool resolved, std::string text) override
    {
        auto answer = [window = m_window, generation = m_page_generation, reply = std::exchange(m_reply, nullptr),
                          context = std::move(m_js_context), resolved, text = std::move(text)] {
            if (!reply)
                return;
            auto impl = window.lock();
            // A page that has been replaced gets no answer, and neither does the next one.
            if (impl && !impl->destroyed && impl->page_generation == generation) {
                // Every answer is one string with its length, "1<JSON>" or
                // "0<message>": an error message would end at its first NUL.
                std::string whole = (resolved ? "1" : "0") + text;
                GBytes* bytes = g_bytes_new(whole.data(), whole.size());
                JSCValue* value = jsc_value_new_string_from_bytes(context.get(), bytes);
                g_bytes_unref(bytes);
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            }
            webkit_script_message_reply_unref(reply);
        };
        if (is_main_thread())
            answer();
        else
            run_on_main(std::move(answer));
    }

private:
    std::weak_ptr<WindowImpl> m_window;
    uint64_t m_page_generation = 0;
    WebKitScriptMessageReply* m_reply = nullptr;
    GObjectPtr<JSCContext> m_js_context;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& window = *static_cast<WindowImpl*>(data);
    auto app = window.app.lock();
    if (!app || window.destroyed || !jsc_value_is_string(value))
        return FALSE;
    InvokeResponder responder(std::make_unique<ScriptReply>(window, reply, value));

    // Taken with its length: a NUL in the text must not cut it short.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* start = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string text(start ? start : "", start ? size : 0);
    g_bytes_unref(bytes);

    const InvokeSender sender { &window.committed_url, window.label, window.label };
    const InvokeRoutes routes { app->context.authority.get(), &app->frontend_url, &app->command_handler,
        &app->facility_handlers };
    route_invoke_message(text, sender, routes, window.handle(), std::move(responder));
    return TRUE;
}

std::string js_string(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump();
}

} // namespace

namespace linux_impl {

void install_invoke_bridge(AppImpl& app, WindowImpl& window, WebKitUserContentManager* content)
{
    assert_main_thread();
    if (app.ipc_global.empty())
        return;
    // The handler lives in an isolated world that only the top frame's relay
    // reaches: the page's own world, and every frame, has no `webkit` object.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, world_name);
    window.signals.emplace_back(content, (std::string("script-message-with-reply-received::") + handler_name).c_str(),
        G_CALLBACK(on_message), &window);

    std::string relay = "(" + std::string(scripts::ipc_relay_js) + ")(" + js_string(handler_name) + ", "
        + js_string(call_event) + ", " + js_string(reply_event) + ");";
    WebKitUserScript* relay_script
        = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world_name, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay_script);
    webkit_user_script_unref(relay_script);

    std::string page = "(function () { const invoke = (" + std::string(scripts::ipc_page_js) + ")("
        + js_string(app.ipc_global) + ", " + js_string(call_event) + ", " + js_string(reply_event) + ");\n";
    for (std::string_view facility : app.facility_scripts)
        page += "(" + std::string(facility) + ")(invoke);\n";
    page += "})();";
    WebKitUserScript* page_script = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_script_unref(page_script);
}

} // namespace linux_impl

} // namespace platform
