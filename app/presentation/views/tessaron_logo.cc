/*
 * Draws the logo with cairo from fixed coordinates and wraps it in a widget. The shape helpers
 * only add to the current path; stroke() or cairo_fill() then paints that path and clears it, so
 * each part must be painted before the next one begins. Later parts cover earlier ones, which is
 * why the tile comes first. The widget's on_draw() only chooses the square's side and leaves the
 * rest to paintTessaronLogo().
 */
#include "presentation/views/tessaron_logo.h"

#include <atk/atk.h>

#include <algorithm>
#include <cmath>

namespace tessaron {
namespace {

void setSource(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r(), c.g(), c.b(), c.a()); }

// Only the corners are given: cairo joins each arc to the next with a straight line, and closing
// the path adds the last side. With y pointing down, the angles run clockwise from the top right
// corner. The radius must not exceed half the shorter side.
void roundedRect(cairo_t* cr, double left, double top, double right, double bottom, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, right - radius, top + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, right - radius, bottom - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, left + radius, bottom - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, left + radius, top + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

void circle(cairo_t* cr, double cx, double cy, double radius) {
  // Keeps cairo from drawing a line from the previous point to the start of the arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_close_path(cr);
}

enum class Paint { bold, thin };

void stroke(cairo_t* cr, Color foreground, Paint paint) {
  setSource(cr, foreground);
  // Widths are in grid units and scale with the drawing: at a side of 128 the scale is 0.25, so a
  // bold line is 3.5 pixels wide.
  cairo_set_line_width(cr, paint == Paint::bold ? 14 : 8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

}  // namespace

void paintTessaronLogo(cairo_t* cr, double width, double height, Color background, Color foreground) {
  const double scale = std::min(width, height) / 512.0;
  // Leaves before cairo_save(), so the save and restore stay paired; a scale of 0 would put the
  // context into an error state.
  if (scale <= 0) return;
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  // Drops a path the caller may have left, which would otherwise be filled with the tile.
  // cairo_save() does not keep the path, so it is not brought back at the end.
  cairo_new_path(cr);

  // 1: the tile.
  roundedRect(cr, 0, 0, 512, 512, 112);
  setSource(cr, background);
  cairo_fill(cr);
  // 2-4: monitor, neck, foot.
  roundedRect(cr, 70, 118, 442, 368, 28);
  stroke(cr, foreground, Paint::bold);
  line(cr, 256, 368, 256, 410);
  stroke(cr, foreground, Paint::bold);
  line(cr, 205, 430, 307, 430);
  stroke(cr, foreground, Paint::bold);
  // 5-8: phone, earpiece, lens ring, lens centre.
  roundedRect(cr, 205, 158, 307, 335, 23);
  stroke(cr, foreground, Paint::bold);
  line(cr, 245, 175, 267, 175);
  stroke(cr, foreground, Paint::thin);
  circle(cr, 256, 244, 34);
  stroke(cr, foreground, Paint::bold);
  circle(cr, 256, 244, 10);
  stroke(cr, foreground, Paint::thin);
  // 9: lead from the phone's right side up to the Wi-Fi symbol.
  cairo_move_to(cr, 307, 205);
  cairo_line_to(cr, 323, 205);
  cairo_curve_to(cr, 333, 205, 340, 198, 340, 188);
  cairo_line_to(cr, 340, 186);
  stroke(cr, foreground, Paint::thin);
  // 10: three arcs.
  cairo_move_to(cr, 326, 169);
  cairo_curve_to(cr, 340, 155, 362, 155, 376, 169);
  cairo_move_to(cr, 333, 181);
  cairo_curve_to(cr, 343, 171, 359, 171, 369, 181);
  cairo_move_to(cr, 342, 193);
  cairo_curve_to(cr, 347, 188, 355, 188, 360, 193);
  stroke(cr, foreground, Paint::thin);
  // 11: the Wi-Fi dot.
  circle(cr, 351, 204, 4);
  setSource(cr, foreground);
  cairo_fill(cr);
  // 12: cable from the phone's left side down to the plug.
  cairo_move_to(cr, 205, 300);
  cairo_line_to(cr, 189, 300);
  cairo_curve_to(cr, 179, 300, 172, 307, 172, 317);
  cairo_line_to(cr, 172, 319);
  stroke(cr, foreground, Paint::thin);
  // 13: shaft with two upward chevrons.
  line(cr, 172, 319, 172, 295);
  line(cr, 172, 295, 161, 306);
  line(cr, 172, 295, 183, 306);
  line(cr, 172, 295, 172, 277);
  line(cr, 172, 277, 164, 285);
  line(cr, 172, 277, 180, 285);
  stroke(cr, foreground, Paint::thin);
  // 14: the plug's ring.
  circle(cr, 172, 328, 5);
  stroke(cr, foreground, Paint::thin);

  cairo_restore(cr);
}

TessaronLogo::TessaronLogo(double size, Color background, Color foreground)
    : size_(size), background_(background), foreground_(foreground) {
  // Rounded up so a fractional size is not cut: 22.5 asks for 23 pixels, while on_draw() still
  // paints 22.5.
  auto side = static_cast<int>(std::ceil(size));
  set_size_request(side, side);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_START);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  atk_object_set_role(accessible, ATK_ROLE_IMAGE);
  atk_object_set_name(accessible, "Tessaron logo");
}

bool TessaronLogo::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // A larger allocation does not enlarge the logo, a smaller one shrinks it: size 40 in 30 by 60
  // gives 30.
  double side = std::min(size_, static_cast<double>(std::min(get_allocated_width(), get_allocated_height())));
  paintTessaronLogo(cr->cobj(), side, side, background_, foreground_);
  return true;
}

}  // namespace tessaron
