/*
 * Lays its child out at natural size and shrinks the drawing when the width falls short. The size
 * requests and the allocation take their factor from the same calculation, so the reserved height
 * matches what is drawn. Allocation stores the factor that drawing uses later.
 */
#include "presentation/views/scale_down_bin.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

double ScaleDownBin::scaleFor(int width) const {
  const Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return 1;
  int minimum = 0, natural = 0;
  child->get_preferred_width(minimum, natural);
  // Also keeps a zero natural width out of the division; a width of 300 for a natural 400 gives
  // 0.75.
  if (natural <= 0 || width >= natural) return 1;
  return std::max(0.0, static_cast<double>(width) / natural);
}

void ScaleDownBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    // The child's minimum is discarded and the reported one stays 0, so a parent may make the bin
    // narrower than the child could go.
    int childMinimum = 0;
    child->get_preferred_width(childMinimum, natural);
  }
}

void ScaleDownBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0, natWidth = 0;
  get_preferred_width_vfunc(minWidth, natWidth);
  get_preferred_height_for_width_vfunc(natWidth, minimum, natural);
}

void ScaleDownBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  const Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  int childMinimum = 0, childNatural = 0;
  child->get_preferred_height(childMinimum, childNatural);
  // Rounded up so the last row is not cut: a height of 25 at 0.5 asks for 13.
  natural = minimum = static_cast<int>(std::ceil(childNatural * scaleFor(width)));
}

void ScaleDownBin::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void ScaleDownBin::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  scale_ = scaleFor(allocation.get_width());
  int minWidth = 0, natWidth = 0, minHeight = 0, natHeight = 0;
  child->get_preferred_width(minWidth, natWidth);
  child->get_preferred_height(minHeight, natHeight);
  // The child keeps its natural size; drawing scales it into this widget's room.
  const int width = std::max(natWidth, allocation.get_width());
  Gtk::Allocation inner(allocation.get_x(), allocation.get_y(), width, natHeight);
  child->size_allocate(inner);
}

bool ScaleDownBin::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return false;
  cr->save();
  // Only the drawing shrinks; the child's allocation keeps its unscaled size.
  cr->scale(scale_, scale_);
  propagate_draw(*child, cr);
  cr->restore();
  return false;
}

}  // namespace tessaron
