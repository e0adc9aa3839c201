// A pill-shaped, translucent dark chip with a thin light border: an icon and a short bold label.
// The pairing scanner's quality chip, which opens the quality sheet.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace tessaron {

class GlassChip : public Gtk::Button {
 public:
  GlassChip(const std::string& icon, const std::string& label, std::function<void()> onTap);
  void setLabel(const std::string& label);
  std::string labelText() const { return label_->get_text(); }

 private:
  Gtk::Label* label_ = nullptr;
};

}  // namespace tessaron
