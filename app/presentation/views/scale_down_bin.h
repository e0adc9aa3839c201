// Shows its child at its natural size, or scaled down as a whole to fit a narrower width (a title
// that must stay on one line).
#pragma once

#include <gtkmm/bin.h>

namespace tessaron {

class ScaleDownBin : public Gtk::Bin {
 public:
  ScaleDownBin() = default;
  // The factor the child is drawn at now (1 when it fits).
  double scale() const { return scale_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double scaleFor(int width) const;
  double scale_ = 1;
};

}  // namespace tessaron
