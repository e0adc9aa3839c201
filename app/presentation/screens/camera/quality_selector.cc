/*
 * Fills a sheet with one button per available profile, read from the controller once at
 * construction. A click closes the sheet and passes the row's id to the controller; the rows are
 * not updated afterwards, so a new sheet is built for each opening. The controller and the sheet
 * host must outlive the rows, whose callbacks hold plain pointers to them.
 */
#include "presentation/screens/camera/quality_selector.h"

#include "application/session_controller.h"
#include "presentation/views/bottom_sheet_host.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

QualitySelectorSheet::QualitySelectorSheet(const AppScope& scope, SessionController& controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6) {
  const Color accent = scope.theme->colorScheme.primary;
  set_margin_start(16);
  set_margin_end(16);
  auto* title = makeLabel("Camera Capture Quality", TextRole::smallTitle);
  title->set_margin_start(8);
  title->set_margin_bottom(8);
  pack_start(*title, Gtk::PACK_SHRINK);

  // The controller's id is resolved to a profile first, and that profile's id is what the rows are
  // compared with.
  const std::string currentId = CameraQualityProfile::fromId(controller.qualityId()).id;
  BottomSheetHost* sheets = scope.sheets;
  SessionController* session = &controller;
  for (const CameraQualityProfile* profile : controller.availableQualityProfiles()) {
    const bool current = profile->id == currentId;
    auto* row = Gtk::manage(new Gtk::Button());
    row->set_relief(Gtk::RELIEF_NONE);
    addStyleClass(*row, styles::kQualityRow);
    setStyleClass(*row, styles::kOn, current);
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
    Gtk::Image* icon = makeIcon(icons::highQuality, 22, current ? accent : colors::white);
    icon->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* name = makeLabel(profile->label, TextRole::rowTitle);
    // The name carries kOn in every row; kPrimary is what sets the current one apart.
    setStyleClass(*name, styles::kOn, true);
    setStyleClass(*name, styles::kPrimary, current);
    texts->pack_start(*name, Gtk::PACK_SHRINK);
    auto* description = makeLabel(profile->description, TextRole::caption);
    description->set_line_wrap(true);
    texts->pack_start(*description, Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    if (current) {
      Gtk::Image* check = makeIcon(icons::check, 22, accent);
      check->set_valign(Gtk::ALIGN_CENTER);
      line->pack_end(*check, Gtk::PACK_SHRINK);
    }
    row->add(*line);
    // The click handler keeps its own copy of the id and does not depend on the profile pointer.
    const std::string id = profile->id;
    // Without a sheet host the quality is still set. The current row is not treated specially: a
    // click on it asks for the same quality again.
    row->signal_clicked().connect([sheets, session, id] {
      if (sheets) sheets->close();
      // Not awaited: a failure is logged when the future goes.
      session->setQuality(id).ignore();
    });
    pack_start(*row, Gtk::PACK_SHRINK);
    // The button pointer is borrowed; the sheet's box owns the row.
    rows_.push_back({id, current, row});
  }
}

void showQualitySelector(const AppScope& scope, SessionController& controller) {
  if (!scope.sheets) return;
  scope.sheets->open(new QualitySelectorSheet(scope, controller)).ignore();
}

}  // namespace tessaron
