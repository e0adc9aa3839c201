/*
 * Builds the scanner page once and afterwards only adjusts it. arrange switches margins, wordmark,
 * title style and manual entry between the compact and the wide form, while refresh brings in the
 * values that change: the quality label, the error line and the controller's status. Widgets whose
 * visibility depends on either are kept out of show_all. The scope is copied but the controller is
 * held by reference, so the controller must outlive the page.
 */
#include "presentation/screens/camera/pairing_scanner.h"

#include <gtkmm/adjustment.h>

#include "application/session_controller.h"
#include "presentation/screens/camera/desktop_manual.h"
#include "presentation/screens/camera/quality_selector.h"
#include "presentation/screens/camera/status_error_report.h"
#include "presentation/views/icons.h"
#include "presentation/views/scale_down_bin.h"
#include "presentation/views/widgets.h"

namespace tessaron {
namespace {

// A square, black, rounded frame outlined in the accent at 28 %.
class SquareFrame : public Gtk::Box {
 public:
  SquareFrame() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) { addStyleClass(*this, styles::kScannerFrame); }

 protected:
  // GTK asks for the width first and then for the height that suits it, which is what lets the
  // frame be square.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  // The height equals the width unless the content needs more: at width 400 with content of at
  // least 250 it is 400, at width 200 it is 250. Minimum and natural are the same, so the frame
  // asks for no more than that.
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    int contentMinimum = 0, contentNatural = 0;
    Gtk::Box::get_preferred_height_for_width_vfunc(width, contentMinimum, contentNatural);
    minimum = natural = std::max(width, contentMinimum);
  }
};

}  // namespace

PairingScanner::PairingScanner(const AppScope& scope, SessionController& controller,
                               std::function<void()> onManualEntry, std::function<bool()> shown)
    : scope_(scope),
      controller_(controller),
      onManualEntry_(std::move(onManualEntry)),
      shown_(std::move(shown)),
      layout_(ScannerLayout::forWidth(layoutWidth())) {
  get_style_context()->add_class("tessaron-page");
  const AppThemeData& theme = *scope_.theme;
  Router* router = scope_.router;
  // With no horizontal scrolling the content has to fit the width; only the height may overflow.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(body_);
  // The control the keyboard moves to scrolls into view.
  body_.set_focus_vadjustment(scroller_.get_vadjustment());
  add(page_);

  // Header.
  header_.set_margin_top(12);
  header_.set_margin_bottom(4);
  header_.pack_start(*makeIconButton(icons::home, "Home", [router] { router->go("/"); }), Gtk::PACK_SHRINK);
  brand_ = Gtk::manage(new BrandMark(theme, true, !layout_.compact));
  header_.pack_start(*brand_, Gtk::PACK_SHRINK);
  header_.pack_start(*makeIconButton(icons::settings, "Settings", [router] { router->push("/settings"); }),
                     Gtk::PACK_SHRINK);
  // An empty onManualEntry_ is allowed and makes the entry do nothing. The header controls and the
  // desktop manual share this function, so they behave alike.
  auto openManual = [this] {
    if (onManualEntry_) onManualEntry_();
  };
  // Both forms of the manual entry are made once; the layout shows one of them.
  manualEntryIcon_ = makeIconButton(icons::keyboard, "Enter pairing link", openManual);
  manualEntryText_ = Gtk::manage(new Gtk::Button());
  manualEntryText_->get_style_context()->add_class("text-action");
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  content->pack_start(*makeIcon(icons::keyboard, 18, theme.colorScheme.primary), Gtk::PACK_SHRINK);
  content->pack_start(*Gtk::manage(new Gtk::Label("Enter link")), Gtk::PACK_SHRINK);
  manualEntryText_->add(*content);
  manualEntryText_->set_valign(Gtk::ALIGN_CENTER);
  manualEntryText_->signal_clicked().connect(openManual);
  // Each button's children are shown first, then the button is shut out of later show_all calls,
  // which would otherwise reveal both forms at once. pack_end fills from the right, so the chip,
  // packed last, stands to the left of the entry.
  for (Gtk::Button* entry : {manualEntryText_, manualEntryIcon_}) {
    entry->show_all();
    entry->set_no_show_all(true);
    header_.pack_end(*entry, Gtk::PACK_SHRINK);
  }
  // The chip's callback holds its own copy of the scope and a pointer to the controller, so it
  // does not go through the scanner.
  SessionController* session = &controller_;
  AppScope sheetScope = scope_;
  chip_ = Gtk::manage(new GlassChip(icons::highQuality, controller_.qualityLabel(),
                                    [sheetScope, session] { showQualitySelector(sheetScope, *session); }));
  header_.pack_end(*chip_, Gtk::PACK_SHRINK);
  page_.pack_start(header_, Gtk::PACK_SHRINK);
  page_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

  // Body.
  content_.set_margin_start(24);
  content_.set_margin_end(24);
  content_.set_margin_bottom(24);
  auto* titleFit = Gtk::manage(new ScaleDownBin());
  title_ = makeLabel("Scan your computer", TextRole::pageTitle);
  title_->set_xalign(0.5);
  title_->set_halign(Gtk::ALIGN_FILL);
  titleFit->add(*title_);
  content_.pack_start(*titleFit, Gtk::PACK_SHRINK);
  auto* line = makeLabel("Point your phone at the pairing code shown on Tessaron Receiver.", TextRole::body);
  line->set_xalign(0.5);
  line->set_halign(Gtk::ALIGN_FILL);
  line->set_justify(Gtk::JUSTIFY_CENTER);
  line->set_line_wrap(true);
  line->set_margin_top(8);
  content_.pack_start(*line, Gtk::PACK_SHRINK);

  auto* frame = Gtk::manage(new SquareFrame());
  frame->set_margin_top(24);
  auto* manual = Gtk::manage(new DesktopManual(theme, openManual));
  frame->pack_start(*manual, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(*frame, Gtk::PACK_SHRINK);

  error_ = makeLabel("", TextRole::strongLabel);
  addStyleClass(*error_, styles::kFailure);
  error_->set_xalign(0.5);
  error_->set_halign(Gtk::ALIGN_FILL);
  error_->set_justify(Gtk::JUSTIFY_CENTER);
  error_->set_line_wrap(true);
  error_->set_margin_top(16);
  // The show_all at the end must not reveal an empty line; refresh decides whether it is seen.
  error_->set_no_show_all(true);
  content_.pack_start(*error_, Gtk::PACK_SHRINK);

  auto* wifi = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  wifi->set_halign(Gtk::ALIGN_CENTER);
  wifi->set_margin_top(20);
  wifi->pack_start(*makeIcon(icons::wifi, 18, kLightGrey), Gtk::PACK_SHRINK);
  wifi->pack_start(*makeLabel("Keep both devices on the same Wi-Fi", TextRole::mediumLabel), Gtk::PACK_SHRINK);
  content_.pack_start(*wifi, Gtk::PACK_SHRINK);
  body_.add(content_);

  relayout(layoutWidth());
  show_all();
  // errorText_ is still empty here, so the error line stays hidden, but the chip gets its label
  // and a failure already in the controller's status is reported at once.
  refresh(errorText_);
}

// arrange depends on the width only through compact, so two keys are enough: 519 gives 1 and 520
// gives 0.
int PairingScanner::layoutKey(int width) const { return ScannerLayout::forWidth(width).compact ? 1 : 0; }

// layout_ is updated first because everything below reads it, and so does manualEntryButton(),
// which must name the one entry made visible here.
void PairingScanner::arrange(int width) {
  layout_ = ScannerLayout::forWidth(width);
  header_.set_margin_start(layout_.compact ? 12 : 20);
  header_.set_margin_end(layout_.compact ? 12 : 20);
  brand_->setShowWordmark(!layout_.compact);
  manualEntryIcon_->set_visible(layout_.compact);
  manualEntryText_->set_visible(!layout_.compact);
  content_.set_margin_top(layout_.compact ? 12 : 24);
  setStyleClass(*title_, styles::kWide, !layout_.compact);
}

// Two separate errors meet here: the caller's text goes to the line under the frame, while the
// controller's failed status goes to a message bar. An errorText that holds an empty string still
// counts as an error and makes the line visible.
void PairingScanner::refresh(const std::optional<std::string>& errorText) {
  errorText_ = errorText;
  chip_->setLabel(controller_.qualityLabel());
  error_->set_text(errorText_.value_or(""));
  error_->set_visible(errorText_.has_value());
  // Safe to repeat on every refresh, since an unchanged failure message is not announced again.
  reportStatusError(scope_, controller_, shown_);
}

}  // namespace tessaron
