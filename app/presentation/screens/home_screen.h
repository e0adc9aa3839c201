// The home screen: the introduction and the two roles.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/scrolledwindow.h>

#include "presentation/screens/app_scope.h"
#include "presentation/views/brand_mark.h"
#include "presentation/views/choice_card.h"
#include "presentation/views/layout.h"
#include "tessaron/platform/change_notifier.h"

namespace tessaron {

// The sizes of the home screen at a screen width.
struct HomeLayout {
  bool compact;       // width < 480
  bool showWordmark;  // width >= 400
  int margin;         // 16 or 24
  int cardPadding;    // 20 below 400, else 28
  bool stackCards;    // available width for the cards < 720
  int topGap;         // 40 or 72
  int cardsGap;       // 32 or 48

  static constexpr int kMaxWidth = 1040;
  static HomeLayout forWidth(int width);
};

class HomeScreen : public ResponsiveScreen {
 public:
  explicit HomeScreen(AppScope scope);

  bool receiverPreferred() const;
  const HomeLayout& layout() const { return layout_; }
  // The role cards in their order on screen.
  std::vector<Gtk::Widget*> roleCards() { return cards_.get_children(); }

 protected:
  int layoutKey(int width) const override;
  void arrange(int width) override;

 private:
  bool drawBackground(const Cairo::RefPtr<Cairo::Context>& cr);
  // Puts the recommended role's card first, with the badges that say so.
  void showPreferredRole();

  AppScope scope_;
  HomeLayout layout_;
  Gtk::DrawingArea background_;
  Gtk::ScrolledWindow scroller_;
  MaxWidthBin column_{HomeLayout::kMaxWidth};
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  BrandMark* brand_ = nullptr;
  Gtk::Label* headline_ = nullptr;
  Gtk::Label* intro_ = nullptr;
  Gtk::Box cards_{Gtk::ORIENTATION_HORIZONTAL, 0};
  ChoiceCard* cameraCard_ = nullptr;
  ChoiceCard* receiverCard_ = nullptr;
  ListenerSubscription sessionSubscription_;
};

}  // namespace tessaron
