/*
 * Shows the state of the virtual camera and offers to set it up, switch it on, refresh the state
 * or check video apps. The view is derived in redraw() from the latest status future and the flags
 * busy_ and checking_. An action sets its flag, redraws, awaits the service and then clears the
 * flag. The section or its page can go away during a wait, so code that resumes tests its liveness
 * token before it touches a member.
 */
#include "presentation/screens/linux_or_windows_install_section.h"

#include <utility>

#include "data/services/virtual_camera_service.h"
#include "presentation/views/icons.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/widgets.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/text.h"

namespace tessaron {
namespace {

// Idle and busy texts; redraw() picks between them. The enable button's idle text comes from the
// constructor instead.
constexpr const char* kSetupLabel = "Set up Tessaron Camera";
constexpr const char* kSetupBusyLabel = "Setting up camera\u2026";
constexpr const char* kEnableBusyLabel = "Applying\u2026";
constexpr const char* kCheckLabel = "Check video apps";
constexpr const char* kCheckBusyLabel = "Checking video apps\u2026";

// The sentence for a step that failed where the service gives no sentence of its own: the native
// side is missing or answered with something unusable.
std::string failureSentence(std::exception_ptr error, const std::string& lead) {
  // Rethrowing is the way to select by type from an exception_ptr. The first matching handler
  // wins, so the missing plugin case has to stay ahead of the more general ones.
  try {
    std::rethrow_exception(error);
  } catch (const MissingPluginException&) {
    return lead + ": this build of Tessaron has no virtual camera support.";
  } catch (const Exception& e) {
    return withFullStop(lead + ": " + e.message());
  } catch (const std::exception& e) {
    return withFullStop(lead + ": " + e.what());
  } catch (...) {
    return lead + ".";
  }
}

}  // namespace

LinuxOrWindowsInstallSection::LinuxOrWindowsInstallSection(const AppThemeData& theme, MessageBars* messageBars,
                                                           VirtualCameraService& virtualCamera, std::string description,
                                                           std::string enableLabel, bool offerSetup)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      messageBars_(messageBars),
      virtualCamera_(virtualCamera),
      enableLabel_(std::move(enableLabel)),
      offerSetup_(offerSetup) {
  addStyleClass(*this, styles::kVirtualCameraSetup);

  title_.set_text("Use Tessaron in video apps");
  setTextRole(title_, TextRole::itemTitle);
  for (Gtk::Label* text : {&title_, &status_, &description_}) {
    text->set_xalign(0);
    text->set_halign(Gtk::ALIGN_FILL);
    text->set_line_wrap(true);
  }
  setTextRole(status_, TextRole::bodySmall);
  status_.set_margin_top(8);
  description_.set_text(description);
  setTextRole(description_, TextRole::bodySmall);
  description_.set_margin_top(6);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(status_, Gtk::PACK_SHRINK);
  pack_start(description_, Gtk::PACK_SHRINK);

  const Color primary = theme.colorScheme.primary;

  auto* setupContent = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  setupContent->pack_start(*makeIcon(icons::shield, 18, primary), Gtk::PACK_SHRINK);
  setupContent->pack_start(setupLabel_, Gtk::PACK_SHRINK);
  setupButton_.add(*setupContent);
  addStyleClass(setupButton_, styles::kRaised);
  // A click handler cannot await, so the returned future is explicitly dropped.
  setupButton_.signal_clicked().connect([this] { setupLinuxVirtualCamera().ignore(); });

  addStyleClass(enableButton_, styles::kRaised);
  enableButton_.signal_clicked().connect([this] { enableVirtualCamera().ignore(); });

  refreshButton_.set_label("Refresh status");
  refreshButton_.get_style_context()->add_class("text-action");
  refreshButton_.set_relief(Gtk::RELIEF_NONE);
  refreshButton_.signal_clicked().connect([this] { refreshStatus(); });

  checkButton_.set_label(kCheckLabel);
  checkButton_.get_style_context()->add_class("text-action");
  checkButton_.set_relief(Gtk::RELIEF_NONE);
  checkButton_.signal_clicked().connect([this] { checkVideoApps().ignore(); });
  checkResult_.get_style_context()->add_class("video-apps-check");
  checkResult_.set_margin_top(12);

  reopenHint_.set_text("If you cannot see Tessaron Camera, close and reopen your video app.");
  setTextRole(reopenHint_, TextRole::note);
  reopenHint_.set_line_wrap(true);
  reopenHint_.set_xalign(0);

  actions_.set_margin_top(14);
  for (Gtk::Widget* action : std::initializer_list<Gtk::Widget*>{&setupButton_, &enableButton_, &refreshButton_,
                                                                 &checkButton_, &reopenHint_}) {
    actions_.add(*action);
  }
  pack_start(actions_, Gtk::PACK_SHRINK);
  pack_start(checkResult_, Gtk::PACK_SHRINK);

  // Has to run before the no-show-all flags are set. show_all() skips a flagged widget together
  // with its children, so the icon and label inside the setup button would stay hidden even once
  // redraw() shows the button.
  show_all();
  // What depends on the status keeps the visibility redraw() gives it, whoever shows the section.
  for (Gtk::Widget* conditional :
       std::initializer_list<Gtk::Widget*>{&setupButton_, &enableButton_, &reopenHint_, &checkResult_}) {
    conditional->set_no_show_all(true);
  }
  // Comes last because its redraw() corrects the visibility that show_all() has just switched on
  // for the conditional buttons and the hint.
  refreshStatus();
}

// Ends the tokens while the members still exist, so a callback or coroutine that resumes later
// finds its token dead and leaves them alone.
LinuxOrWindowsInstallSection::~LinuxOrWindowsInstallSection() { alive_.end(); }

// Ties the section to its page as well. Until this is called, shown() depends only on the
// section's own life.
void LinuxOrWindowsInstallSection::attachToRoute(LivenessToken pageMounted) { pageMounted_ = std::move(pageMounted); }

bool LinuxOrWindowsInstallSection::shown() const {
  return alive_.isAlive() && (!pageMounted_ || pageMounted_->isAlive());
}

// Starts a new status request and draws the waiting state at once. It does nothing once the page
// is gone.
void LinuxOrWindowsInstallSection::refreshStatus() {
  if (!shown()) return;
  // Numbers the requests so that only the latest one redraws: if request 1 finishes after request
  // 2 was started, 1 no longer equals the counter and is ignored.
  const std::uint64_t request = ++statusRequest_;
  statusFuture_ = virtualCamera_.getStatus();
  LivenessToken alive = alive_.token();
  // A failed request is drawn as "still checking", so its error is taken care of here.
  statusFuture_.whenDone([this, alive, request] {
    // The token is tested first because statusRequest_ is a member and may no longer exist.
    if (alive && request == statusRequest_) redraw();
  });
  redraw();
}

// Empty before the first request, while one is running and after a failure. The checks before
// get() mean it is only called on a finished result without an error.
std::optional<VirtualCameraStatus> LinuxOrWindowsInstallSection::currentStatus() const {
  if (!statusFuture_.valid() || !statusFuture_.isDone() || statusFuture_.hasError()) return std::nullopt;
  return statusFuture_.get();
}

// A message from the service wins over the built-in sentences. Otherwise a missing flag counts as
// false: available without a value for enabled reads as needing the one-time setup.
std::string LinuxOrWindowsInstallSection::statusLine(const std::optional<VirtualCameraStatus>& status) {
  if (!status) return "Checking virtual camera status\u2026";
  if (status->message && !status->message->empty()) return *status->message;
  if (status->available.value_or(false)) {
    return status->enabled.value_or(false) ? "Virtual camera is enabled." : "Tessaron Camera needs a one-time setup.";
  }
  return "Virtual camera support is currently unavailable on this platform.";
}

// The one place that turns state into labels, visibility and sensitivity; whoever changes busy_ or
// checking_ has to call it afterwards.
void LinuxOrWindowsInstallSection::redraw() {
  const std::optional<VirtualCameraStatus> current = currentStatus();
  const VirtualCameraStatus status = current.value_or(VirtualCameraStatus{});
  const bool available = status.available.value_or(false);
  const bool installed = status.installed.value_or(false);
  const bool enabled = status.enabled.value_or(false);

  status_.set_text(statusLine(current));
  setupLabel_.set_text(busy_ ? kSetupBusyLabel : kSetupLabel);
  enableButton_.set_label(busy_ ? kEnableBusyLabel : enableLabel_);
  setupButton_.set_visible(offerSetup_ && !installed);
  enableButton_.set_visible(available && !enabled);
  // Either flag is enough: the hint also appears for a camera that is installed but not switched
  // on.
  reopenHint_.set_visible(enabled || installed);
  checkButton_.set_label(checking_ ? kCheckBusyLabel : kCheckLabel);
  // A setup or enable run locks all four buttons, while a check locks only its own, so the other
  // three stay usable during it.
  for (Gtk::Button* action : {&setupButton_, &enableButton_, &refreshButton_}) action->set_sensitive(!busy_);
  checkButton_.set_sensitive(!busy_ && !checking_);
}

// Runs the check and lists its sentences under the buttons. A failure becomes a single sentence in
// the same list, so the caller never sees the service's exception.
Future<void> LinuxOrWindowsInstallSection::checkVideoApps() {
  if (busy_ || checking_) co_return;
  LivenessToken alive = alive_.token();
  VirtualCameraService& camera = virtualCamera_;
  checking_ = true;
  redraw();
  std::vector<std::string> sentences;
  try {
    sentences = co_await camera.checkVideoApps();
  } catch (...) {
    sentences = {failureSentence(std::current_exception(), "Tessaron could not check the video apps")};
  }
  // The order matters: shown() reads members, so the token has to confirm first that they still
  // exist.
  if (!alive || !shown()) co_return;
  checking_ = false;
  showCheckResult(sentences);
  redraw();
}

// Replaces the previous result completely; an empty list just clears it.
void LinuxOrWindowsInstallSection::showCheckResult(const std::vector<std::string>& sentences) {
  // checkLines_ owns the labels, so they are taken out of the box here and deleted by the clear()
  // below.
  for (auto& old : checkLines_) checkResult_.remove(*old);
  checkLines_.clear();
  for (const std::string& sentence : sentences) {
    auto* line = checkLines_.emplace_back(std::make_unique<Gtk::Label>("\u2022 " + sentence)).get();
    setTextRole(*line, TextRole::caption);
    line->set_xalign(0);
    line->set_line_wrap(true);
    line->set_selectable(true);
    checkResult_.pack_start(*line, Gtk::PACK_SHRINK);
    // New labels start hidden, and each is shown on its own because show_all() isn't used here.
    line->show();
  }
  // Not show_all(): the box keeps out of the section's own show_all() until the first check.
  checkResult_.show();
}

// Switches the camera on. Success shows no message bar, only the refreshed status; a failure is
// shown and then also passed on to the caller.
Future<void> LinuxOrWindowsInstallSection::enableVirtualCamera() {
  if (busy_) co_return;
  LivenessToken alive = alive_.token();
  VirtualCameraService& camera = virtualCamera_;
  busy_ = true;
  redraw();
  // Holds the error past the try block so that success and failure share the same clean-up below.
  std::exception_ptr failure;
  try {
    co_await camera.setEnabled(true);
    // Requested while busy_ is still set, so the buttons stay locked until the clean-up releases
    // them.
    if (alive) refreshStatus();
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive && shown()) {
    busy_ = false;
    if (failure) showOutcome(failureSentence(failure, "Tessaron Camera could not be switched on"));
    redraw();
  }
  // Uses only a local, so it is valid even when the section no longer exists.
  if (failure) std::rethrow_exception(failure);
}

// Sets the host up and then switches the camera on, and reports both steps in one message. Unlike
// enableVirtualCamera(), it keeps a failure to itself while the page is shown, since the message
// already tells it.
Future<void> LinuxOrWindowsInstallSection::setupLinuxVirtualCamera() {
  if (busy_) co_return;
  LivenessToken alive = alive_.token();
  // A local reference, used again after the first wait without going through this.
  VirtualCameraService& camera = virtualCamera_;
  busy_ = true;
  redraw();
  std::string sentence;
  try {
    sentence = co_await camera.setupLinuxHost();
    if (!alive || !shown()) co_return;
    // Switched on whatever the set-up said: a camera set up earlier comes on all the same.
    co_await camera.setEnabled(true);
    if (alive) refreshStatus();
  } catch (...) {
    // Nobody left to tell: the failure goes to the log.
    if (!alive || !shown()) throw;
    // The sentence is assigned only when the set-up call returns, so it is still empty if that
    // call threw. A filled one means that switching on failed.
    const std::string failure =
        failureSentence(std::current_exception(), sentence.empty() ? "Tessaron Camera could not be set up"
                                                                   : "Tessaron Camera could not be switched on");
    // Keeps the set-up's own report and adds the failure after a space, so the user learns how far
    // it got.
    sentence = sentence.empty() ? failure : sentence + " " + failure;
  }
  if (!alive || !shown()) co_return;
  showOutcome(sentence);
  busy_ = false;
  redraw();
}

// Without message bars the outcome is dropped silently. A bar already on screen is hidden first,
// so that the new sentence takes its place.
void LinuxOrWindowsInstallSection::showOutcome(const std::string& sentence) {
  if (!messageBars_) return;
  messageBars_->hideCurrent();
  MessageBar bar;
  bar.text = sentence;
  bar.duration = kOutcomeDuration;
  messageBars_->show(std::move(bar));
}

}  // namespace tessaron
