// Thirds lines over the camera picture, as a camera's framing grid: white at 8 % opacity.
#pragma once

#include <gtkmm/drawingarea.h>

namespace tessaron {

class SubtleGrid : public Gtk::DrawingArea {
 public:
  SubtleGrid();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

}  // namespace tessaron
