/*
 * Shows a GTK message dialog built from a spec and reports to a callback whether the user chose
 * the affirmative button, and serves page invoke requests for such dialogs. show_message_dialog
 * creates the dialog, transient for the parent window when one is given. It then sets the title,
 * makes the labels wrap inside long words and adds the button set. Last, it gives a heap copy of
 * the answer to the "response" handler. handle_message decodes the payload and rejects on failure;
 * otherwise it resolves the invoke with the affirmative or the other answer once the user
 * responds.
 */
#include "platform/dialog.h"

#include <gtk/gtk.h>

#include "platform/dialog_args.h"
#include "platform/ipc.h"
#include "platform/linux/app_impl.h"
#include "platform/linux/window_impl.h"
#include "platform/main_thread.h"
#include "platform/page_scripts.h"

namespace platform {

namespace {

// Info, and any value the switch does not list, falls through to GTK_MESSAGE_INFO.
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
    // An empty custom label falls back to the standard mnemonic, so an empty ok_label gives "_OK";
    // a non-empty one is used as it stands.
    auto label
        = [](const std::string& custom, const char* standard) { return custom.empty() ? standard : custom.c_str(); };
    switch (buttons.set) {
    case MessageButtons::Set::Ok:
    case MessageButtons::Set::OkCustom:
        gtk_dialog_add_button(dialog, label(buttons.ok_label, "_OK"), GTK_RESPONSE_OK);
        break;
    case MessageButtons::Set::OkCancel:
    case MessageButtons::Set::OkCancelCustom:
        // The negative button is added first, so the affirmative one comes last in the row.
        gtk_dialog_add_button(dialog, label(buttons.cancel_label, "_Cancel"), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(dialog, label(buttons.ok_label, "_OK"), GTK_RESPONSE_OK);
        break;
    case MessageButtons::Set::YesNo:
        gtk_dialog_add_button(dialog, label(buttons.cancel_label, "_No"), GTK_RESPONSE_NO);
        gtk_dialog_add_button(dialog, label(buttons.ok_label, "_Yes"), GTK_RESPONSE_YES);
        break;
    }
    // Enter picks Yes for the YesNo set and OK for every other set.
    gtk_dialog_set_default_response(
        dialog, buttons.set == MessageButtons::Set::YesNo ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
}

// A run without a space (a long path) wraps inside itself, so the box never
// grows past the screen and the whole text stays readable; no hyphen is
// drawn at such a break, which would read as part of the path.
void wrap_inside_words(GtkMessageDialog* dialog)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
    for (GList* child = children; child; child = child->next) {
        if (!GTK_IS_LABEL(child->data))
            continue;
        gtk_label_set_line_wrap_mode(GTK_LABEL(child->data), PANGO_WRAP_WORD_CHAR);
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
        gtk_label_set_attributes(GTK_LABEL(child->data), attributes);
        pango_attr_list_unref(attributes);
    }
    g_list_free(children);
}

void on_response(GtkDialog* dialog, int response, gpointer data)
{
    auto* answer = static_cast<MessageAnswer*>(data);
    bool affirmative = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    // Any other response, such as closing the window, counts as not affirmative; the dialog is
    // destroyed in every case.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (*answer)
        (*answer)(affirmative);
}

// Runs as the connection's destroy notify and frees the answer copy made in show_message_dialog.
void delete_answer(gpointer data, GClosure*)
{
    delete static_cast<MessageAnswer*>(data);
}

} // namespace

void show_message_dialog(const MessageDialog& spec, std::optional<WebviewWindow> parent, MessageAnswer answer)
{
    assert_main_thread();
    GtkWindow* transient = parent ? linux_impl::gtk_window_of(*parent) : nullptr;
    // Passing the message through "%s" keeps a "%" inside it from being read as a format
    // directive.
    GtkWidget* dialog = gtk_message_dialog_new(transient, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(spec.kind),
        GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    wrap_inside_words(GTK_MESSAGE_DIALOG(dialog));
    add_buttons(GTK_DIALOG(dialog), spec.buttons);
    // The connection takes ownership of the heap copy of the answer.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new MessageAnswer(std::move(answer)),
        delete_answer, GConnectFlags(0));
    // Returns at once; the answer is called later from on_response.
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace platform

namespace platform::linux_impl {

namespace {

// Returns true on both paths, so a malformed payload is answered with a rejection.
bool handle_message(Invoke& invoke)
{
    auto args = decode_message_dialog_args(invoke.payload);
    if (!args) {
        invoke.responder.reject(args.error());
        return true;
    }
    MessageDialog dialog;
    dialog.message = std::move(args->message);
    GtkWindow* parent = gtk_window_of(invoke.webview);
    // An explicit title wins; otherwise the parent window's title is used, and an empty title when
    // there is none.
    dialog.title = args->title.value_or(parent && gtk_window_get_title(parent) ? gtk_window_get_title(parent) : "");
    dialog.kind = args->kind;
    dialog.buttons = std::move(args->buttons);
    // A copy of the responder is kept for the closure, which resolves with one of the two moved
    // answers.
    InvokeResponder responder = invoke.responder;
    show_message_dialog(dialog, invoke.webview,
        [responder, yes = std::move(args->affirmative_answer), no = std::move(args->other_answer)](
            bool affirmative) mutable { responder.resolve(affirmative ? yes : no); });
    return true;
}

} // namespace

void install_message_dialog_facility(AppImpl& app)
{
    // Registers the handler under message_dialog_command and adds the dialog page script.
    app.facility_handlers[message_dialog_command] = handle_message;
    app.facility_scripts.push_back(scripts::dialog_page_js);
}

} // namespace platform::linux_impl
