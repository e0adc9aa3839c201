/*
 * Shows the received video in a custom GTK container that places the picture's widget, and at
 * times a crop overlay, by computed geometry. Controller changes arrive through update() and size
 * changes through on_size_allocate(); both lead to frame(), which works out the geometry, and
 * layoutChildren(), which turns it into child boxes. Drags run the other way: the last geometry
 * converts pointer movement into a crop position, which goes to the controller. The area offered
 * by the parent is kept apart from the box really used, because the clean preview of a free crop
 * takes only part of it.
 */
#include "presentation/screens/receiver/video_display.h"

#include <gdkmm/cursor.h>

#include <cmath>

#include "application/session_controller.h"
#include "core/utils/video_framing.h"
#include "presentation/screens/receiver/free_crop_overlay.h"
#include "tessaron/engine/video_view.h"
#include "tessaron/platform/errors.h"

namespace tessaron {
namespace {

// Throwing here, while the members are being initialised, lets the rest of the class use
// controller_ without a null check.
SessionController& requireSession(const AppScope& scope) {
  if (!scope.session) throw StateError("The video display needs the session controller.");
  return *scope.session;
}

}  // namespace

VideoDisplay::VideoDisplay(AppScope scope)
    : Glib::ObjectBase("TessaronVideoDisplay"),
      controller_(requireSession(scope)),
      view_(std::make_unique<engine::VideoView>()) {
  // on_realize() creates a window for this widget alone; the cursor and the pointer events belong
  // to it.
  set_has_window(true);
  set_hexpand(true);
  set_vexpand(true);
  // on_realize() copies this mask into its window, so the gestures below receive presses, releases
  // and motion.
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
  pan_ = Gtk::GestureDrag::create(*this);
  pan_->set_button(GDK_BUTTON_PRIMARY);
  pan_->signal_drag_begin().connect([this](double, double) { panBegin(); });
  pan_->signal_drag_update().connect([this](double x, double y) { panUpdate(x, y); });
  pan_->signal_drag_end().connect([this](double, double) { panEnd(); });
  press_ = Gtk::GestureMultiPress::create(*this);
  press_->set_button(GDK_BUTTON_PRIMARY);
  // Only the second press of a double click resets the position; a third press in the same series
  // has count 3 and does nothing.
  press_->signal_pressed().connect([this](int count, double, double) {
    if (count == 2 && pannable()) controller_.resetCropPosition().ignore();
  });
  // Destroying a container destroys its children; the picture's widget belongs to the view, which
  // keeps it until the display's own destructor, so it leaves first.
  destroyHandler_ = g_signal_connect(
      gobj(), "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<VideoDisplay*>(self)->showSource(nullptr); }), this);
  subscription_ = ListenerSubscription(controller_, [this] { update(); });
  update();
}

// The order matters: the subscription ends first so no notification reaches a half-destroyed
// display, and the "destroy" handler goes before the base class can emit that signal. Both
// children are then unparented while the objects that own them still exist.
VideoDisplay::~VideoDisplay() {
  subscription_.cancel();
  g_signal_handler_disconnect(gobj(), destroyHandler_);
  showSource(nullptr);
  if (overlay_) overlay_->unparent();
  overlay_.reset();
}

std::uint64_t VideoDisplay::framesDrawn() const { return view_->framesDrawn(); }

void VideoDisplay::setPresentation(bool presentation) {
  if (presentation == presentation_) return;
  presentation_ = presentation;
  // The crop overlay is the stage's editing tool; the clean preview shows the result alone.
  update();
}

// Dragging moves the picture only in fill mode. Free mode is edited through the overlay, and the
// clean preview takes no edits.
bool VideoDisplay::pannable() const { return !presentation_ && controller_.cropMode() == CropMode::fill; }

void VideoDisplay::update() {
  const SessionController& c = controller_;
  const bool usb = c.pairing() && c.pairing()->transport == LinkTransport::usb;
  quarterTurns_ = framingQuarterTurns(c.sourceRotation(), c.manualRotation());

  std::shared_ptr<engine::VideoSource> video = c.receivedVideo();
  // Read before the move below, which leaves video empty.
  sourceVisible_ = video != nullptr;
  view_->setSource(std::move(video));
  view_->setFit(engine::VideoFit::contain);
  // As before the one view: the cable's picture smoothed, the Wi-Fi picture with Cairo's fast filter.
  view_->setFilter(usb ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_FAST);
  // The display's own turn and flip, in that order.
  view_->setQuarterTurns(quarterTurns_);
  view_->setMirror(c.mirrorPreview());
  // Glib::wrap() gives back the same wrapper for the same widget, so repeated updates end at the
  // first check in showSource().
  showSource(Glib::wrap(view_->widget()));

  cropping_ = c.cropMode() != CropMode::fit;
  // The overlay exists just while this holds; leaving free mode or entering the clean preview
  // destroys it.
  const bool editsFreeCrop = c.cropMode() == CropMode::free && !presentation_;
  if (editsFreeCrop && !overlay_) {
    overlay_ = std::make_unique<FreeCropOverlay>(controller_);
    overlay_->set_parent(*this);
    overlay_->show();
  } else if (!editsFreeCrop && overlay_) {
    overlay_->unparent();
    overlay_.reset();
  }
  // The free crop shown alone decides the display's own box: a new allocation.
  if (showsFreeCropAlone() || shownBox_.get_width() != offered_.get_width() ||
      shownBox_.get_height() != offered_.get_height()) {
    // The size comparison covers the way back: if the free crop took 300 of 640 offered pixels,
    // the display is still 300 wide after the mode changes and must ask for the full area again.
    queue_resize();
  }
  // Runs at once on the last offered area, because a new crop position or rotation alone brings no
  // new allocation.
  layoutChildren();
  updateCursor();
}

// Passing null only detaches the current widget; passing the one already shown changes nothing.
void VideoDisplay::showSource(Gtk::Widget* widget) {
  if (widget == source_) return;
  if (source_) {
    Gtk::Widget* old = source_;
    // Cleared before unparent(), so a call back into the container during removal no longer finds
    // this child.
    source_ = nullptr;
    old->unparent();
  }
  if (!widget) return;
  // The widget may still sit in another container (a display that is gone, a test's window).
  if (Gtk::Container* parent = widget->get_parent()) parent->remove(*widget);
  // set_parent() accepts only a widget without a parent, hence the removal above.
  source_ = widget;
  source_->set_parent(*this);
  source_->show();
  if (get_realized()) queue_resize();
}

bool VideoDisplay::showsFreeCropAlone() const { return presentation_ && controller_.cropMode() == CropMode::free; }

// Sets alignment_, shownBox_ and geometry_ together for the given area. shownBox_ is the whole
// area except when the free crop is shown alone.
void VideoDisplay::frame(Size area) {
  const CropPosition position = controller_.cropPosition();
  alignment_ = Alignment{position.dx, position.dy};
  const double aspect = framingAspect(controller_.videoWidth(), controller_.videoHeight(), quarterTurns_);
  shownBox_ = Gtk::Allocation(0, 0, static_cast<int>(area.width), static_cast<int>(area.height));
  if (showsFreeCropAlone()) {
    // What the virtual camera sends: the free rectangle of the stage's framing, fitted whole. The
    // display takes only that rectangle's box, so nothing of the picture around it shows.
    const engine::PictureRegion free = controller_.freeCropRect();
    // Uses the stage's last recorded size rather than the area, since the rectangle was framed on
    // the stage and the preview may have another shape.
    const engine::PictureRegion region =
        engine::sanitizedRegion(framedRegion(CropMode::free, alignment_, free, stageViewport_, aspect));
    geometry_ = regionFitted(region, area, aspect);
    // The region's edges are fractions of the content. With offset 0, content width 400 and edges
    // 0.25 and 0.75, left is 100 and right 300, so the box is 200 wide.
    const double left = std::round(geometry_.contentOffset.dx + region.left * geometry_.contentSize.width);
    const double top = std::round(geometry_.contentOffset.dy + region.top * geometry_.contentSize.height);
    const double right = std::round(geometry_.contentOffset.dx + region.right * geometry_.contentSize.width);
    const double bottom = std::round(geometry_.contentOffset.dy + region.bottom * geometry_.contentSize.height);
    shownBox_ =
        Gtk::Allocation(static_cast<int>(left), static_cast<int>(top), std::max(1, static_cast<int>(right - left)),
                        std::max(1, static_cast<int>(bottom - top)));
  } else if (cropping_) {
    geometry_ = CropViewportGeometry::cover(alignment_, area, aspect);
  } else {
    // The content takes the whole area here; the view's own contain fit keeps the picture's
    // proportions inside it.
    geometry_ = CropViewportGeometry(area, area, Offset{0, 0});
  }
}

// Starts from offered_, not the widget's allocation, which may already be cut down to the free
// crop.
void VideoDisplay::layoutChildren() {
  const Gtk::Allocation allocation = offered_;
  frame(Size{static_cast<double>(allocation.get_width()), static_cast<double>(allocation.get_height())});
  if (allocation.get_width() <= 1 || allocation.get_height() <= 1) return;
  if (source_) {
    source_->set_child_visible(sourceVisible_);
    Gtk::Allocation box;
    if (sourceVisible_) {
      // Whole pixels that cover the content's box; the picture is centred in it.
      const double left = std::floor(geometry_.contentOffset.dx);
      // Rounding outwards never trims the content: an offset of -10.5 and a height of 100.8 end at
      // 90.3, giving top -11, bottom 91 and a height of 102.
      const double top = std::floor(geometry_.contentOffset.dy);
      const double right = std::ceil(geometry_.contentOffset.dx + geometry_.contentSize.width);
      const double bottom = std::ceil(geometry_.contentOffset.dy + geometry_.contentSize.height);
      // In the display's own box, which is smaller than the area when it shows the free crop alone.
      box = Gtk::Allocation(static_cast<int>(left) - shownBox_.get_x(), static_cast<int>(top) - shownBox_.get_y(),
                            static_cast<int>(right - left), static_cast<int>(bottom - top));
    }
    // GTK 3 expects a size request before each allocation and warns without one; the results are
    // not used.
    int minimum = 0;
    int natural = 0;
    source_->get_preferred_width(minimum, natural);
    source_->get_preferred_height(minimum, natural);
    source_->size_allocate(box);
  }
  if (overlay_) {
    int minimum = 0;
    int natural = 0;
    overlay_->get_preferred_width(minimum, natural);
    overlay_->get_preferred_height(minimum, natural);
    // The overlay exists only outside the clean preview, where shownBox_ is the full area, so it
    // can start at 0, 0.
    Gtk::Allocation whole(0, 0, allocation.get_width(), allocation.get_height());
    overlay_->size_allocate(whole);
    // A source shown after the overlay got a window above it.
    if (Glib::RefPtr<Gdk::Window> window = overlay_->get_window()) window->raise();
  }
}

void VideoDisplay::updateCursor() {
  Glib::RefPtr<Gdk::Window> window = get_window();
  // Before realization there is no window; on_realize() calls this again once there is.
  if (!window) return;
  if (presentation_) {
    window->set_cursor(Gdk::Cursor::create(get_display(), Gdk::BLANK_CURSOR));
  } else if (cropping_) {
    window->set_cursor(Gdk::Cursor::create(get_display(), "move"));
  } else {
    // Without an argument the window goes back to its parent's cursor.
    window->set_cursor();
  }
}

void VideoDisplay::panBegin() { lastPan_ = Offset{0, 0}; }

void VideoDisplay::panUpdate(double offsetX, double offsetY) {
  // The gesture reports the distance from where the drag began, so the step is the difference: 10
  // and then 25 gives 15.
  const Offset delta{offsetX - lastPan_.dx, offsetY - lastPan_.dy};
  // Stored even when panning is off, so a mode change in the middle of a drag does not cause a
  // jump.
  lastPan_ = Offset{offsetX, offsetY};
  if (!pannable()) return;
  const Alignment next = geometry_.alignmentAfterPan(alignment_, delta);
  // alignment_ is not changed here; frame() reads the position back from the controller.
  controller_.updateCropPosition(CropPosition{next.x, next.y});
}

void VideoDisplay::panEnd() {
  // Movement only updates the position; saving waits for the end of the drag.
  if (pannable()) controller_.saveCropPosition().ignore();
}

// GTK draws children in this order, so the overlay comes after the picture.
void VideoDisplay::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // Copies: the callback may remove the child.
  Gtk::Widget* overlay = overlay_.get();
  Gtk::Widget* source = source_;
  if (source) callback(source->gobj(), data);
  if (overlay) callback(overlay->gobj(), data);
}

void VideoDisplay::on_add(Gtk::Widget*) {
  // The display chooses its own children from the controller's state.
  g_warning("VideoDisplay does not take children from outside.");
}

void VideoDisplay::on_remove(Gtk::Widget* child) {
  // Also reached when another display takes over the picture's widget and removes it from this
  // one.
  if (child == source_) {
    showSource(nullptr);
  } else if (overlay_ && child == overlay_.get()) {
    overlay_->unparent();
    overlay_.reset();
  }
}

// G_TYPE_NONE tells GTK that this container accepts no further children.
GType VideoDisplay::child_type_vfunc() const { return G_TYPE_NONE; }

Gtk::SizeRequestMode VideoDisplay::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

// A zero request lets the window shrink freely; the expand flags set in the constructor claim the
// space instead.
void VideoDisplay::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }

void VideoDisplay::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }

void VideoDisplay::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = 0;
}

void VideoDisplay::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = 0;
}

// Stores the offered area first, then lets frame() choose the box inside it. An offer at (0, 50)
// of 800 by 450 with a shown box at x 200, 400 wide and 450 high gives an allocation at (200, 50)
// of 400 by 450.
void VideoDisplay::on_size_allocate(Gtk::Allocation& allocation) {
  offered_ = allocation;
  frame(Size{static_cast<double>(allocation.get_width()), static_cast<double>(allocation.get_height())});
  // The box the picture is shown in; the parent's black shows around it.
  const Gtk::Allocation own(allocation.get_x() + shownBox_.get_x(), allocation.get_y() + shownBox_.get_y(),
                            shownBox_.get_width(), shownBox_.get_height());
  set_allocation(own);
  // The widget's own window does not follow set_allocation(), so it is moved here.
  if (Glib::RefPtr<Gdk::Window> window = get_window(); window && get_realized()) {
    window->move_resize(own.get_x(), own.get_y(), own.get_width(), own.get_height());
  }
  // The stage's area decides what other programs see; the clean preview's shape must not change it.
  if (!presentation_ && allocation.get_width() > 1 && allocation.get_height() > 1) {
    stageViewport_ = Size{static_cast<double>(allocation.get_width()), static_cast<double>(allocation.get_height())};
    controller_.setPreviewViewport(allocation.get_width(), allocation.get_height());
  }
  layoutChildren();
}

void VideoDisplay::on_realize() {
  set_realized();
  const Gtk::Allocation allocation = get_allocation();
  GdkWindowAttr attributes{};
  attributes.x = allocation.get_x();
  attributes.y = allocation.get_y();
  attributes.width = allocation.get_width();
  attributes.height = allocation.get_height();
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.visual = gtk_widget_get_visual(GTK_WIDGET(gobj()));
  attributes.event_mask = static_cast<int>(get_events()) | GDK_EXPOSURE_MASK;
  GdkWindow* window = gdk_window_new(gtk_widget_get_parent_window(GTK_WIDGET(gobj())), &attributes,
                                     GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  gtk_widget_set_window(GTK_WIDGET(gobj()), window);
  // Registration makes GDK events for this window reach the widget.
  gtk_widget_register_window(GTK_WIDGET(gobj()), window);
  updateCursor();
}

bool VideoDisplay::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Black fills whatever the picture leaves uncovered, so it must be painted before the children.
  cr->set_source_rgb(0, 0, 0);
  cr->paint();
  return Gtk::Container::on_draw(cr);
}

}  // namespace tessaron
