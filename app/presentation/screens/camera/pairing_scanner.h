// The pairing scanner: a header with the quality chip and the manual entry, then the square frame
// that a phone fills with its live QR scanner and a computer with the desktop manual, the last
// pairing error, and the Wi-Fi reminder.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>

#include "presentation/screens/app_scope.h"
#include "presentation/screens/camera/glass_chip.h"
#include "presentation/views/brand_mark.h"
#include "presentation/views/layout.h"

namespace tessaron {

struct ScannerLayout {
  static constexpr int kCompactBelow = 520;
  static constexpr int kMaxBodyWidth = 540;
  bool compact;
  static ScannerLayout forWidth(int width) { return {width < kCompactBelow}; }
};

class PairingScanner : public ResponsiveScreen {
 public:
  // shown: whether the screen holding the scanner is still on display.
  PairingScanner(const AppScope& scope, SessionController& controller, std::function<void()> onManualEntry,
                 std::function<bool()> shown);

  // Shows the error under the frame (none: no line) and the controller's current values.
  void refresh(const std::optional<std::string>& errorText);

  const ScannerLayout& layout() const { return layout_; }
  // The header's manual entry control the layout shows ("Enter pairing link" icon or "Enter link"
  // text button).
  Gtk::Button* manualEntryButton() const { return layout_.compact ? manualEntryIcon_ : manualEntryText_; }
  GlassChip* qualityChip() const { return chip_; }
  // The error line under the frame, or nullptr while there is no error.
  Gtk::Label* errorLine() const { return errorText_ ? error_ : nullptr; }

 protected:
  int layoutKey(int width) const override;
  void arrange(int width) override;

 private:
  AppScope scope_;
  SessionController& controller_;
  std::function<void()> onManualEntry_;
  std::function<bool()> shown_;
  ScannerLayout layout_;
  std::optional<std::string> errorText_;
  Gtk::Box page_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::ScrolledWindow scroller_;
  MaxWidthBin body_{ScannerLayout::kMaxBodyWidth};
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  BrandMark* brand_ = nullptr;
  Gtk::Button* manualEntryIcon_ = nullptr;
  Gtk::Button* manualEntryText_ = nullptr;
  GlassChip* chip_ = nullptr;
  Gtk::Label* title_ = nullptr;
  Gtk::Label* error_ = nullptr;
};

}  // namespace tessaron
