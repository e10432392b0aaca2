// A message dialog shows a long text whole and stays within the screen: an
// unbroken run (a path where a previous bundle was left) wraps inside a word
// instead of widening the box past the screen's edge.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/dialog.h"

namespace {

// Returns the last message dialog among the toplevel windows, or null when none is open. Only the
// list is freed, not the widgets it points to.
GtkWidget* message_dialog()
{
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data))
            found = GTK_WIDGET(item->data);
    }
    g_list_free(windows);
    return found;
}

// The message's labels, in order.
std::string label_texts(GtkWidget* dialog)
{
    std::string texts;
    GList* children
        = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
    // Hidden labels are skipped. Visible ones are joined with a newline so that a message spread
    // over several labels reads back as one text.
    for (GList* item = children; item; item = item->next) {
        if (GTK_IS_LABEL(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            if (!texts.empty())
                texts += '\n';
            texts += gtk_label_get_text(GTK_LABEL(item->data));
        }
    }
    g_list_free(children);
    return texts;
}

TEST(MessageDialog, WrapsAnUnbrokenRunWithinTheScreen)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // 600 repeated characters form a run with no space or slash at which a line could break.
    const std::string path = "/home/someone/" + std::string(600, 'p') + "/.Quillaberg.app.update-Xa8Zq1/Quillaberg.app";
    const std::string message = "업데이트를 설치하지 못했습니다.\nfailed to install the update and to restore the "
                                "previous app, which was left at "
        + path;
    platform::MessageDialog spec;
    spec.kind = platform::MessageKind::Error;
    spec.title = "업데이트";
    spec.message = message;
    // No parent window is given and the answer is ignored; only the widget is inspected.
    platform::show_message_dialog(spec, std::nullopt, [](bool) {});

    GtkWidget* dialog = message_dialog();
    ASSERT_TRUE(dialog);
    // Mapping happens on the main loop, so the loop is turned until the dialog is mapped or 20
    // seconds pass. Pending events are then drained so the size allocation has settled before it
    // is measured.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gtk_widget_get_mapped(dialog) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(gtk_widget_get_mapped(dialog));
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);

    // The whole message must still be shown, so wrapping may not drop any part of it.
    EXPECT_EQ(label_texts(dialog), message);
    GdkRectangle monitor {};
    // The bound is the primary monitor's full width. A dialog widened by the unbroken run would
    // exceed it.
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &monitor);
    const int width = gtk_widget_get_allocated_width(dialog);
    EXPECT_LE(width, monitor.width);

    // Kept for a look: the box as it appears.
    const std::filesystem::path artifacts = std::filesystem::path(QUILLABERG_BINARY_DIR) / "test-artifacts" / "unit";
    std::filesystem::create_directories(artifacts);
    GdkWindow* window = gtk_widget_get_window(dialog);
    // The screenshot is best effort: if the window's contents cannot be read, no file is written
    // and only the checks above decide the result.
    if (GdkPixbuf* shot
        = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window))) {
        gdk_pixbuf_save(shot, (artifacts / "dialog-long-path.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
    gtk_widget_destroy(dialog);
}

} // namespace
