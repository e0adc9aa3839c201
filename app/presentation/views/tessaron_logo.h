// The program's logo: a monitor holding a phone, with a Wi-Fi lead and a USB cable, on a rounded tile.
#pragma once

#include <cairo.h>
#include <gtkmm/drawingarea.h>

#include "core/theme/app_theme.h"

namespace tessaron {

// Paints the logo into the top-left square of the area whose side is the area's shorter side. The
// drawing is defined on a 512 grid.
void paintTessaronLogo(cairo_t* cr, double width, double height, Color background, Color foreground);

class TessaronLogo : public Gtk::DrawingArea {
 public:
  TessaronLogo(double size, Color background, Color foreground);

  double size() const { return size_; }
  Color background() const { return background_; }
  Color foreground() const { return foreground_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double size_;
  Color background_;
  Color foreground_;
};

}  // namespace tessaron
