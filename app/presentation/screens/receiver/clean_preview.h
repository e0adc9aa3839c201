// The clean preview: the video display alone over the whole window on black, with the pointer
// hidden, for other programs to capture. A double click leaves it.
#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/gesturemultipress.h>

#include "presentation/screens/app_scope.h"

namespace tessaron {

class VideoDisplay;

class CleanPreview : public Gtk::EventBox {
 public:
  CleanPreview(AppScope scope, VideoDisplay& display);
  ~CleanPreview() override;

  // Re-parents the display into the preview.
  void takeDisplay();

 protected:
  void on_realize() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  AppScope scope_;
  VideoDisplay& display_;
  Glib::RefPtr<Gtk::GestureMultiPress> press_;
};

}  // namespace tessaron
