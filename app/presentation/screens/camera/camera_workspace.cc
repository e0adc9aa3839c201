/*
 * Stacks the camera's picture, a grid, a column with status, banner and controls, and at times the
 * blackout cover in one overlay, later ones on top. A change in the controller or renderer leads
 * to update(), which reads the controller and brings the visual, pill, banner and buttons in line
 * with it. The preview widget belongs to the renderer and is only borrowed, so it is detached
 * before another visual is shown and on destruction. One restartable timer turns the blackout on,
 * and a failed session turns it off.
 */
#include "presentation/screens/camera/camera_workspace.h"

#include "application/session_controller.h"
#include "presentation/screens/camera/status_error_report.h"
#include "presentation/screens/camera/usb_streaming_visual.h"
#include "presentation/views/delete_later.h"
#include "presentation/views/icons.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/widgets.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron {
namespace {

// Decides both the banner button's label and its action, so the two must test the same code.
constexpr const char* kPermissionDenied = "permission_denied";

Gtk::Button* tintedIconButton(const std::string& icon, const Glib::ustring& tooltip, std::function<void()> onClick) {
  Gtk::Button* button = makeIconButton(icon, tooltip, std::move(onClick));
  addStyleClass(*button, styles::kTinted);
  return button;
}

}  // namespace

// An attached stream wins even when the pairing uses USB; without a pairing and a stream the
// result is progress.
WorkspaceVisual chooseWorkspaceVisual(bool hasLocalStream, const std::optional<PairingInfo>& pairing) {
  if (hasLocalStream) return WorkspaceVisual::preview;
  if (pairing && pairing->transport == LinkTransport::usb) return WorkspaceVisual::usb;
  return WorkspaceVisual::progress;
}

CameraWorkspace::CameraWorkspace(const AppScope& scope, SessionController& controller, Actions actions,
                                 std::function<bool()> shown)
    : scope_(scope), controller_(controller), actions_(std::move(actions)), shown_(std::move(shown)) {
  get_style_context()->add_class("camera-workspace");
  addStyleClass(visualBox_, styles::kBlack);
  add(visualBox_);
  add_overlay(grid_);
  // Lets pointer events through the grid, which would otherwise catch them over the whole picture.
  set_overlay_pass_through(grid_, true);

  Router* router = scope_.router;
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  top->pack_start(*tintedIconButton(icons::home, "Home", [router] { router->go("/"); }), Gtk::PACK_SHRINK);
  // Owned by its container through Gtk::manage; pill_ only points to it.
  pill_ = Gtk::manage(new StatusPill(*scope_.theme, controller_.status()));
  pill_->set_halign(Gtk::ALIGN_FILL);
  top->pack_start(*pill_, Gtk::PACK_EXPAND_WIDGET);
  top->pack_start(*tintedIconButton(icons::settings, "Settings", [router] { router->push("/settings"); }),
                  Gtk::PACK_SHRINK);
  column_.pack_start(*top, Gtk::PACK_SHRINK);

  controls_ = std::make_unique<CameraControls>(scope_, controller_, [this] { toggleBlackout(); });
  column_.pack_end(*controls_, Gtk::PACK_SHRINK);

  addStyleClass(banner_, styles::kFailureBanner);
  Gtk::Image* wifiOff = makeIcon(icons::wifiOff, 22, colors::white);
  wifiOff->set_valign(Gtk::ALIGN_CENTER);
  banner_.pack_start(*wifiOff, Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  setTextRole(bannerMessage_, TextRole::strongLabel);
  setTextRole(bannerDetail_, TextRole::caption);
  addStyleClass(bannerDetail_, styles::kBright);
  for (Gtk::Label* label : {&bannerMessage_, &bannerDetail_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    // Keeps show_all() from revealing an empty detail line; refreshBanner() decides when the
    // detail is visible.
    label->set_no_show_all(true);
    texts->pack_start(*label, Gtk::PACK_SHRINK);
  }
  bannerMessage_.show();
  banner_.pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  bannerButton_.set_relief(Gtk::RELIEF_NONE);
  bannerButton_.set_valign(Gtk::ALIGN_CENTER);
  addStyleClass(bannerButton_, styles::kBannerAction);
  // Reads the status at the moment of the click, so one button serves both kinds of failure
  // without being reconnected.
  bannerButton_.signal_clicked().connect([this] {
    const LinkStatus& status = controller_.status();
    const bool permission = status.errorCode == std::optional<std::string>(kPermissionDenied);
    const auto& action = permission ? actions_.onOpenSettings : actions_.onReset;
    if (action) action();
  });
  banner_.pack_end(bannerButton_, Gtk::PACK_SHRINK);
  // Shown and hidden as a whole from now on, with the failure.
  banner_.show_all();
  banner_.hide();
  banner_.set_no_show_all(true);
  // Packing from the end fills upwards, so the banner, packed after the controls, sits above them.
  column_.pack_end(banner_, Gtk::PACK_SHRINK);

  column_.set_margin_start(16);
  column_.set_margin_end(16);
  column_.set_margin_top(16);
  column_.set_margin_bottom(16);
  add_overlay(column_);

  // The preview appears with its first frame, which the controller does not announce.
  rendererSubscription_ = ListenerSubscription(controller_.localRenderer(), [this] { refresh(); });
  show_all();
  // Calls update() directly because refresh() does nothing without a parent, and a workspace under
  // construction has none.
  update();
  scheduleAutomaticBlackout();
}

// The timer and the subscription call back into this object, so both stop first. The preview is
// then taken out, so that the renderer's widget is not destroyed along with the box.
CameraWorkspace::~CameraWorkspace() {
  blackoutTimer_.cancel();
  rendererSubscription_.cancel();
  detachPreview();
}

void CameraWorkspace::refresh() {
  // A workspace already replaced (and about to go) shows nothing more.
  if (get_parent()) update();
}

void CameraWorkspace::update() {
  reportStatusError(scope_, controller_, shown_);
  // A failure is never hidden behind the blackout: its banner and way out show at once.
  const LinkPhase phase = controller_.status().phase;
  // Unlike wake(), this starts no new countdown; the next change to connected does.
  if (blackout() && phase == LinkPhase::failed) setBlackout(false);
  const bool live = phase == LinkPhase::connected;
  // Only the change to connected restarts the minute. Restarting on every update would let
  // frequent notifications put the blackout off again and again.
  if (live && !live_) scheduleAutomaticBlackout();
  live_ = live;
  if (pill_->status() != controller_.status()) pill_->setStatus(controller_.status());
  showVisual(chooseWorkspaceVisual(controller_.localRenderer().srcObject() != nullptr, controller_.pairing()));
  // Progress turns only while something is under way; after a failure the banner says what to do.
  if (auto* spinner = dynamic_cast<Gtk::Spinner*>(visualWidget_.get())) {
    spinner->property_active() = controller_.status().phase != LinkPhase::failed;
  }
  refreshBanner();
  controls_->refresh();
}

void CameraWorkspace::refreshBanner() {
  const LinkStatus& status = controller_.status();
  if (status.phase != LinkPhase::failed) {
    banner_.hide();
    return;
  }
  bannerMessage_.set_text(status.message);
  auto detail = failureDetail(status);
  bannerDetail_.set_text(detail.value_or(""));
  // The label is hidden when there is no detail, so it takes no room or spacing in the banner.
  bannerDetail_.set_visible(detail.has_value());
  bannerButton_.set_label(status.errorCode == std::optional<std::string>(kPermissionDenied) ? "Open Settings"
                                                                                            : "Pair again");
  banner_.show();
}

Gtk::Button* CameraWorkspace::bannerAction() const {
  return banner_.get_visible() ? const_cast<Gtk::Button*>(&bannerButton_) : nullptr;
}

void CameraWorkspace::showVisual(WorkspaceVisual visual) {
  visual_ = visual;
  // shownVisual_ starts empty, unlike visual_, so the first call builds a visual even when it is
  // progress. Later calls with the same visual leave the widgets alone, and a running preview or
  // spinner is not rebuilt.
  if (shownVisual_ == visual) return;
  shownVisual_ = visual;
  detachPreview();
  if (visualWidget_) {
    // The old visual leaves the box at once, but its destruction is put off through deleteLater().
    visualBox_.remove(*visualWidget_);
    deleteLater(std::move(visualWidget_));
  }
  switch (visual) {
    case WorkspaceVisual::preview: {
      webrtc::RTCVideoRenderer& renderer = controller_.localRenderer();
      GtkWidget* widget = renderer.widget();
      if (!widget) break;
      // Cover the whole area, as the camera app of a phone shows its picture; the picture is what the
      // receiver gets, so it is not mirrored.
      renderer.setObjectFit(engine::VideoFit::cover);
      renderer.setMirror(false);
      renderer.setFilterQuality(webrtc::VideoFilterQuality::kLow);
      // A GTK widget can have one parent only. The renderer's widget may still sit in an earlier
      // workspace, and packing it here would fail until it is taken out.
      if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
      gtk_widget_set_hexpand(widget, TRUE);
      gtk_widget_set_vexpand(widget, TRUE);
      gtk_box_pack_start(GTK_BOX(visualBox_.gobj()), widget, TRUE, TRUE, 0);
      gtk_widget_show(widget);
      preview_ = widget;
      break;
    }
    case WorkspaceVisual::usb:
      visualWidget_ = std::make_unique<UsbStreamingVisual>(*scope_.theme);
      break;
    case WorkspaceVisual::progress: {
      auto spinner = std::make_unique<Gtk::Spinner>();
      spinner->set_size_request(40, 40);
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_valign(Gtk::ALIGN_CENTER);
      visualWidget_ = std::move(spinner);
      break;
    }
  }
  if (visualWidget_) {
    visualBox_.pack_start(*visualWidget_, Gtk::PACK_EXPAND_WIDGET);
    visualWidget_->show();
  }
}

void CameraWorkspace::detachPreview() {
  if (!preview_) return;
  // The renderer keeps its widget (and the stream) for whoever shows it next.
  if (gtk_widget_get_parent(preview_) == GTK_WIDGET(visualBox_.gobj())) {
    gtk_container_remove(GTK_CONTAINER(visualBox_.gobj()), preview_);
  }
  preview_ = nullptr;
}

void CameraWorkspace::scheduleAutomaticBlackout() {
  // Cancelling first keeps one countdown at a time, so the newest call sets the moment. The timer
  // fires once: if the conditions below do not hold then, nothing happens until something
  // schedules it again.
  blackoutTimer_.cancel();
  blackoutTimer_ = scope_.timers->once(kAutomaticBlackoutAfter, [this] {
    // Only over a live picture: in any other state the screen must keep showing what happens.
    if (get_parent() && shown_() && !blackout() && controller_.status().phase == LinkPhase::connected) {
      setBlackout(true);
    }
  });
}

void CameraWorkspace::toggleBlackout() {
  // Used for the control bar's button. The notice below therefore appears only for a blackout
  // chosen by hand; the timer calls setBlackout() directly and shows none.
  setBlackout(!blackout());
  if (!blackout()) {
    scheduleAutomaticBlackout();
    return;
  }
  if (!shown_() || !scope_.messageBars) return;
  // Clears the current message first, so the notice does not wait behind it.
  scope_.messageBars->hideCurrent();
  MessageBar bar;
  bar.text = kBlackoutNotice;
  bar.tone = MessageBarTone::notice;
  bar.icon = icons::darkMode;
  scope_.messageBars->show(std::move(bar));
}

void CameraWorkspace::wake() {
  setBlackout(false);
  // Starts a full minute again, so a screen woken during a live session goes dark once more after
  // 60 s.
  scheduleAutomaticBlackout();
}

void CameraWorkspace::setBlackout(bool on) {
  // Prevents a second cover when one is up, and a null dereference below when there is none. The
  // overlay pointer is itself the state that blackout() reports.
  if (on == blackout()) return;
  if (on) {
    blackoutOverlay_ = std::make_unique<AmoledBlackoutOverlay>(scope_, [this] { wake(); });
    // Added last, so it lies above the column and its controls.
    add_overlay(*blackoutOverlay_);
    blackoutOverlay_->show();
    return;
  }
  // Waking comes from the overlay's own double click: it goes on the next turn of the loop.
  Gtk::Container::remove(*blackoutOverlay_);
  deleteLater(std::move(blackoutOverlay_));
}

}  // namespace tessaron
