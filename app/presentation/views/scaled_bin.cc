/*
 * Renders its child at natural size into an offscreen window and paints that surface, scaled down,
 * into an on-screen window of its own. Drawing by the child damages the offscreen window, which
 * invalidates the visible one and brings the new pixels to the screen. In the other direction,
 * pointer positions are divided by the scale so that events reach the child where it believes it
 * is. Allocation sets the shared scale and sizes both windows, which exist only between realize
 * and unrealize.
 */
#include "presentation/views/scaled_bin.h"

#include <algorithm>
#include <cmath>

namespace tessaron {
namespace {

ScaledBin* binOf(gpointer data) { return static_cast<ScaledBin*>(data); }

}  // namespace

// The name gives the bin a GType of its own.
ScaledBin::ScaledBin() : Glib::ObjectBase("TessaronScaledBin") {
  // Tells GTK that this widget supplies its own GdkWindow, which on_realize() creates.
  set_has_window(true);
  // The offscreen window reports what changed in it; the bin paints it again.
  g_signal_connect(gobj(), "damage-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     // The widget has no window while it is unrealized, so there may be nothing to
                     // invalidate.
                     if (GdkWindow* window = gtk_widget_get_window(widget))
                       gdk_window_invalidate_rect(window, nullptr, FALSE);
                     return TRUE;
                   }),
                   nullptr);
}

ScaledBin::~ScaledBin() = default;

Gtk::SizeRequestMode ScaledBin::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// Asks for the height at the natural width, so both numbers describe the same layout. Without a
// visible child both are 0, which scaleFor() treats as a scale of 1.
void ScaledBin::childNaturalSize(int& width, int& height) const {
  width = height = 0;
  const Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  int minimum = 0;
  child->get_preferred_width(minimum, width);
  child->get_preferred_height_for_width(width, minimum, height);
}

double ScaledBin::scaleFor(int width) const {
  int naturalWidth = 0;
  int naturalHeight = 0;
  childNaturalSize(naturalWidth, naturalHeight);
  if (naturalWidth <= 0 || width >= naturalWidth) return 1;
  // A child 800 wide in a width of 600 gives 0.75; a negative width is held at 0.
  return std::max(0.0, static_cast<double>(width) / naturalWidth);
}

void ScaledBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int height = 0;
  childNaturalSize(natural, height);
  // Any width will do: the child is scaled down into it.
  minimum = 0;
}

void ScaledBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int width = 0;
  childNaturalSize(width, natural);
  minimum = natural;
}

void ScaledBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  int naturalWidth = 0;
  int naturalHeight = 0;
  childNaturalSize(naturalWidth, naturalHeight);
  // Rounding up keeps the last partial row: a natural height of 101 at 0.75 is 75.75 and asks for
  // 76.
  minimum = natural = static_cast<int>(std::ceil(naturalHeight * scaleFor(width)));
}

void ScaledBin::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void ScaledBin::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  scale_ = scaleFor(allocation.get_width());
  int childWidth = 0;
  int childHeight = 0;
  childNaturalSize(childWidth, childHeight);
  // Before realization there is no window to move; on_realize() takes its position and size from
  // the stored allocation instead.
  if (get_realized()) {
    get_window()->move_resize(allocation.get_x(), allocation.get_y(), allocation.get_width(), allocation.get_height());
  }
  // GDK windows are at least 1 by 1, so an absent or empty child still gets a valid size here.
  if (offscreen_) gdk_window_move_resize(offscreen_, 0, 0, std::max(childWidth, 1), std::max(childHeight, 1));
  if (Gtk::Widget* child = get_child(); child && child->get_visible()) {
    // The child lives in the offscreen window, so its box starts at that window's origin and keeps
    // the natural size whatever the scale.
    Gtk::Allocation box(0, 0, childWidth, childHeight);
    child->size_allocate(box);
  }
}

void ScaledBin::on_realize() {
  // The base handler is not called, as GTK's default realize serves only widgets without a window
  // of their own.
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
  // The offscreen window gets this same mask below, so input selected on the bin is also selected
  // where the child is.
  attributes.event_mask = static_cast<int>(get_events()) | GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK |
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK |
                          GDK_LEAVE_NOTIFY_MASK;
  GdkWindow* window = gdk_window_new(gtk_widget_get_parent_window(GTK_WIDGET(gobj())), &attributes,
                                     GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  gtk_widget_set_window(GTK_WIDGET(gobj()), window);
  // Registering ties the window to this widget, so that GTK delivers its events here.
  gtk_widget_register_window(GTK_WIDGET(gobj()), window);
  // Pointer events over the bin go to the offscreen child at the unscaled position.
  g_signal_connect(window, "pick-embedded-child",
                   G_CALLBACK(+[](GdkWindow*, double x, double y, gpointer data) -> GdkWindow* {
                     ScaledBin* self = binOf(data);
                     const Gtk::Widget* child = self->get_child();
                     // Null means that no embedded window lies under the pointer. The scale test
                     // also guards the divisions below.
                     if (!child || !child->get_visible() || self->scale_ <= 0) return nullptr;
                     // At a scale of 0.75, a pointer at x 300 on the bin is at x 400 in the child.
                     const double childX = x / self->scale_;
                     const double childY = y / self->scale_;
                     const Gtk::Allocation box = child->get_allocation();
                     if (childX < 0 || childY < 0 || childX >= box.get_width() || childY >= box.get_height()) {
                       return nullptr;
                     }
                     return self->offscreen_;
                   }),
                   this);

  int childWidth = 0;
  int childHeight = 0;
  childNaturalSize(childWidth, childHeight);
  GdkWindowAttr offscreen{};
  offscreen.width = std::max(childWidth, 1);
  offscreen.height = std::max(childHeight, 1);
  offscreen.window_type = GDK_WINDOW_OFFSCREEN;
  offscreen.wclass = GDK_INPUT_OUTPUT;
  // With alpha, so the gaps between the child's parts stay see-through.
  GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(gobj())));
  offscreen.visual = rgba ? rgba : gtk_widget_get_visual(GTK_WIDGET(gobj()));
  offscreen.event_mask = attributes.event_mask;
  offscreen_ = gdk_window_new(gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(gobj()))), &offscreen,
                              GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  gtk_widget_register_window(GTK_WIDGET(gobj()), offscreen_);
  // Covers a child added before realization; on_add() covers one added later. Either way the child
  // must know its parent window before it is realized, or it would end up in the wrong one.
  if (Gtk::Widget* child = get_child()) gtk_widget_set_parent_window(child->gobj(), offscreen_);
  // Links the two windows; the two handlers below convert positions between them and must stay
  // inverse to each other.
  gdk_offscreen_window_set_embedder(offscreen_, window);
  g_signal_connect(offscreen_, "to-embedder",
                   G_CALLBACK(+[](GdkWindow*, double x, double y, double* outX, double* outY, gpointer data) {
                     *outX = x * binOf(data)->scale_;
                     *outY = y * binOf(data)->scale_;
                   }),
                   this);
  g_signal_connect(offscreen_, "from-embedder",
                   G_CALLBACK(+[](GdkWindow*, double x, double y, double* outX, double* outY, gpointer data) {
                     // At a scale of 0 positions pass through unchanged instead of being divided
                     // by zero.
                     const double scale = binOf(data)->scale_ > 0 ? binOf(data)->scale_ : 1;
                     *outX = x / scale;
                     *outY = y / scale;
                   }),
                   this);
  gdk_window_show(offscreen_);
}

void ScaledBin::on_unrealize() {
  // Unregistered while the window still exists, then destroyed and cleared, so that allocation,
  // adding and drawing skip it. The base handler disposes of the bin's own window.
  gtk_widget_unregister_window(GTK_WIDGET(gobj()), offscreen_);
  gdk_window_destroy(offscreen_);
  offscreen_ = nullptr;
  Gtk::Bin::on_unrealize();
}

void ScaledBin::on_add(Gtk::Widget* child) {
  // Comes before the base call, because adding to a realized parent can realize the child at once.
  if (offscreen_) gtk_widget_set_parent_window(child->gobj(), offscreen_);
  Gtk::Bin::on_add(child);
}

bool ScaledBin::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The handler serves both windows. For the visible one it paints the finished offscreen surface;
  // for the offscreen one it draws the child at full size.
  if (gtk_cairo_should_draw_window(cr->cobj(), gtk_widget_get_window(GTK_WIDGET(gobj())))) {
    if (!offscreen_) return false;
    cairo_surface_t* surface = gdk_offscreen_window_get_surface(offscreen_);
    if (!surface) return false;
    cr->save();
    cr->scale(scale_, scale_);
    // The context is already scaled, so the surface goes at the origin in the child's own
    // coordinates.
    cairo_set_source_surface(cr->cobj(), surface, 0, 0);
    // Smooth when shrunk, so text stays legible.
    cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
    cr->paint();
    cr->restore();
  } else if (offscreen_ && gtk_cairo_should_draw_window(cr->cobj(), offscreen_)) {
    cr->save();
    // Wipes the area to transparent first; otherwise earlier pixels would show through wherever
    // the child paints nothing or paints with alpha.
    cr->set_operator(Cairo::OPERATOR_CLEAR);
    cr->paint();
    cr->restore();
    if (Gtk::Widget* child = get_child()) propagate_draw(*child, cr);
  }
  return false;
}

}  // namespace tessaron
