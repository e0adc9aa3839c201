// The video stage, the video display, the framing sheet, the free crop overlay and the clean
// preview in real windows under Xvfb, driven by a controller with fake services; pointer gestures
// go through the X server (xdotool), as a user's would.
#include <gdkmm/pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <string>
#include <vector>

#include "fake_services.h"
#include "presentation/screens/receiver/clean_preview.h"
#include "presentation/screens/receiver/framing_sheet.h"
#include "presentation/screens/receiver/free_crop_overlay.h"
#include "presentation/screens/receiver/stage_controls.h"
#include "presentation/screens/receiver/video_display.h"
#include "presentation/screens/receiver/video_stage.h"
#include "presentation/screens/receiver/waiting_visual.h"
#include "presentation/views/bottom_sheet_host.h"
#include "presentation/views/scaled_bin.h"
#include "presentation/views/widgets.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/engine/video_view.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/widget_tree.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/media_devices.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/peer_connection.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {
namespace {

using std::chrono::milliseconds;

// Checks the path between the session's state and the receiver's widgets in both directions.
// Callbacks on the fake bridge and the fake connection change the controller, and the tests then
// read labels, widget state or pixels; clicks and drags go the other way and are checked in the
// controller, the call log and the store. One display widget is shared: the stage and the clean
// preview each claim it with takeDisplay(), so it is in one of them at a time. Much of the work
// ends in a later turn of the main loop, which is why steps are followed by await, runUntil or
// runFor.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Pointer input through the X server.
void xdotool(const std::vector<std::string>& arguments) {
  // The array only borrows the strings' characters; that holds because the arguments outlive the
  // blocking call below. The list must end with a null pointer.
  std::vector<const char*> argv{"xdotool"};
  for (const auto& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  // The call blocks until the tool has exited, so the program's own main loop stands still
  // meanwhile and the input waits in the X connection.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           nullptr, nullptr, &status, &error))
      << (error ? error->message : "");
  // Runs the loop so that GTK handles the input just made before the next step relies on it.
  runFor(milliseconds(60));
}

// Where a point of the widget lies on the screen.
std::pair<int, int> onScreen(Gtk::Widget& widget, int x, int y) {
  int rootX = 0;
  int rootY = 0;
  gdk_window_get_root_coords(widget.get_window()->gobj(), 0, 0, &rootX, &rootY);
  int wx = 0;
  int wy = 0;
  // Goes by way of the top-level window, which works whether or not the widget has a window of its
  // own. The widget must already be realized inside a shown window, or there is no position to ask
  // for.
  widget.translate_coordinates(*widget.get_toplevel(), x, y, wx, wy);
  gdk_window_get_root_coords(widget.get_toplevel()->get_window()->gobj(), wx, wy, &rootX, &rootY);
  return {rootX, rootY};
}

// Both ends become screen positions before the button goes down, so nothing that the drag moves
// can shift its target. The end may lie outside the widget, which the tests use to push against a
// border.
void drag(Gtk::Widget& widget, int fromX, int fromY, int toX, int toY) {
  auto [x0, y0] = onScreen(widget, fromX, fromY);
  auto [x1, y1] = onScreen(widget, toX, toY);
  xdotool({"mousemove", std::to_string(x0), std::to_string(y0)});
  xdotool({"mousedown", "1"});
  // In steps, as a hand moves.
  for (int i = 1; i <= 4; ++i) {
    // Multiplying before dividing makes the fourth step land exactly on the end in spite of whole
    // numbers: 25 px is walked as 6, 12, 18, 25.
    xdotool({"mousemove", std::to_string(x0 + (x1 - x0) * i / 4), std::to_string(y0 + (y1 - y0) * i / 4)});
  }
  xdotool({"mouseup", "1"});
}

// Lets the window draw what the test just changed, then photographs it.
void shoot(GtkWidget* window, const std::string& name) {
  runFor(milliseconds(300));
  saveScreenshot(window, name);
}

void doubleClick(Gtk::Widget& widget, int x, int y) {
  auto [sx, sy] = onScreen(widget, x, y);
  xdotool({"mousemove", std::to_string(sx), std::to_string(sy)});
  // Both clicks come from one command, 80 ms apart and well within GTK's default double-click time
  // of 400 ms. Two separate calls would add a process start and a run of the loop between them.
  xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
}

// googletest builds a new fixture for each test, so a test starts with its own controller, store
// and widgets. Tests that need the stage call showStage() first; those with a clean preview put it
// in a local window of their own.
class VideoStageWindow : public XvfbTest {
 protected:
  // The order matters: the base class comes first, then gtkmm is initialised before any of its
  // widgets is made, and the theme is applied before the sheet host is built with it. The
  // controller pointer is borrowed from the harness.
  void SetUp() override {
    XvfbTest::SetUp();
    ensureGtkmm();
    theme_ = AppTheme::getTheme(std::nullopt);
    AppTheme::apply(theme_);
    sheets_ = std::make_unique<BottomSheetHost>(theme_);
    c = &h.readyController();
    ASSERT_TRUE(c->localRenderer().isInitialized());
  }
  // Takes the widgets down from the outside in: the window, the overlay in it, then the stage and
  // the preview. The display goes last because both of those were constructed with a reference to
  // it.
  void TearDown() override {
    window_.reset();
    root_.reset();
    stage_.reset();
    preview_.reset();
    display_.reset();
  }

  // The scope holds plain pointers to members of the fixture, so it is usable only after SetUp has
  // set the controller and made the sheet host, and only while the fixture lives.
  AppScope scope() { return AppScope{c, nullptr, &theme_, nullptr, sheets_.get()}; }

  // The stage with the display in a window of 1280 x 720, the sheet host above it.
  VideoStage& showStage() {
    display_ = std::make_unique<VideoDisplay>(scope());
    stage_ = std::make_unique<VideoStage>(scope(), *display_);
    // A GTK widget has one parent at a time, so the stage has to claim the display explicitly; a
    // clean preview can claim it later in the same way.
    stage_->takeDisplay();
    root_ = std::make_unique<Gtk::Overlay>();
    root_->add(*stage_);
    root_->add_overlay(*sheets_);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1280, 720);
    window_->add(*root_);
    window_->move(0, 0);
    window_->show_all();
    // EXPECT rather than ASSERT, because googletest's fatal assertions return without a value and
    // this function returns a reference.
    EXPECT_TRUE(waitUntilDrawn(GTK_WIDGET(window_->gobj())));
    return *stage_;
  }

  // A Wi-Fi session whose peer is connected; the stream has not arrived.
  void connectWifi() {
    await(c->startReceiver(LinkTransport::wifi));
    h.signaling->onPeerConnected();
    // The handshake runs over several turns of the loop. The connection is reported only after
    // something has been sent through signalling, which keeps the order of a real link.
    ASSERT_TRUE(runUntil([&] { return !h.signaling->sent.empty(); }));
    h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  }

  // The fake devices must be switched on before getUserMedia, which would otherwise look for a
  // real camera. The request asks for exactly the mode the fake camera has, 640 x 480 at 30, and
  // for no audio.
  std::shared_ptr<webrtc::MediaStream> fakeCameraStream() {
    webrtc::MediaDevices::useFakeDevices(true, webrtc::FakeCameraMode{640, 480, 30});
    return await(webrtc::MediaDevices::getUserMedia(engine::ValueMap{
        {"audio", false}, {"video", engine::ValueMap{{"width", 640}, {"height", 480}, {"frameRate", 30}}}}));
  }

  // Declared first and therefore destroyed last among these members, so the controller it provides
  // is still there while the widgets are destroyed.
  ControllerHarness h;
  SessionController* c = nullptr;
  AppThemeData theme_;
  std::unique_ptr<BottomSheetHost> sheets_;
  std::unique_ptr<VideoDisplay> display_;
  std::unique_ptr<VideoStage> stage_;
  std::unique_ptr<CleanPreview> preview_;
  std::unique_ptr<Gtk::Overlay> root_;
  std::unique_ptr<Gtk::Window> window_;
};

// Over Wi-Fi the connection and the stream arrive separately, and the test looks at the stage
// between the two. Over USB the connection alone is enough.
TEST_F(VideoStageWindow, LiveOnlyWhenConnectedAndTheVideoCanArrive) {
  VideoStage& stage = showStage();
  EXPECT_FALSE(stage.showsLive()) << "idle";
  connectWifi();
  EXPECT_EQ(c->status().phase, LinkPhase::connected);
  EXPECT_FALSE(stage.showsLive()) << "Wi-Fi connected before its stream";
  ASSERT_NE(stage.waitingVisual(), nullptr);
  EXPECT_TRUE(contains(textsOf(stage), "Camera is live"));

  // A bare stream object will do: the stage goes live when the stream arrives, and no frame has to
  // be drawn first.
  h.webRtc->onRemoteStream(std::make_shared<webrtc::MediaStream>("remote", false));
  EXPECT_TRUE(stage.showsLive());
  EXPECT_EQ(stage.waitingVisual(), nullptr);
  EXPECT_TRUE(stage.controls().is_visible());
  EXPECT_TRUE(display_->is_visible());

  // USB is live as soon as it is connected, before its texture is known.
  await(c->startReceiver(LinkTransport::usb));
  // Starting the USB receiver replaces the Wi-Fi session that was live, so the stage has to fall
  // back to waiting until the bridge reports a phone.
  EXPECT_FALSE(stage.showsLive());
  h.usbBridge->onConnected(1920, 1080, 30, std::nullopt);
  EXPECT_FALSE(c->usbPreviewTextureId().has_value());
  EXPECT_TRUE(stage.showsLive());
  EXPECT_TRUE(stage.controls().is_visible());
  shoot(GTK_WIDGET(window_->gobj()), "stage-usb-live-without-texture");
}

TEST_F(VideoStageWindow, TheWaitingVisualFollowsThePhase) {
  VideoStage& stage = showStage();
  struct Case {
    const char* name;
    LinkStatus status;
    bool spinner;
  };
  // The spinner belongs to the two phases in which work is under way, preparing and connecting.
  // Only the failed row has an error code, to be shown beside its message.
  const Case cases[] = {
      {"preparing", {LinkRole::receiver, LinkPhase::preparing, "Preparing the receiver\u2026", {}}, true},
      {"connecting", {LinkRole::receiver, LinkPhase::connecting, "Connecting\u2026", {}}, true},
      {"waiting", {LinkRole::receiver, LinkPhase::waiting, "Scan the code with your phone", {}}, false},
      {"failed",
       {LinkRole::receiver, LinkPhase::failed, "The video link was interrupted.", "Local network connection lost"},
       false},
      {"connected without video", {LinkRole::receiver, LinkPhase::connected, "Camera is live", {}}, false},
  };
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.name);
    h.showStatus(c2.status);
    ASSERT_NE(stage.waitingVisual(), nullptr);
    EXPECT_FALSE(stage.waitingVisual()->showsFallbackImage());
    const auto texts = textsOf(stage);
    EXPECT_TRUE(contains(texts, c2.status.message));
    // One line covers both kinds of row. With an error code, its text must be on the stage;
    // without one, a lone "-" is looked up, which no label is expected to hold, so both sides are
    // false.
    EXPECT_EQ(contains(texts, c2.status.errorCode.value_or("-")), c2.status.errorCode.has_value());
    EXPECT_EQ(findFirst<Gtk::Spinner>(*stage.waitingVisual()) != nullptr, c2.spinner);
    EXPECT_EQ(buttonWithLabel(stage, "Reconnect phone"), nullptr) << "no USB pairing";
  }
  // A long message is cut after three lines.
  auto* label =
      findFirst<Gtk::Label>(*stage.waitingVisual(), [](Gtk::Label& l) { return l.get_text() == "Camera is live"; });
  // The label is left over from the last row of the table, so the row with "Camera is live" must
  // stay last.
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_lines(), 3);
  EXPECT_EQ(label->get_ellipsize(), Pango::ELLIPSIZE_END);
}

TEST_F(VideoStageWindow, AnUnpluggedUsbPhoneOffersReconnect) {
  VideoStage& stage = showStage();
  await(c->startReceiver(LinkTransport::usb));
  EXPECT_EQ(buttonWithLabel(stage, "Reconnect phone"), nullptr) << "waiting without an error code";
  h.usbBridge->onConnected(1920, 1080, 30, std::nullopt);
  h.usbBridge->onDisconnected("The phone was disconnected.");
  // This is the same phase as before the phone connected, when there was no button. The
  // disconnection reported in between makes the difference, so the phase alone does not decide.
  ASSERT_EQ(c->status().phase, LinkPhase::waiting);
  Gtk::Button* reconnect = buttonWithLabel(stage, "Reconnect phone");
  ASSERT_NE(reconnect, nullptr);
  shoot(GTK_WIDGET(window_->gobj()), "stage-usb-unplugged");
  // The first start is already in the log, so the test waits for the count to grow instead of
  // looking for the entry.
  const std::size_t starts = h.log.count("usb.startReceiver");
  reconnect->clicked();
  ASSERT_TRUE(runUntil([&] { return h.log.count("usb.startReceiver") > starts; }));
}

TEST_F(VideoStageWindow, TheFallbackImageIsShownUnderAVeilWithTheStatus) {
  // GLib returns the directory's name in memory that the caller must free, which is done once the
  // name has been copied into the path.
  gchar* dir = g_dir_make_tmp("tessaron-fallback-XXXXXX", nullptr);
  const std::string path = std::string(dir) + "/fallback.png";
  g_free(dir);
  // A small white picture: it must stay small (never enlarged) and centred.
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 200, 100);
  pixbuf->fill(0xFFFFFFFF);
  pixbuf->save(path, "png");
  // The fake picker answers with this path, so it has to be set before the pick. The picture is
  // chosen before the stage exists, so the stage must find it when it is built.
  h.fallbackImages->nextPick = path;
  await(c->pickFallbackImage());
  ASSERT_EQ(c->fallbackImagePath(), path);

  VideoStage& stage = showStage();
  h.showStatus({LinkRole::receiver, LinkPhase::waiting, "Scan the code with your phone", {}});
  ASSERT_NE(stage.waitingVisual(), nullptr);
  EXPECT_TRUE(stage.waitingVisual()->showsFallbackImage());
  EXPECT_TRUE(contains(textsOf(stage), "Scan the code with your phone"));
  runFor(milliseconds(100));
  GdkPixbuf* shot = captureScreen(GTK_WIDGET(window_->gobj()));
  // The picture is 200 x 100 around the centre, so it reaches 100 px sideways and 50 px up. The
  // first sample, 90 left and 40 up, is 10 px inside both edges; the others lie 20 px beyond its
  // left edge and 10 px above its top.
  const int cx = stage.get_allocated_width() / 2;
  const int cy = stage.get_allocated_height() / 2;
  // White under a 28 % black veil is about 0xB8; beyond the picture's own size, black (both above
  // the status line across the middle).
  const unsigned inside = pixelAt(shot, cx - 90, cy - 40);
  // 255 * 0.72 is 183.6, or 0xB8 when rounded. One colour channel is enough, since black over
  // white stays neutral, and 3 steps are left for rounding.
  EXPECT_NEAR(static_cast<int>(inside & 0xFF), 0xB8, 3);
  EXPECT_EQ(pixelAt(shot, cx - 120, cy - 40), 0u);
  EXPECT_EQ(pixelAt(shot, cx - 90, cy - 60), 0u);
  g_object_unref(shot);
  shoot(GTK_WIDGET(window_->gobj()), "stage-fallback-image");
  g_remove(path.c_str());
}

TEST_F(VideoStageWindow, TheQualityMenuListsTheOfferedQualitiesAndChecksTheStreamsOne) {
  VideoStage& stage = showStage();
  await(c->startReceiver(LinkTransport::usb));
  // This size and rate make 720p30 the entry that is expected to carry the check mark below.
  h.usbBridge->onConnected(1280, 720, 30, std::nullopt);
  ASSERT_TRUE(stage.showsLive());
  StageControls& controls = stage.controls();
  EXPECT_TRUE(contains(textsOf(controls.qualityChip()), c->streamQualityLabel()));
  EXPECT_EQ(controls.qualityChip().get_tooltip_text(), "Change stream quality");

  controls.qualityChip().clicked();
  // The entries' heights are read below, so the opened menu needs time to be laid out.
  runFor(milliseconds(300));
  const auto& items = controls.qualityMenu().items();
  // Fatal on purpose: the loop runs over the items but also indexes the array of four ids, so a
  // fifth item would read past its end.
  ASSERT_EQ(items.size(), 4u);
  const char* ids[] = {"720p30", "720p60", "1080p30", "1080p60"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(items[i].id, ids[i]);
    EXPECT_EQ(items[i].checked, items[i].id == "720p30") << "the recognised stream quality";
    EXPECT_EQ(items[i].button->get_allocated_height(), QualityMenu::kItemHeight);
    EXPECT_TRUE(contains(textsOf(*items[i].button), CameraQualityProfile::fromId(ids[i]).label));
  }
  shoot(GTK_WIDGET(window_->gobj()), "stage-quality-menu");

  items[3].button->clicked();
  ASSERT_TRUE(runUntil([&] { return h.log.contains("usb.requestSenderQuality 1080p60"); })) << h.log.calls.size();
  EXPECT_TRUE(runUntil([&] { return !controls.qualityMenu().get_visible(); }));

  // A phone that offers fewer qualities: only those.
  h.usbBridge->onCapabilities(0b0101);
  controls.openQualityMenu();
  // Bits 0 and 2 are set, and the first and third qualities remain, so bit n stands for the n-th
  // entry of the full list. The items are fetched from the menu again after it was reopened.
  ASSERT_EQ(controls.qualityMenu().items().size(), 2u);
  EXPECT_EQ(controls.qualityMenu().items()[0].id, "720p30");
  EXPECT_EQ(controls.qualityMenu().items()[1].id, "1080p30");
}

TEST_F(VideoStageWindow, TheControlsSayWhatTheyDoInEachState) {
  VideoStage& stage = showStage();
  await(c->startReceiver(LinkTransport::usb));
  h.usbBridge->onConnected(1920, 1080, 30, std::nullopt);
  StageControls& controls = stage.controls();
  const Color primary = theme_.colorScheme.primary;

  // In order: the badge, the quality chip, rotate, mirror, framing, full screen.
  const auto children = controls.get_children();
  // Checked first because the lines below index into the list. Position is also how the rotate
  // button (2) and the full screen button (5) are found later.
  ASSERT_EQ(children.size(), 6u);
  EXPECT_TRUE(contains(textsOf(*children[0]), "LIVE"));
  EXPECT_EQ(children[1], &controls.qualityChip());
  EXPECT_EQ(children[2]->get_tooltip_text(), "Rotate camera");
  EXPECT_EQ(children[3], &controls.mirrorButton());
  EXPECT_EQ(children[4], &controls.framingButton());
  EXPECT_EQ(children[5]->get_tooltip_text(), "Fullscreen");

  // Sets a known starting state, so the click below must turn mirroring on whatever the default
  // is.
  await(c->setMirrorPreview(false));
  EXPECT_EQ(controls.mirrorButton().get_tooltip_text(), "Mirror: Off");
  EXPECT_EQ(controls.mirrorSymbolColor(), colors::white);
  controls.mirrorButton().clicked();
  // The controller notifies once the setting is stored.
  ASSERT_TRUE(runUntil([&] { return controls.mirrorButton().get_tooltip_text() == "Mirror: On"; }));
  EXPECT_TRUE(c->mirrorPreview());
  EXPECT_EQ(controls.mirrorSymbolColor(), primary);

  // Fit comes last, so its row also shows that the highlight disappears again after two
  // highlighted modes.
  const struct {
    CropMode mode;
    const char* tooltip;
    bool highlighted;
  } framings[] = {{CropMode::fill, "Framing: Fill", true},
                  {CropMode::free, "Framing: Free crop", true},
                  {CropMode::fit, "Framing: Fit", false}};
  for (const auto& f : framings) {
    await(c->setCropMode(f.mode));
    EXPECT_EQ(controls.framingButton().get_tooltip_text(), f.tooltip);
    EXPECT_EQ(controls.framingSymbolColor(), f.highlighted ? primary : colors::white) << f.mode;
  }

  const OrientationMode before = c->orientationMode();
  // Read before the click, so that the wait below ends only on a notification that came after it.
  const int notified = h.notifications;
  // The cast is unchecked; it relies on the order of the children confirmed by the tooltips above.
  static_cast<Gtk::Button*>(children[2])->clicked();
  // Done when the controller notifies, after it stored the rotation.
  ASSERT_TRUE(runUntil([&] { return h.notifications > notified; }));
  EXPECT_NE(c->orientationMode(), before);

  // Full screen is a flag in the controller, set during the click itself, so it can be checked
  // without waiting.
  static_cast<Gtk::Button*>(children[5])->clicked();
  EXPECT_TRUE(c->cleanPreview());
}

TEST_F(VideoStageWindow, TheControlRowShrinksAsAWholeWhenTheStageIsNarrow) {
  VideoStage& stage = showStage();
  await(c->startReceiver(LinkTransport::usb));
  h.usbBridge->onConnected(1920, 1080, 30, std::nullopt);
  runFor(milliseconds(100));
  auto* bin = dynamic_cast<ScaledBin*>(stage.controls().get_parent());
  ASSERT_NE(bin, nullptr);
  EXPECT_DOUBLE_EQ(bin->scale(), 1.0);
  int minimum = 0;
  int natural = 0;
  stage.controls().get_preferred_width(minimum, natural);
  // Leaves the row half its natural width once the inset on either side is taken off. A natural
  // width of 400 would get 200, a scale of 0.5.
  window_->resize(natural / 2 + 2 * VideoStage::kControlsInset, 400);
  // The looser limit of 0.6 only tells that the new size has arrived; the next line checks the
  // scale itself, with room for whole-pixel rounding.
  ASSERT_TRUE(runUntil([&] { return bin->scale() < 0.6; }));
  EXPECT_NEAR(bin->scale(), 0.5, 0.02);
  // Every control is still there, at its own size, only drawn smaller.
  EXPECT_EQ(stage.controls().get_children().size(), 6u);
  EXPECT_EQ(stage.controls().get_allocated_width(), natural);
  shoot(GTK_WIDGET(window_->gobj()), "stage-narrow-controls");
}

TEST_F(VideoStageWindow, TheFramingSheetOffersTheThreeModesAndClosesAfterAChoice) {
  showStage();
  const auto& choices = cropModeChoices();
  // Fatal, because the three entries are indexed right after it.
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0].mode, CropMode::fit);
  EXPECT_EQ(choices[0].title, "Fit");
  EXPECT_EQ(choices[0].subtitle, "Show the complete camera image");
  EXPECT_EQ(choices[1].mode, CropMode::fill);
  EXPECT_EQ(choices[1].title, "Fill");
  EXPECT_EQ(choices[1].subtitle, "Use the full preview area and reposition the image");
  EXPECT_EQ(choices[2].mode, CropMode::free);
  EXPECT_EQ(choices[2].title, "Free crop");
  EXPECT_EQ(choices[2].subtitle, "Choose exactly which part of the image is sent to other apps");

  // The returned future completes when the sheet closes, so it is kept here and awaited after the
  // choice.
  Future<void> closed = showCropModeSelector(scope());
  ASSERT_TRUE(sheets_->isOpen());
  runFor(milliseconds(300));
  Gtk::Widget& sheet = *sheets_->content();
  const auto texts = textsOf(sheet);
  EXPECT_EQ(texts.front(), "Camera framing");
  const std::vector<std::string> expectedOrder{"Camera framing",
                                               "Fit",
                                               "Show the complete camera image",
                                               "Fill",
                                               "Use the full preview area and reposition the image",
                                               "Free crop",
                                               "Choose exactly which part of the image is sent to other apps"};
  EXPECT_EQ(texts, expectedOrder);
  // The current mode carries the check mark: one image in its entry, none in the others.
  Gtk::Button* fit = buttonWithTooltip(sheet, "Fit");
  Gtk::Button* fill = buttonWithTooltip(sheet, "Fill");
  ASSERT_NE(fit, nullptr);
  ASSERT_NE(fill, nullptr);
  // No mode has been set in this test, so Fit is the one the controller starts with.
  EXPECT_NE(findFirst<Gtk::Image>(*fit), nullptr);
  EXPECT_EQ(findFirst<Gtk::Image>(*fill), nullptr);
  shoot(GTK_WIDGET(window_->gobj()), "framing-sheet");

  fill->clicked();
  // Once the sheet has closed, the choice must already have reached the controller, so the mode is
  // read without a further wait.
  await(closed);
  EXPECT_EQ(c->cropMode(), CropMode::fill);
  EXPECT_FALSE(sheets_->isOpen());
}

TEST_F(VideoStageWindow, TheLiveViewSurvivesARoundTripThroughTheCleanPreviewWithFramesFlowing) {
  VideoStage& stage = showStage();
  connectWifi();
  h.webRtc->onRemoteStream(fakeCameraStream());
  ASSERT_TRUE(stage.showsLive());
  // The pointer is kept to prove later that the same widget travels between the two places and is
  // not rebuilt.
  Gtk::Widget* view = display_->sourceWidget();
  ASSERT_NE(view, nullptr);
  // The stage's view is one more sink of the session's video.
  EXPECT_EQ(view->gobj(), display_->view().widget());
  EXPECT_EQ(display_->view().source(), c->receivedVideo());
  ASSERT_NE(c->receivedVideo(), nullptr);
  // At 30 frames a second, five frames take a fraction of a second; ten seconds is only the cap
  // for a slow machine.
  ASSERT_TRUE(runUntil([&] { return display_->framesDrawn() >= 5; }, std::chrono::seconds(10)));
  shoot(GTK_WIDGET(window_->gobj()), "stage-live-fake-camera");

  // Into the clean preview, in a window of its own.
  preview_ = std::make_unique<CleanPreview>(scope(), *display_);
  Gtk::Window previewWindow;
  previewWindow.set_default_size(800, 600);
  previewWindow.add(*preview_);
  previewWindow.move(0, 0);
  previewWindow.show_all();
  // Moves the display out of the stage, whose window stays open without it.
  preview_->takeDisplay();
  ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(previewWindow.gobj())));
  EXPECT_EQ(display_->get_parent(), preview_.get());
  EXPECT_EQ(display_->sourceWidget(), view);
  // The counter runs on across the move, so progress is measured from its value here and not from
  // zero.
  std::uint64_t drawn = display_->framesDrawn();
  ASSERT_TRUE(runUntil([&] { return display_->framesDrawn() >= drawn + 5; }, std::chrono::seconds(10)));
  // No pointer over the picture.
  GdkCursor* cursor = gdk_window_get_cursor(display_->get_window()->gobj());
  // GDK gives null when a window merely inherits its parent's pointer, so the blank cursor has to
  // be set on the display's own window.
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(gdk_cursor_get_cursor_type(cursor), GDK_BLANK_CURSOR);
  shoot(GTK_WIDGET(previewWindow.gobj()), "clean-preview-fake-camera");

  // A double click leaves.
  c->setCleanPreview(true);
  doubleClick(*preview_, 400, 300);
  ASSERT_TRUE(runUntil([&] { return !c->cleanPreview(); }));

  // And back.
  stage.takeDisplay();
  // In the stage the display sits in a container between the two, while in the clean preview it is
  // a direct child.
  EXPECT_EQ(display_->get_parent()->get_parent(), &stage);
  EXPECT_EQ(display_->sourceWidget(), view);
  EXPECT_EQ(display_->view().source(), c->receivedVideo());
  drawn = display_->framesDrawn();
  ASSERT_TRUE(runUntil([&] { return display_->framesDrawn() >= drawn + 5; }, std::chrono::seconds(10)));
  // Destroyed here, while the local window that holds it still exists; left to TearDown, it would
  // outlive that window.
  preview_.reset();
}

TEST_F(VideoStageWindow, TheUsbPictureReachesTheSameViewAsOneMoreSinkOfTheSessionsVideo) {
  showStage();
  await(c->startReceiver(LinkTransport::usb));
  h.usbBridge->onConnected(640, 360, 30, std::nullopt);
  Gtk::Widget* view = display_->sourceWidget();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->gobj(), display_->view().widget());
  // The view is attached to the bridge's own texture, so a frame pushed there reaches the screen
  // without passing through the controller.
  EXPECT_EQ(display_->view().source(), h.usbBridge->video);
  engine::VideoFrame frame;
  frame.width = 64;
  frame.height = 36;
  frame.stride = 64 * 4;
  for (int i = 0; i < 3; ++i) {
    // Each frame gets a buffer of its own, since the previous one is shared and may still be held
    // by the view. The three are filled with 0, 60 and 120.
    frame.pixels = std::make_shared<std::vector<std::uint8_t>>(64 * 4 * 36, static_cast<std::uint8_t>(60 * i));
    h.usbBridge->video->pushFrame(frame);
    // Waits for each frame before pushing the next. Two frames pushed in a row could end up in a
    // single drawing, and the exact count would not be reached.
    ASSERT_TRUE(runUntil([&] { return display_->framesDrawn() == static_cast<std::uint64_t>(i + 1); }));
  }

  // Unplugged: the view lets go of the phone's video.
  h.usbBridge->onDisconnected("The phone was disconnected.");
  // The link is checked from both ends: the view has no source, and the texture, which the bridge
  // still holds, has no sink left.
  EXPECT_EQ(display_->view().source(), nullptr);
  EXPECT_FALSE(h.usbBridge->video->hasSinks());
  EXPECT_EQ(display_->sourceWidget(), view) << "the one view stays in place";
}

// A still 4:3 picture: grey in its middle (a fifth in from each side), blue around it.
engine::VideoFrame greyCentredPicture() {
  engine::VideoFrame frame;
  frame.width = 400;
  frame.height = 300;
  frame.stride = 400 * 4;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(frame.stride) * 300);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      // The ranges are half open, so the grey part is 240 x 180 px and covers 0.2 to 0.8 of the
      // picture both ways.
      const bool middle = x >= 80 && x < 320 && y >= 60 && y < 240;
      std::uint8_t* pixel = pixels->data() + y * frame.stride + x * 4;  // B, G, R, unused
      pixel[0] = middle ? 0x80 : 0xE0;
      pixel[1] = middle ? 0x80 : 0x40;
      pixel[2] = middle ? 0x80 : 0x20;
    }
  }
  frame.pixels = std::move(pixels);
  return frame;
}

TEST_F(VideoStageWindow, InFreeCropTheCleanPreviewShowsTheCroppedPictureAloneWithoutTheEditingOverlay) {
  // The phone's video, as the bridge gives it once the phone is connected.
  const std::shared_ptr<engine::Texture>& texture = h.usbBridge->video;
  VideoStage& stage = showStage();
  await(c->startReceiver(LinkTransport::usb));
  h.usbBridge->onConnected(400, 300, 30, std::nullopt);
  texture->pushFrame(greyCentredPicture());
  await(c->setCropMode(CropMode::free));
  // Inside the grey middle, wherever the stage's cover framing puts it.
  c->updateFreeCropRect({0.4, 0.4, 0.6, 0.6});
  ASSERT_TRUE(stage.showsLive());
  runFor(milliseconds(200));
  ASSERT_NE(display_->overlay(), nullptr) << "the stage edits the rectangle";

  preview_ = std::make_unique<CleanPreview>(scope(), *display_);
  Gtk::Window previewWindow;
  previewWindow.set_default_size(800, 600);
  previewWindow.add(*preview_);
  previewWindow.move(0, 0);
  previewWindow.show_all();
  preview_->takeDisplay();
  ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(previewWindow.gobj())));
  // The picture is a still one and no camera sends more, so another frame is pushed once the
  // display is in its new window.
  texture->pushFrame(greyCentredPicture());
  EXPECT_EQ(display_->overlay(), nullptr);
  shoot(GTK_WIDGET(previewWindow.gobj()), "clean-preview-free-crop");

  // The rectangle's picture, fitted whole: grey, undimmed, no outline, no corner dots, no blue of
  // what lies outside it; black bars where its shape differs from the window's.
  GdkPixbuf* shot = captureScreen(GTK_WIDGET(previewWindow.gobj()));
  int greyPixels = 0;
  int otherPixels = 0;
  for (int y = 2; y < 600; y += 7) {
    for (int x = 2; x < 800; x += 7) {
      const unsigned pixel = pixelAt(shot, x, y);
      // The match is exact: the crop lies wholly inside one flat grey, so scaling mixes in no
      // other colour, and any dimming would change the value.
      if (pixel == 0x808080u) {
        ++greyPixels;
      } else if (pixel != 0u) {
        ++otherPixels;
      }
    }
  }
  EXPECT_EQ(otherPixels, 0) << "the overlay or the picture around the rectangle shows";
  // A fifth of the wide stage each way is wider than the 4:3 window: it spans the width, with bars
  // above and below.
  const double stageAspect = static_cast<double>(stage.get_allocated_width()) / stage.get_allocated_height();
  const int shownHeight = static_cast<int>(800 / stageAspect);
  // Keeps each bar at least 20 px high, so the samples taken 4 px beyond the picture are sure to
  // lie in a bar.
  ASSERT_LT(shownHeight, 560);
  // Samples are 7 px apart, so the expected number is the shown area divided by 49. The tolerance
  // is one row of about 114 samples plus two columns of 86, for edges that fall between samples.
  EXPECT_NEAR(greyPixels, (800 / 7.0) * (shownHeight / 7.0), 800 / 7.0 + 2 * 86);
  for (int x : {4, 400, 796}) {
    // The columns are near both sides and in the middle. With 450 px shown, the samples outside it
    // are at rows 71 and 529, clear of blended edge pixels.
    EXPECT_EQ(pixelAt(shot, x, 300), 0x808080u) << x;
    EXPECT_EQ(pixelAt(shot, x, (600 - shownHeight) / 2 - 4), 0u) << x << ", above";
    EXPECT_EQ(pixelAt(shot, x, (600 + shownHeight) / 2 + 4), 0u) << x << ", below";
  }
  g_object_unref(shot);
  preview_.reset();
}

TEST_F(VideoStageWindow, WithoutASourceTheCleanPreviewIsBlack) {
  // A display of its own, with no stage and no session started, so there is no source to draw.
  // Here it is claimed before the window is shown.
  display_ = std::make_unique<VideoDisplay>(scope());
  preview_ = std::make_unique<CleanPreview>(scope(), *display_);
  Gtk::Window window;
  window.set_default_size(320, 240);
  window.add(*preview_);
  preview_->takeDisplay();
  window.show_all();
  ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(window.gobj())));
  runFor(milliseconds(100));
  GdkPixbuf* shot = captureScreen(GTK_WIDGET(window.gobj()));
  for (auto [x, y] : {std::pair{5, 5}, {160, 120}, {310, 230}}) EXPECT_EQ(pixelAt(shot, x, y), 0u) << x << "," << y;
  g_object_unref(shot);
  preview_.reset();
}

TEST_F(VideoStageWindow, DraggingInFillPansThePictureAndADoubleClickCentresIt) {
  VideoStage& stage = showStage();
  await(c->startReceiver(LinkTransport::usb));
  // A 4:3 picture in the wide stage: it overflows above and below.
  h.usbBridge->onConnected(1440, 1080, 30, std::nullopt);
  await(c->setCropMode(CropMode::fill));
  ASSERT_TRUE(stage.showsLive());
  runFor(milliseconds(100));
  // A copy, so the drag below can be measured against the geometry as it was.
  const CropViewportGeometry before = display_->geometry();
  // More than 100 px of overflow leaves over 50 px of travel each way from the centre, so the 40
  // px drag is not cut short by the limit.
  ASSERT_GT(before.verticalOverflow(), 100);
  ASSERT_EQ(before.horizontalOverflow(), 0);
  // The "move" pointer over the picture while it can be panned.
  EXPECT_NE(gdk_window_get_cursor(display_->get_window()->gobj()), nullptr);

  const int cx = display_->get_allocated_width() / 2;
  const int cy = display_->get_allocated_height() / 3;
  // The 25 px sideways are there to be ignored, because the picture has no overflow in that
  // direction.
  drag(*display_, cx, cy, cx + 25, cy + 40);
  // The content moved down by the drag: alignment y = -2 * 40 / overflow; x has no overflow.
  EXPECT_NEAR(c->cropPosition().dy, -2.0 * 40 / before.verticalOverflow(), 1e-6);
  EXPECT_DOUBLE_EQ(c->cropPosition().dx, 0);
  // With 240 px of overflow, the alignment goes from 0 to -80 / 240, a third of the way to its
  // limit. A third of the 120 px available on that side is the 40 px the pointer moved.
  EXPECT_NEAR(display_->geometry().contentOffset.dy - before.contentOffset.dy, 40, 1e-6);
  // The store is written later than the position changes, so this waits. The lookup gives an empty
  // value until then, which the condition tests before reading it.
  ASSERT_TRUE(runUntil([&] {
    auto saved = h.store().getDouble("device.ABC123.cropPositionY");
    return saved && std::abs(*saved - c->cropPosition().dy) < 1e-9;
  })) << "saved when the pan ends";

  doubleClick(*display_, cx, cy);
  ASSERT_TRUE(runUntil([&] { return c->cropPosition() == CropPosition{0, 0}; }));
}

TEST_F(VideoStageWindow, TheFreeCropOverlayMovesResizesAndResetsTheRectangle) {
  VideoStage& stage = showStage();
  await(c->startReceiver(LinkTransport::usb));
  h.usbBridge->onConnected(1920, 1080, 30, std::nullopt);
  await(c->setCropMode(CropMode::free));
  // A known rectangle whose four corners are clear of the border, so the first drag has room on
  // both axes.
  c->updateFreeCropRect({0.2, 0.2, 0.6, 0.6});
  ASSERT_TRUE(stage.showsLive());
  FreeCropOverlay* overlay = display_->overlay();
  ASSERT_NE(overlay, nullptr);
  runFor(milliseconds(100));
  const int w = overlay->get_allocated_width();
  const int hgt = overlay->get_allocated_height();
  ASSERT_EQ(w, display_->get_allocated_width());

  // The top-left corner, dragged inwards.
  drag(*overlay, static_cast<int>(0.2 * w), static_cast<int>(0.2 * hgt), static_cast<int>(0.3 * w),
       static_cast<int>(0.3 * hgt));
  // Start and end are cut to whole pixels, which can cost up to a pixel each; two pixels of 1280
  // are about 0.0016.
  EXPECT_NEAR(c->freeCropRect().left, 0.3, 2.0 / w);
  EXPECT_NEAR(c->freeCropRect().top, 0.3, 2.0 / hgt);
  // The edge opposite the dragged corner must not move at all, so it is compared without that
  // pixel allowance.
  EXPECT_DOUBLE_EQ(c->freeCropRect().right, 0.6);
  const auto key = [&](const char* name) { return "device.ABC123." + std::string(name); };
  ASSERT_TRUE(runUntil([&] {
    auto saved = h.store().getDouble(key("freeCropX"));
    return saved && std::abs(*saved - c->freeCropRect().left) < 1e-9;
  }));
  shoot(GTK_WIDGET(window_->gobj()), "stage-free-crop");

  // A press inside, away from the corners, moves it; it stops at the border.
  drag(*overlay, static_cast<int>(0.45 * w), static_cast<int>(0.45 * hgt), w + 200, static_cast<int>(0.45 * hgt));
  // The right edge has 0.4 of the width to go, 512 px of 1280, and the drag asks for 904. The
  // rectangle must stop at the border, and the next line checks that it was not squeezed there.
  EXPECT_NEAR(c->freeCropRect().right, 1.0, 1e-9);
  EXPECT_NEAR(c->freeCropRect().right - c->freeCropRect().left, 0.3, 2.0 / w);

  // Changes elsewhere do not repaint it; a new rectangle does.
  runFor(milliseconds(100));
  // Taken after a pause, so that repaints still due from the drag are not counted against the
  // mirror change below.
  const int paints = overlay->paints();
  await(c->setMirrorPreview(!c->mirrorPreview()));
  runFor(milliseconds(100));
  EXPECT_EQ(overlay->paints(), paints);

  // The rectangle now spans about 0.7 to 1 across, so the middle of the overlay lies outside it: a
  // double click resets from there too.
  doubleClick(*overlay, w / 2, hgt / 2);
  ASSERT_TRUE(runUntil([&] { return c->freeCropRect() == engine::PictureRegion{0, 0, 1, 1}; }));
  // The store follows later than the controller. Comparing an empty lookup with 1.0 is simply
  // false, so the wait goes on until the value is there.
  ASSERT_TRUE(runUntil([&] { return h.store().getDouble(key("freeCropWidth")) == 1.0; }));
  runFor(milliseconds(100));
  EXPECT_GT(overlay->paints(), paints);
}

}  // namespace
}  // namespace tessaron::testing
