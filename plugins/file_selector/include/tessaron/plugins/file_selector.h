// The system's open-file dialog, parented to the program's window.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "tessaron/engine/plugin_registrar.h"
#include "tessaron/platform/future.h"

G_BEGIN_DECLS
void file_selector_plugin_register_with_registrar(TessaronPluginRegistrar* registrar);
G_END_DECLS

namespace tessaron::plugins {

struct FileTypeFilter {
  std::string label;                    // shown in the dialog, for example "Images"
  std::vector<std::string> extensions;  // without the dot, for example {"png", "jpg"}
};

// Shows the open dialog with the filters (the first is selected) and completes with the chosen
// file's path, or nullopt when the user cancels or closes the dialog.
Future<std::optional<std::string>> openFile(std::string title, std::vector<FileTypeFilter> filters);

// The dialog currently shown by openFile, if any (for tests and for closing it with the window).
GtkFileChooser* currentFileDialog();

}  // namespace tessaron::plugins
