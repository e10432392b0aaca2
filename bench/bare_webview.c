/* A bare WebKitGTK window: the yardstick for the start-up and memory benchmark.
 *
 * It does what any program showing one page must do and nothing more: one
 * 1200x820 GTK window, centred, with a WebKitWebView that loads the address
 * given as the only argument, using a persistent website data store like the
 * program it is compared with. Closing the window ends the process.
 *
 * Usage: bare_webview URL
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>

static void on_destroy(GtkWidget* window, gpointer user_data)
{
    (void)window;
    (void)user_data;
    gtk_main_quit();
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s URL\n", argc > 0 ? argv[0] : "bare_webview");
        return 2;
    }
    gtk_init(&argc, &argv);

    /* A persistent data store under the user's data folder, as a real
     * program has; an ephemeral one would start less work and flatter it. */
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), "bare_webview", NULL);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "bare_webview", NULL);
    WebKitWebsiteDataManager* data_manager
        = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
    g_free(data_dir);
    g_free(cache_dir);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare_webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_object_unref(context);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
