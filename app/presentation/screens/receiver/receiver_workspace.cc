/*
 * Builds the top bar and both arrangements of the body once, then moves one stage slot and one
 * panel between them as the width changes. An allocation with a new width queues an idle call to
 * applyWidth(), which picks the arrangement, the brand variant and the panel's sizes. Session
 * state takes a separate path: update() hands it to the status pill and the panel without
 * rearranging them.
 */
#include "presentation/screens/receiver/receiver_workspace.h"

#include <glibmm/main.h>
#include <gtkmm/bin.h>

#include <algorithm>

#include "application/session_controller.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

// Holds the video stage. Side by side it fills what the row gives it; in the list its height
// follows its width (0.62 × width within 220..360), so no second layout pass is needed.
class StageSlot : public Gtk::Bin {
 public:
  // The flag changes the height asked for at an unchanged width, so GTK has to be told to measure
  // the slot again.
  void setStacked(bool stacked) {
    if (stacked == stacked_) return;
    stacked_ = stacked;
    queue_resize();
  }

 protected:
  // GTK settles the width first and then asks for the height at that width, which the stacked
  // height depends on.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 0;
    if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
      child->get_preferred_width(minimum, natural);
    }
  }

  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    // With no width given, the answer is the height at the minimum width. An empty stacked slot
    // therefore asks for the height at width 0, which is 220.
    int minWidth = 0, natWidth = 0;
    get_preferred_width_vfunc(minWidth, natWidth);
    get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
  }

  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    minimum = natural = 0;
    if (stacked_) {
      // The child's own height request is not consulted here: the stage gets this height whatever
      // it asks for.
      minimum = natural = ReceiverBodyLayout::stackedStageHeight(width);
      return;
    }
    if (const Gtk::Widget* child = get_child(); child && child->get_visible()) {
      child->get_preferred_height_for_width(width, minimum, natural);
    }
  }

  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }

  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    // The child covers the whole slot; without this call it would not follow the slot's size.
    if (Gtk::Widget* child = get_child(); child && child->get_visible()) child->size_allocate(allocation);
  }

 private:
  bool stacked_ = false;
};

ReceiverWorkspace::ReceiverWorkspace(AppScope scope, Gtk::Widget& stage, LinkTransport transport,
                                     std::function<void()> onRetry)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      scope_(scope),
      transport_(transport),
      brandWithName_(*scope.theme, true, true),
      brandCompact_(*scope.theme, true, false),
      pill_(*scope.theme, scope.session ? scope.session->status() : LinkStatus::idle()),
      stageSlot_(std::make_unique<StageSlot>()),
      panel_(scope, transport, std::move(onRetry)) {
  set_margin_start(kPadding);
  set_margin_end(kPadding);
  set_margin_bottom(kPadding);
  set_margin_top(10);

  // The button handlers keep this bare pointer, so the router must still exist whenever one is
  // clicked.
  Router* router = scope_.router;
  topBar_.set_margin_bottom(12);
  topBar_.pack_start(*makeIconButton(icons::home, "Home", [router] { router->go("/"); }), Gtk::PACK_SHRINK);
  // Exempt from show_all(), which would otherwise reveal both brands after applyWidth() has picked
  // one. Their contents are then shown by hand, since show_all() passes them by.
  brandWithName_.set_no_show_all(true);
  brandCompact_.set_no_show_all(true);
  brandWithName_.show_all_children();
  brandCompact_.show_all_children();
  topBar_.pack_start(brandWithName_, Gtk::PACK_SHRINK);
  topBar_.pack_start(brandCompact_, Gtk::PACK_SHRINK);
  topBar_.pack_start(*makeIconButton(icons::settings, "Settings", [router] { router->push("/settings"); }),
                     Gtk::PACK_SHRINK);
  pill_.set_halign(Gtk::ALIGN_END);
  pill_.set_margin_start(8);
  topBar_.pack_start(pill_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(topBar_, Gtk::PACK_SHRINK);

  stageSlot_->set_hexpand(true);
  stageSlot_->set_vexpand(true);

  panelScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  panelScroller_.set_size_request(ReceiverBodyLayout::kPanelWidth, -1);
  panelScroller_.set_hexpand(false);
  panelViewport_.set_shadow_type(Gtk::SHADOW_NONE);
  panelScroller_.add(panelViewport_);
  // Packed from the end, so the stage can be taken out and packed at the start again without
  // changing places with the panel.
  row_.pack_end(panelScroller_, Gtk::PACK_SHRINK);

  listScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  listViewport_.set_shadow_type(Gtk::SHADOW_NONE);
  listViewport_.add(listColumn_);
  listScroller_.add(listViewport_);

  body_.add(row_, "row");
  body_.add(listScroller_, "list");
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

  sideBySide_ = false;  // so that the first arrangement places the stage and the panel
  // A provisional width: 1280 less 2 × 20 leaves 1240, so the workspace starts side by side with
  // the brand name. An allocation for another width replaces it.
  applyWidth(1280);
  show_all();
  // The stage decides which of its own parts show; it is added after show_all() for that reason.
  stageSlot_->add(stage);
  stage.show();
  update();
}

// A queued idle call holds a pointer to this object and must not run once it is gone.
ReceiverWorkspace::~ReceiverWorkspace() { pendingWidth_.disconnect(); }

Gtk::Widget& ReceiverWorkspace::stageSlot() { return *stageSlot_; }

void ReceiverWorkspace::update() {
  // Without a session the pill keeps the idle status it was built with.
  if (!scope_.session) return;
  if (!(pill_.status() == scope_.session->status())) pill_.setStatus(scope_.session->status());
  panel_.update();
}

void ReceiverWorkspace::applyWidth(int windowWidth) {
  // This call replaces a queued one. Recording the width next keeps on_size_allocate() from
  // queueing the same width again.
  pendingWidth_.disconnect();
  appliedWidth_ = windowWidth;
  // The body and the top bar are judged by the inner width, the panel by the window's. A window of
  // 840 leaves 800 and goes side by side; 839 leaves 799 and becomes a list.
  const int inner = std::max(0, windowWidth - 2 * kPadding);
  arrange(ReceiverBodyLayout::forWidth(inner).sideBySide);
  const bool showName = topBarShowsBrandName(inner);
  brandWithName_.set_visible(showName);
  brandCompact_.set_visible(!showName);
  const PairingPanelLayout panelLayout = PairingPanelLayout::forWindow(windowWidth, transport_);
  if (!(panelLayout.padding == panel_.layout().padding && panelLayout.codePadding == panel_.layout().codePadding &&
        panelLayout.codeSide == panel_.layout().codeSide)) {
    panel_.applyLayout(panelLayout);
  }
}

void ReceiverWorkspace::arrange(bool sideBySide) {
  // The parent test lets the first call through even when the flag already matches, because the
  // slot has not been placed yet.
  if (sideBySide == sideBySide_ && stageSlot_->get_parent()) return;
  sideBySide_ = sideBySide;
  // The stage and the panel move between the two arrangements; neither is built again.
  if (Gtk::Container* parent = stageSlot_->get_parent()) parent->remove(*stageSlot_);
  // A widget can have only one parent, so both must leave the old one before being packed again.
  // They are members and not managed, so removal does not destroy them.
  if (Gtk::Container* parent = panel_.get_parent()) parent->remove(panel_);
  stageSlot_->setStacked(!sideBySide);
  if (sideBySide) {
    row_.pack_start(*stageSlot_, Gtk::PACK_EXPAND_WIDGET);
    // In its own column the panel keeps its natural height at the top instead of stretching to the
    // viewport.
    panel_.set_valign(Gtk::ALIGN_START);
    panelViewport_.add(panel_);
    body_.set_visible_child(row_);
  } else {
    listColumn_.pack_start(*stageSlot_, Gtk::PACK_SHRINK);
    panel_.set_valign(Gtk::ALIGN_FILL);
    listColumn_.pack_start(panel_, Gtk::PACK_SHRINK);
    body_.set_visible_child(listScroller_);
  }
  stageSlot_->show();
}

void ReceiverWorkspace::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  // The workspace's own width is the window's, less the padding on both sides.
  const int windowWidth = allocation.get_width() + 2 * kPadding;
  // Skips the tiny size a widget can have before its real layout, a width already applied, and any
  // change while a call is queued.
  if (allocation.get_width() <= 1 || windowWidth == appliedWidth_ || pendingWidth_.connected()) return;
  // Sizes and parents must not change while the toolkit allocates: the next turn of the loop does it.
  pendingWidth_ = Glib::signal_idle().connect([this] {
    // The width is read again here, so several allocations before this turn end in one layout for
    // the latest width.
    applyWidth(get_allocated_width() + 2 * kPadding);
    // Returning false removes the idle handler after one run.
    return false;
  });
}

}  // namespace tessaron
