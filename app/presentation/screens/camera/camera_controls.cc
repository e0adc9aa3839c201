#include "presentation/screens/camera/camera_controls.h"

#include <gtkmm/cssprovider.h>

#include "application/session_controller.h"
#include "presentation/screens/camera/quality_selector.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

ControlBarLayout ControlBarLayout::forWidth(int width) {
  ControlBarLayout layout{};
  layout.columns = width < kNarrowBelow ? 2 : 4;
  layout.buttonWidth = static_cast<double>(width - kPadding) / layout.columns;
  return layout;
}

ControlButton::ControlButton(const AppThemeData& theme, std::function<void()> onTap) : theme_(theme) {
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("control-button");
  // One tap target with a rounded highlight while pressed.
  auto style = Gtk::CssProvider::create();
  style->load_from_data(
      "button { border-radius: 14px; border: none; box-shadow: none; background-image: none; "
      "background-color: transparent; padding: 8px 2px; min-width: 0; }"
      "button:hover { background-color: " +
      colors::white.withOpacity(0.06).css() +
      "; } button:active { background-color: " + colors::white.withOpacity(0.14).css() + "; }");
  get_style_context()->add_provider(style, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  label_.set_single_line_mode(true);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  // As wide as the button allows, cut with an ellipsis beyond that.
  label_.set_max_width_chars(1);
  label_.set_halign(Gtk::ALIGN_FILL);
  label_.set_xalign(0.5);
  image_.set_size_request(24, 24);
  image_.set_halign(Gtk::ALIGN_CENTER);
  content_.pack_start(image_, Gtk::PACK_SHRINK);
  content_.pack_start(label_, Gtk::PACK_SHRINK);
  add(content_);
  signal_clicked().connect([onTap = std::move(onTap)] { onTap(); });
}

void ControlButton::setContent(const std::string& icon, const std::string& label, bool active) {
  if (!icon_.empty() && icon == icon_ && active == active_ && label == label_.get_text()) return;
  icon_ = icon;
  active_ = active;
  Gtk::Image* drawn = makeIcon(icon, 24, active ? theme_.colorScheme.primary : colors::white);
  image_.set(drawn->get_pixbuf());
  delete drawn;
  label_.set_text(label);
  // 11 pt, as the toolkit counts points at 96 dots per inch.
  applyTextStyle(label_, {11 * 96.0 / 72.0, 600, colors::white});
  set_tooltip_text(label);
}

CameraControls::CameraControls(const AppScope& scope, SessionController& controller, std::function<void()> onBlackout)
    : scope_(scope), controller_(controller), layout_(ControlBarLayout::forWidth(layoutWidth())) {
  get_style_context()->add_class("camera-controls");
  setWidgetCss(panel_, "background-color: " + colors::black.withOpacity(0.68).css() + "; border: 1px solid " +
                           colors::white.withOpacity(0.10).css() + "; border-radius: 24px; padding: 8px;");
  add(panel_);
  SessionController* session = &controller_;
  AppScope sheetScope = scope_;
  buttons_[quality] = std::make_unique<ControlButton>(
      *scope_.theme, [sheetScope, session] { showQualitySelector(sheetScope, *session); });
  buttons_[microphone] = std::make_unique<ControlButton>(
      *scope_.theme, [session] { session->setAudioEnabled(!session->audioEnabled()).ignore(); });
  buttons_[cameraSwitch] =
      std::make_unique<ControlButton>(*scope_.theme, [session] { session->switchCamera().ignore(); });
  buttons_[blackout] = std::make_unique<ControlButton>(*scope_.theme, std::move(onBlackout));
  refresh();
  relayout(layoutWidth());
  show_all();
}

void CameraControls::refresh() {
  const bool audio = controller_.audioEnabled();
  buttons_[quality]->setContent(icons::highQuality, controller_.qualityLabel(), true);
  buttons_[microphone]->setContent(audio ? icons::microphone : icons::microphoneOff, audio ? "Mic on" : "Muted", audio);
  buttons_[cameraSwitch]->setContent(icons::cameraSwitch, "Flip", false);
  buttons_[blackout]->setContent(icons::darkMode, "Blackout", false);
}

int CameraControls::layoutKey(int width) const { return ControlBarLayout::forWidth(width).columns; }

void CameraControls::build(int width) {
  layout_ = ControlBarLayout::forWidth(width);
  // The buttons stay; only the rows that hold them are made again.
  for (Gtk::Widget* row : panel_.get_children()) {
    for (auto& button : buttons_) {
      if (button->get_parent() == row) static_cast<Gtk::Container*>(row)->remove(*button);
    }
    panel_.remove(*row);
    delete row;
  }
  Gtk::Box* row = nullptr;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    if (i % layout_.columns == 0) {
      row = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0);
      // Equal shares of the width inside the padding: (width − 18) / columns each.
      row->set_homogeneous(true);
      panel_.pack_start(*row, Gtk::PACK_SHRINK);
    }
    row->pack_start(*buttons_[i], Gtk::PACK_EXPAND_WIDGET);
  }
  panel_.show_all();
}

}  // namespace tessaron
