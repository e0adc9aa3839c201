// Shows its child at the child's natural size; when the width it gets is smaller, the child is
// drawn scaled down as a whole (and takes the pointer at the scaled positions) instead of being
// squeezed, wrapped or cut. The child lives in an offscreen window that this bin paints.
#pragma once

#include <gtkmm/bin.h>

namespace tessaron {

class ScaledBin : public Gtk::Bin {
 public:
  ScaledBin();
  ~ScaledBin() override;

  // The factor the child is drawn with now (1 when it fits).
  double scale() const { return scale_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_realize() override;
  void on_unrealize() override;
  void on_add(Gtk::Widget* child) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double scaleFor(int width) const;
  void childNaturalSize(int& width, int& height) const;

  double scale_ = 1;
  GdkWindow* offscreen_ = nullptr;
};

}  // namespace tessaron
