// Layout helpers the toolkit lacks: a maximum width, and screens that switch layout at breakpoints.
#pragma once

#include <glibmm/main.h>
#include <gtkmm/bin.h>
#include <gtkmm/overlay.h>

namespace tessaron {

// Gives its child at most maxWidth, centred in whatever it gets.
class MaxWidthBin : public Gtk::Bin {
 public:
  explicit MaxWidthBin(int maxWidth) : maxWidth_(maxWidth) {}
  int maxWidth() const { return maxWidth_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int maxWidth_;
};

// A screen whose arrangement depends on its width. Subclasses build their contents once and lay them
// out for a width in arrange(); when the allocated width crosses into another layout (layoutKey
// changes) they are arranged again on the next turn of the loop. Nothing is built again, so the
// keyboard focus and a control the user holds survive a breakpoint.
class ResponsiveScreen : public Gtk::Overlay {
 public:
  explicit ResponsiveScreen(int assumedWidth = 1280);
  ~ResponsiveScreen() override;

  int layoutWidth() const { return width_; }
  // Lays the contents out for the width now (tests, and the first arrangement).
  void relayout(int width);

 protected:
  virtual int layoutKey(int width) const = 0;
  virtual void arrange(int width) = 0;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int width_;
  int key_ = -1;
  sigc::connection pending_;
};

}  // namespace tessaron
