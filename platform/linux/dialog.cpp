#include "platform/dialog.h"

#include <gtk/gtk.h>

#include "platform/ipc.h"
#include "platform/linux/app_impl.h"
#include "platform/linux/window_impl.h"
#include "platform/main_thread.h"
#include "platform/page_scripts.h"

namespace platform {

namespace {

GtkMessageType message_type(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

void add_buttons(GtkDialog* dialog, const MessageButtons& buttons)
{
    auto label
        = [](const std::string& custom, const char* standard) { return custom.empty() ? standard : custom.c_str(); };
    switch (buttons.set) {
    case MessageButtons::Set::Ok:
    case MessageButtons::Set::OkCustom:
        gtk_dialog_add_button(dialog, label(buttons.ok_label, "_OK"), GTK_RESPONSE_OK);
        break;
    case MessageButtons::Set::OkCancel:
    case MessageButtons::Set::OkCancelCustom:
        gtk_dialog_add_button(dialog, label(buttons.cancel_label, "_Cancel"), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(dialog, label(buttons.ok_label, "_OK"), GTK_RESPONSE_OK);
        break;
    case MessageButtons::Set::YesNo:
        gtk_dialog_add_button(dialog, label(buttons.cancel_label, "_No"), GTK_RESPONSE_NO);
        gtk_dialog_add_button(dialog, label(buttons.ok_label, "_Yes"), GTK_RESPONSE_YES);
        break;
    }
    gtk_dialog_set_default_response(
        dialog, buttons.set == MessageButtons::Set::YesNo ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
}

void on_response(GtkDialog* dialog, int response, gpointer data)
{
    auto* answer = static_cast<MessageAnswer*>(data);
    bool affirmative = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (*answer)
        (*answer)(affirmative);
}

void delete_answer(gpointer data, GClosure*)
{
    delete static_cast<MessageAnswer*>(data);
}

} // namespace

void show_message_dialog(const MessageDialog& spec, std::optional<WebviewWindow> parent, MessageAnswer answer)
{
    assert_main_thread();
    GtkWindow* transient = parent ? linux_impl::gtk_window_of(*parent) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(transient, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(spec.kind),
        GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    add_buttons(GTK_DIALOG(dialog), spec.buttons);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new MessageAnswer(std::move(answer)),
        delete_answer, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace platform

namespace platform::linux_impl {

namespace {

std::optional<std::string> string_member(const nlohmann::json& args, const char* key)
{
    if (args.is_object() && args.contains(key) && args[key].is_string())
        return args[key].get<std::string>();
    return std::nullopt;
}

// The buttons argument: "Ok", "OkCancel", "YesNo", {"OkCustom": label} or
// {"OkCancelCustom": [ok, cancel]}. Answers the set and the words the page
// gets back for the affirmative and the other button.
std::optional<std::tuple<MessageButtons, std::string, std::string>> read_buttons(const nlohmann::json& args)
{
    if (!args.is_object() || !args.contains("buttons") || args["buttons"].is_null())
        return std::tuple { MessageButtons {}, std::string("Ok"), std::string("Cancel") };
    const auto& value = args["buttons"];
    if (value == "Ok")
        return std::tuple { MessageButtons { MessageButtons::Set::Ok, {}, {} }, std::string("Ok"),
            std::string("Cancel") };
    if (value == "OkCancel")
        return std::tuple { MessageButtons { MessageButtons::Set::OkCancel, {}, {} }, std::string("Ok"),
            std::string("Cancel") };
    if (value == "YesNo")
        return std::tuple { MessageButtons { MessageButtons::Set::YesNo, {}, {} }, std::string("Yes"),
            std::string("No") };
    if (value.is_object() && value.contains("OkCustom") && value["OkCustom"].is_string()) {
        std::string ok = value["OkCustom"];
        return std::tuple { MessageButtons { MessageButtons::Set::OkCustom, ok, {} }, ok, std::string("Cancel") };
    }
    if (value.is_object() && value.contains("OkCancelCustom") && value["OkCancelCustom"].is_array()
        && value["OkCancelCustom"].size() == 2 && value["OkCancelCustom"][0].is_string()
        && value["OkCancelCustom"][1].is_string()) {
        std::string ok = value["OkCancelCustom"][0];
        std::string cancel = value["OkCancelCustom"][1];
        return std::tuple { MessageButtons { MessageButtons::Set::OkCancelCustom, ok, cancel }, ok, cancel };
    }
    return std::nullopt;
}

bool handle_message(Invoke& invoke)
{
    const auto* args = std::get_if<nlohmann::json>(&invoke.payload);
    if (!args) {
        invoke.responder.reject("invalid args `message` for command `message`: command message expected a value for "
                                "key message but the IPC call used a bytes payload");
        return true;
    }
    auto message = string_member(*args, "message");
    if (!message) {
        invoke.responder.reject("invalid args `message` for command `message`: command message missing required key "
                                "message");
        return true;
    }
    auto buttons = read_buttons(*args);
    if (!buttons) {
        invoke.responder.reject("invalid args `buttons` for command `message`: unknown buttons");
        return true;
    }
    MessageDialog dialog;
    dialog.message = *message;
    GtkWindow* parent = gtk_window_of(invoke.webview);
    dialog.title = string_member(*args, "title")
                       .value_or(parent && gtk_window_get_title(parent) ? gtk_window_get_title(parent) : "");
    std::string kind = string_member(*args, "kind").value_or("info");
    dialog.kind = kind == "warning" ? MessageKind::Warning : kind == "error" ? MessageKind::Error : MessageKind::Info;
    auto [set, yes, no] = *buttons;
    dialog.buttons = set;
    InvokeResponder responder = invoke.responder;
    show_message_dialog(dialog, invoke.webview,
        [responder, yes, no](bool affirmative) mutable { responder.resolve(affirmative ? yes : no); });
    return true;
}

} // namespace

void install_message_dialog_facility(AppImpl& app)
{
    app.facility_handlers["plugin:dialog|message"] = handle_message;
    app.facility_scripts.push_back(scripts::dialog_page_js);
}

} // namespace platform::linux_impl
