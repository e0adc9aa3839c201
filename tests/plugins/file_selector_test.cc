/*
 * Drives the file selector through a real GTK dialog on a virtual display. The fixture places an
 * engine view in a window and registers the plugin; a test then calls openFile, finds the dialog
 * among the toplevels, and answers it in place of a user. The answer arrives through the future
 * that openFile returned, so the dialog must be answered before that future is awaited.
 */
#include "tessaron/plugins/file_selector.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

#include "tessaron/engine/engine_view.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::plugins {
namespace {

// Without a portal the native dialog is GTK's own file chooser dialog, a toplevel of this process.
GtkDialog* shownChooserDialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* w = toplevels; w; w = w->next) {
    // Visibility matters because a chooser can still be listed as a toplevel while it is hidden.
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_DIALOG(w->data);
  }
  // Frees the list cells only; the windows belong to GTK.
  g_list_free(toplevels);
  return found;
}

class FileSelectorTest : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    // Must be set before the first dialog opens, or GTK may hand the request to a portal in
    // another process, where the toplevel search cannot find it.
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    TessaronEngineProject* project = tessaron_engine_project_new();
    TessaronEngineView* view = tessaron_engine_view_new(project);
    g_object_unref(project);
    // The view gets its window before the plugin is registered; the dialog is later expected to be
    // transient for this window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
    TessaronPluginRegistrar* registrar =
        tessaron_engine_plugin_registry_get_registrar_for_plugin(view, "FileSelectorPlugin");
    file_selector_plugin_register_with_registrar(registrar);
    g_object_unref(registrar);
  }
  void TearDown() override { gtk_widget_destroy(window_); }

  GtkDialog* waitForDialog() {
    GtkDialog* dialog = nullptr;
    // The predicate also stores the dialog it finds. On a timeout the result stays null and EXPECT
    // does not stop the test, so callers assert on it before use.
    EXPECT_TRUE(testing::runUntil([&] { return (dialog = shownChooserDialog()) != nullptr; }, std::chrono::seconds(5)));
    return dialog;
  }

  GtkWidget* window_ = nullptr;
};

TEST_F(FileSelectorTest, ShowsTheTitleAndLabelledFilterAndCancelGivesNothing) {
  auto chosen = openFile("Choose a fallback image", {{"Images", {"png", "jpg"}}});
  GtkDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose a fallback image");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);

  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  ASSERT_EQ(g_slist_length(filters), 1u);
  GtkFileFilter* filter = GTK_FILE_FILTER(filters->data);
  // Only the list is freed; the filter belongs to the chooser and stays valid while the dialog
  // lives.
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Images");
  // Extensions match without regard to case, and a name that is just the extension, with no dot,
  // does not match.
  for (auto [name, shown] : {std::pair{"photo.png", true}, std::pair{"PHOTO.JPG", true}, std::pair{"notes.txt", false},
                             std::pair{"png", false}}) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields are filled in, so the filter must be able to decide from the display
    // name alone.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info), shown) << name;
  }

  gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(testing::await(chosen, std::chrono::seconds(5)), std::nullopt);
  // Once the future has completed, the plugin must no longer point at a dialog that was answered.
  EXPECT_EQ(currentFileDialog(), nullptr);
}

TEST_F(FileSelectorTest, AcceptGivesTheChosenPath) {
  gchar* dir = g_dir_make_tmp("tessaron-file-selector-XXXXXX", nullptr);
  std::string path = std::string(dir) + "/fallback.png";
  g_file_set_contents(path.c_str(), "x", 1, nullptr);

  auto chosen = openFile("Choose a fallback image", {{"Images", {"png"}}});
  GtkDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path.c_str()));
  // GTK loads the folder asynchronously, so the selection may not be in place when the call above
  // returns. Accepting too early could give no path.
  ASSERT_TRUE(testing::runUntil(
      [&] {
        // The returned string is a new allocation on each poll, and null while nothing is
        // selected; g_free accepts both.
        gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        bool ok = selected && path == selected;
        g_free(selected);
        return ok;
      },
      std::chrono::seconds(5)));
  gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(testing::await(chosen, std::chrono::seconds(5)), path);

  // The file goes first, since g_rmdir removes only an empty directory.
  g_remove(path.c_str());
  g_rmdir(dir);
  g_free(dir);
}

}  // namespace
}  // namespace tessaron::plugins
