#include "presentation/screens/settings_screen.h"

#include <gtkmm/adjustment.h>

#include <utility>

#include "application/session_controller.h"
#include "data/services/virtual_camera_service.h"
#include "presentation/screens/linux_or_windows_install_section.h"
#include "presentation/views/app_bar.h"
#include "presentation/views/choice_list.h"
#include "presentation/views/image_preview.h"
#include "presentation/views/layout.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/widgets.h"
#include "tessaron/platform/errors.h"

namespace tessaron {
namespace {

constexpr int kMaxListWidth = 760;
constexpr std::chrono::seconds kFailureBarDuration{8};
constexpr const char* kSetupDescription =
    "Set up Tessaron Camera once, then choose it as your camera in Meet, Zoom, OBS, and other video apps. Debian may "
    "ask for your computer password.";
constexpr const char* kNoImageSubtitle = "Show the normal waiting screen when no camera frame is received.";
constexpr const char* kImageSubtitle = "Show the selected image when no camera frame is received.";

// The id is the value the list hands back to setQuality(), the label is what the user reads. No
// profiles give an empty list.
std::vector<Choice> qualityChoices(const std::vector<const CameraQualityProfile*>& profiles) {
  std::vector<Choice> choices;
  for (const CameraQualityProfile* profile : profiles) choices.push_back({profile->id, profile->label});
  return choices;
}

}  // namespace

SettingsScreen::SettingsScreen(AppScope scope) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), scope_(scope) {
  if (!scope_.session) throw StateError("The settings screen shows the session controller's settings; none was given.");
  SessionController& session = *scope_.session;
  get_style_context()->add_class("tessaron-page");
  Router* router = scope_.router;
  pack_start(*Gtk::manage(new AppBar("Settings", [router] { router->pop(); })), Gtk::PACK_SHRINK);

  list_.set_margin_start(24);
  list_.set_margin_end(24);
  list_.set_margin_top(8);
  list_.set_margin_bottom(32);

  Gtk::Box& device = addSection("DEVICE BEHAVIOR", true);
  role_ = Gtk::manage(new ChoiceList([this, &session](const std::string& value) {
    run(session.setPreferredRole(linkRoleByName(value, session.preferredRole())));
  }));
  role_->setChoices({{"receiver", "Receive video"}, {"camera", "Use as camera"}});
  addChoiceRow(device, "Default role", "Choose which workspace opens when Tessaron starts.", *role_);
  launchDirectly_ = addSwitchRow(device, "Start directly in the preferred mode",
                                 "Skip the home screen and wait for a connection when Tessaron opens.",
                                 [this, &session](bool on) { run(session.setLaunchDirectly(on)); });
  transport_ = Gtk::manage(new ChoiceList([this, &session](const std::string& value) {
    run(session.setDefaultTransport(linkTransportByName(value, session.defaultTransport())));
  }));
  transport_->setChoices({{"usb", "USB"}, {"wifi", "Wi-Fi"}});
  addChoiceRow(device, "Preferred connection", "Used when opening the receiver workspace.", *transport_);
  sendVideo_ = addSwitchRow(device, "Send camera video", "Allow this device to stream camera video to a receiver.",
                            [this, &session](bool on) { run(session.setSendVideoEnabled(on)); });
  receiveVideo_ =
      addSwitchRow(device, "Receive camera video", "Allow this device to accept and display a phone camera stream.",
                   [this, &session](bool on) { run(session.setReceiveVideoEnabled(on)); });

  cameraSection_ = &addSection("CAMERA SETTINGS");
  frontCamera_ =
      addSwitchRow(*cameraSection_, "Use Front Camera", "Start with the selfie camera instead of the rear camera.",
                   [this, &session](bool) { run(session.switchCamera()); });

  receivedSection_ = &addSection("RECEIVED VIDEO");
  mirror_ = addSwitchRow(*receivedSection_, "Mirror Preview", "Flip the received video on the computer.",
                         [this, &session](bool on) { run(session.setMirrorPreview(on)); });
  fallback_ = Gtk::manage(new ChoiceList([this, &session](const std::string& value) {
    // "Fallback image" opens the picker also when an image is set, to replace it.
    if (value == "image") {
      runAndReport(session.pickFallbackImage()).ignore();
    } else {
      run(session.clearFallbackImage());
    }
  }));
  fallback_->setChoices({{"none", "No image"}, {"image", "Fallback image"}});
  fallbackSubtitle_ = addChoiceRow(*receivedSection_, "No-camera fallback image", kNoImageSubtitle, *fallback_);
  preview_ = Gtk::manage(new ImagePreview(150, 12));
  preview_->set_name("fallback-image-preview");
  preview_->set_margin_top(4);
  preview_->set_margin_bottom(8);
  receivedSection_->pack_start(*preview_, Gtk::PACK_SHRINK);

  Gtk::Box& audio = addSection("AUDIO & DISPLAY");
  microphone_ = addSwitchRow(audio, "Enable Microphone", "Capture audio along with video.",
                             [this, &session](bool on) { run(session.setAudioEnabled(on)); });
  keepDisplayOn_ = addSwitchRow(audio, "Keep Display On", "Prevent the screen from sleeping while broadcasting.",
                                [this, &session](bool) { run(session.toggleKeepScreenOn()); });

  qualitySection_ = &addSection("QUALITY DEFAULTS");
  quality_ =
      Gtk::manage(new ChoiceList([this, &session](const std::string& value) { run(session.setQuality(value)); }));
  addChoiceRow(*qualitySection_, "Capture Quality", "Higher qualities require more bandwidth and processing.",
               *quality_);

  Gtk::Box& meetings = addSection("MEETING APP INTEGRATION");
  installSection_ = Gtk::manage(new LinuxOrWindowsInstallSection(
      *scope_.theme, scope_.messageBars, session.virtualCamera(), kSetupDescription, "Enable virtual camera", true));
  installSection_->set_margin_top(12);
  meetings.pack_start(*installSection_, Gtk::PACK_SHRINK);

  auto* column = Gtk::manage(new MaxWidthBin(kMaxListWidth));
  column->add(list_);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(*column);
  // The control the keyboard moves to scrolls into view.
  list_.set_focus_vadjustment(scroller_.get_vadjustment());
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

  show_all();
  // What depends on a setting keeps the visibility update() gives it, whoever shows the screen.
  for (Gtk::Box* conditional : {cameraSection_, receivedSection_, qualitySection_}) conditional->set_no_show_all(true);
  update();
  sessionSubscription_ = ListenerSubscription(session, [this] { update(); });
}

SettingsScreen::~SettingsScreen() { alive_.end(); }

// The set-up section receives the page's token; the rest of the screen does not use it.
void SettingsScreen::attachedToRoute(LivenessToken mounted) { installSection_->attachToRoute(std::move(mounted)); }

Gtk::Box& SettingsScreen::addSection(const std::string& heading, bool first) {
  auto* section = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* label = makeLabel(heading, TextRole::sectionHeading);
  label->set_margin_top(first ? 16 : 32);
  label->set_margin_bottom(4);
  section->pack_start(*label, Gtk::PACK_SHRINK);
  list_.pack_start(*section, Gtk::PACK_SHRINK);
  return *section;
}

namespace {

// Title and subtitle of a row, left of its control.
Gtk::Box* makeRowTexts(const std::string& title, const std::string& subtitle, Gtk::Label** subtitleLabel) {
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* titleLabel = makeLabel(title, TextRole::rowTitle);
  titleLabel->set_line_wrap(true);
  auto* subtitleText = makeLabel(subtitle, TextRole::caption);
  subtitleText->set_line_wrap(true);
  texts->pack_start(*titleLabel, Gtk::PACK_SHRINK);
  texts->pack_start(*subtitleText, Gtk::PACK_SHRINK);
  texts->set_valign(Gtk::ALIGN_CENTER);
  if (subtitleLabel) *subtitleLabel = subtitleText;
  return texts;
}

// The texts take the spare width and the control is packed from the end, so controls line up at
// the right edge however long the texts are.
Gtk::Box* makeRow(Gtk::Box* texts, Gtk::Widget& control) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  row->set_margin_top(10);
  row->set_margin_bottom(10);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  control.set_valign(Gtk::ALIGN_CENTER);
  row->pack_end(control, Gtk::PACK_SHRINK);
  return row;
}

}  // namespace

SettingsScreen::SwitchRow SettingsScreen::addSwitchRow(Gtk::Box& section, const std::string& title,
                                                       const std::string& subtitle,
                                                       std::function<void(bool)> onToggled) {
  SwitchRow row;
  row.control = Gtk::manage(new Gtk::Switch());
  if (auto accessible = row.control->get_accessible()) accessible->set_name(title);
  Gtk::Switch* control = row.control;
  row.toggled = control->property_active().signal_changed().connect(
      [control, onToggled = std::move(onToggled)] { onToggled(control->get_active()); });
  section.pack_start(*makeRow(makeRowTexts(title, subtitle, nullptr), *row.control), Gtk::PACK_SHRINK);
  return row;
}

// The caller keeps ownership questions out of the way by passing a managed list; the returned
// label belongs to the row and lives as long as it.
Gtk::Label* SettingsScreen::addChoiceRow(Gtk::Box& section, const std::string& title, const std::string& subtitle,
                                         ChoiceList& choices) {
  Gtk::Label* subtitleLabel = nullptr;
  if (auto accessible = choices.get_accessible()) accessible->set_name(title);
  section.pack_start(*makeRow(makeRowTexts(title, subtitle, &subtitleLabel), choices), Gtk::PACK_SHRINK);
  return subtitleLabel;
}

// An equal value returns early. Otherwise the handler is blocked around set_active(), whose change
// signal is emitted before it returns; without the block, showing a controller value would start
// another operation, and for the two flipping switches would undo the change.
void SettingsScreen::showSwitch(SwitchRow& row, bool value) {
  if (row.control->get_active() == value) return;
  row.toggled.block();
  row.control->set_active(value);
  row.toggled.unblock();
}

void SettingsScreen::run(Future<void> started) {
  started.ignore();
  update();
}

Future<void> SettingsScreen::runAndReport(Future<void> started) {
  LivenessToken alive = alive_.token();
  update();
  try {
    co_await started;
  } catch (const Exception& failure) {
    if (!alive || !scope_.messageBars) co_return;
    MessageBar bar;
    bar.text = failure.what();
    bar.tone = MessageBarTone::failure;
    bar.duration = kFailureBarDuration;
    scope_.messageBars->show(std::move(bar));
  }
}

void SettingsScreen::update() {
  const SessionController& session = *scope_.session;
  role_->setSelected(std::string(toString(session.preferredRole())));
  showSwitch(launchDirectly_, session.launchDirectly());
  transport_->setSelected(std::string(toString(session.defaultTransport())));
  showSwitch(sendVideo_, session.sendVideoEnabled());
  showSwitch(receiveVideo_, session.receiveVideoEnabled());

  // Hiding affects only the section's box. Its switches are still set below, so they are right
  // when the section returns.
  cameraSection_->set_visible(session.sendVideoEnabled());
  showSwitch(frontCamera_, session.useFrontCamera());

  receivedSection_->set_visible(session.receiveVideoEnabled());
  showSwitch(mirror_, session.mirrorPreview());
  // No path selects "none", brings back the normal subtitle and passes the absence on to the
  // preview.
  const auto& image = session.fallbackImagePath();
  fallback_->setSelected(image ? "image" : "none");
  fallbackSubtitle_->set_text(image ? kImageSubtitle : kNoImageSubtitle);
  preview_->setFile(image);

  showSwitch(microphone_, session.audioEnabled());
  showSwitch(keepDisplayOn_, session.keepScreenOn());

  qualitySection_->set_visible(session.sendVideoEnabled());
  const auto available = session.availableQualityProfiles();
  // The choices are replaced before the selection is set, so the selected id refers to the new
  // list.
  quality_->setChoices(qualityChoices(available));
  // A selection the phone cannot deliver shows the first it can, without changing the selection.
  const CameraQualityProfile& selected = CameraQualityProfile::fromId(session.qualityId());
  bool selectable = false;
  // Profiles are compared by address, so this relies on the available list pointing to the same
  // objects that fromId() returns.
  for (const CameraQualityProfile* profile : available) selectable = selectable || profile == &selected;
  if (selectable) {
    quality_->setSelected(selected.id);
  } else if (!available.empty()) {
    quality_->setSelected(available.front()->id);
  }
}

}  // namespace tessaron
