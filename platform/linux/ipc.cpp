#include "platform/linux/ipc.h"

#include <atomic>
#include <stdexcept>

#include "platform/linux/app_impl.h"
#include "platform/linux/window_impl.h"
#include "platform/main_thread.h"
#include "platform/page_scripts.h"

namespace platform {

using namespace linux_impl;

// One pending call. The reply object belongs to the main thread.
struct ResponderState {
    std::weak_ptr<WindowImpl> window;
    uint64_t page_generation = 0;
    WebKitScriptMessageReply* reply = nullptr;
    GObjectPtr<JSCContext> js_context;
    std::function<void(bool, std::string)> sink;
    std::atomic<bool> answered = false;

    ~ResponderState()
    {
        if (!reply && !js_context)
            return;
        // The reply and the script context belong to the main thread, and so
        // does their release; a reply still here is a call nobody answered.
        auto release = [pending = reply, context = std::move(js_context)] {
            if (pending)
                webkit_script_message_reply_unref(pending);
        };
        if (is_main_thread())
            release();
        else
            run_on_main(std::move(release));
    }
};

namespace {

constexpr const char* handler_name = "platform_ipc";
constexpr const char* world_name = "platform-ipc";
constexpr const char* call_event = "platform-ipc-call";
constexpr const char* reply_event = "platform-ipc-reply";
// The call envelope is two levels; the arguments get the usual 128.
constexpr int max_message_depth = 130;

enum class AnswerKind { Value, Error };

void deliver(const std::shared_ptr<ResponderState>& state, AnswerKind kind, std::string text)
{
    if (state->answered.exchange(true))
        return;
    if (state->sink) {
        state->sink(kind == AnswerKind::Value, std::move(text));
        return;
    }
    auto send = [state, kind, text = std::move(text)] {
        WebKitScriptMessageReply* reply = std::exchange(state->reply, nullptr);
        if (!reply)
            return;
        auto window = state->window.lock();
        // A page that has been replaced gets no answer, and neither does the next one.
        if (window && !window->destroyed && window->page_generation == state->page_generation) {
            // Every answer is one string with its length, "1<JSON>" or
            // "0<message>": an error message would end at its first NUL.
            std::string answer = (kind == AnswerKind::Value ? "1" : "0") + text;
            GBytes* bytes = g_bytes_new(answer.data(), answer.size());
            JSCValue* value = jsc_value_new_string_from_bytes(state->js_context.get(), bytes);
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        }
        webkit_script_message_reply_unref(reply);
    };
    if (is_main_thread())
        send();
    else
        run_on_main(std::move(send));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& window = *static_cast<WindowImpl*>(data);
    auto app = window.app.lock();
    if (!app || window.destroyed || !jsc_value_is_string(value))
        return FALSE;

    auto state = std::make_shared<ResponderState>();
    state->window = window.weak_from_this();
    state->page_generation = window.page_generation;
    state->reply = webkit_script_message_reply_ref(reply);
    state->js_context = GObjectPtr<JSCContext>::wrap(jsc_value_get_context(value));
    InvokeResponder responder(state);

    // "<origin of the calling page>\n<JSON of the call>", as the relay sends it.
    // Taken with its length: a NUL in the text must not cut it short.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* start = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string text(start ? start : "", start ? size : 0);
    g_bytes_unref(bytes);
    std::string_view whole(text);
    size_t newline = whole.find('\n');
    if (newline == std::string_view::npos) {
        responder.reject("invalid call");
        return TRUE;
    }
    std::string_view sender_origin = whole.substr(0, newline);
    nlohmann::json message;
    try {
        // Nesting is bounded like the usual JSON readers bound it, so that no
        // later copy or walk of a page's arguments can exhaust the stack.
        message = nlohmann::json::parse(
            whole.substr(newline + 1), [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > max_message_depth)
                    throw std::length_error("recursion limit exceeded");
                return true;
            });
    } catch (const std::exception&) {
        responder.reject("invalid call: the message is not JSON or nests too deeply");
        return TRUE;
    }
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
        responder.reject("invalid call");
        return TRUE;
    }
    std::string command = message["command"].get<std::string>();

    // The page that made the call must still be the committed one: a call
    // sent just before a navigation must not run under the next page's name.
    if (!window.committed_url || window.committed_url->origin().ascii_serialization() != sender_origin) {
        responder.reject(acl::CommandAuthority::refusal_text(command));
        return TRUE;
    }
    const Url& page = *window.committed_url;
    const auto& authority = app->context.authority;
    if (!authority) {
        responder.reject(acl::CommandAuthority::refusal_text(command));
        return TRUE;
    }
    acl::PageContext context = acl::decide_context(page, std::nullopt, app->frontend_url, {});
    auto admitted = authority->check(command, window.label, window.label, context);
    if (!admitted) {
        responder.reject(admitted.error());
        return TRUE;
    }

    InvokePayload payload = nlohmann::json::object();
    if (message.contains("bytes")) {
        std::vector<uint8_t> bytes;
        if (message["bytes"].is_string()) {
            gsize length = 0;
            guchar* decoded = g_base64_decode(message["bytes"].get_ref<const std::string&>().c_str(), &length);
            bytes.assign(decoded, decoded + length);
            g_free(decoded);
        }
        payload = std::move(bytes);
    } else if (message.contains("args")) {
        payload = std::move(message["args"]);
    }

    Invoke invoke { command, std::move(payload), window.handle(), responder };
    bool handled = false;
    if (command.starts_with("plugin:")) {
        if (auto it = app->facility_handlers.find(command); it != app->facility_handlers.end())
            handled = it->second(invoke);
    } else if (app->command_handler) {
        handled = app->command_handler(invoke);
    }
    if (!handled)
        responder.reject("Command " + command + " not found");
    return TRUE;
}

std::string js_string(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump();
}

} // namespace

InvokeResponder InvokeResponder::to_callback(std::function<void(bool resolved, std::string text)> sink)
{
    auto state = std::make_shared<ResponderState>();
    state->sink = std::move(sink);
    return InvokeResponder(state);
}

void InvokeResponder::resolve_json(std::string json)
{
    deliver(m_state, AnswerKind::Value, std::move(json));
}

void InvokeResponder::resolve(const nlohmann::json& value)
{
    deliver(m_state, AnswerKind::Value, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void InvokeResponder::reject(std::string message)
{
    deliver(m_state, AnswerKind::Error, std::move(message));
}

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
