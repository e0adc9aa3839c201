#include "presentation/views/line_symbols.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

LineSymbolView::LineSymbolView(LineSymbol symbol, int size, Color color) : symbol_(symbol), color_(color) {
  set_size_request(size, size);
  set_valign(Gtk::ALIGN_CENTER);
  set_halign(Gtk::ALIGN_CENTER);
}

void LineSymbolView::setColor(Color color) {
  if (color == color_) return;
  color_ = color;
  queue_draw();
}

bool LineSymbolView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Drawn on a 24-unit grid, as symbolic icons are.
  const double side = std::min(get_allocated_width(), get_allocated_height());
  cr->translate((get_allocated_width() - side) / 2, (get_allocated_height() - side) / 2);
  cr->scale(side / 24, side / 24);
  cr->set_source_rgba(color_.r(), color_.g(), color_.b(), color_.a());
  cr->set_line_width(2);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  if (symbol_ == LineSymbol::crop) {
    // Two interlocking corners: the frame's top-left arm and its bottom-right arm.
    cr->move_to(7, 2);
    cr->line_to(7, 17);
    cr->line_to(22, 17);
    cr->move_to(2, 7);
    cr->line_to(17, 7);
    cr->line_to(17, 22);
    cr->stroke();
  } else if (symbol_ == LineSymbol::broadcast) {
    // A point sending waves to both sides.
    cr->arc(12, 12, 2, 0, 2 * M_PI);
    cr->fill();
    for (double radius : {5.5, 9.5}) {
      cr->arc(12, 12, radius, -M_PI / 4, M_PI / 4);
      cr->begin_new_sub_path();
      cr->arc(12, 12, radius, 3 * M_PI / 4, 5 * M_PI / 4);
      cr->begin_new_sub_path();
    }
    cr->stroke();
  } else {
    // A wide frame with two corner marks inside it.
    cr->rectangle(3, 5, 18, 14);
    cr->move_to(6.5, 11);
    cr->line_to(6.5, 8.5);
    cr->line_to(9, 8.5);
    cr->move_to(17.5, 13);
    cr->line_to(17.5, 15.5);
    cr->line_to(15, 15.5);
    cr->stroke();
  }
  return true;
}

}  // namespace tessaron
