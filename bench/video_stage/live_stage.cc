/*
 * Builds a receiver and its window in this process and has a second process, put into another
 * network namespace, stream to it. start() chains three steps and stops at the first that fails:
 * the receiver makes its pairing, the camera process gets that pairing as a URI, and the main loop
 * turns until pictures flow. The camera process is expected to end up in runCamera(), which loops
 * until its link ends. Listeners on the receiver note the join time and move the one shared
 * display between the stage and the clean preview.
 */
#include "live_stage.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "data/services/camera_page_certificate.h"
#include "data/services/local_signaling_service.h"
#include "presentation/screens/receiver/clean_preview.h"
#include "presentation/screens/receiver/video_display.h"
#include "presentation/screens/receiver/video_stage.h"
#include "presentation/views/bottom_sheet_host.h"
#include "presentation/views/widgets.h"
#include "tessaron/engine/switches.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::bench {

void drawVideoAsTheProgramDoes() {
  g_setenv("TESSARON_ENGINE_SWITCHES", "1", TRUE);
  g_setenv("TESSARON_ENGINE_SWITCH_1", engine::kDisableGpuVideoRendererSwitch, TRUE);
  // FALSE keeps a GDK_GL value the environment already has, while the two engine switches above
  // are overwritten.
  g_setenv("GDK_GL", "disable", FALSE);
}

int runCamera(const std::string& link) {
  drawVideoAsTheProgramDoes();
  testing::ensureXvfb();
  webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{1920, 1080, 60});
  testing::ControllerHarness side;
  side.useRealMedia = true;
  // The front camera shows the colour bars (the back one a bouncing ball on black).
  testing::await(side.store().setBool("useFrontCamera", true));
  SessionController& camera = side.readyController();
  testing::await(camera.setSendVideoEnabled(true));
  camera.startSender(PairingInfo::parse(link)).ignore();
  // The phase can still be idle just after startSender(), so idle counts as the end only once
  // another phase has been seen.
  bool started = false;
  std::string last;
  while (true) {
    // Blocks until the main loop has something to do, so the status is compared after each turn
    // without spinning.
    g_main_context_iteration(nullptr, TRUE);
    if (camera.status().message != last) {
      last = camera.status().message;
      std::fprintf(stderr, "camera: %s\n", last.c_str());
    }
    const LinkPhase phase = camera.status().phase;
    if (phase != LinkPhase::idle) started = true;
    if (phase == LinkPhase::failed || (started && phase == LinkPhase::idle)) {
      std::fprintf(stderr, "camera: %s / %s\n", camera.status().message.c_str(),
                   camera.status().errorCode.value_or("").c_str());
      return 1;
    }
  }
}

LiveStage::LiveStage(std::string program, std::string cameraNamespace)
    : program_(std::move(program)), cameraNamespace_(std::move(cameraNamespace)) {
  drawVideoAsTheProgramDoes();
}

LiveStage::~LiveStage() {
  // Zero when startCameraProgram() was not reached or failed; then there is nothing to kill or
  // reap.
  if (camera_ > 0) {
    kill(camera_, SIGKILL);
    waitpid(camera_, nullptr, 0);
  }
  // The listeners go before stop(), so that no status change it causes can reach the stage, the
  // preview or the join time.
  cleanPreview_.cancel();
  joined_.cancel();
  if (receiver_) testing::await(receiver_->stop());
  // The window first, then what it showed; the display last.
  window_.reset();
  root_.reset();
  pages_.reset();
  workspace_.reset();
  stage_.reset();
  preview_.reset();
  display_.reset();
}

// Copies the pointers as they are now: before openReceiver() has set the sheets and the receiver,
// both are null. The theme is pointed to, not copied, so a scope must not outlive this object.
AppScope LiveStage::scope() { return AppScope{receiver_, nullptr, &theme_, nullptr, sheets_.get()}; }

bool LiveStage::start(const std::string& qualityId) {
  return openReceiver(qualityId) && startCameraProgram(qualityId) && waitUntilLive();
}

bool LiveStage::openReceiver(const std::string& qualityId) {
  ensureGtkmm();
  theme_ = AppTheme::getTheme(std::nullopt);
  AppTheme::apply(theme_);
  sheets_ = std::make_unique<BottomSheetHost>(theme_);
  harness_.useRealMedia = true;
  // As the program's receiver: the camera page's door beside the endpoint, with a certificate
  // kept in the harness's own folder.
  harness_.realSignaling = [certificates = harness_.storeDirectory() + "/certificates"] {
    CameraPageDoor page;
    page.certificate = [store = CameraPageCertificates(certificates)](const std::string& address) {
      return store.forAddress(address);
    };
    return std::make_unique<LocalSignalingService>(LocalSignalingService::kDefaultPort, listSystemNetworkInterfaces,
                                                   std::move(page));
  };
  receiver_ = &harness_.readyController();

  display_ = std::make_unique<VideoDisplay>(scope());
  stage_ = std::make_unique<VideoStage>(scope(), *display_);
  preview_ = std::make_unique<CleanPreview>(scope(), *display_);
  // The stage and the preview share one VideoDisplay, and takeDisplay() moves it to the caller.
  // The stage has it first, which matches showingPreview_ starting as false.
  stage_->takeDisplay();
  workspace_ = std::make_unique<Gtk::Box>();
  pages_ = std::make_unique<Gtk::Stack>();
  root_ = std::make_unique<Gtk::Overlay>();
  window_ = std::make_unique<Gtk::Window>();
  // Roughly where the receiver workspace puts the stage in a 1280 x 720 window.
  workspace_->set_border_width(24);
  workspace_->pack_start(*stage_, Gtk::PACK_EXPAND_WIDGET);
  pages_->add(*workspace_, "stage");
  pages_->add(*preview_, "clean");
  root_->add(*pages_);
  root_->add_overlay(*sheets_);
  window_->set_default_size(1280, 720);
  window_->add(*root_);
  window_->move(0, 0);
  window_->show_all();
  pages_->set_visible_child("stage");
  // The window is on the screen before the receiver starts, so the cost of the first layout does
  // not fall into the join-to-first-frame time.
  testing::waitUntilDrawn(GTK_WIDGET(window_->gobj()));
  cleanPreview_ = ListenerSubscription(*receiver_, [this] { followCleanPreview(); });
  // The moment the receiver sees the camera arrive, whatever the camera is.
  joined_ = ListenerSubscription(*receiver_, [this] {
    const LinkPhase phase = receiver_->status().phase;
    // Zero stands for "not yet": only the first connecting or connected phase is noted, and a
    // later reconnection leaves the time alone. Microseconds become seconds, so 2500000 gives 2.5.
    if (joinedAt_ == 0 && (phase == LinkPhase::connecting || phase == LinkPhase::connected))
      joinedAt_ = static_cast<double>(g_get_monotonic_time()) / 1e6;
  });

  // The stored quality, which the code and the camera page's link name: asking a running link for one
  // does nothing before the link starts.
  testing::await(receiver_->setQuality(qualityId));
  testing::await(receiver_->startReceiver(LinkTransport::wifi));
  if (!receiver_->pairing()) {
    std::fprintf(stderr, "The receiver did not start: %s\n", receiver_->status().errorCode.value_or("").c_str());
    return false;
  }
  return true;
}

bool LiveStage::startCameraProgram(const std::string& qualityId) {
  // Works on a copy, so the quality is written into the camera's link and not into the receiver's
  // own pairing. It needs openReceiver() to have succeeded, as the pairing is dereferenced without
  // a check.
  PairingInfo link = *receiver_->pairing();
  link.quality = qualityId;
  const std::string uri = link.uri();
  std::vector<const char*> argv{"ip",       "netns",     "exec", cameraNamespace_.c_str(), program_.c_str(),
                                "--camera", uri.c_str(), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and the destructor's
  // kill() and waitpid() could not rely on the pid. The strings behind argv need to last only
  // until this call returns.
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &camera_,
                     &error)) {
    std::fprintf(stderr, "The camera did not start: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

// Notes the first frame while polling, so that time is as fine as the rate at which runUntil()
// tries the condition. Live needs both the stage's word and more than 30 frames, about one second
// at 30 fps; a first picture alone is not enough. After 40 seconds it prints the receiver's last
// status and returns false.
bool LiveStage::waitUntilLive() {
  const auto now = [] { return static_cast<double>(g_get_monotonic_time()) / 1e6; };
  const bool live = testing::runUntil(
      [&] {
        const std::uint64_t frames = receiver_->remoteRenderer().framesReceived();
        if (firstFrameAt_ == 0 && frames > 0) firstFrameAt_ = now();
        return stage_->showsLive() && frames > 30;
      },
      std::chrono::seconds(40));
  if (!live) {
    std::fprintf(stderr, "Not live: %s / %s\n", receiver_->status().message.c_str(),
                 receiver_->status().errorCode.value_or("").c_str());
  }
  return live;
}

void LiveStage::followCleanPreview() {
  // What the receiver screen does when the flag changes.
  if (receiver_->cleanPreview() == showingPreview_) return;
  showingPreview_ = receiver_->cleanPreview();
  if (showingPreview_) {
    // The display moves before the page is switched, so the page that comes up already holds the
    // picture.
    preview_->takeDisplay();
    pages_->set_visible_child("clean");
  } else {
    stage_->takeDisplay();
    pages_->set_visible_child("stage");
  }
}

}  // namespace tessaron::bench
