/*
 * Strokes a faint rule-of-thirds grid over whatever size the widget is given.
 */
#include "presentation/screens/camera/subtle_grid.h"

namespace tessaron {

SubtleGrid::SubtleGrid() {
  set_hexpand(true);
  set_vexpand(true);
}

bool SubtleGrid::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width(), height = get_allocated_height();
  cr->set_source_rgba(1, 1, 1, 0.08);
  cr->set_line_width(0.6);
  // Each pass adds one vertical and one horizontal line: a width of 300 puts the verticals at 100
  // and 200.
  for (double third : {1.0 / 3, 2.0 / 3}) {
    cr->move_to(width * third, 0);
    cr->line_to(width * third, height);
    cr->move_to(0, height * third);
    cr->line_to(width, height * third);
  }
  cr->stroke();
  return true;
}

}  // namespace tessaron
