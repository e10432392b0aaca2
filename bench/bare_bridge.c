/* A bare WebKitGTK script message handler with reply: the yardstick for the
 * bridge's round trip. The page's main world posts a JSON text to
 * window.webkit.messageHandlers.bench and gets back the same answer the
 * program gives for its update status.
 *
 * Usage: bare_bridge URL
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>

static const char* answer = "{\"currentVersion\":\"0.1.4\",\"state\":\"unsupported\"}";

static gboolean on_message(
    WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply, gpointer user_data)
{
    (void)manager;
    (void)user_data;
    /* Read the call as the program does, so both pay for the same copy. */
    gchar* text = jsc_value_to_string(value);
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    g_free(text);
    return TRUE;
}

static void on_destroy(GtkWidget* window, gpointer user_data)
{
    (void)window;
    (void)user_data;
    gtk_main_quit();
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s URL\n", argc > 0 ? argv[0] : "bare_bridge");
        return 2;
    }
    gtk_init(&argc, &argv);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare_bridge");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);

    GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
