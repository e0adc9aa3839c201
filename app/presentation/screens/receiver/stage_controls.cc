/*
 * Builds the row of controls over the live video once, then keeps it in step with the session
 * controller through a single listener. Clicks do not restyle the buttons: they send a request to
 * the controller or open a menu or sheet, and the new look arrives when the listener runs
 * update(). The constructor therefore creates the labels, symbol and menu before its first
 * update(), which uses them without null checks. Small helpers hold the shared styling and skip
 * work when a tooltip has not changed.
 */
#include "presentation/screens/receiver/stage_controls.h"

#include <gtkmm/drawingarea.h>

#include "application/session_controller.h"
#include "presentation/screens/receiver/framing_sheet.h"
#include "presentation/views/icons.h"
#include "presentation/views/line_symbols.h"
#include "presentation/views/widgets.h"

namespace tessaron {
namespace {

constexpr Color kLiveRed{0xFFFF5F57};

// The badge and its parts are managed, so the caller must pack the returned box into a container,
// which then owns it.
Gtk::Widget* makeLiveBadge() {
  auto* badge = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  addStyleClass(*badge, styles::kLiveBadge);
  auto* dot = Gtk::manage(new Gtk::DrawingArea());
  dot->set_size_request(8, 8);
  dot->set_valign(Gtk::ALIGN_CENTER);
  dot->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
    // Centre (4, 4) with radius 4 exactly fills the 8 by 8 area requested above.
    cr->arc(4, 4, 4, 0, 2 * M_PI);
    cr->set_source_rgba(kLiveRed.r(), kLiveRed.g(), kLiveRed.b(), kLiveRed.a());
    cr->fill();
    return true;
  });
  badge->pack_start(*dot, Gtk::PACK_SHRINK);
  auto* text = makeLabel("LIVE", TextRole::badge);
  text->set_valign(Gtk::ALIGN_CENTER);
  badge->pack_start(*text, Gtk::PACK_SHRINK);
  return badge;
}

// Also sets the accessible name, because the icon buttons hold no text for a screen reader. The
// early return keeps repeated update() calls from setting the same text again.
void setTooltip(Gtk::Button& button, const Glib::ustring& tooltip) {
  if (button.get_tooltip_text() == tooltip) return;
  button.set_tooltip_text(tooltip);
  if (auto accessible = button.get_accessible()) accessible->set_name(tooltip);
}

void styleRoundButton(Gtk::Button& button, const Glib::ustring& tooltip, bool wide = false) {
  setTooltip(button, tooltip);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_valign(Gtk::ALIGN_CENTER);
  addStyleClass(button, styles::kStageChip);
  setStyleClass(button, styles::kWideChip, wide);
}

// A Gtk::Button holds one child, so the old one has to leave before add().
void setButtonIcon(Gtk::Button& button, const std::string& iconName, Color color) {
  // The old image is managed: taking it out destroys it.
  if (button.get_child()) button.remove();
  Gtk::Image* icon = makeIcon(iconName, 20, color);
  button.add(*icon);
  // Needed for icons swapped in by update(), since show_all() runs only once, in the constructor.
  icon->show();
}

}  // namespace

StageControls::StageControls(AppScope scope) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), scope_(scope) {
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_END);
  SessionController* controller = scope_.session;
  const ColorScheme& scheme = scope_.theme->colorScheme;

  pack_start(*makeLiveBadge(), Gtk::PACK_SHRINK);

  auto* chip = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  chip->pack_start(*makeIcon(icons::streamQuality, 18, colors::white), Gtk::PACK_SHRINK);
  qualityLabel_ = makeLabel(controller->streamQualityLabel(), TextRole::strongLabel);
  qualityLabel_->set_valign(Gtk::ALIGN_CENTER);
  chip->pack_start(*qualityLabel_, Gtk::PACK_SHRINK);
  chip->pack_start(*makeIcon(icons::dropDown, 16, colors::white), Gtk::PACK_SHRINK);
  qualityChip_.add(*chip);
  styleRoundButton(qualityChip_, "Change stream quality", true);
  // The menu is attached to the chip, and as the later member it is destroyed before the chip.
  qualityMenu_ = std::make_unique<QualityMenu>(scope_, qualityChip_);
  qualityChip_.signal_clicked().connect([this] { openQualityMenu(); });
  pack_start(qualityChip_, Gtk::PACK_SHRINK);

  styleRoundButton(rotateButton_, "Rotate camera");
  setButtonIcon(rotateButton_, icons::rotate, colors::white);
  rotateButton_.signal_clicked().connect([controller] { controller->rotatePreview().ignore(); });
  pack_start(rotateButton_, Gtk::PACK_SHRINK);

  // The tooltip is only a starting text, and the button has no icon yet: the update() that ends
  // the constructor supplies both.
  styleRoundButton(mirrorButton_, "Mirror: Off");
  mirrorButton_.signal_clicked().connect(
      [controller] { controller->setMirrorPreview(!controller->mirrorPreview()).ignore(); });
  pack_start(mirrorButton_, Gtk::PACK_SHRINK);

  styleRoundButton(framingButton_, "Framing: Fit");
  framingSymbol_ = Gtk::manage(new LineSymbolView(LineSymbol::crop, 20, colors::white));
  framingButton_.add(*framingSymbol_);
  AppScope sheetScope = scope_;
  framingButton_.signal_clicked().connect([sheetScope] { showCropModeSelector(sheetScope).ignore(); });
  pack_start(framingButton_, Gtk::PACK_SHRINK);

  fullscreenButton_.get_style_context()->add_class("filled");
  setTooltip(fullscreenButton_, "Fullscreen");
  fullscreenButton_.set_valign(Gtk::ALIGN_CENTER);
  addStyleClass(fullscreenButton_, styles::kStageFullscreen);
  setButtonIcon(fullscreenButton_, icons::fullScreen, scheme.onPrimary);
  fullscreenButton_.signal_clicked().connect([controller] { controller->setCleanPreview(true); });
  pack_start(fullscreenButton_, Gtk::PACK_SHRINK);

  subscription_ = ListenerSubscription(*controller, [this] { update(); });
  update();
  show_all();
}

StageControls::~StageControls() = default;

// Defined here because the header only forward-declares LineSymbolView.
Color StageControls::framingSymbolColor() const { return framingSymbol_->color(); }

// A closed menu is not refreshed by update(), so its items may be out of date until they are
// rebuilt here.
void StageControls::openQualityMenu() {
  qualityMenu_->refresh();
  qualityMenu_->popup();
}

void StageControls::update() {
  const SessionController& c = *scope_.session;
  const Color primary = scope_.theme->colorScheme.primary;
  if (qualityLabel_->get_text() != c.streamQualityLabel()) qualityLabel_->set_text(c.streamQualityLabel());

  const Color mirrorColor = c.mirrorPreview() ? primary : colors::white;
  // On the first run mirrorColor_ may already equal the wanted colour, so the missing child is
  // what forces the icon to be made.
  if (mirrorColor != mirrorColor_ || !mirrorButton_.get_child()) {
    mirrorColor_ = mirrorColor;
    setButtonIcon(mirrorButton_, icons::mirror, mirrorColor);
  }
  setTooltip(mirrorButton_, c.mirrorPreview() ? "Mirror: On" : "Mirror: Off");

  const CropMode mode = c.cropMode();
  // Free mode, for example, gives "Framing: Free crop" and the primary colour; only fit leaves the
  // symbol white.
  const char* name = mode == CropMode::fill ? "Fill" : mode == CropMode::free ? "Free crop" : "Fit";
  setTooltip(framingButton_, std::string("Framing: ") + name);
  framingSymbol_->setColor(mode == CropMode::fit ? colors::white : primary);
  // An open menu follows the quality the stream has now.
  if (qualityMenu_->get_visible()) qualityMenu_->refresh();
}

}  // namespace tessaron
