// The pairing panel against a controller with fake services, in a real window under Xvfb: the QR
// code as a phone's scanner reads it, the USB device selector, the retry button, the virtual camera
// switch and the copy button.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdio>

#include "fake_services.h"
#include "presentation/screens/receiver/pairing_panel.h"
#include "presentation/views/message_bars.h"
#include "presentation/views/widgets.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/manual_timers.h"
#include "tessaron/testing/widget_tree.h"
#include "tessaron/testing/xvfb.h"
#include "tessaron/webrtc/peer_connection.h"
// Xlib's macros clash with GoogleTest's names: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::textsOf;

// Compares whole strings: a label that merely includes the text does not match.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// What zbarimg (as a phone's scanner would) reads from the picture; empty when it finds no code.
std::string decodeQr(const std::string& png) {
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // --raw leaves out the symbology prefix that zbarimg would otherwise print, so the output can be
  // compared with the link itself. The arguments go to the program without a shell, so the path
  // needs no quoting.
  const gchar* argv[] = {"zbarimg", "--raw", "-q", png.c_str(), nullptr};
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                &out, &err, &status, &error);
  EXPECT_TRUE(ran) << "zbarimg (package zbar-tools) could not run: " << (error ? error->message : "");
  if (error) g_error_free(error);
  // Both buffers stay null when the program could not be started; the result is then empty, and
  // g_free accepts null.
  std::string text = out ? out : "";
  g_free(out);
  g_free(err);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The widget drawn on the card's colour, as the window shows it, saved as <output dir>/<name>.png.
Cairo::RefPtr<Cairo::ImageSurface> render(Gtk::Widget& widget, const std::string& name, std::string* path = nullptr) {
  // The picture takes the size the widget was given by layout, so the widget has to be shown in a
  // window before it is rendered.
  auto surface =
      Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, widget.get_allocated_width(), widget.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  cr->set_source_rgb(0x17 / 255.0, 0x1B / 255.0, 0x24 / 255.0);
  cr->paint();
  // gtk_widget_draw puts the widget's top left corner at the origin of the context, wherever it
  // sits in its window, so a child can be pictured alone.
  gtk_widget_draw(widget.gobj(), cr->cobj());
  // Cairo may still hold pending drawing; flushing makes the pixels ready for callers that read
  // them through get_data().
  surface->flush();
  const std::string file = testing::testOutputDirectory() + "/" + name + ".png";
  surface->write_to_png(file);
  if (path) *path = file;
  return surface;
}

// The text another program gets when it pastes: the CLIPBOARD selection asked for over a second
// X connection, as another client would, while this process serves it from its main loop.
std::string pasteFromAnotherClient() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "(no display)";
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom property = XInternAtom(display, "TESSARON_PASTE", False);
  // The selection's owner is asked to write its text into the property on this window and then to
  // send SelectionNotify. Each outcome short of a paste returns its own bracketed text, so a
  // failed comparison tells which step went wrong.
  XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
  XFlush(display);
  std::string text = "(no answer)";
  bool answered = false;
  // The owner is this same process, so a blocking wait such as XNextEvent would stop the main loop
  // that has to answer. Polling from runUntil keeps the loop turning, for at most five seconds.
  testing::runUntil(
      [&] {
        XEvent event;
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
          answered = true;
          // A property of None is how the owner says that it cannot supply the selection in the
          // requested form.
          if (event.xselection.property == None) {
            text = "(refused)";
          } else {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            // The length is counted in 32-bit units, so 65536 allows 256 KiB. True deletes the
            // property once it has been read in full. UTF8_STRING data has format 8, which makes
            // items a count of bytes.
            XGetWindowProperty(display, window, property, 0, 65536, True, AnyPropertyType, &type, &format, &items,
                               &after, &data);
            text = data ? std::string(reinterpret_cast<char*>(data), items) : "";
            if (data) XFree(data);
          }
        }
        return answered;
      },
      5s);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return text;
}

class PairingPanelTest : public testing::XvfbTest {
 protected:
  // The display comes first, then gtkmm, then the theme, so the panels that the tests build find
  // all three in place.
  void SetUp() override {
    XvfbTest::SetUp();
    ensureGtkmm();
    AppTheme::apply(theme);
  }

  // The scope carries plain pointers to members of the fixture and to its controller, so a panel
  // built from it must not outlive the test.
  AppScope scope(SessionController& controller) {
    AppScope s;
    s.session = &controller;
    s.theme = &theme;
    s.messageBars = &bars;
    s.timers = &clock;
    return s;
  }

  // Tests keep the panel on the stack and the window in the fixture, so the panel is destroyed
  // first. An ASSERT in here leaves only this helper, not the test that called it. The extra 100
  // ms lets layout and drawing settle before sizes and pixels are read.
  void show(Gtk::Widget& widget, int width) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, 400);
    window->add(widget);
    window->show_all();
    ASSERT_TRUE(testing::waitUntilDrawn(GTK_WIDGET(window->gobj())));
    testing::runFor(100ms);
  }

  // The order of these members matters: bars is built with clock, so clock must come before it.
  // Destruction runs backwards, so the window goes first and the harness with its controller last.
  testing::ControllerHarness h;
  AppThemeData theme = AppTheme::getTheme(std::nullopt);
  testing::ManualTimerScheduler clock;
  MessageBars bars{clock};
  std::unique_ptr<Gtk::Window> window;
};

// The QR code at the smallest and largest square decodes to exactly the pairing link, and its
// modules are drawn crisp: nothing but pure black and pure white inside the code.
TEST_F(PairingPanelTest, TheQrCodeDecodesToThePairingLinkAtEverySize) {
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  ASSERT_TRUE(c.pairing());
  const std::string link = c.pairing()->uri();
  PairingPanel panel(scope(c), LinkTransport::wifi, {});
  show(panel, 340);
  // The two window widths stand for the ends of the layout range; the wide one comes last and
  // leaves the 220 pixel square that is checked after the loop.
  for (int windowWidth : {150, 1280}) {
    panel.applyLayout(PairingPanelLayout::forWindow(windowWidth, LinkTransport::wifi));
    testing::runFor(150ms);
    const int side = panel.layout().codeSide;
    SCOPED_TRACE("code square " + std::to_string(side));
    EXPECT_EQ(panel.codeSquare().get_allocated_width(), side);
    EXPECT_EQ(panel.codeSquare().get_allocated_height(), side);
    ASSERT_EQ(panel.qrCode().text(), link);
    std::string png;
    render(panel.codeSquare(), "receiver-qr-square-" + std::to_string(side), &png);
    EXPECT_EQ(decodeQr(png), link);

    // This second picture holds the code widget alone, so edges or text in the square around it
    // cannot add grey pixels to the count.
    auto code = render(panel.qrCode(), "receiver-qr-code-" + std::to_string(side));
    int grey = 0;
    for (int y = 0; y < code->get_height(); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(code->get_data() + y * code->get_stride());
      for (int x = 0; x < code->get_width(); ++x) {
        // An RGB24 pixel fills 32 bits with the top byte unused, so that byte is masked off before
        // comparing. A module edge that fell between two pixels would be smoothed into a value
        // other than 0 or 0xFFFFFF and be counted. Rows are found by stride, which is in bytes and
        // may exceed the visible width.
        const std::uint32_t rgb = row[x] & 0xFFFFFF;
        if (rgb != 0 && rgb != 0xFFFFFF) ++grey;
      }
    }
    EXPECT_EQ(grey, 0);
  }
  EXPECT_EQ(panel.layout().codeSide, 220);
}

// While a phone holds the code the panel says so instead of showing a spent code; when the phone
// leaves, the code shown is a fresh one, as a scanner reads it.
TEST_F(PairingPanelTest, APhoneHoldingTheCodeIsShownAndTheCodeAfterItLeftCarriesANewToken) {
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  // The token is copied here because the pairing is replaced when the phone leaves, and the two
  // are compared at the end.
  const std::string firstToken = c.pairing()->token;
  PairingPanel panel(scope(c), LinkTransport::wifi, {});
  show(panel, 340);
  // The test plays the phone by firing the callbacks of the fake services: first the signalling
  // peer arrives, then the peer connection reports connected.
  h.signaling->onPeerConnected();
  h.webRtc->onConnectionState(webrtc::RTCPeerConnectionState::kConnected);
  panel.update();  // what the workspace does when the controller notifies
  testing::runFor(150ms);
  // Mapped means really on screen, which also needs each parent to be shown; the visible flag
  // tells only what was set on the widget itself.
  EXPECT_FALSE(panel.qrCode().get_mapped());
  EXPECT_FALSE(panel.addressRow().get_visible()) << "the copy button would copy a spent link";
  auto texts = textsOf(panel);
  EXPECT_FALSE(contains(texts, "Scan to connect"));
  for (const char* text : {"Your phone is connected", "Phone connected",
                           "This code has been used. When the phone disconnects, a new code appears here for the "
                           "next pairing."}) {
    EXPECT_TRUE(contains(texts, text)) << text;
  }
  render(panel, "receiver-panel-phone-connected");

  h.signaling->onDisconnected();
  panel.update();
  testing::runFor(150ms);
  ASSERT_TRUE(panel.qrCode().get_mapped());
  EXPECT_TRUE(panel.addressRow().get_visible());
  EXPECT_TRUE(contains(textsOf(panel), "Scan to connect"));
  std::string png;
  render(panel.codeSquare(), "receiver-qr-after-the-phone-left", &png);
  // The token is taken from the scanned picture and not from the controller, so it is the one a
  // phone would really receive. It has to differ from the used one and equal the last token the
  // fake signalling recorded.
  const PairingInfo shown = PairingInfo::parse(decodeQr(png));
  EXPECT_NE(shown.token, firstToken);
  EXPECT_EQ(shown.token, h.signaling->offeredTokens.back());
}

TEST_F(PairingPanelTest, WithoutAPairingTheSquareSpinsAndTheAddressIsLeftOut) {
  auto& c = h.readyController();
  PairingPanel panel(scope(c), LinkTransport::wifi, {});
  show(panel, 340);
  // The controller is ready but startReceiver was never called, so there is no pairing and nothing
  // to encode.
  EXPECT_TRUE(panel.spinner().get_mapped());
  EXPECT_FALSE(panel.qrCode().get_mapped());
  EXPECT_FALSE(panel.addressRow().get_visible());
  const auto texts = textsOf(panel);
  for (const char* text :
       {"PAIR YOUR PHONE", "Scan to connect", "Open Tessaron on your phone. Both devices must use the same Wi-Fi.",
        "One-time token \u2022 local network only", "Virtual Camera"}) {
    EXPECT_TRUE(contains(texts, text)) << text;
  }
}

TEST_F(PairingPanelTest, CopyPutsTheWholeLinkOnTheDesktopClipboardAndWaitsBehindAVisibleBar) {
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::wifi));
  PairingPanel panel(scope(c), LinkTransport::wifi, {});
  show(panel, 340);
  ASSERT_TRUE(panel.addressRow().get_visible());
  EXPECT_TRUE(contains(textsOf(panel.addressRow()), "192.168.1.20:8090"));
  EXPECT_EQ(panel.copyButton().get_tooltip_text(), "Copy pairing link");

  // A persistent bar takes the place first, so the bar from the copy button has to queue behind
  // it.
  MessageBar report;
  report.text = "Phone disconnected.";
  report.persistent = true;
  bars.show(report);
  panel.copyButton().clicked();
  // The first read asks through GTK in this process, the second through a separate X client; both
  // must give the full link, although the row shows only the address and port.
  EXPECT_EQ(Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text(), c.pairing()->uri());
  EXPECT_EQ(pasteFromAnotherClient(), c.pairing()->uri());

  ASSERT_NE(bars.current(), nullptr);
  EXPECT_EQ(bars.current()->text, "Phone disconnected.");
  EXPECT_EQ(bars.waiting(), 1u);
  bars.hideCurrent();
  ASSERT_NE(bars.current(), nullptr);
  EXPECT_EQ(bars.current()->text, "Pairing link copied");
  // The manual clock makes the limit exact: at 3999 ms the bar is still up, and at 4000 ms it is
  // gone.
  clock.advance(3999ms);
  EXPECT_NE(bars.current(), nullptr);
  clock.advance(1ms);
  EXPECT_EQ(bars.current(), nullptr);
}

TEST(UsbSelector, LabelsShowTheModelAndAtMostSixCharactersOfTheSerial) {
  const std::vector<UsbDevice> devices{{"R58M", "Pixel_7"}, {"R5CT90ABC", "Galaxy_S22_Ultra"}};
  // Underscores in the model become spaces. R5CT90ABC is cut to its first six characters, while
  // R58M is short enough to stay whole yet still gets the ellipsis.
  EXPECT_EQ(usbSelectorLabels(devices),
            (std::vector<std::string>{"Pixel 7 (R58M\u2026)", "Galaxy S22 Ultra (R5CT90\u2026)"}));
  // The chosen entry is found by serial; with none remembered (or an unknown one) the first shows.
  EXPECT_EQ(usbSelectorActiveIndex(devices, std::nullopt), 0);
  // The serial alone decides, so a different model text still finds entry 1, and a known model
  // with an unknown serial falls back to 0. An empty list gives -1, which GTK combo boxes use for
  // no active row.
  EXPECT_EQ(usbSelectorActiveIndex(devices, UsbDevice{"R5CT90ABC", "other model text"}), 1);
  EXPECT_EQ(usbSelectorActiveIndex(devices, UsbDevice{"GONE", "Pixel_7"}), 0);
  EXPECT_EQ(usbSelectorActiveIndex({}, std::nullopt), -1);
}

TEST_F(PairingPanelTest, TheUsbSelectorListsThePhonesAndChoosingOneSelectsIt) {
  // The phones are put on the fake bridge before the receiver starts, so that the start finds both
  // of them.
  h.usbBridge->devices = {{"R58M", "Pixel_7"}, {"R5CT90ABC", "Galaxy_S22_Ultra"}};
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::usb));
  PairingPanel panel(scope(c), LinkTransport::usb, {});
  show(panel, 340);
  ASSERT_TRUE(panel.deviceSelectorBox().get_visible());
  EXPECT_TRUE(contains(textsOf(panel), "SELECT USB DEVICE"));
  std::vector<std::string> entries;
  // The rows are read from the model's first column, which shows what the list offers without
  // opening it.
  for (const auto& row : panel.deviceSelector().get_model()->children()) {
    Glib::ustring text;
    row.get_value(0, text);
    entries.push_back(text);
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"Pixel 7 (R58M\u2026)", "Galaxy S22 Ultra (R5CT90\u2026)"}));
  EXPECT_EQ(panel.deviceSelector().get_active_row_number(), 0);
  // The code square names the phone in use.
  EXPECT_TRUE(contains(textsOf(panel.codeSquare()), "Pixel 7"));

  // While the receiver waits the controller records the choice for its next start.
  panel.deviceSelector().set_active(1);
  // The choice reaches the controller through the main loop, so the test waits for it before
  // updating the panel.
  ASSERT_TRUE(testing::runUntil([&] { return c.selectedUsbDevice()->serial == "R5CT90ABC"; }));
  panel.update();
  EXPECT_EQ(panel.deviceSelector().get_active_row_number(), 1);
  EXPECT_TRUE(contains(textsOf(panel.codeSquare()), "Galaxy S22 Ultra"));

  // An empty choice is ignored; the next update shows the chosen phone again.
  int notifications = 0;
  // The subscription counts the controller's notifications from here on, so an empty choice that
  // reached it and changed something would show up.
  ListenerSubscription counting(c, [&] { ++notifications; });
  panel.deviceSelector().set_active(-1);
  testing::runFor(50ms);
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(c.selectedUsbDevice()->serial, "R5CT90ABC");
  panel.update();
  EXPECT_EQ(panel.deviceSelector().get_active_row_number(), 1);
}

TEST_F(PairingPanelTest, OnePhoneGetsNoSelector) {
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::usb));
  // The harness's USB bridge offers one phone unless a test sets others; with nothing to choose
  // between, the selector box is hidden.
  ASSERT_EQ(c.usbDevices().size(), 1u);
  PairingPanel panel(scope(c), LinkTransport::usb, {});
  show(panel, 340);
  EXPECT_FALSE(panel.deviceSelectorBox().get_visible());
  const auto texts = textsOf(panel);
  for (const char* text : {"Connected by cable",
                           "Tessaron opened the connected Android phone. Encoded camera frames travel through ADB, "
                           "not Wi-Fi.",
                           "One-time token \u2022 ADB cable transport", "Retry USB connection"}) {
    EXPECT_TRUE(contains(texts, text)) << text;
  }
  // The layout is never applied in this test, so 160 is the side that the USB panel starts with.
  EXPECT_EQ(panel.codeSquare().get_allocated_width(), 160);
}

TEST_F(PairingPanelTest, TheUsbRetryButtonFollowsThePhase) {
  auto& c = h.readyController();
  await(c.startReceiver(LinkTransport::usb));
  int retries = 0;
  PairingPanel panel(scope(c), LinkTransport::usb, [&] { ++retries; });
  show(panel, 340);
  // While preparing, the button is shown but cannot be pressed; while connected it is gone, so its
  // enabled value is not checked.
  struct Case {
    LinkPhase phase;
    bool present, enabled;
  } cases[] = {{LinkPhase::preparing, true, false},
               {LinkPhase::waiting, true, true},
               {LinkPhase::failed, true, true},
               {LinkPhase::connected, false, false}};
  for (const Case& step : cases) {
    h.showStatus(LinkStatus{LinkRole::receiver, step.phase, "status", {}});
    panel.update();
    testing::runFor(30ms);
    SCOPED_TRACE(toString(step.phase));
    EXPECT_EQ(panel.retryButton().get_visible(), step.present);
    EXPECT_EQ(panel.retryButton().get_mapped(), step.present);
    if (step.present) {
      EXPECT_EQ(panel.retryButton().is_sensitive(), step.enabled);
    }
  }
  // The last case hid the button, so the link goes back to waiting before the press. The counter
  // then shows that the callback given to the constructor ran once.
  h.showStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "status", {}});
  panel.update();
  panel.retryButton().clicked();
  EXPECT_EQ(retries, 1);
}

TEST_F(PairingPanelTest, TheVirtualCameraSwitchCallsTheControllerAndTheRowFollowsIt) {
  auto& c = h.readyController();
  PairingPanel panel(scope(c), LinkTransport::wifi, {});
  show(panel, 340);
  ASSERT_TRUE(panel.virtualCameraSwitch().get_active());
  EXPECT_TRUE(contains(textsOf(panel), "Enabled when a compatible camera driver is ready"));
  // Calls recorded during start-up are cleared, so the list holds only what the switch causes.
  h.virtualCamera->enabled.clear();
  panel.virtualCameraSwitch().set_active(false);
  // The controller's flag and the call to the fake camera need not change in the same turn of the
  // loop, so the wait covers both.
  ASSERT_TRUE(testing::runUntil([&] { return !c.virtualCameraEnabled() && !h.virtualCamera->enabled.empty(); }));
  EXPECT_EQ(h.virtualCamera->enabled, std::vector<bool>{false});
  panel.update();
  EXPECT_TRUE(contains(textsOf(panel), "Disabled for meeting apps"));
  EXPECT_FALSE(contains(textsOf(panel), "Enabled when a compatible camera driver is ready"));
  // The controller's own change shows without calling it back.
  await(c.setVirtualCameraEnabled(true));
  // The call just awaited may itself be recorded, so the list is cleared before update() moves the
  // switch. If setting the switch from code were taken for a user's choice, a new entry would
  // appear within the 30 ms.
  h.virtualCamera->enabled.clear();
  panel.update();
  testing::runFor(30ms);
  EXPECT_TRUE(panel.virtualCameraSwitch().get_active());
  EXPECT_TRUE(h.virtualCamera->enabled.empty());
}

}  // namespace
}  // namespace tessaron
