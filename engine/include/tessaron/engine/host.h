// What the engine hands the application library's entry point.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/engine/video_sink_registry.h"

namespace tessaron::engine {

struct Host {
  // The engine view: a GtkBin the application fills with its root widget.
  GtkContainer* view = nullptr;
  // The command-line arguments after the program name, unchanged.
  std::vector<std::string> arguments;
  ChannelRegistry* channels = nullptr;
  TextureRegistry* textures = nullptr;
  VideoSinkRegistry* videoSinks = nullptr;
};

}  // namespace tessaron::engine

// The application library's entry point, looked up by name when the engine loads it.
extern "C" void tessaron_app_main(tessaron::engine::Host* host);
#define TESSARON_APP_ENTRY_POINT "tessaron_app_main"
