/*
 * Shows what a phone needs to connect to this computer, over Wi-Fi or a USB cable, along with the
 * virtual camera switch. The constructor builds the rows its transport needs once, and update()
 * then fills them from the session's present state. The user's choices go the other way, from
 * signal handlers to the session or to onRetry_. GTK sends the same signals when the code sets a
 * widget, so updating_ is raised around such calls and the handlers return while it is set. QR
 * code, address and copied text share linkToShow(), so that they agree.
 */
#include "presentation/screens/receiver/pairing_panel.h"

#include <gtkmm/clipboard.h>

#include "application/session_controller.h"
#include "data/services/local_signaling_service.h"
#include "presentation/views/icons.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/widgets.h"

namespace tessaron {
namespace {

// Fills the width it is given, so the text wraps at the panel's edge instead of at its own natural
// width.
Gtk::Label* wrappingLabel(const Glib::ustring& text, TextRole role) {
  auto* label = makeLabel(text, role);
  label->set_line_wrap(true);
  label->set_halign(Gtk::ALIGN_FILL);
  return label;
}

}  // namespace

// One label for each device in the same order; the selector's handler relies on this to turn a row
// number back into a device.
std::vector<std::string> usbSelectorLabels(const std::vector<UsbDevice>& devices) {
  std::vector<std::string> labels;
  labels.reserve(devices.size());
  for (const UsbDevice& device : devices) labels.push_back(device.displayLabel());
  return labels;
}

// The row to mark in the selector, with -1 as GTK's value for no row. Devices are matched by
// serial alone, so a selected device whose other fields have changed is still found. With no
// selection, or one that is no longer listed, the first row is taken.
int usbSelectorActiveIndex(const std::vector<UsbDevice>& devices, const std::optional<UsbDevice>& selected) {
  if (devices.empty()) return -1;
  if (selected) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].serial == selected->serial) return static_cast<int>(i);
    }
  }
  return 0;
}

// The session may be null, and the panel then shows the spinner; the theme is read without a check
// and must be there. The layout for a width of 1280 is a starting value that applyLayout() can
// replace.
PairingPanel::PairingPanel(AppScope scope, LinkTransport transport, std::function<void()> onRetry)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      scope_(scope),
      transport_(transport),
      onRetry_(std::move(onRetry)),
      layout_(PairingPanelLayout::forWindow(1280, transport)) {
  get_style_context()->add_class("card");
  const bool usb = transport_ == LinkTransport::usb;

  auto* overline = makeLabel("PAIR YOUR PHONE", TextRole::overline);
  content_.pack_start(*overline, Gtk::PACK_SHRINK);
  title_ = wrappingLabel("", TextRole::headline);
  title_->set_margin_top(8);
  content_.pack_start(*title_, Gtk::PACK_SHRINK);
  description_ = wrappingLabel("", TextRole::bodySmall);
  description_->set_margin_top(8);
  content_.pack_start(*description_, Gtk::PACK_SHRINK);

  buildMethodChoice();
  buildCodeSquare();
  // Rows of the other transport are not built, so their label pointers must not be used: update()
  // and its helpers touch them only after testing the transport or, for the certificate note, the
  // pointer.
  if (!usb) buildCertificateNote();
  if (usb) {
    buildDeviceSelector();
    buildRetryButton();
  }
  buildVirtualCameraRow();
  if (!usb) buildAddressRow();
  buildTokenCaption();

  pack_start(content_, Gtk::PACK_SHRINK);
  applyLayout(layout_);
  // Has to run before the flags below are set, because show_all() skips a widget that carries the
  // flag together with its children. The other way round, a row made visible later would appear
  // empty.
  show_all();
  // These come and go with the state; a show_all() of a container above must not bring them back.
  for (Gtk::Widget* optional : {static_cast<Gtk::Widget*>(&selectorBox_), static_cast<Gtk::Widget*>(&retry_),
                                static_cast<Gtk::Widget*>(&addressRow_), static_cast<Gtk::Widget*>(certificateNote_)}) {
    if (optional == nullptr) continue;
    optional->set_no_show_all(true);
  }
  // Comes last because it writes to the widgets built above, and because it hides those the
  // present state does not call for.
  update();
}

void PairingPanel::buildMethodChoice() {
  methodChoice_.get_style_context()->add_class("linked");
  methodChoice_.set_halign(Gtk::ALIGN_FILL);
  methodChoice_.set_margin_top(18);
  methodChoice_.set_homogeneous(true);
  browserChoice_.join_group(appChoice_);
  for (auto [choice, text] : {std::pair{&appChoice_, "Tessaron app"}, std::pair{&browserChoice_, "Phone browser"}}) {
    choice->set_label(text);
    // A segmented control, not a list of dots.
    choice->set_mode(false);
    addStyleClass(*choice, styles::kMethodChoice);
    methodChoice_.pack_start(*choice, Gtk::PACK_EXPAND_WIDGET);
  }
  // The two buttons share a group, so whichever is clicked this one changes state, and one handler
  // covers both.
  browserChoice_.signal_toggled().connect([this] {
    // Without the first test, a choice merely copied from the session by updateMethodChoice()
    // would be sent back to it and, over the cable, would start the connection again.
    if (updating_ || !scope_.session) return;
    // Handed over before onRetry_ runs, since the new start depends on the choice.
    scope_.session->setPairWithPhoneBrowser(browserChoice_.get_active()).ignore();
    // Over the cable the choice decides what the phone opens, so the start runs again.
    if (transport_ == LinkTransport::usb && onRetry_) onRetry_();
  });
  content_.pack_start(methodChoice_, Gtk::PACK_SHRINK);
}

// Stacks the five faces of the square, each under a name. updateCodeSquare() selects by these
// names, so a name changed here has to change there too.
void PairingPanel::buildCodeSquare() {
  codeSquare_.set_halign(Gtk::ALIGN_CENTER);
  codeSquare_.set_margin_top(22);
  addStyleClass(codeSquare_, styles::kCodeSquare);

  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  codeContent_.add(spinner_, "spinner");

  usbDevice_.set_valign(Gtk::ALIGN_CENTER);
  auto* symbol = makeIcon(icons::usb, 44, scope_.theme->colorScheme.primary);
  symbol->set_halign(Gtk::ALIGN_CENTER);
  usbDevice_.pack_start(*symbol, Gtk::PACK_SHRINK);
  usbDeviceLabel_ = makeLabel("", TextRole::strongLabel);
  usbDeviceLabel_->set_halign(Gtk::ALIGN_CENTER);
  usbDeviceLabel_->set_justify(Gtk::JUSTIFY_CENTER);
  usbDeviceLabel_->set_xalign(0.5);
  usbDeviceLabel_->set_line_wrap(true);
  // Limited lines with an ellipsis keep a long device name from stretching the square.
  usbDeviceLabel_->set_lines(3);
  usbDeviceLabel_->set_ellipsize(Pango::ELLIPSIZE_END);
  usbDevice_.pack_start(*usbDeviceLabel_, Gtk::PACK_SHRINK);
  codeContent_.add(usbDevice_, "usb");

  unavailable_.set_valign(Gtk::ALIGN_CENTER);
  auto* warning = makeIcon(icons::network, 36, kLightGrey);
  warning->set_halign(Gtk::ALIGN_CENTER);
  unavailable_.pack_start(*warning, Gtk::PACK_SHRINK);
  unavailableLabel_ = makeLabel("", TextRole::smallLabel);
  unavailableLabel_->set_justify(Gtk::JUSTIFY_CENTER);
  unavailableLabel_->set_line_wrap(true);
  unavailableLabel_->set_max_width_chars(24);
  unavailable_.pack_start(*unavailableLabel_, Gtk::PACK_SHRINK);
  codeContent_.add(unavailable_, "unavailable");

  codeContent_.add(qrCode_, "qr");

  phoneConnected_.set_valign(Gtk::ALIGN_CENTER);
  auto* phoneSymbol = makeIcon(icons::phone, 44, scope_.theme->colorScheme.primary);
  phoneSymbol->set_halign(Gtk::ALIGN_CENTER);
  phoneConnected_.pack_start(*phoneSymbol, Gtk::PACK_SHRINK);
  auto* phoneLabel = makeLabel("Phone connected", TextRole::strongLabel);
  phoneLabel->set_halign(Gtk::ALIGN_CENTER);
  phoneLabel->set_justify(Gtk::JUSTIFY_CENTER);
  phoneLabel->set_line_wrap(true);
  phoneLabel->set_lines(2);
  phoneLabel->set_ellipsize(Pango::ELLIPSIZE_END);
  phoneConnected_.pack_start(*phoneLabel, Gtk::PACK_SHRINK);
  codeContent_.add(phoneConnected_, "phone");
  // Sized by what it shows: a hidden child must not widen the smallest square.
  codeContent_.set_homogeneous(false);
  codeContent_.set_hexpand(true);
  codeContent_.set_vexpand(true);
  codeSquare_.pack_start(codeContent_, Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(codeSquare_, Gtk::PACK_SHRINK);
}

void PairingPanel::buildDeviceSelector() {
  selectorBox_.set_margin_top(20);
  auto* selectorHeading = makeLabel("SELECT USB DEVICE", TextRole::overline);
  addStyleClass(*selectorHeading, styles::kDim);
  selectorBox_.pack_start(*selectorHeading, Gtk::PACK_SHRINK);
  selector_.set_hexpand(true);
  selector_.signal_changed().connect([this] {
    // Emptying and refilling the list also sends this signal; passed on, it would select a device
    // the user did not pick.
    if (updating_) return;
    const int index = selector_.get_active_row_number();
    // An empty choice (nothing selected) is no choice.
    if (index < 0 || index >= static_cast<int>(listedDevices_.size())) return;
    // The row is looked up in the list the rows were filled from, not in the session's present
    // list, which may have changed since and would give another device for the same number.
    if (scope_.session) scope_.session->selectUsbDevice(listedDevices_[static_cast<std::size_t>(index)]).ignore();
  });
  selectorBox_.pack_start(selector_, Gtk::PACK_SHRINK);
  content_.pack_start(selectorBox_, Gtk::PACK_SHRINK);
}

void PairingPanel::buildRetryButton() {
  auto* face = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  face->set_halign(Gtk::ALIGN_CENTER);
  face->pack_start(*makeIcon(icons::refresh, 18, colors::white), Gtk::PACK_SHRINK);
  face->pack_start(*makeLabel("Retry USB connection", TextRole::strongLabel), Gtk::PACK_SHRINK);
  retry_.add(*face);
  retry_.set_relief(Gtk::RELIEF_NONE);
  retry_.set_hexpand(true);
  retry_.set_margin_top(16);
  // The button holds a box instead of a label of its own, so assistive tools are given the name
  // directly.
  if (auto accessible = retry_.get_accessible()) accessible->set_name("Retry USB connection");
  addStyleClass(retry_, styles::kOutlined);
  retry_.signal_clicked().connect([this] {
    if (onRetry_) onRetry_();
  });
  content_.pack_start(retry_, Gtk::PACK_SHRINK);
}

void PairingPanel::buildVirtualCameraRow() {
  const ColorScheme& scheme = scope_.theme->colorScheme;
  virtualCameraRow_.set_margin_top(16);
  addStyleClass(virtualCameraRow_, styles::kVirtualCameraRow);
  // The same symbol in two colours, packed side by side; updateVirtualCameraRow() shows exactly
  // one. Both opt out of show_all(), which would otherwise bring up the pair.
  virtualCameraIconOn_ = makeIcon(icons::webcam, 22, scheme.primary);
  virtualCameraIconOff_ = makeIcon(icons::webcam, 22, kLightGrey);
  for (Gtk::Image* icon : {virtualCameraIconOn_, virtualCameraIconOff_}) {
    icon->set_valign(Gtk::ALIGN_CENTER);
    icon->set_no_show_all(true);
    virtualCameraRow_.pack_start(*icon, Gtk::PACK_SHRINK);
  }
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*makeLabel("Virtual Camera", TextRole::rowTitle), Gtk::PACK_SHRINK);
  virtualCameraSubtitle_ = wrappingLabel("", TextRole::smallCaption);
  texts->pack_start(*virtualCameraSubtitle_, Gtk::PACK_SHRINK);
  virtualCameraRow_.pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  // Follows the property, so a change by mouse, by keyboard or from code arrives here; the last
  // kind is what updating_ filters out.
  switch_.property_active().signal_changed().connect([this] {
    if (updating_ || !scope_.session) return;
    scope_.session->setVirtualCameraEnabled(switch_.get_active()).ignore();
  });
  if (auto accessible = switch_.get_accessible()) accessible->set_name("Virtual Camera");
  virtualCameraRow_.pack_end(switch_, Gtk::PACK_SHRINK);
  content_.pack_start(virtualCameraRow_, Gtk::PACK_SHRINK);
}

void PairingPanel::buildAddressRow() {
  addressRow_.set_margin_top(12);
  addStyleClass(addressRow_, styles::kAddressRow);
  auto* symbol = makeIcon(icons::network, 18, kLightGrey);
  symbol->set_valign(Gtk::ALIGN_CENTER);
  addressRow_.pack_start(*symbol, Gtk::PACK_SHRINK);
  address_ = makeLabel("", TextRole::mediumLabel);
  addStyleClass(*address_, styles::kBright);
  addStyleClass(*address_, styles::kMonospace);
  address_->set_selectable(true);
  // A selectable label can take the keyboard focus; this keeps it out of the Tab order.
  address_->set_can_focus(false);
  address_->set_ellipsize(Pango::ELLIPSIZE_END);
  address_->set_valign(Gtk::ALIGN_CENTER);
  addressRow_.pack_start(*address_, Gtk::PACK_EXPAND_WIDGET);
  copy_ = makeIconButton(icons::copy, "Copy pairing link", [this] { copyPairingLink(); });
  addressRow_.pack_end(*copy_, Gtk::PACK_SHRINK);
  content_.pack_start(addressRow_, Gtk::PACK_SHRINK);
}

// Built for Wi-Fi alone. On the USB panel the pointer stays null, which the constructor and
// updateMethodChoice() test for.
void PairingPanel::buildCertificateNote() {
  certificateNote_ = wrappingLabel(
      "Your phone will warn that this connection is not private. Tessaron made its own "
      "certificate: continue to the page.",
      TextRole::caption);
  certificateNote_->set_justify(Gtk::JUSTIFY_CENTER);
  certificateNote_->set_xalign(0.5);
  certificateNote_->set_margin_top(12);
  content_.pack_start(*certificateNote_, Gtk::PACK_SHRINK);
}

// Depends on nothing but the transport, which is fixed for the panel's life, so the text is set
// once and update() leaves it alone.
void PairingPanel::buildTokenCaption() {
  auto* caption = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  caption->set_margin_top(16);
  const Color dim = colors::white.withOpacity(0.54);
  auto* symbol = makeIcon(icons::shield, 16, dim);
  symbol->set_valign(Gtk::ALIGN_CENTER);
  caption->pack_start(*symbol, Gtk::PACK_SHRINK);
  const char* text = transport_ == LinkTransport::usb ? "One-time token \u2022 ADB cable transport"
                                                      : "One-time token \u2022 local network only";
  caption->pack_start(*wrappingLabel(text, TextRole::note), Gtk::PACK_EXPAND_WIDGET);
  content_.pack_start(*caption, Gtk::PACK_SHRINK);
}

void PairingPanel::applyLayout(const PairingPanelLayout& layout) {
  layout_ = layout;
  content_.set_margin_top(layout.padding);
  content_.set_margin_bottom(layout.padding);
  content_.set_margin_start(layout.padding);
  content_.set_margin_end(layout.padding);
  // The padding goes on the faces, inside this size, so it does not add to the side: a square of
  // 240 with a padding of 16 leaves a face at most 208 each way.
  codeSquare_.set_size_request(layout.codeSide, layout.codeSide);
  for (Gtk::Widget* child : {static_cast<Gtk::Widget*>(&spinner_), static_cast<Gtk::Widget*>(&usbDevice_),
                             static_cast<Gtk::Widget*>(&unavailable_), static_cast<Gtk::Widget*>(&qrCode_)}) {
    child->set_margin_top(layout.codePadding);
    child->set_margin_bottom(layout.codePadding);
    child->set_margin_start(layout.codePadding);
    child->set_margin_end(layout.codePadding);
  }
}

// Whether a phone has taken up the Wi-Fi code. It counts from connecting onwards, not just once
// connected, because the token works one time and the code should go as soon as it is used. A
// connection in which this computer is not the receiver does not count, and over USB the answer is
// always no.
bool PairingPanel::phoneHoldsCode() const {
  if (transport_ != LinkTransport::wifi || !scope_.session) return false;
  const LinkStatus& status = scope_.session->status();
  return status.role == LinkRole::receiver &&
         (status.phase == LinkPhase::connecting || status.phase == LinkPhase::connected);
}

// Brings the panel in line with the session. Each step sets a final state instead of toggling one,
// so it can run after any change and as often as needed.
void PairingPanel::update() {
  SessionController* session = scope_.session;
  const bool usb = transport_ == LinkTransport::usb;
  // Stays empty over Wi-Fi even if the session knows a USB device, and without a session.
  const std::optional<UsbDevice> device = session && usb ? session->usbDevice() : std::nullopt;
  if (usb) {
    title_->set_text(device ? "Connected by cable" : "USB camera setup");
    if (!device) {
      description_->set_text("Connect an authorized Android phone, then choose USB again.");
    } else if (session->usbPhoneBrowserOpened()) {
      description_->set_text(
          "Tessaron opened its camera page in the phone's browser. Allow the camera in the browser on your phone.");
    } else {
      description_->set_text(
          "Tessaron opened the connected Android phone. Encoded camera frames travel through ADB, not Wi-Fi.");
    }
  } else if (phoneHoldsCode()) {
    // Tested ahead of the browser link because both can hold at once: after pairing through the
    // browser, the used code matters more than how to scan it.
    title_->set_text("Your phone is connected");
    description_->set_text(
        "This code has been used. When the phone disconnects, a new code appears here for the "
        "next pairing.");
  } else if (showsBrowserLink()) {
    title_->set_text("Scan with your phone's camera");
    description_->set_text(
        "The code opens Tessaron's camera page in the phone's browser. Nothing to install. "
        "Both devices must use the same Wi-Fi.");
  } else {
    title_->set_text("Scan to connect");
    description_->set_text("Open Tessaron on your phone. Both devices must use the same Wi-Fi.");
  }
  updateMethodChoice();
  updateCodeSquare();

  if (usb) {
    updateDeviceSelector();
    const LinkPhase phase = session ? session->status().phase : LinkPhase::idle;
    // Hidden once connected; while a start is being prepared it stays in view but cannot be
    // pressed, so a second start is not set off on top. Without a session the phase counts as idle
    // and the button is usable.
    retry_.set_visible(phase != LinkPhase::connected);
    retry_.set_sensitive(phase != LinkPhase::preparing);
  }
  updateVirtualCameraRow();

  if (!usb) {
    // The two arms differ in type, so the result is a temporary copy, which the reference keeps
    // alive to the end of this block.
    const std::optional<PairingInfo>& pairing = session ? session->pairing() : std::nullopt;
    const std::optional<std::string> link = linkToShow();
    // A used link is of no more help, so the row, and the copy button with it, goes while a phone
    // holds the code.
    addressRow_.set_visible(link.has_value() && !phoneHoldsCode());
    if (link && showsBrowserLink()) {
      // The address without the token: the copy button carries the whole link.
      address_->set_text(link->substr(0, link->find("/#")));
    } else if (pairing) {
      // Also reached when browser pairing has no page link, but the row is hidden then and the
      // text is not seen.
      address_->set_text(pairing->host + ":" + std::to_string(pairing->port));
    }
  }
}

// True for Wi-Fi alone: over the cable the same choice decides what the phone opens, and there is
// no link to show.
bool PairingPanel::showsBrowserLink() const {
  return transport_ == LinkTransport::wifi && scope_.session && scope_.session->pairWithPhoneBrowser();
}

// The link for the phone, or none. Without a pairing there is none; with one, none can only come
// from browser pairing whose page has no link, and updateCodeSquare() relies on this to tell
// waiting from a problem.
std::optional<std::string> PairingPanel::linkToShow() const {
  SessionController* session = scope_.session;
  if (!session || !session->pairing()) return std::nullopt;
  if (showsBrowserLink()) return session->cameraPageLink();
  return session->pairing()->uri();
}

void PairingPanel::updateMethodChoice() {
  const bool browser = scope_.session && scope_.session->pairWithPhoneBrowser();
  updating_ = true;
  // A radio button in a group is not switched off by itself, so the wanted one is switched on and
  // that releases the other.
  if (browserChoice_.get_active() != browser) (browser ? browserChoice_ : appChoice_).set_active(true);
  updating_ = false;
  if (certificateNote_ != nullptr) certificateNote_->set_visible(browser && !phoneHoldsCode());
}

void PairingPanel::updateCodeSquare() {
  SessionController* session = scope_.session;
  const std::optional<PairingInfo>& pairing = session ? session->pairing() : std::nullopt;
  // Remains the choice while there is no pairing, which includes having no session.
  std::string shown = "spinner";
  // A pairing implies a session, so the branches from here on use the pointer without testing it.
  // Their order matters: a code already taken must be ruled out before a link is drawn.
  if (pairing && transport_ == LinkTransport::usb) {
    const std::optional<UsbDevice> device = session->usbDevice();
    usbDeviceLabel_->set_text(device ? device->displayModel() : "Android over USB");
    shown = "usb";
  } else if (pairing && phoneHoldsCode()) {
    shown = "phone";
  } else if (pairing) {
    const std::optional<std::string> link = linkToShow();
    if (link) {
      qrCode_.setText(*link);
      shown = "qr";
    } else {
      const std::string problem = session->cameraPageProblem();
      // The session's own explanation comes first; the service's general sentence stands in when
      // it is empty.
      unavailableLabel_->set_text(problem.empty() ? LocalSignalingService::kPageUnavailable : problem);
      shown = "unavailable";
    }
  }
  if (shown == "spinner") {
    // Runs only while its face is the one shown.
    spinner_.start();
  } else {
    spinner_.stop();
  }
  if (codeContent_.get_visible_child_name() != shown) codeContent_.set_visible_child(shown);
  setStyleClass(codeSquare_, styles::kShowingCode, shown == "qr");
}

void PairingPanel::updateDeviceSelector() {
  SessionController* session = scope_.session;
  const std::vector<UsbDevice> devices = session ? session->usbDevices() : std::vector<UsbDevice>{};
  // With a single device there is nothing to choose, so the selector appears from two upwards.
  selectorBox_.set_visible(devices.size() > 1);
  updating_ = true;
  if (devices != listedDevices_) {
    // Only a changed list is refilled, so an open list is not disturbed by unrelated notifications.
    listedDevices_ = devices;
    selector_.remove_all();
    for (const std::string& label : usbSelectorLabels(devices)) selector_.append(label);
  }
  const int active = usbSelectorActiveIndex(devices, session ? session->selectedUsbDevice() : std::nullopt);
  // After a refill no row is active, so the row is set again even if the device is the same as
  // before. With no devices both sides are -1 and nothing is set. This still has to happen under
  // updating_, as it sends the change signal.
  if (selector_.get_active_row_number() != active) selector_.set_active(active);
  updating_ = false;
}

// Follows the session's setting alone, not the state of a camera driver. If the session kept its
// old value after a click, the switch goes back at the next update.
void PairingPanel::updateVirtualCameraRow() {
  const bool on = scope_.session ? scope_.session->virtualCameraEnabled() : false;
  updating_ = true;
  if (switch_.get_active() != on) switch_.set_active(on);
  updating_ = false;
  virtualCameraIconOn_->set_visible(on);
  virtualCameraIconOff_->set_visible(!on);
  virtualCameraSubtitle_->set_text(on ? "Enabled when a compatible camera driver is ready"
                                      : "Disabled for meeting apps");
  setStyleClass(*virtualCameraSubtitle_, styles::kPrimary, on);
  setStyleClass(virtualCameraRow_, styles::kOn, on);
}

// Asks for the link at the moment of the click, so what is copied fits the present pairing even if
// the row was filled earlier. Without a link the clipboard is left as it was and no message
// appears.
void PairingPanel::copyPairingLink() {
  const std::optional<std::string> link = linkToShow();
  if (!link) return;
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(*link);
  // The message is optional: the link has been copied by now, whether or not there is a place to
  // say so.
  if (scope_.messageBars) {
    MessageBar bar;
    bar.text = "Pairing link copied";
    bar.duration = std::chrono::seconds(4);
    scope_.messageBars->show(std::move(bar));
  }
}

}  // namespace tessaron
