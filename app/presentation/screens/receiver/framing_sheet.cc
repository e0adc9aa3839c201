/*
 * Builds the list of crop modes from one static table and hands it to the sheet host as a new
 * widget. Each row is a button made from a table entry, and the mode in force while the sheet is
 * built decides which row is highlighted; the rows are not redrawn afterwards. A click starts a
 * coroutine that waits for the session to take the mode and then closes the sheet.
 */
#include "presentation/screens/receiver/framing_sheet.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "application/session_controller.h"
#include "presentation/views/bottom_sheet_host.h"
#include "presentation/views/icons.h"
#include "presentation/views/line_symbols.h"
#include "presentation/views/widgets.h"
#include "tessaron/platform/liveness.h"

namespace tessaron {
namespace {

// The sheet's content; it lives as long as the sheet shows it.
class FramingSheet : public Gtk::Box {
 public:
  explicit FramingSheet(AppScope scope) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), scope_(scope) {
    auto* heading = makeLabel("Camera framing", TextRole::sheetTitle);
    heading->set_margin_start(24);
    heading->set_margin_end(24);
    heading->set_margin_bottom(8);
    pack_start(*heading, Gtk::PACK_SHRINK);
    const ColorScheme& scheme = scope_.theme->colorScheme;
    for (const CropModeChoice& choice : cropModeChoices()) {
      auto* entry = Gtk::manage(new Gtk::Button());
      entry->set_relief(Gtk::RELIEF_NONE);
      addStyleClass(*entry, styles::kSheetEntry);
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
      const bool current = scope_.session->cropMode() == choice.mode;
      row->pack_start(
          *Gtk::manage(new LineSymbolView(choice.mode == CropMode::free ? LineSymbol::crop : LineSymbol::aspectRatio,
                                          24, current ? scheme.primary : colors::white)),
          Gtk::PACK_SHRINK);
      auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
      texts->pack_start(*makeLabel(choice.title, TextRole::itemTitle), Gtk::PACK_SHRINK);
      auto* subtitle = makeLabel(choice.subtitle, TextRole::caption);
      subtitle->set_line_wrap(true);
      texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
      row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
      if (current) row->pack_end(*makeIcon(icons::check, 22, scheme.primary), Gtk::PACK_SHRINK);
      entry->add(*row);
      entry->set_tooltip_text(choice.title);
      const CropMode mode = choice.mode;
      // choose() returns at its first wait and nobody waits for its result, so the click handler
      // ends at once while the sheet stays open until the mode is set.
      entry->signal_clicked().connect([this, mode] { choose(scope_, this, liveness_.token(), mode).ignore(); });
      pack_start(*entry, Gtk::PACK_SHRINK);
    }
  }

 private:
  // Static and given its arguments by value, so the coroutine does not reach into the sheet after
  // the wait, when the sheet may be gone. The sheet pointer is compared, not followed, and the
  // token is tested first because a later sheet could lie at the same address.
  static Future<void> choose(AppScope scope, Gtk::Widget* sheet, LivenessToken alive, CropMode mode) {
    co_await scope.session->setCropMode(mode);
    // Closed only if this sheet is still the one open.
    if (alive && scope.sheets->isOpen() && scope.sheets->content() == sheet) scope.sheets->close();
  }

  AppScope scope_;
  Liveness liveness_;
};

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference.
const std::vector<CropModeChoice>& cropModeChoices() {
  static const std::vector<CropModeChoice> choices = {
      {CropMode::fit, "Fit", "Show the complete camera image"},
      {CropMode::fill, "Fill", "Use the full preview area and reposition the image"},
      {CropMode::free, "Free crop", "Choose exactly which part of the image is sent to other apps"},
  };
  return choices;
}

Future<void> showCropModeSelector(AppScope scope) { return scope.sheets->open(new FramingSheet(scope)); }

}  // namespace tessaron
