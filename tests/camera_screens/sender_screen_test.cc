// The camera screen's ways into a session: a pairing handed in by the route (confirmed when it is a
// Wi-Fi pairing), the manual link dialog, and what it shows of failures.
#include <gdk/gdkkeysyms.h>
#include <gtkmm/clipboard.h>

#include "camera_screen_fixture.h"
#include "presentation/screens/camera/camera_workspace.h"
#include "presentation/screens/camera/connection_confirmation_dialog.h"
#include "presentation/screens/camera/manual_link_dialog.h"
#include "presentation/screens/camera/pairing_scanner.h"
#include "tessaron/testing/widget_tree.h"
#include "tessaron/testing/x_input.h"
// Xlib's macros clash with GoogleTest's names: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tessaron::testing {
namespace {

// Compares whole entries, so "Enter link" is not found in a list that holds only "Enter pairing
// link". The negative checks below depend on that.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Adds nothing to the fixture; it gives these tests a suite name of their own and a base for the
// parameterised suite below.
class SenderScreenTest : public CameraScreenTest {};

TEST_F(SenderScreenTest, AWifiPairingIsConfirmedAfterTheFirstFrameAndCancelStartsNothing) {
  auto pairing = pairingOf(kWifiLink);
  show(pairing, LinkTransport::wifi);
  // Checked before waiting for the dialog: the progress view has to stand already when show()
  // returns.
  EXPECT_EQ(screen->view(), SenderView::progress);
  auto* dialog = waitForDialog<ConnectionConfirmationDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->property_text().get_value(), "Connect to Camera?");
  // The question names host and port, while the button further down names only the host.
  EXPECT_EQ(dialog->property_secondary_text().get_value(),
            "Do you want to connect to 192.168.1.20:8090 and start sharing your camera and microphone?");
  EXPECT_TRUE(dialog->get_modal());
  EXPECT_EQ(dialog->get_transient_for(), window.get());
  // Labels are gathered in child order and compared as a whole, so an extra button or a swapped
  // pair fails too. Children that are not buttons are skipped by the cast.
  std::vector<std::string> actions;
  for (Gtk::Widget* child : dialog->get_action_area()->get_children()) {
    if (auto* button = dynamic_cast<Gtk::Button*>(child)) actions.push_back(button->get_label());
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"Cancel", "Connect to 192.168.1.20 and start camera"}));
  shot("camera-confirmation-dialog", true);

  dialog->cancelButton().clicked();
  // The click only starts the closing; the loop has to run before the dialog leaves the list of
  // open ones.
  ASSERT_TRUE(runUntil([&] { return screen->openDialogs().empty(); }));
  // A declined pairing goes back where the user came from: with no page before (a deep link), the
  // camera method screen.
  EXPECT_TRUE(runUntil([&] { return router->location() == "/camera"; })) << router->location();
  // No join and an untouched idle status together show that declining ends the matter before the
  // controller starts anything.
  EXPECT_FALSE(h.log.contains("signaling.join"));
  EXPECT_EQ(controller->status(), LinkStatus::idle());
}

// Every way back from the progress of a handed-in pairing, from a deep link (no page before) and
// from the camera method screen (the page before).
struct WayBack {
  // Becomes the last part of the test's name, so GoogleTest accepts only letters, digits and
  // underscores here, and each name must be unique.
  const char* name;
  // True puts two pages on the router before the screen is shown; false leaves the router as the
  // fixture set it up, with no earlier page to return to.
  bool fromMethodScreen;
  // Performs only the user's input. Waiting for the new location and checking it stay in the test
  // body, shared by the three ways.
  std::function<void(SenderScreen&)> leave;
};

// WithParamInterface supplies GetParam() beside a fixture that already derives from a GoogleTest
// class; TestWithParam would bring in a second test base.
class SenderProgressWayBack : public SenderScreenTest, public ::testing::WithParamInterface<WayBack> {};

TEST_P(SenderProgressWayBack, ReturnsToWhereTheUserCameFrom) {
  if (GetParam().fromMethodScreen) {
    router->go("/camera");
    router->push("/camera/wifi");
  }
  auto pairing = pairingOf(kWifiLink);
  show(pairing, LinkTransport::wifi);
  // Held: the dialog stays open underneath while the user leaves with the keyboard.
  auto* dialog = waitForDialog<ConnectionConfirmationDialog>();
  ASSERT_NE(dialog, nullptr);
  // Hiding is not an answer. The view must still be progress afterwards, so that the leaving below
  // is what ends the attempt.
  dialog->hide();
  EXPECT_EQ(screen->view(), SenderView::progress);
  GetParam().leave(*screen);
  EXPECT_TRUE(runUntil([&] { return router->location() == "/camera"; })) << router->location();
  // The location alone would also match a second /camera page opened on top of the old ones. Depth
  // 1 shows that the earlier pages were left, not covered.
  EXPECT_EQ(router->depth(), 1u);
  EXPECT_FALSE(h.log.contains("signaling.join"));
}

INSTANTIATE_TEST_SUITE_P(Ways, SenderProgressWayBack,
                         ::testing::Values(WayBack{"EscapeFromADeepLink", false,
                                                   [](SenderScreen& screen) {
                                                     // The keys go to the window under the pointer (no window manager
                                                     // here).
                                                     clickAt(GTK_WIDGET(screen.get_toplevel()->gobj()), 450, 400);
                                                     pressKey(GDK_KEY_Escape);
                                                   }},
                                           WayBack{"AltLeftFromADeepLink", false,
                                                   [](SenderScreen& screen) {
                                                     clickAt(GTK_WIDGET(screen.get_toplevel()->gobj()), 450, 400);
                                                     pressKey(GDK_KEY_Left, GDK_MOD1_MASK);
                                                   }},
                                           WayBack{"BackButtonFromTheMethodScreen", true,
                                                   [](SenderScreen& screen) {
                                                     Gtk::Button* back = buttonWithTooltip(screen, "Back");
                                                     // A failed ASSERT returns from this lambda only. The
                                                     // test body carries on and then fails a second time
                                                     // while waiting for the location.
                                                     ASSERT_NE(back, nullptr);
                                                     back->clicked();
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SenderScreenTest, PairAgainAfterAHandedInPairingShowsTheScannerAndAnEnteredLinkStarts) {
  auto pairing = pairingOf(kWifiLink);
  show(pairing, LinkTransport::wifi);
  auto* dialog = waitForDialog<ConnectionConfirmationDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->connectButton().clicked();
  // The workspace already shows while the start is still running, so both conditions are awaited.
  // A further connect() before connecting() turns false would be ignored.
  ASSERT_TRUE(runUntil([&] { return screen->view() == SenderView::workspace && !screen->connecting(); }));
  // The route still holds its pairing at this point, but it has been used: the reset leads to the
  // scanner, not to another confirmation.
  await(screen->reset());
  EXPECT_EQ(screen->view(), SenderView::scanner);
  await(screen->connect(kWifiLink));
  EXPECT_EQ(screen->view(), SenderView::workspace);
  // One join from the confirmed pairing and one from the entered link, which went ahead without a
  // dialog.
  EXPECT_EQ(h.log.count("signaling.join"), 2u);
}

TEST_F(SenderScreenTest, ConnectStartsOnceAndOnlyANewPairingObjectAsksAgain) {
  auto pairing = pairingOf(kWifiLink);
  show(pairing, LinkTransport::wifi);
  auto* dialog = waitForDialog<ConnectionConfirmationDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->connectButton().clicked();
  // Waits for the controller's own message, which shows that the click got through the screen to a
  // started session.
  ASSERT_TRUE(runUntil([&] { return controller->status().message == "Connecting securely\u2026"; }));
  EXPECT_EQ(screen->view(), SenderView::workspace);
  EXPECT_EQ(h.log.count("signaling.join"), 1u);
  // Compared by value: the controller was handed exactly what the route carried.
  EXPECT_EQ(h.signaling->joined, *pairing);
  // Lets the first start finish. A running start also suppresses confirmations, so without this
  // wait the missing dialog below would prove nothing.
  ASSERT_TRUE(runUntil([&] { return !screen->connecting(); }));

  // The same shared pointer again, as when the page is rebuilt for reasons that have nothing to do
  // with the pairing.
  screen->routeRebuilt(pairing);
  // Absence cannot be awaited, so a dialog gets a fixed time in which it could have appeared.
  runFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(screen->openDialogs().empty()) << "the same pairing object asked again";

  // A copy with equal fields but a new address. The screen has to go by the object's identity;
  // comparing values would swallow a second request for the same receiver.
  screen->routeRebuilt(std::make_shared<PairingInfo>(*pairing));
  auto* again = waitForDialog<ConnectionConfirmationDialog>();
  ASSERT_NE(again, nullptr) << "an equal but new pairing must ask again";
  again->cancelButton().clicked();
  ASSERT_TRUE(runUntil([&] { return screen->openDialogs().empty(); }));
  // Still the join from the first dialog: declining the second one added none.
  EXPECT_EQ(h.log.count("signaling.join"), 1u);
}

TEST_F(SenderScreenTest, AUsbPairingStartsAtOnceAndItsFailureIsSaidOnce) {
  show(pairingOf(kUsbLink), LinkTransport::usb);
  // Both parts are needed, because the workspace can show before the failure has arrived.
  ASSERT_TRUE(runUntil(
      [&] { return screen->view() == SenderView::workspace && controller->status().phase == LinkPhase::failed; }));
  EXPECT_TRUE(screen->openDialogs().empty());
  // On a computer the phone's own sender is missing; its sentence is both message and code.
  const std::string sentence = "No supported USB camera profile was found: USB sending is available on Android.";
  EXPECT_EQ(controller->status().message, sentence);
  EXPECT_EQ(controller->status().errorCode, sentence);
  ASSERT_TRUE(runUntil([&] { return !recorder->shown.empty(); }));
  // Comparing the whole list checks the count as well as the text. With message and code equal,
  // the sentence must not come out twice joined by a line break, as two different texts would.
  EXPECT_EQ(recorder->shown, (std::vector<std::string>{sentence}));
  CameraWorkspace* workspace = screen->workspace();
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(workspace->bannerMessage().get_text(), sentence);
  // The detail line would only repeat the message, so it stays hidden.
  EXPECT_FALSE(workspace->bannerDetail().get_visible());
  EXPECT_EQ(workspace->visual(), WorkspaceVisual::usb);
}

TEST_F(SenderScreenTest, ASecondStartWhileOneIsRunningIsIgnored) {
  // The join stays pending until the test completes it, which keeps the first start running for as
  // long as the checks need.
  h.signaling->joinOutcome = Outcome::hold();
  show(nullptr, LinkTransport::wifi);
  Future<void> first = screen->connect(kWifiLink);
  ASSERT_TRUE(runUntil([&] { return h.log.contains("signaling.join"); }));
  EXPECT_TRUE(screen->connecting());
  // A link of the other transport, so that a start that slipped through would show in the
  // controller's pairing below.
  Future<void> second = screen->connect(kUsbLink);
  // Read without running the loop: an ignored start hands back a finished future, so a caller
  // awaiting it does not hang.
  EXPECT_TRUE(second.isDone());
  // The route's way in obeys the same rule. If it opened a dialog here, the await would have
  // nobody to answer it.
  Future<void> handedIn = screen->confirmAndConnect(pairingOf(kUsbLink));
  await(handedIn);
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(h.log.count("signaling.join"), 1u);
  // Still the first link's transport, so neither USB attempt replaced the running pairing.
  EXPECT_EQ(controller->pairing()->transport, LinkTransport::wifi);

  // Has to come before the await: the first start cannot finish while its join is held.
  h.signaling->held.front().complete();
  await(first);
  EXPECT_FALSE(screen->connecting());
}

struct ManualCase {
  std::string name;
  std::string text;
  bool starts;
  // The exact sentence expected under the scanner. Without a value the screen must report no
  // error, which holds for the starting rows and for the empty ones alike.
  std::optional<std::string> error;
  // Defaults to Wi-Fi, so only the USB row has to give it. It is read only when the row starts.
  LinkTransport transport = LinkTransport::wifi;
};

class ManualLinkResults : public CameraScreenTest, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(ManualLinkResults, StartOrExplain) {
  const ManualCase c = GetParam();
  show(nullptr, LinkTransport::wifi);
  ASSERT_EQ(screen->view(), SenderView::scanner);
  screen->scanner()->manualEntryButton()->clicked();
  auto* dialog = waitForDialog<ManualLinkDialog>();
  ASSERT_NE(dialog, nullptr);
  // Sets the buffer directly, past key and paste handling, so the rows test only what submitting
  // makes of the text.
  dialog->field().get_buffer()->set_text(c.text);
  dialog->connectButton().clicked();
  // The dialog closes for bad input as well; the explanation appears on the scanner behind it.
  ASSERT_TRUE(runUntil([&] { return screen->openDialogs().empty(); }));
  // Closing the dialog comes before the outcome of a start, so this leaves time for a join or a
  // failure to land before the status is read.
  runFor(std::chrono::milliseconds(200));

  // The role tells whether a start took place, not whether it worked. The USB row ends in a
  // failure, yet its status still carries the camera role and counts as started.
  EXPECT_EQ(controller->status().role == LinkRole::camera, c.starts) << controller->status().message;
  EXPECT_EQ(screen->error(), c.error);
  // Links from the dialog never ask for confirmation.
  EXPECT_TRUE(screen->openDialogs().empty());
  if (c.starts) {
    // A Wi-Fi link joins its receiver; a USB link takes the cable path, which only the phone's app
    // has, and its failed start has let its pairing go.
    EXPECT_EQ(h.log.contains("signaling.join"), c.transport == LinkTransport::wifi);
    // Checks both directions: the USB row must mention USB in its message, and the Wi-Fi row must
    // not.
    EXPECT_EQ(controller->status().message.find("USB") != std::string::npos, c.transport == LinkTransport::usb)
        << controller->status().message;
  }
  if (c.error) {
    ASSERT_NE(screen->scanner(), nullptr);
    // The error line is a pointer that may be null, so it is asserted before the two reads below.
    ASSERT_NE(screen->scanner()->errorLine(), nullptr);
    EXPECT_EQ(screen->scanner()->errorLine()->get_text(), *c.error);
    EXPECT_TRUE(screen->scanner()->errorLine()->get_visible());
  }
}

// Empty and blank input neither start nor complain. The wrong-scheme row has otherwise good
// fields, so its message comes from the scheme alone; the short-token row has the right scheme and
// fails later, as incomplete.
INSTANTIATE_TEST_SUITE_P(
    Table, ManualLinkResults,
    ::testing::Values(
        ManualCase{"Empty", "", false, std::nullopt}, ManualCase{"Blank", "  \n\t \n", false, std::nullopt},
        ManualCase{"SpacesAndLineBreaksAround", std::string("\n  ") + kWifiLink + "  \n", true, std::nullopt},
        ManualCase{"WrongScheme",
                   "https://connect?host=192.168.1.20&port=8090&token=abcdefghijklmnopqrstuvwx&transport=wifi", false,
                   "This is not a Tessaron pairing code."},
        ManualCase{"ShortToken", "tessaron://connect?host=192.168.1.20&port=8090&token=short&transport=wifi", false,
                   "The pairing code is incomplete."},
        ManualCase{"UsbLink", kUsbLink, true, std::nullopt, LinkTransport::usb}),
    [](const ::testing::TestParamInfo<ManualCase>& info) { return info.param.name; });

TEST_F(SenderScreenTest, TheManualDialogTakesAPastedLinkAtOnce) {
  show(nullptr, LinkTransport::wifi);
  screen->scanner()->manualEntryButton()->clicked();
  auto* dialog = waitForDialog<ManualLinkDialog>();
  ASSERT_NE(dialog, nullptr);
  auto texts = textsOf(*dialog);
  for (const char* text :
       {"Enter pairing link", "tessaron://connect?host=\u2026", "Copy this from the receiver screen."}) {
    EXPECT_TRUE(contains(texts, text)) << text;
  }
  // The field has the focus from the start, so a paste needs no click first.
  EXPECT_TRUE(dialog->field().is_focus());
  // The width is set on the widget around the field, so the field's own allocation is not the one
  // to compare.
  EXPECT_EQ(dialog->field().get_parent()->get_allocated_width(), ManualLinkDialog::kFieldWidth);
  EXPECT_TRUE(dialog->placeholder().get_visible());
  shot("camera-manual-link-dialog", true);

  // Ctrl+V, then Ctrl+Enter before the clipboard has answered: the pasted link connects.
  Gtk::Clipboard::get()->set_text(std::string(kWifiLink) + "\n");
  runFor(std::chrono::milliseconds(50));
  // Emits the signal that Ctrl+V is bound to. The text is delivered later by the main loop, so
  // nothing between here and the key event may run the loop, or the case of an unanswered
  // clipboard is lost.
  g_signal_emit_by_name(dialog->field().gobj(), "paste-clipboard");
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference to the event's window. The extra one taken here keeps it from
  // releasing the reference that belongs to the dialog.
  key->key.window = GDK_WINDOW(g_object_ref(dialog->get_window()->gobj()));
  key->key.keyval = GDK_KEY_Return;
  key->key.state = GDK_CONTROL_MASK;
  // gdk_event_new sets no device, while a real key press carries one, so the event gets the seat's
  // keyboard.
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  dialog->field().event(key);
  gdk_event_free(key);
  ASSERT_TRUE(runUntil([&] { return h.log.contains("signaling.join"); }));
  // Equal to the link parsed without the pasted line break, so the surrounding white space was
  // dropped.
  EXPECT_EQ(h.signaling->joined, PairingInfo::parse(kWifiLink));
  EXPECT_TRUE(screen->openDialogs().empty());
}

TEST_F(SenderScreenTest, AClickOutsideTheManualDialogClosesItWithNoResult) {
  show(nullptr, LinkTransport::wifi);
  screen->scanner()->manualEntryButton()->clicked();
  auto* dialog = waitForDialog<ManualLinkDialog>();
  ASSERT_NE(dialog, nullptr);
  // A link that would connect, so the missing join below shows that the text was discarded and not
  // merely found empty.
  dialog->field().get_buffer()->set_text(kWifiLink);
  // Taken before the click, since the dialog may be gone once it has closed.
  Future<std::optional<std::string>> result = dialog->result();
  // A real click on the page beside the dialog.
  int x = 0, y = 0;
  // XTest moves the pointer in root window coordinates, so the page's origin on the screen is
  // needed first.
  window->get_window()->get_origin(x, y);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, x + 20, y + 300, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  // Xlib buffers requests; the flush sends the motion and both button events now.
  XFlush(display);
  EXPECT_EQ(await(result, std::chrono::seconds(5)), std::nullopt);
  runFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(screen->openDialogs().empty());
  EXPECT_FALSE(h.log.contains("signaling.join"));
  // Only the dialog closed. Declining a confirmation, in contrast, also leaves the page.
  EXPECT_EQ(router->location(), "/camera/wifi");
}

TEST_F(SenderScreenTest, TheScannerHeaderIsCompactBelow520) {
  // One pixel under the limit; the resize to 520 further down is the first wide width.
  show(nullptr, LinkTransport::wifi, 519);
  // The scanner learns its width only once it has been laid out, so the layout is read after that
  // width has arrived.
  ASSERT_TRUE(runUntil([&] { return screen->scanner() && screen->scanner()->layoutWidth() == 519; }));
  runFor(std::chrono::milliseconds(100));
  PairingScanner* scanner = screen->scanner();
  EXPECT_TRUE(scanner->layout().compact);
  // In the compact header the button loses its visible label, and the tooltip carries the meaning
  // instead.
  EXPECT_EQ(scanner->manualEntryButton()->get_tooltip_text(), "Enter pairing link");
  EXPECT_FALSE(contains(textsOf(*scanner->manualEntryButton()), "Enter link"));
  EXPECT_EQ(scanner->qualityChip()->labelText(), "1080p 30 FPS");
  auto texts = textsOf(*scanner);
  for (const char* text :
       {"Scan your computer", "Point your phone at the pairing code shown on Tessaron Receiver.",
        "QR scanning is available on mobile.", "Enter pairing link", "Keep both devices on the same Wi-Fi"}) {
    EXPECT_TRUE(contains(texts, text)) << text;
  }
  EXPECT_FALSE(contains(texts, "Tessaron")) << "the product name shows only in the wide header";
  shot("camera-scanner-519");
  // Kept to compare addresses after the resize: a rebuilt header would have another chip.
  GlassChip* chip = scanner->qualityChip();

  window->resize(520, 720);
  // Asks the screen for its scanner again instead of using the saved pointer, which would dangle
  // if the scanner had been replaced.
  ASSERT_TRUE(runUntil([&] { return !screen->scanner()->layout().compact; }));
  runFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(contains(textsOf(*screen->scanner()->manualEntryButton()), "Enter link"));
  // Having the label is not enough; the button must also be on the screen after the move.
  EXPECT_TRUE(screen->scanner()->manualEntryButton()->get_mapped());
  EXPECT_TRUE(contains(textsOf(*screen->scanner()), "Tessaron"));
  // Rearranged, not built again.
  EXPECT_EQ(screen->scanner()->qualityChip(), chip);
}

TEST_F(SenderScreenTest, UsbWaitsForThePairingAndOffersAnotherConnection) {
  show(nullptr, LinkTransport::usb);
  EXPECT_EQ(screen->view(), SenderView::usbWaiting);
  auto texts = textsOf(*screen);
  for (const char* text : {"Ready for USB",
                           "Connect this phone to the receiver with a USB cable. The computer will open Tessaron "
                           "automatically.",
                           "Choose another connection"}) {
    EXPECT_TRUE(contains(texts, text)) << text;
  }
  buttonWithLabel(*screen, "Choose another connection")->clicked();
  // Read straight after the click, with no wait: the navigation has to happen within the handler.
  EXPECT_EQ(router->location(), "/camera");
}

TEST_F(SenderScreenTest, AFailureIsAnnouncedOnceUntilSomethingElseWasSeen) {
  // The exception's text is what later appears as the detail, both in the bar and in the banner.
  h.signaling->joinOutcome = Outcome::failLater(SocketException("The receiver did not respond."));
  show(nullptr, LinkTransport::wifi);
  // Returns normally although the join failed. The failure is reported through the status, not
  // thrown to the caller.
  await(screen->connect(kWifiLink));
  ASSERT_EQ(controller->status().phase, LinkPhase::failed);
  ASSERT_TRUE(runUntil([&] { return recorder->shown.size() == 1; }));
  // The bar joins message and detail with a line break, while the banner shows them as two
  // separate texts.
  const std::string text = "Could not connect to the receiver.\nThe receiver did not respond.";
  EXPECT_EQ(recorder->shown.front(), text);
  const MessageBar* bar = bars->current();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->persistent);
  EXPECT_EQ(bar->tone, MessageBarTone::failure);
  ASSERT_TRUE(bar->action.has_value());
  // The two places offer different ways on: the bar repeats the start, the banner leads to a new
  // pairing.
  EXPECT_EQ(bar->action->label, "Retry");
  ASSERT_NE(screen->workspace()->bannerAction(), nullptr);
  EXPECT_EQ(screen->workspace()->bannerAction()->get_label(), "Pair again");
  EXPECT_EQ(screen->workspace()->bannerDetail().get_text(), "The receiver did not respond.");
  shot("camera-failure-banner-and-bar");

  // "Retry" starts again: the run passes through other phases, so the same failure shows again.
  bars->pressAction();
  // The second join is logged before its failure is announced, so both counts are awaited.
  ASSERT_TRUE(runUntil([&] { return h.log.count("signaling.join") == 2 && recorder->shown.size() == 2; }));
  EXPECT_EQ(recorder->shown.back(), text);

  // Redraws of the same failure, even after its bar was dismissed, announce nothing.
  bars->hideCurrent();
  h.showStatus(controller->status());
  h.showStatus(controller->status());
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder->shown.size(), 2u);
  // The repeated status must not bring back the bar that was dismissed.
  EXPECT_EQ(bars->current(), nullptr);
}

}  // namespace
}  // namespace tessaron::testing
