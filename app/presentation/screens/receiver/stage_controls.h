// The row of controls over the live video: the LIVE badge, the stream quality chip and its menu,
// rotate, mirror, framing and the clean preview.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>

#include <memory>

#include "presentation/screens/app_scope.h"
#include "presentation/screens/receiver/quality_menu.h"
#include "tessaron/platform/change_notifier.h"

namespace tessaron {

class LineSymbolView;

class StageControls : public Gtk::Box {
 public:
  explicit StageControls(AppScope scope);
  ~StageControls() override;

  Gtk::Button& qualityChip() { return qualityChip_; }
  QualityMenu& qualityMenu() { return *qualityMenu_; }
  Gtk::Button& mirrorButton() { return mirrorButton_; }
  Gtk::Button& framingButton() { return framingButton_; }
  // The colours the mirror and framing symbols have now.
  Color mirrorSymbolColor() const { return mirrorColor_; }
  Color framingSymbolColor() const;

  void openQualityMenu();

 private:
  void update();

  AppScope scope_;
  ListenerSubscription subscription_;
  Gtk::Label* qualityLabel_ = nullptr;
  Gtk::Button qualityChip_;
  std::unique_ptr<QualityMenu> qualityMenu_;
  Gtk::Button rotateButton_;
  Gtk::Button mirrorButton_;
  Color mirrorColor_;
  Gtk::Button framingButton_;
  LineSymbolView* framingSymbol_ = nullptr;
  Gtk::Button fullscreenButton_;
};

}  // namespace tessaron
