// The stream quality menu: one item per quality the phone offers, the current one checked.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/popover.h>

#include <memory>
#include <string>
#include <vector>

#include "presentation/screens/app_scope.h"

namespace tessaron {

class QualityMenu : public Gtk::Popover {
 public:
  static constexpr int kItemHeight = 48;

  QualityMenu(AppScope scope, Gtk::Widget& relativeTo);

  // Fills the menu from the controller's state; call before it pops up.
  void refresh();

  struct Item {
    std::string id;
    Gtk::Button* button;
    bool checked;
  };
  const std::vector<Item>& items() const { return items_; }

 private:
  AppScope scope_;
  std::unique_ptr<Gtk::Box> column_;
  std::vector<Item> items_;
};

// The id of the quality the stream has now: the recognised one, else the chosen one.
std::string currentStreamQualityId(const SessionController& controller);

}  // namespace tessaron
