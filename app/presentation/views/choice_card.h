// A card that is one tap target: an icon tile, an "open" arrow, a badge, a title and a description.
// The home screen's role cards and the method screens' cards are both built from it.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "core/theme/app_theme.h"

namespace tessaron {

// Which of the theme's accents a card is drawn in.
enum class CardAccent { primary, secondary };

struct ChoiceCardSpec {
  std::string icon;
  std::string badge;
  std::string title;
  std::string description;
  CardAccent accent = CardAccent::primary;
  int tileSize = 52;
  int padding = 28;
  std::function<void()> onTap;
};

class ChoiceCard : public Gtk::Button {
 public:
  ChoiceCard(const ColorScheme& scheme, ChoiceCardSpec spec);
  const ChoiceCardSpec& spec() const { return spec_; }
  void setBadge(const std::string& badge);
  void setPadding(int padding);

 private:
  ChoiceCardSpec spec_;
  Gtk::Box* column_ = nullptr;
  Gtk::Label* badge_ = nullptr;
};

}  // namespace tessaron
