// Finding things in a widget tree: the texts a screen shows, the first widget of a kind.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaron::testing {

// Every label text under the widget, depth first (hidden ones included).
inline void collectTexts(Gtk::Widget& widget, std::vector<std::string>& texts) {
  // A label is recorded even when its text is empty, so the list can hold empty strings.
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) texts.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) collectTexts(*child, texts);
  }
}

// Collects into a fresh list in tree order, a widget's own text before its children's.
inline std::vector<std::string> textsOf(Gtk::Widget& widget) {
  std::vector<std::string> texts;
  collectTexts(widget, texts);
  return texts;
}

// Searches depth first, testing a widget before its children, so the outermost match on the first
// matching branch wins; null when nothing matches.
template <class T>
T* findFirst(
    Gtk::Widget& widget, const std::function<bool(T&)>& matches = [](T&) { return true; }) {
  if (auto* found = dynamic_cast<T*>(&widget); found && matches(*found)) return found;
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (T* found = findFirst<T>(*child, matches)) return found;
    }
  }
  return nullptr;
}

// The tooltip must match in full, including case.
inline Gtk::Button* buttonWithTooltip(Gtk::Widget& root, const std::string& tooltip) {
  return findFirst<Gtk::Button>(root, [&](Gtk::Button& b) { return b.get_tooltip_text() == tooltip; });
}

// Compares the shown texts inside the button first, then its label property. The two differ for
// mnemonics: a button labelled "_Save" with underlines in use shows "Save", and either string
// finds it.
inline Gtk::Button* buttonWithLabel(Gtk::Widget& root, const std::string& text) {
  return findFirst<Gtk::Button>(root, [&](Gtk::Button& b) {
    std::vector<std::string> texts = textsOf(b);
    for (const auto& t : texts) {
      if (t == text) return true;
    }
    return b.get_label() == text;
  });
}

}  // namespace tessaron::testing
