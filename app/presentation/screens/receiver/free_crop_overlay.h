// The free crop tool laid over the whole video display in "free" framing: dims everything outside
// the controller's rectangle, outlines it, and moves or resizes it by its corners.
#pragma once

#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturemultipress.h>

#include <optional>

#include "application/session_controller.h"
#include "presentation/screens/receiver/free_crop_editing.h"

namespace tessaron {

class FreeCropOverlay : public Gtk::DrawingArea {
 public:
  explicit FreeCropOverlay(SessionController& controller);
  ~FreeCropOverlay() override;

  // How often the layer (veil, outline, dots) was painted: only for a new rectangle or size.
  int paints() const { return paints_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  // Sides in pixels of the overlay.
  struct PixelRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const PixelRect&) const = default;
  };

  Size size() const;
  // The rectangle in pixels that the overlay shows for the controller's rectangle now.
  PixelRect pixelRect() const;
  void controllerChanged();
  void paintLayer(const PixelRect& rect);
  void dragBegin(double x, double y);
  void dragUpdate(double offsetX, double offsetY);
  void dragEnd();
  void pressed(int count);

  SessionController& controller_;
  ListenerSubscription subscription_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  Glib::RefPtr<Gtk::GestureMultiPress> press_;

  // The drag in progress: the corner (none while moving), where it began and the rectangle then.
  std::optional<CropHandle> activeHandle_;
  std::optional<Point> dragStart_;
  std::optional<engine::PictureRegion> dragStartRect_;
  Point dragOrigin_;  // the press in pixels; updates come as offsets from it

  // The layer and the rectangle (pixels) it was painted for.
  Cairo::RefPtr<Cairo::ImageSurface> layer_;
  std::optional<PixelRect> painted_;
  int paints_ = 0;
};

}  // namespace tessaron
