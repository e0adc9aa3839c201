/*
 * Paints a black surface with a dim moon and a fading hint, and consumes the pointer and key
 * events that reach it. Two timers drive it: one ends the hint, the other picks the next resting
 * place for the moon. Each records a start time and calls startAnimating(), and the drawing code
 * works out position and opacity from the monotonic clock. A tick callback asks for redraws while
 * a movement or fade runs and then removes itself, so a still picture costs no frames.
 */
#include "presentation/screens/camera/blackout_overlay.h"

#include <gdkmm/cursor.h>
#include <gdkmm/frameclock.h>
#include <gdkmm/general.h>
#include <pangomm/layout.h>

#include <algorithm>

#include "presentation/views/curves.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {
namespace {

constexpr int kSafeInset = 16;
constexpr int kMoonSize = 32;
constexpr int kHintGap = 12;

// Fraction of the duration that has passed, from microseconds to milliseconds: 500 ms into a 2000
// ms drift gives 0.25. The clamp holds it at 1 once the time is over, so callers can keep asking
// after the end.
double progressSince(gint64 startUs, std::chrono::milliseconds duration) {
  const double elapsed = static_cast<double>(g_get_monotonic_time() - startUs) / 1000.0;
  return std::clamp(elapsed / static_cast<double>(duration.count()), 0.0, 1.0);
}

}  // namespace

AmoledBlackoutOverlay::AmoledBlackoutOverlay(const AppScope& scope, std::function<void()> onWake)
    : onWake_(std::move(onWake)), hintColor_(kLightGrey) {
  set_visible_window(true);
  // Puts the event window above the canvas, so input reaches this box's handlers first.
  set_above_child(true);
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK |
             Gdk::POINTER_MOTION_MASK | Gdk::KEY_PRESS_MASK | Gdk::KEY_RELEASE_MASK);
  // Every input ends here: nothing under the cover can be reached.
  signal_button_release_event().connect([](GdkEventButton*) { return true; }, false);
  signal_scroll_event().connect([](GdkEventScroll*) { return true; }, false);
  signal_motion_notify_event().connect([](GdkEventMotion*) { return true; }, false);
  signal_key_release_event().connect([](GdkEventKey*) { return true; }, false);
  addStyleClass(*this, styles::kBlack);

  Gtk::Image* moon = makeIcon(icons::darkMode, kMoonSize, colors::white.withOpacity(0.18));
  moon_ = moon->get_pixbuf();
  // The pixbuf is reference counted, so moon_ keeps it alive after the image widget is gone.
  delete moon;
  canvas_.signal_draw().connect(sigc::mem_fun(*this, &AmoledBlackoutOverlay::draw));
  add(canvas_);

  hintTimer_ = scope.timers->once(kHintTime, [this] { hideHint(); });
  driftTimer_ = scope.timers->periodic(kDriftEvery, [this] { drift(); });
  show_all();
}

// The timers and the tick callback hold a bare this, so none may run after destruction.
AmoledBlackoutOverlay::~AmoledBlackoutOverlay() {
  hintTimer_.cancel();
  driftTimer_.cancel();
  if (tickId_) remove_tick_callback(tickId_);
}

void AmoledBlackoutOverlay::on_realize() {
  // The base class creates the window; before this call there is none to give a cursor to.
  Gtk::EventBox::on_realize();
  // A desktop shows no pointer over a black screen either.
  if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "none"));
}

void AmoledBlackoutOverlay::on_map() {
  Gtk::EventBox::on_map();
  // Key presses go to the focused widget. Without the focus they would still act on a control
  // under the cover.
  grab_focus();
}

void AmoledBlackoutOverlay::on_parent_changed(Gtk::Widget* previous) {
  Gtk::EventBox::on_parent_changed(previous);
  // Taken off the screen: its timers end with it, whenever the widget itself goes.
  if (!get_parent()) {
    hintTimer_.cancel();
    driftTimer_.cancel();
  }
}

bool AmoledBlackoutOverlay::on_button_press_event(GdkEventButton* event) {
  // GDK reports a double click as two ordinary presses and then this event, so a single press
  // never wakes the screen.
  if (event->type == GDK_2BUTTON_PRESS && event->button == 1 && onWake_) onWake_();
  return true;
}

bool AmoledBlackoutOverlay::on_key_press_event(GdkEventKey*) { return true; }

void AmoledBlackoutOverlay::hideHint() {
  // Keeps a second call from restarting a fade that has already begun.
  if (!showHint_) return;
  showHint_ = false;
  hintHiddenUs_ = g_get_monotonic_time();
  startAnimating();
}

void AmoledBlackoutOverlay::drift() {
  // Must come first: drawnAlignment() reads the start time and target that the next lines replace.
  // Starting from the drawn place avoids a jump if a movement is still running.
  driftFrom_ = drawnAlignment();
  driftStartUs_ = g_get_monotonic_time();
  // Wraps after the last place: from index 7, (7 + 1) % 8 gives 0, the centre.
  positionIndex_ = (positionIndex_ + 1) % static_cast<int>(kDriftAlignments.size());
  alignment_ = kDriftAlignments[positionIndex_];
  startAnimating();
}

OverlayAlignment AmoledBlackoutOverlay::drawnAlignment() const {
  // A start time of zero means that no drift has happened yet, so the group rests at its initial
  // place.
  if (driftStartUs_ == 0) return alignment_;
  const double t = curves::easeInOutCubic.transform(progressSince(driftStartUs_, kDriftDuration));
  return {driftFrom_.x + (alignment_.x - driftFrom_.x) * t, driftFrom_.y + (alignment_.y - driftFrom_.y) * t};
}

double AmoledBlackoutOverlay::hintPresence() const {
  if (showHint_) return 1;
  return 1 - curves::easeInOut.transform(progressSince(hintHiddenUs_, kHintFadeDuration));
}

void AmoledBlackoutOverlay::startAnimating() {
  canvas_.queue_draw();
  // One callback serves both animations; a second registration would lose the first id.
  if (!tickId_) tickId_ = add_tick_callback(sigc::mem_fun(*this, &AmoledBlackoutOverlay::animate));
}

bool AmoledBlackoutOverlay::animate(const Glib::RefPtr<Gdk::FrameClock>&) {
  // Queued before the end is tested, so the final state is drawn too.
  canvas_.queue_draw();
  const bool drifting = driftStartUs_ != 0 && progressSince(driftStartUs_, kDriftDuration) < 1;
  const bool fading = !showHint_ && hintPresence() > 0;
  if (drifting || fading) return true;
  // Returning false removes the callback, so the id is cleared to let startAnimating() register
  // again.
  tickId_ = 0;
  return false;
}

bool AmoledBlackoutOverlay::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = canvas_.get_allocated_width() - 2 * kSafeInset;
  const double height = canvas_.get_allocated_height() - 2 * kSafeInset;
  cr->set_source_rgb(0, 0, 0);
  cr->paint();

  const double presence = hintPresence();
  auto hint = canvas_.create_pango_layout(kHint);
  Pango::FontDescription font("Inter");
  font.set_absolute_size(13 * PANGO_SCALE);
  font.set_weight(Pango::WEIGHT_MEDIUM);
  hint->set_font_description(font);
  hint->set_alignment(Pango::ALIGN_CENTER);
  int hintWidth = 0, hintHeight = 0;
  hint->get_pixel_size(hintWidth, hintHeight);

  // The group: the moon over the hint; the hint's room collapses as it fades.
  const double groupWidth = presence > 0 ? std::max<double>(kMoonSize, hintWidth) : kMoonSize;
  const double groupHeight = kMoonSize + presence * (kHintGap + hintHeight);
  const OverlayAlignment at = drawnAlignment();
  // Maps −1..1 onto the free space: a 400-pixel canvas leaves 368, and a 32-pixel group at x =
  // 0.25 starts at 16 + 336 × 1.25 / 2 = 226.
  const double left = kSafeInset + (width - groupWidth) * (at.x + 1) / 2;
  const double top = kSafeInset + (height - groupHeight) * (at.y + 1) / 2;

  if (moon_) {
    Gdk::Cairo::set_source_pixbuf(cr, moon_, left + (groupWidth - kMoonSize) / 2, top);
    cr->paint();
  }
  if (presence > 0) {
    cr->save();
    // The clip shrinks with the group while the text stays put under the moon, so the hint is cut
    // away from below.
    cr->rectangle(left - 1, top + kMoonSize, groupWidth + 2, presence * (kHintGap + hintHeight));
    cr->clip();
    cr->move_to(left + (groupWidth - hintWidth) / 2, top + kMoonSize + kHintGap);
    cr->set_source_rgba(hintColor_.r(), hintColor_.g(), hintColor_.b(), hintColor_.a() * presence);
    hint->show_in_cairo_context(cr);
    cr->restore();
  }
  return true;
}

}  // namespace tessaron
