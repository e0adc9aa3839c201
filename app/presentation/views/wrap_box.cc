/*
 * Measures and places children in lines through one routine, layout(), so the height requested for
 * a width matches what is later allocated at that width. The size queries run it without
 * allocating, and on_size_allocate() runs it with the box's position. Children keep the order in
 * which they were added, and hidden ones take neither room nor spacing.
 */
#include "presentation/views/wrap_box.h"

#include <algorithm>

namespace tessaron {

WrapBox::WrapBox(int spacing, int lineSpacing) : spacing_(spacing), lineSpacing_(lineSpacing) {
  set_has_window(false);
  set_redraw_on_allocate(false);
}

// Each remove() reaches on_remove(), which erases the child from children_; that is what ends the
// loop.
WrapBox::~WrapBox() {
  // Unparent what is left, as a container must before it goes.
  while (!children_.empty()) remove(*children_.back());
}

void WrapBox::on_add(Gtk::Widget* child) {
  children_.push_back(child);
  child->set_parent(*this);
  queue_resize();
}

void WrapBox::on_remove(Gtk::Widget* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  // Read before unparent(), which drops the container's reference to the child. Removing a hidden
  // child changes no layout.
  const bool wasVisible = child->get_visible();
  children_.erase(it);
  child->unparent();
  if (wasVisible) queue_resize();
}

void WrapBox::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // A callback may remove the child it is given.
  const std::vector<Gtk::Widget*> children = children_;
  for (Gtk::Widget* child : children) callback(child->gobj(), data);
}

void WrapBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = 0;
  bool first = true;
  for (Gtk::Widget* child : children_) {
    if (!child->get_visible()) continue;
    int childMinimum = 0, childNatural = 0;
    child->get_preferred_width(childMinimum, childNatural);
    // The box can shrink to its widest child, one per line; its natural width is everything on one
    // line.
    minimum = std::max(minimum, childMinimum);
    natural += childNatural + (first ? 0 : spacing_);
    first = false;
  }
}

void WrapBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minimumWidth = 0, naturalWidth = 0;
  get_preferred_width_vfunc(minimumWidth, naturalWidth);
  // With no width given, answers for the narrowest width the box accepts.
  get_preferred_height_for_width_vfunc(minimumWidth, minimum, natural);
}

void WrapBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = layout(width, false);
}

void WrapBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void WrapBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  // The box has no window of its own, so children are placed in the parent window's coordinates
  // and need the box's origin added.
  layout(allocation.get_width(), true, allocation.get_x(), allocation.get_y());
}

int WrapBox::layout(int width, bool allocate, int originX, int originY) const {
  struct Placed {
    Gtk::Widget* child;
    int x, width, height;
  };
  std::vector<Placed> line;
  int x = 0, y = 0, lineHeight = 0;
  // Children of one line share its middle.
  auto finishLine = [&] {
    if (allocate) {
      for (const Placed& p : line) {
        // Runs only when a line is complete, because centring needs its final height: a child 30
        // high in a line of 40 moves down 5.
        Gtk::Allocation place(originX + p.x, originY + y + (lineHeight - p.height) / 2, p.width, p.height);
        p.child->size_allocate(place);
      }
    }
    y += lineHeight;
  };
  for (Gtk::Widget* child : children_) {
    if (!child->get_visible()) continue;
    int minimumWidth = 0, naturalWidth = 0;
    child->get_preferred_width(minimumWidth, naturalWidth);
    // A child wider than the box is narrowed, but not below its minimum: natural 150, minimum 40
    // in width 100 gives 100, while minimum 120 stays 120 and sticks out. The inner max keeps the
    // upper bound from falling below the lower, which std::clamp requires.
    const int childWidth = std::clamp(naturalWidth, minimumWidth, std::max(minimumWidth, width));
    // With width 200 and spacing 8, children of 80 and 60 reach 148; one of 100 would reach 256
    // and starts a new line. A line's first child is accepted at any width, so no line is empty.
    if (!line.empty() && x + spacing_ + childWidth > width) {
      finishLine();
      // Added only when another line follows, so the height has no trailing gap.
      y += lineSpacing_;
      line.clear();
      x = 0;
      lineHeight = 0;
    }
    if (!line.empty()) x += spacing_;
    int minimumHeight = 0, naturalHeight = 0;
    child->get_preferred_height_for_width(childWidth, minimumHeight, naturalHeight);
    line.push_back({child, x, childWidth, naturalHeight});
    x += childWidth;
    lineHeight = std::max(lineHeight, naturalHeight);
  }
  if (line.empty()) return 0;
  finishLine();
  return y;
}

}  // namespace tessaron
