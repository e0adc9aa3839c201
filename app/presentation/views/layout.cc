/*
 * Caps a child's width through GTK's size negotiation, and rearranges a screen when its width
 * crosses a breakpoint. The bin applies its cap both when it measures the child and when it places
 * it. The screen remembers the layout key of its last arrangement; an allocation that gives
 * another key queues one idle callback, which calls relayout().
 */
#include "presentation/views/layout.h"

#include <algorithm>

namespace tessaron {

void MaxWidthBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    child->get_preferred_width(minimum, natural);
    minimum = std::min(minimum, maxWidth_);
    // The minimum is capped first, so the lower bound of the clamp cannot pass the upper one: with
    // a cap of 720, a child asking for 800 and 900 yields 720 and 720.
    natural = std::clamp(natural, minimum, maxWidth_);
  }
}

void MaxWidthBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0, natWidth = 0;
  get_preferred_width_vfunc(minWidth, natWidth);
  get_preferred_height_for_width_vfunc(natWidth, minimum, natural);
}

void MaxWidthBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
    child->get_preferred_height_for_width(std::min(width, maxWidth_), minimum, natural);
  }
}

void MaxWidthBin::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void MaxWidthBin::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  int width = std::min(allocation.get_width(), maxWidth_);
  int minWidth = 0, natWidth = 0;
  child->get_preferred_width(minWidth, natWidth);
  // The child's own minimum wins over the cap, since GTK expects no widget to get less than it
  // asked for.
  width = std::max(width, minWidth);
  // Half the spare width goes to the left: 1000 given and 720 used puts the child 140 in. The max
  // keeps a child wider than the bin at the left edge.
  Gtk::Allocation inner(allocation.get_x() + std::max(0, (allocation.get_width() - width) / 2), allocation.get_y(),
                        width, allocation.get_height());
  child->size_allocate(inner);
}

ResponsiveScreen::ResponsiveScreen(int assumedWidth) : width_(assumedWidth) {}

// The idle callback captures this, so it must not outlive the screen.
ResponsiveScreen::~ResponsiveScreen() { pending_.disconnect(); }

void ResponsiveScreen::relayout(int width) {
  // This arrangement replaces the one still queued, if there is one.
  pending_.disconnect();
  width_ = width;
  key_ = layoutKey(width);
  arrange(width);
}

void ResponsiveScreen::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Overlay::on_size_allocate(allocation);
  const int width = allocation.get_width();
  if (width <= 1) return;
  width_ = width;
  // One queued callback is enough: it reads width_ when it runs, so it uses the latest of several
  // allocations.
  if (layoutKey(width) == key_ || pending_.connected()) return;
  // Sizes must not be asked for again while the toolkit allocates them.
  pending_ = Glib::signal_idle().connect([this] {
    relayout(width_);
    return false;
  });
}

}  // namespace tessaron
