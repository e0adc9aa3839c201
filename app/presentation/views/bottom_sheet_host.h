// Sheets that rise from the bottom of the window over a dimmed scrim (framing, capture quality).
// One host per window; a click on the scrim or Escape closes the sheet.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>
#include <gtkmm/scrolledwindow.h>

#include <optional>

#include "core/theme/app_theme.h"
#include "presentation/views/layout.h"
#include "tessaron/platform/future.h"

namespace tessaron {

class BottomSheetHost : public Gtk::Overlay {
 public:
  static constexpr int kMaxWidth = 640;
  // The window's band above a sheet that the sheet never covers, so that a tall sheet scrolls.
  static constexpr int kTopGap = 48;

  explicit BottomSheetHost(const AppThemeData& theme);
  ~BottomSheetHost() override;

  // Shows the content in a sheet (the host takes ownership of it) and completes when the sheet
  // closes, whichever way. A sheet already open is closed first.
  Future<void> open(Gtk::Widget* content);
  void close();
  bool isOpen() const { return open_.has_value(); }
  // The content of the open sheet, or nullptr.
  Gtk::Widget* content() const { return content_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  bool drawScrim(const Cairo::RefPtr<Cairo::Context>& cr);
  // Puts the focus on the content's first (or last) control.
  void focusContent(Gtk::DirectionType direction);

  const AppThemeData& theme_;
  Gtk::EventBox scrim_;
  Gtk::Revealer revealer_;
  MaxWidthBin column_{kMaxWidth};
  Gtk::Box panel_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::ScrolledWindow scroller_;
  Gtk::Widget* content_ = nullptr;
  std::optional<Completer<void>> open_;
  sigc::connection hideWhenClosed_;
  sigc::connection focusOnOpen_;
};

}  // namespace tessaron
