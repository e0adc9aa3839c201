// A drop-down choice: a button that shows the current choice and opens a pop-up menu of all of them.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaron {

struct Choice {
  std::string value;
  std::string label;
  bool operator==(const Choice&) const = default;
};

class ChoiceList : public Gtk::MenuButton {
 public:
  // onChosen hears every choice the user makes, also the one already shown; what the button shows
  // changes only through setSelected, so a choice that does not take (a cancelled picker) leaves it.
  explicit ChoiceList(std::function<void(const std::string& value)> onChosen);

  // Rebuilds the menu only when the entries differ, so an open menu stays open on a redraw.
  void setChoices(std::vector<Choice> choices);
  void setSelected(const std::string& value);

  const std::vector<Choice>& choices() const { return choices_; }
  const std::string& selected() const { return selected_; }
  // The label now shown on the button.
  std::string shownLabel() const { return label_.get_text(); }
  // What picking an entry of the menu does.
  void choose(const std::string& value);

 private:
  void showSelection();

  std::function<void(const std::string&)> onChosen_;
  std::vector<Choice> choices_;
  std::string selected_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label label_;
  Gtk::Popover menu_;
  Gtk::Box entries_{Gtk::ORIENTATION_VERTICAL, 0};
};

}  // namespace tessaron
