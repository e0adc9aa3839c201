// The path of the running benchmark, to start copies of it in other roles or namespaces.
#pragma once

#include <glib.h>

#include <string>

namespace tessaron::bench {

inline std::string thisProgram() {
  gchar* path = g_file_read_link("/proc/self/exe", nullptr);
  std::string result = path ? path : "";
  g_free(path);
  return result;
}

}  // namespace tessaron::bench
