#include "presentation/screens/receiver/quality_menu.h"

#include <gtkmm/box.h>

#include "application/session_controller.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {
namespace {

constexpr int kCheckWidth = 20;

}  // namespace

std::string currentStreamQualityId(const SessionController& controller) {
  return controller.streamQualityId() ? *controller.streamQualityId() : controller.qualityId();
}

QualityMenu::QualityMenu(AppScope scope, Gtk::Widget& relativeTo) : scope_(scope) {
  // Set here rather than through the constructor taking the widget: that one leaves the popover
  // with a reference too few, and the window's clean-up then frees it under our feet.
  set_relative_to(relativeTo);
  set_position(Gtk::POS_TOP);
  addStyleClass(*this, styles::kQualityMenu);
}

void QualityMenu::refresh() {
  if (column_) remove();
  items_.clear();
  column_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::Box* column = column_.get();
  SessionController* controller = scope_.session;
  const std::string current = currentStreamQualityId(*controller);
  const Color primary = scope_.theme->colorScheme.primary;
  Gtk::Button* currentButton = nullptr;
  for (const CameraQualityProfile* profile : controller->availableQualityProfiles()) {
    auto* item = Gtk::manage(new Gtk::Button());
    item->set_relief(Gtk::RELIEF_NONE);
    item->set_size_request(200, kItemHeight);
    addStyleClass(*item, styles::kQualityMenuItem);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    const bool checked = profile->id == current;
    if (checked) {
      row->pack_start(*makeIcon(icons::check, kCheckWidth, primary), Gtk::PACK_SHRINK);
    } else {
      // The same space as the check mark, so the labels line up.
      auto* space = Gtk::manage(new Gtk::Box());
      space->set_size_request(kCheckWidth, kCheckWidth);
      row->pack_start(*space, Gtk::PACK_SHRINK);
    }
    auto* name = makeLabel(profile->label, TextRole::rowTitle);
    setStyleClass(*name, styles::kOn, checked);
    row->pack_start(*name, Gtk::PACK_SHRINK);
    item->add(*row);
    const std::string id = profile->id;
    item->signal_clicked().connect([this, controller, id] {
      popdown();
      controller->requestQuality(id).ignore();
    });
    column->pack_start(*item, Gtk::PACK_SHRINK);
    items_.push_back(Item{id, item, checked});
    if (checked) currentButton = item;
  }
  add(*column);
  column->show_all();
  // The current quality is where the keyboard starts.
  if (currentButton) currentButton->grab_focus();
}

}  // namespace tessaron
