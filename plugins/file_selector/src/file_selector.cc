/*
 * Opens the native file dialog without blocking and turns its response into a completed future.
 * openFile passes a heap-allocated completer to the response handler, which takes ownership of it,
 * completes it and drops the dialog. Two globals are shared: the registered view, which leads to
 * the parent window, and the dialog shown last. Without a registered view the dialog opens with no
 * parent.
 */
#include "tessaron/plugins/file_selector.h"

#include <glib.h>

#include <cctype>
#include <memory>

namespace tessaron::plugins {

namespace {

GtkWidget* parentView = nullptr;  // weak
GtkFileChooserNative* shownDialog = nullptr;

struct PendingOpen {
  Completer<std::optional<std::string>> completer;
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The filename is null when the choice has no local path; the result then stays nullopt, as
    // after a cancel.
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  // A later openFile may have replaced shownDialog, so only this dialog's own entry is cleared,
  // and before completing.
  if (shownDialog == GTK_FILE_CHOOSER_NATIVE(dialog)) shownDialog = nullptr;
  pending->completer.complete(std::move(chosen));
  g_object_unref(dialog);
}

}  // namespace

Future<std::optional<std::string>> openFile(std::string title, std::vector<FileTypeFilter> filters) {
  GtkWindow* parent = nullptr;
  if (parentView) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(parentView);
    // For a view not yet placed in a window, GTK returns the topmost widget, which need not be a
    // window.
    if (GTK_IS_WINDOW(toplevel)) parent = GTK_WINDOW(toplevel);
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  for (const auto& filter : filters) {
    GtkFileFilter* fileFilter = gtk_file_filter_new();
    gtk_file_filter_set_name(fileFilter, filter.label.c_str());
    for (const auto& extension : filter.extensions) {
      // Patterns match case-sensitively; "photo.JPG" is as much a JPEG as "photo.jpg".
      gtk_file_filter_add_pattern(fileFilter, ("*." + lower(extension)).c_str());
      gtk_file_filter_add_pattern(fileFilter, ("*." + upper(extension)).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), fileFilter);  // takes the floating reference
  }
  auto* pending = new PendingOpen();
  // Taken before the dialog is shown, because onResponse deletes pending.
  auto future = pending->completer.future();
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), pending);
  shownDialog = dialog;
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return future;
}

GtkFileChooser* currentFileDialog() { return shownDialog ? GTK_FILE_CHOOSER(shownDialog) : nullptr; }

}  // namespace tessaron::plugins

void file_selector_plugin_register_with_registrar(TessaronPluginRegistrar* registrar) {
  using tessaron::plugins::parentView;
  // Otherwise the old view's destruction would still write null over the new pointer.
  if (parentView) g_object_remove_weak_pointer(G_OBJECT(parentView), reinterpret_cast<gpointer*>(&parentView));
  parentView = tessaron_plugin_registrar_get_view(registrar);
  if (parentView) g_object_add_weak_pointer(G_OBJECT(parentView), reinterpret_cast<gpointer*>(&parentView));
}
