/*
 * Draws the crop rectangle over the video from a cached layer and turns pointer gestures into new
 * rectangles for the controller. The controller holds the rectangle: a drag writes it there with
 * each movement, and controllerChanged() asks for a redraw when its pixels differ from those
 * painted. Saving is a separate step, taken when a drag ends or a double click resets the
 * rectangle, not during the movement.
 */
#include "presentation/screens/receiver/free_crop_overlay.h"

#include <algorithm>
#include <cmath>

namespace tessaron {
namespace {

constexpr double kDimming = 0.42;
constexpr double kOutlineWidth = 2;
constexpr double kCornerDotRadius = 6;

}  // namespace

FreeCropOverlay::FreeCropOverlay(SessionController& controller)
    : controller_(controller), subscription_(controller, [this] { controllerChanged(); }) {
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
  drag_ = Gtk::GestureDrag::create(*this);
  drag_->set_button(GDK_BUTTON_PRIMARY);
  drag_->signal_drag_begin().connect([this](double x, double y) { dragBegin(x, y); });
  drag_->signal_drag_update().connect([this](double dx, double dy) { dragUpdate(dx, dy); });
  drag_->signal_drag_end().connect([this](double, double) { dragEnd(); });
  press_ = Gtk::GestureMultiPress::create(*this);
  press_->set_button(GDK_BUTTON_PRIMARY);
  press_->signal_pressed().connect([this](int count, double, double) { pressed(count); });
}

FreeCropOverlay::~FreeCropOverlay() = default;

Size FreeCropOverlay::size() const {
  return Size{static_cast<double>(get_allocated_width()), static_cast<double>(get_allocated_height())};
}

FreeCropOverlay::PixelRect FreeCropOverlay::pixelRect() const {
  const Size s = size();
  const engine::PictureRegion& r = controller_.freeCropRect();
  // Drawn as the controller holds it, only kept inside the area and the right way round.
  const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  // No minimum side is applied here, unlike in draggableRect: a stored span of 0.5 to 0.5 is drawn
  // as a line, and becomes 0.46 to 0.54 once a drag moves it.
  const double left = unit(std::min(r.left, r.right));
  const double right = unit(std::max(r.left, r.right));
  const double top = unit(std::min(r.top, r.bottom));
  const double bottom = unit(std::max(r.top, r.bottom));
  return PixelRect{left * s.width, top * s.height, right * s.width, bottom * s.height};
}

void FreeCropOverlay::controllerChanged() {
  // Notifications that leave the rectangle's pixels alone stop here. Before the first painting,
  // and after a resize has cleared painted_, the redraw is asked for regardless.
  if (painted_ && *painted_ == pixelRect()) return;
  queue_draw();
}

void FreeCropOverlay::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::DrawingArea::on_size_allocate(allocation);
  // A new size is a new layer, even where the fractions stay.
  if (!layer_ || layer_->get_width() != allocation.get_width() * get_scale_factor() ||
      layer_->get_height() != allocation.get_height() * get_scale_factor()) {
    // Clearing this is enough; the old layer stays until on_draw() sees the empty value and
    // replaces it.
    painted_.reset();
  }
}

bool FreeCropOverlay::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const PixelRect rect = pixelRect();
  if (!layer_ || !painted_ || *painted_ != rect) paintLayer(rect);
  // Everything under the overlay is drawn again with each video frame; the layer is only laid over.
  cr->set_source(layer_, 0, 0);
  cr->paint();
  return true;
}

void FreeCropOverlay::paintLayer(const PixelRect& rect) {
  const Size s = size();
  const int scale = get_scale_factor();
  // Sized in device pixels: an overlay 300 wide at scale 2 gets a layer 600 wide. At least one
  // pixel each way, so an overlay without a size still gets a surface to draw on.
  layer_ = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, static_cast<int>(s.width) * scale),
                                       std::max(1, static_cast<int>(s.height) * scale));
  // Lets the drawing below, and the laying over in on_draw(), go on in widget coordinates at any
  // scale.
  cairo_surface_set_device_scale(layer_->cobj(), scale, scale);
  auto cr = Cairo::Context::create(layer_);
  // The veil: the rectangle is cleared out of it, so the inside shows the picture untouched.
  cr->set_source_rgba(0, 0, 0, kDimming);
  cr->paint();
  cr->set_operator(Cairo::OPERATOR_CLEAR);
  cr->rectangle(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cr->fill();
  // Without this the outline and the dots would be erased from the veil instead of drawn on it.
  cr->set_operator(Cairo::OPERATOR_OVER);

  cr->set_source_rgb(1, 1, 1);
  cr->set_line_width(kOutlineWidth);
  cr->rectangle(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cr->stroke();
  for (const auto& [x, y] : {std::pair{rect.left, rect.top}, std::pair{rect.right, rect.top},
                             std::pair{rect.left, rect.bottom}, std::pair{rect.right, rect.bottom}}) {
    cr->arc(x, y, kCornerDotRadius, 0, 2 * M_PI);
    cr->fill();
  }
  painted_ = rect;
  ++paints_;
}

void FreeCropOverlay::dragBegin(double x, double y) {
  const Size s = size();
  const Point p = normalizedPoint(Point{x, y}, s);
  const engine::PictureRegion rect = controller_.freeCropRect();
  // Tested in pixels, so the reach is the same in both directions whatever the overlay's shape. No
  // corner means the whole rectangle moves, wherever the press was.
  activeHandle_ = handleAt(Point{p.x * s.width, p.y * s.height}, rect, s);
  dragStart_ = p;
  dragStartRect_ = rect;
  dragOrigin_ = Point{x, y};
}

void FreeCropOverlay::dragUpdate(double offsetX, double offsetY) {
  if (!dragStart_ || !dragStartRect_) return;
  const Size s = size();
  // Both ends are pinned before they are subtracted, so the pointer adds no distance outside the
  // overlay: pressed at 100 and moved to 500 over a width of 400, it counts as 300.
  const Point p = normalizedPoint(Point{dragOrigin_.x + offsetX, dragOrigin_.y + offsetY}, s);
  const Offset delta{(p.x - dragStart_->x) * s.width, (p.y - dragStart_->y) * s.height};
  // The offsets run from the press, so they are applied to the rectangle of that moment; applied
  // to the controller's current one, earlier movement would count again.
  controller_.updateFreeCropRect(activeHandle_ ? resizeRect(*dragStartRect_, *activeHandle_, delta, s)
                                               : moveRect(*dragStartRect_, delta, s));
}

void FreeCropOverlay::dragEnd() {
  if (!dragStart_) return;
  activeHandle_.reset();
  dragStart_.reset();
  dragStartRect_.reset();
  controller_.saveFreeCropRect().ignore();
}

void FreeCropOverlay::pressed(int count) {
  // The count goes on rising in a quick series, so a third press does not reset again.
  if (count != 2) return;
  controller_.updateFreeCropRect(engine::PictureRegion{0, 0, 1, 1});
  controller_.saveFreeCropRect().ignore();
}

}  // namespace tessaron
