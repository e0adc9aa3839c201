/*
 * Builds four tap targets and moves them between one row and two as the width changes. Each button
 * gets its action at construction: two call the controller, one opens the quality sheet and one
 * runs the caller's callback. The tap handlers do not touch the buttons themselves; icons, labels
 * and colours change when refresh() reads the controller again. The column count comes from
 * forWidth() alone, both for the layout key and for placing the buttons.
 */
#include "presentation/screens/camera/camera_controls.h"

#include "application/session_controller.h"
#include "presentation/screens/camera/quality_selector.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

// At 279 pixels there are 2 columns of (279 − 18) / 2 = 130.5 each; at 280 there are 4 of 65.5.
ControlBarLayout ControlBarLayout::forWidth(int width) {
  ControlBarLayout layout{};
  layout.columns = width < kNarrowBelow ? 2 : 4;
  layout.buttonWidth = static_cast<double>(width - kPadding) / layout.columns;
  return layout;
}

ControlButton::ControlButton(const AppThemeData& theme, std::function<void()> onTap) : theme_(theme) {
  set_relief(Gtk::RELIEF_NONE);
  addStyleClass(*this, styles::kControlButton);
  setTextRole(label_, TextRole::rowTitle);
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
  // Skips redrawing the icon when nothing changed, since refresh() may run often. The empty icon_
  // of a new button lets the first call through.
  if (!icon_.empty() && icon == icon_ && active == active_ && label == label_.get_text()) return;
  icon_ = icon;
  active_ = active;
  // The colour is part of the drawn pixbuf, so a change of active needs a new one even for the
  // same icon.
  Gtk::Image* drawn = makeIcon(icon, 24, active ? theme_.colorScheme.primary : colors::white);
  image_.set(drawn->get_pixbuf());
  delete drawn;
  label_.set_text(label);
  set_tooltip_text(label);
}

CameraControls::CameraControls(const AppScope& scope, SessionController& controller, std::function<void()> onBlackout)
    : scope_(scope), controller_(controller), layout_(ControlBarLayout::forWidth(layoutWidth())) {
  get_style_context()->add_class("camera-controls");
  addStyleClass(panel_, styles::kControlPanel);
  add(panel_);
  // The handlers capture this pointer and a copy of the scope, not the bar itself. The controller
  // must outlive the buttons.
  SessionController* session = &controller_;
  AppScope sheetScope = scope_;
  buttons_[quality] = std::make_unique<ControlButton>(
      *scope_.theme, [sheetScope, session] { showQualitySelector(sheetScope, *session); });
  buttons_[microphone] = std::make_unique<ControlButton>(
      *scope_.theme, [session] { session->setAudioEnabled(!session->audioEnabled()).ignore(); });
  buttons_[cameraSwitch] =
      std::make_unique<ControlButton>(*scope_.theme, [session] { session->switchCamera().ignore(); });
  buttons_[blackout] = std::make_unique<ControlButton>(*scope_.theme, std::move(onBlackout));
  // Equal shares of the width inside the padding: (width − 18) / columns each.
  grid_.set_column_homogeneous(true);
  grid_.set_row_spacing(ControlBarLayout::kRowSpacing);
  // All start in the first row, in the order of the Control enum; arrange() gives them the cells
  // for the actual width.
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i]->set_hexpand(true);
    grid_.attach(*buttons_[i], static_cast<int>(i), 0);
  }
  panel_.pack_start(grid_, Gtk::PACK_SHRINK);
  refresh();
  relayout(layoutWidth());
  show_all();
}

void CameraControls::refresh() {
  // Read once, so that icon, text and colour agree.
  const bool audio = controller_.audioEnabled();
  buttons_[quality]->setContent(icons::highQuality, controller_.qualityLabel(), true);
  buttons_[microphone]->setContent(audio ? icons::microphone : icons::microphoneOff, audio ? "Mic on" : "Muted", audio);
  buttons_[cameraSwitch]->setContent(icons::cameraSwitch, "Flip", false);
  buttons_[blackout]->setContent(icons::darkMode, "Blackout", false);
}

// The cells depend on the column count alone, so widths that give the same count share a key.
int CameraControls::layoutKey(int width) const { return ControlBarLayout::forWidth(width).columns; }

void CameraControls::arrange(int width) {
  layout_ = ControlBarLayout::forWidth(width);
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    // Fills row by row: with 2 columns, index 3 goes to column 1, row 1; with 4 it goes to column
    // 3, row 0.
    const int column = static_cast<int>(i) % layout_.columns, row = static_cast<int>(i) / layout_.columns;
    gtk_container_child_set(GTK_CONTAINER(grid_.gobj()), GTK_WIDGET(buttons_[i]->gobj()), "left-attach", column,
                            "top-attach", row, nullptr);
  }
}

}  // namespace tessaron
