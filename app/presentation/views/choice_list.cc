/*
 * Keeps a menu of radio entries and the button's label in step with a list of choices and one
 * selected value. A click on an entry goes to choose, which closes the menu and tells the owner;
 * the display moves only when the owner then calls setSelected. Both setters end in showSelection,
 * so they may be called in either order.
 */
#include "presentation/views/choice_list.h"

#include <gtkmm/modelbutton.h>

#include <utility>

#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

ChoiceList::ChoiceList(std::function<void(const std::string& value)> onChosen) : onChosen_(std::move(onChosen)) {
  get_style_context()->add_class("choice-list");
  set_valign(Gtk::ALIGN_CENTER);
  setTextRole(label_, TextRole::strongLabel);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  content_.pack_start(label_, Gtk::PACK_SHRINK);
  content_.pack_start(*makeIcon(icons::dropDown, 16, kLightGrey), Gtk::PACK_SHRINK);
  add(content_);
  addStyleClass(*this, styles::kChoiceList);
  entries_.set_margin_top(6);
  entries_.set_margin_bottom(6);
  menu_.add(entries_);
  menu_.set_relative_to(*this);
  set_popover(menu_);
}

void ChoiceList::setChoices(std::vector<Choice> choices) {
  if (choices == choices_) return;
  choices_ = std::move(choices);
  for (Gtk::Widget* old : entries_.get_children()) {
    entries_.remove(*old);
    delete old;
  }
  for (const Choice& choice : choices_) {
    auto* entry = Gtk::manage(new Gtk::ModelButton());
    entry->property_text() = choice.label;
    entry->property_role() = Gtk::BUTTON_ROLE_RADIO;
    // Each entry's handler holds its own copy of the value, so it does not depend on the loop
    // variable or on the stored list.
    const std::string value = choice.value;
    entry->signal_clicked().connect([this, value] { choose(value); });
    entries_.pack_start(*entry, Gtk::PACK_SHRINK);
  }
  entries_.show_all();
  // New entries start unmarked, and the selected value may now have another label, so both are
  // worked out again.
  showSelection();
}

void ChoiceList::setSelected(const std::string& value) {
  if (value == selected_) return;
  selected_ = value;
  showSelection();
}

void ChoiceList::choose(const std::string& value) {
  // Radio entries leave their menu open by themselves; a choice is made, so it goes.
  menu_.popdown();
  if (onChosen_) onChosen_(value);
}

// Entries were packed in the order of the choices, so entry i belongs to choice i. With values a
// and b and b selected, only the second entry is marked and its label goes on the button. A
// selected value that matches no choice leaves the label empty.
void ChoiceList::showSelection() {
  std::string shown;
  const auto children = entries_.get_children();
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    const bool current = choices_[i].value == selected_;
    if (current) shown = choices_[i].label;
    if (i < children.size()) static_cast<Gtk::ModelButton*>(children[i])->property_active() = current;
  }
  label_.set_text(shown);
  if (auto accessible = get_accessible()) accessible->set_description(shown);
}

}  // namespace tessaron
