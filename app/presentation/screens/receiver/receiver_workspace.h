// The receiver's workspace: a top bar (Home, the brand, Settings, the link status) over the video
// stage and the pairing panel, side by side from 800 wide, one scrolling list below that.
// Its parts are built once and only rearranged when the width crosses a breakpoint, so what the
// user holds survives every controller notification.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/viewport.h>

#include <functional>
#include <memory>

#include "presentation/screens/app_scope.h"
#include "presentation/screens/receiver/pairing_panel.h"
#include "presentation/screens/receiver/receiver_layout.h"
#include "presentation/views/brand_mark.h"
#include "presentation/views/status_pill.h"

namespace tessaron {

class StageSlot;

class ReceiverWorkspace : public Gtk::Box {
 public:
  // Space between the window's edges and the workspace's content.
  static constexpr int kPadding = 20;

  // stage: the video stage, which the workspace shows but does not own. onRetry: what the pairing
  // panel's USB retry does.
  ReceiverWorkspace(AppScope scope, Gtk::Widget& stage, LinkTransport transport, std::function<void()> onRetry);
  ~ReceiverWorkspace() override;

  // Shows the controller's current state.
  void update();
  // Lays the workspace out for a window width now (tests, and the first layout).
  void applyWidth(int windowWidth);

  bool sideBySide() const { return sideBySide_; }
  bool showsBrandName() const { return brandWithName_.get_visible(); }
  PairingPanel& pairingPanel() { return panel_; }
  StatusPill& statusPill() { return pill_; }
  Gtk::Widget& stageSlot();
  Gtk::ScrolledWindow& panelColumn() { return panelScroller_; }
  Gtk::ScrolledWindow& list() { return listScroller_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void arrange(bool sideBySide);

  AppScope scope_;
  LinkTransport transport_;
  int appliedWidth_ = -1;
  bool sideBySide_ = true;
  sigc::connection pendingWidth_;

  Gtk::Box topBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  BrandMark brandWithName_;
  BrandMark brandCompact_;
  StatusPill pill_;

  Gtk::Stack body_;
  // Side by side: the stage, then the panel in a column that scrolls on its own.
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, ReceiverBodyLayout::kGap};
  Gtk::ScrolledWindow panelScroller_;
  Gtk::Viewport panelViewport_{Gtk::Adjustment::create(0, 0, 0), Gtk::Adjustment::create(0, 0, 0)};
  // Stacked: stage and panel in one scrolling list.
  Gtk::ScrolledWindow listScroller_;
  Gtk::Viewport listViewport_{Gtk::Adjustment::create(0, 0, 0), Gtk::Adjustment::create(0, 0, 0)};
  Gtk::Box listColumn_{Gtk::ORIENTATION_VERTICAL, ReceiverBodyLayout::kGap};

  std::unique_ptr<StageSlot> stageSlot_;
  PairingPanel panel_;
};

}  // namespace tessaron
