// The sheet that picks the camera's capture quality: one row per profile the camera offers, the
// current one marked. It shows the controller's values at the time it opens.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <string>
#include <vector>

#include "presentation/screens/app_scope.h"

namespace tessaron {

class QualitySelectorSheet : public Gtk::Box {
 public:
  QualitySelectorSheet(const AppScope& scope, SessionController& controller);

  struct Row {
    std::string id;
    bool current;
    Gtk::Button* button;
  };
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

// Opens the sheet through the window's sheet host; a row closes it first, then asks the controller
// for that quality without waiting for it.
void showQualitySelector(const AppScope& scope, SessionController& controller);

}  // namespace tessaron
