// Symbols the desktop's icon theme lacks, drawn as small line art in one colour: the crop mark and
// the aspect-ratio frame of the framing controls.
#pragma once

#include <gtkmm/drawingarea.h>

#include "core/theme/app_theme.h"

namespace tessaron {

enum class FramingSymbol { crop, aspectRatio };

class FramingSymbolView : public Gtk::DrawingArea {
 public:
  FramingSymbolView(FramingSymbol symbol, int size, Color color);
  void setColor(Color color);
  Color color() const { return color_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  FramingSymbol symbol_;
  Color color_;
};

}  // namespace tessaron
