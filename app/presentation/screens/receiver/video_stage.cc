/*
 * Swaps the stage between the live video with its controls and a waiting visual, inside a black
 * frame with rounded corners. Controller notifications run update(), which asks isStageLive() and
 * shows, hides, builds or drops children to match. The video display is borrowed, not owned:
 * takeDisplay() pulls it out of its present parent into the slot, and the destructor lets go of it
 * if it is still there.
 */
#include "presentation/screens/receiver/video_stage.h"

#include <algorithm>
#include <cmath>

#include "application/session_controller.h"
#include "core/utils/file_identity.h"
#include "presentation/screens/receiver/stage_controls.h"
#include "presentation/screens/receiver/video_display.h"
#include "presentation/screens/receiver/waiting_visual.h"
#include "presentation/views/scaled_bin.h"

namespace tessaron {
namespace {

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width, double height,
                      double radius) {
  // Limited to half the shorter side, so that opposite corners never overlap: radius 28 in an area
  // 40 wide and 100 high becomes 20.
  radius = std::min({radius, width / 2, height / 2});
  cr->begin_new_sub_path();
  cr->arc(x + width - radius, y + radius, radius, -M_PI / 2, 0);
  cr->arc(x + width - radius, y + height - radius, radius, 0, M_PI / 2);
  cr->arc(x + radius, y + height - radius, radius, M_PI / 2, M_PI);
  cr->arc(x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

VideoStage::VideoStage(AppScope scope, VideoDisplay& display) : scope_(scope), display_(display) {
  set_app_paintable(true);
  add(slot_);
  controls_ = std::make_unique<StageControls>(scope_);
  controlsBin_ = std::make_unique<ScaledBin>();
  controlsBin_->add(*controls_);
  controlsBin_->set_valign(Gtk::ALIGN_END);
  controlsBin_->set_halign(Gtk::ALIGN_FILL);
  controlsBin_->set_margin_start(kControlsInset);
  controlsBin_->set_margin_end(kControlsInset);
  controlsBin_->set_margin_bottom(kControlsInset);
  // A show_all() from further up passes the bin by, so the controls do not appear over the waiting
  // visual; set_visible() in update() decides.
  controlsBin_->set_no_show_all(true);
  add_overlay(*controlsBin_);
  slot_.show();
  subscription_ = ListenerSubscription(*scope_.session, [this] { update(); });
  update();
}

VideoStage::~VideoStage() {
  // Cancelled first, so that no notification runs update() on a stage that is being taken apart.
  subscription_.cancel();
  // The display belongs to the screen; it leaves before the stage goes.
  if (display_.get_parent() == &slot_) slot_.remove(display_);
}

void VideoStage::takeDisplay() {
  if (display_.get_parent() == &slot_) return;
  // A widget has one parent at a time, so the display has to leave the old one before it can be
  // packed here.
  if (Gtk::Container* parent = display_.get_parent()) parent->remove(display_);
  display_.setPresentation(false);
  slot_.pack_start(display_, Gtk::PACK_EXPAND_WIDGET);
  display_.show();
  update();
}

void VideoStage::update() {
  SessionController& controller = *scope_.session;
  live_ = isStageLive(controller);
  slot_.set_visible(live_);
  controlsBin_->set_visible(live_);
  if (live_) {
    controlsBin_->show_all();
    if (waiting_) {
      Gtk::Container::remove(*waiting_);
      waiting_.reset();
    }
    return;
  }
  // Rebuilt only when what it shows changed, so a spinner keeps turning.
  const LinkStatus& status = controller.status();
  const bool reconnect = offersUsbReconnect(controller);
  const bool image = controller.fallbackImagePath().has_value();
  const std::string imageIdentity = image ? fileIdentity(*controller.fallbackImagePath()) : std::string();
  // showsFallbackImage() tells that the image layout was chosen, not that the file could be
  // decoded, so an unreadable picture does not cause a rebuild on each notification.
  if (waiting_ && waiting_->status() == status && waiting_->showsFallbackImage() == image &&
      waitingReconnect_ == reconnect && waitingImage_ == imageIdentity) {
    return;
  }
  if (waiting_) Gtk::Container::remove(*waiting_);
  waiting_ = std::make_unique<WaitingVisual>(scope_, status);
  waitingReconnect_ = reconnect;
  waitingImage_ = imageIdentity;
  add_overlay(*waiting_);
  // Index 0 places the visual below the controls, which were added to the overlay earlier.
  reorder_overlay(*waiting_, 0);
  waiting_->show();
}

bool VideoStage::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width();
  const double height = get_allocated_height();
  cr->save();
  roundedRectangle(cr, 0, 0, width, height, kCornerRadius);
  // The clip cuts the background and what the base class draws to the rounded shape; restore()
  // lifts it before the border is stroked.
  cr->clip();
  cr->set_source_rgb(0, 0, 0);
  cr->paint();
  Gtk::Overlay::on_draw(cr);
  cr->restore();
  // A thin light border, drawn inside the edge.
  roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, kCornerRadius - 0.5);
  cr->set_source_rgba(1, 1, 1, 0.12);
  cr->set_line_width(1);
  cr->stroke();
  return true;
}

}  // namespace tessaron
