// The logo with, optionally, the product name beside it.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "core/theme/app_theme.h"

namespace tessaron {

class BrandMark : public Gtk::Box {
 public:
  BrandMark(const AppThemeData& theme, bool compact = false, bool showWordmark = true);

  bool compact() const { return compact_; }
  bool showWordmark() const { return showWordmark_; }
  // Shows or takes away the product name, in place.
  void setShowWordmark(bool show);
  static double logoSize(bool compact) { return compact ? 34 : 42; }

 private:
  bool compact_;
  bool showWordmark_ = false;
  Gtk::Label name_{"Tessaron"};
};

}  // namespace tessaron
