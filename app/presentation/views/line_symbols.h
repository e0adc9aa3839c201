// Symbols the desktop's icon theme lacks, drawn as small line art in one colour: the crop mark and
// the aspect-ratio frame of the framing controls, and the broadcast mark of the waiting stage.
#pragma once

#include <gtkmm/drawingarea.h>

#include "core/theme/app_theme.h"

namespace tessaron {

enum class LineSymbol { crop, aspectRatio, broadcast };

class LineSymbolView : public Gtk::DrawingArea {
 public:
  LineSymbolView(LineSymbol symbol, int size, Color color);
  void setColor(Color color);
  Color color() const { return color_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  LineSymbol symbol_;
  Color color_;
};

}  // namespace tessaron
