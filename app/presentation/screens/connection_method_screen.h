// The connection method screens: how the phone connects, for each role.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <string>

#include "presentation/screens/app_scope.h"
#include "presentation/views/choice_card.h"
#include "presentation/views/layout.h"

namespace tessaron {

// The compact flag determines the three sizes, so two widths on the same side of the breakpoint
// give equal layouts.
struct MethodLayout {
  bool compact;  // width < 720
  int margin;    // 20 or 32
  int topGap;    // 56 or 96
  int cardsGap;  // 32 or 48

  // Limits the content column; the margins are set on the column itself and come on top of this.
  static constexpr int kMaxWidth = 960;
  static MethodLayout forWidth(int width);
};

// Filled by position in braces, and all five members are strings: reordering them would still
// compile but put texts in the wrong places.
struct MethodCardSpec {
  std::string icon;
  std::string badge;
  std::string title;
  std::string description;
  std::string location;  // pushed when tapped
};

// The layout both method screens share.
class MethodScreen : public ResponsiveScreen {
 public:
  MethodScreen(AppScope scope, std::string title, std::string subtitle, MethodCardSpec firstCard,
               MethodCardSpec secondCard);

  const MethodLayout& layout() const { return layout_; }
  std::vector<Gtk::Widget*> cards() { return cards_.get_children(); }

 protected:
  // One bit is enough because no size changes without compact: 719 gives 1, 720 gives 0.
  int layoutKey(int width) const override { return MethodLayout::forWidth(width).compact ? 1 : 0; }
  void arrange(int width) override;

 private:
  AppScope scope_;
  MethodLayout layout_;
  Gtk::ScrolledWindow scroller_;
  MaxWidthBin column_{MethodLayout::kMaxWidth};
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  // Null until the constructor body creates the label; arrange() uses it unchecked.
  Gtk::Label* title_ = nullptr;
  Gtk::Box cards_{Gtk::ORIENTATION_HORIZONTAL, 0};
};

class CameraMethodScreen : public MethodScreen {
 public:
  explicit CameraMethodScreen(AppScope scope);
};

class ReceiverMethodScreen : public MethodScreen {
 public:
  explicit ReceiverMethodScreen(AppScope scope);
};

}  // namespace tessaron
