// The screens on their own, in real windows under Xvfb, without a session controller.
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>

#include "presentation/screens/connection_method_screen.h"
#include "presentation/screens/help_screen.h"
#include "presentation/screens/home_screen.h"
#include "presentation/screens/splash_screen.h"
#include "presentation/views/about_dialog.h"
#include "presentation/views/brand_mark.h"
#include "presentation/views/choice_card.h"
#include "presentation/views/router_view.h"
#include "presentation/views/widgets.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/widget_tree.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron {
namespace {

using testing::buttonWithTooltip;
using testing::findFirst;
using testing::textsOf;

// A page that only records where it was.
struct MarkerPage : RoutePage {};

// Screens are built directly by each test and put in a plain window; the router beside them holds
// marker pages, so a click changes its location and depth while the screen under test stays where
// it is and can be clicked again.
class Screens : public testing::XvfbTest {
 protected:
  // The base fixture goes first, then gtkmm and the theme, so that all three are ready before a
  // test constructs its first widget.
  void SetUp() override {
    XvfbTest::SetUp();
    ensureGtkmm();
    AppTheme::apply(theme);
    std::vector<Route> routes;
    for (const char* path : {"/", "/camera", "/receiver", "/help", "/settings", "/camera/wifi", "/camera/usb",
                             "/receiver/wifi", "/receiver/usb"}) {
      routes.push_back({path, [](const RouteState&) { return std::make_unique<MarkerPage>(); }});
    }
    // The unknown-path page is a marker too, so tests judge navigation by location() and depth(),
    // not by the page that was built.
    router = std::make_unique<Router>(std::move(routes), "/",
                                      [](const RouteState&) { return std::make_unique<MarkerPage>(); });
    router->start();
  }

  // Null stands where the session controller would be. The router and the theme are passed as
  // plain pointers into the fixture, so a screen given this scope must not outlive it.
  AppScope scope() { return AppScope{nullptr, router.get(), &theme}; }

  // Waits for the first drawing and then runs the loop a little longer, since the tests read
  // allocations right afterwards. The ASSERT leaves this helper alone: after a failure here the
  // calling test still goes on.
  void show(Gtk::Widget& screen, int width, int height = 720) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    window->add(screen);
    window->show_all();
    ASSERT_TRUE(testing::waitUntilDrawn(GTK_WIDGET(window->gobj())));
    testing::runFor(std::chrono::milliseconds(100));
  }

  // Members are destroyed in reverse order: the window with its managed screen goes first, then
  // the router, then the theme. Keep this order, as the scope's pointers lead to the latter two.
  AppThemeData theme = AppTheme::getTheme(std::nullopt);
  std::unique_ptr<Router> router;
  std::unique_ptr<Gtk::Window> window;
};

// One width and the layout expected for it. The widths straddle three thresholds: 400 for the
// wordmark and the card padding, 480 for compact, 768 for cards side by side. At 768 the margins
// take 2 * 24, which leaves 720.
struct HomeCase {
  int width;
  bool compact, showWordmark;
  int cardPadding;
  bool stackCards;
};

// No display is needed: forWidth() works out the layout from a number alone, so this does not
// build on the Screens fixture.
class HomeBreakpoints : public ::testing::TestWithParam<HomeCase> {};

TEST_P(HomeBreakpoints, SizesFollowTheWidth) {
  const HomeCase c = GetParam();
  const HomeLayout layout = HomeLayout::forWidth(c.width);
  EXPECT_EQ(layout.compact, c.compact);
  EXPECT_EQ(layout.showWordmark, c.showWordmark);
  EXPECT_EQ(layout.cardPadding, c.cardPadding);
  EXPECT_EQ(layout.stackCards, c.stackCards);
  // These three depend on compact alone, so the cases don't carry them: 479 still has margin 16,
  // 480 has 24, although the cards stay stacked at both.
  EXPECT_EQ(layout.margin, c.compact ? 16 : 24);
  EXPECT_EQ(layout.topGap, c.compact ? 40 : 72);
  EXPECT_EQ(layout.cardsGap, c.compact ? 32 : 48);
}

// The cards' available width is the screen width less both margins (at most 1040): 767 leaves 719.
INSTANTIATE_TEST_SUITE_P(Widths, HomeBreakpoints,
                         ::testing::Values(HomeCase{399, true, false, 20, true}, HomeCase{400, true, true, 28, true},
                                           HomeCase{479, true, true, 28, true}, HomeCase{480, false, true, 28, true},
                                           HomeCase{767, false, true, 28, true}, HomeCase{768, false, true, 28, false},
                                           HomeCase{1920, false, true, 28, false}));

// A single threshold moves the margin and the gap together here. Testing 719 and 720 pins which
// side the boundary itself belongs to.
TEST(MethodBreakpoints, CompactBelow720) {
  EXPECT_TRUE(MethodLayout::forWidth(719).compact);
  EXPECT_EQ(MethodLayout::forWidth(719).margin, 20);
  EXPECT_EQ(MethodLayout::forWidth(719).topGap, 56);
  EXPECT_FALSE(MethodLayout::forWidth(720).compact);
  EXPECT_EQ(MethodLayout::forWidth(720).margin, 32);
  EXPECT_EQ(MethodLayout::forWidth(720).topGap, 96);
}

// Shrinks one living window from wide to narrow, so it covers the rearranging of an existing
// screen as well as the two layouts.
TEST_F(Screens, HomeFollowsItsWindowWidth) {
  // A managed widget is owned by the container it is added to, here the window made in show(), so
  // the tests don't delete their screens.
  auto* home = Gtk::manage(new HomeScreen(scope()));
  show(*home, 1280);
  EXPECT_FALSE(home->layout().compact);
  ASSERT_EQ(home->roleCards().size(), 2u);
  auto* first = dynamic_cast<ChoiceCard*>(home->roleCards()[0]);
  auto* second = dynamic_cast<ChoiceCard*>(home->roleCards()[1]);
  ASSERT_TRUE(first && second);
  // Without a controller the camera card is the recommended one.
  EXPECT_EQ(first->spec().title, "Use as camera");
  EXPECT_EQ(first->spec().badge, "RECOMMENDED ON THIS DEVICE");
  EXPECT_EQ(second->spec().badge, "COMPUTER");
  // Equal widths and equal tops mean the two cards share one row evenly.
  EXPECT_EQ(first->get_allocated_width(), second->get_allocated_width());
  EXPECT_EQ(first->get_allocation().get_y(), second->get_allocation().get_y());
  // The headline and the intro take their roles' larger sizes past the breakpoint, and back below it.
  const auto titleTexts = [&] {
    std::vector<Gtk::Label*> labels;
    for (const char* text : {"Your best camera\nis already with you.",
                             "Turn your phone into a crisp, low-latency camera for OBS, calls, and recordings \u2014 "
                             "over Wi-Fi or USB."}) {
      // The match is on the whole text, line break included. A missing label is stored as null and
      // caught in the loop below, because ASSERT macros can't be used in a lambda that returns a
      // value.
      labels.push_back(findFirst<Gtk::Label>(*home, [&](Gtk::Label& l) { return l.get_text() == text; }));
    }
    return labels;
  }();
  // The same label pointers are used again after the resize, so the labels have to survive the
  // change of layout, not just their texts.
  for (Gtk::Label* label : titleTexts) {
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->get_style_context()->has_class(styles::kWide)) << label->get_text();
  }
  testing::saveScreenshot(GTK_WIDGET(window->gobj()), "screen-home-1280");

  window->resize(390, 720);
  // A resize is only a request to the X server; the new width arrives through the main loop. 390
  // lies below both 400 and 480, so it brings the compact margins, the small padding and the
  // hidden wordmark at once.
  ASSERT_TRUE(testing::runUntil([&] { return home->layoutWidth() == 390 && home->layout().compact; }));
  testing::runFor(std::chrono::milliseconds(100));
  first = dynamic_cast<ChoiceCard*>(home->roleCards()[0]);
  second = dynamic_cast<ChoiceCard*>(home->roleCards()[1]);
  // In whole pixels this means at or below the first card's end: with a top of 300 and a height of
  // 200, 500 passes because it is greater than 499.
  EXPECT_GT(second->get_allocation().get_y(), first->get_allocation().get_y() + first->get_allocated_height() - 1);
  EXPECT_EQ(first->spec().padding, 20);
  auto* mark = findFirst<BrandMark>(*home);
  ASSERT_NE(mark, nullptr);
  EXPECT_FALSE(mark->showWordmark());
  for (Gtk::Label* label : titleTexts) {
    EXPECT_FALSE(label->get_style_context()->has_class(styles::kWide)) << label->get_text();
  }
  testing::saveScreenshot(GTK_WIDGET(window->gobj()), "screen-home-390");
}

// The clicks are emitted on the widgets directly, without a pointer. Each one pushes a page, so
// the depth grows with the clicks.
TEST_F(Screens, HomeTextsAndNavigation) {
  auto* home = Gtk::manage(new HomeScreen(scope()));
  show(*home, 1280);
  auto texts = textsOf(*home);
  for (const char* text :
       {"Tessaron", "Your best camera\nis already with you.",
        "Turn your phone into a crisp, low-latency camera for OBS, calls, and recordings \u2014 over "
        "Wi-Fi or USB.",
        "Local and private", "Up to 1080p", "Low-latency video", "No account or cloud",
        "Scan your computer and start streaming in seconds.",
        "Create a private pairing code and open an OBS-ready preview."}) {
    // Looks for each text anywhere in the screen: order and additional texts don't matter here,
    // unlike in the help screen's test.
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  buttonWithTooltip(*home, "Help")->clicked();
  EXPECT_EQ(router->location(), "/help");
  EXPECT_EQ(router->depth(), 2u);
  buttonWithTooltip(*home, "Settings")->clicked();
  EXPECT_EQ(router->location(), "/settings");
  dynamic_cast<Gtk::Button*>(home->roleCards()[1])->clicked();
  EXPECT_EQ(router->location(), "/receiver");
  // The start page plus /help, /settings and /receiver makes 4.
  EXPECT_EQ(router->depth(), 4u);
}

// texts[0] must be the screen's title, as the test finds the title label by it. The two locations
// follow the order of the cards on the screen.
struct MethodCase {
  bool camera;
  std::vector<std::string> texts;
  std::string firstLocation, secondLocation;
};

// Screens already brings GoogleTest's Test base, so the parameter comes from WithParamInterface;
// TestWithParam would add a second one.
class MethodScreens : public Screens, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(MethodScreens, TextsCardsAndNavigation) {
  const MethodCase c = GetParam();
  // The two screen classes are unrelated pointer types to the conditional operator; casting one
  // arm to the base gives both a common type.
  MethodScreen* screen = c.camera ? static_cast<MethodScreen*>(Gtk::manage(new CameraMethodScreen(scope())))
                                  : Gtk::manage(new ReceiverMethodScreen(scope()));
  show(*screen, 1280);
  testing::saveScreenshot(GTK_WIDGET(window->gobj()), c.camera ? "screen-camera-method" : "screen-receiver-method");
  auto texts = textsOf(*screen);
  for (const auto& text : c.texts) EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  ASSERT_EQ(screen->cards().size(), 2u);
  EXPECT_EQ(screen->cards()[0]->get_allocation().get_y(), screen->cards()[1]->get_allocation().get_y());
  // The title takes its role's larger size past the breakpoint.
  Gtk::Label* title = findFirst<Gtk::Label>(*screen, [&](Gtk::Label& l) { return l.get_text() == c.texts[0]; });
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->get_style_context()->has_class(styles::kWide));
  // Both cases start from /camera, whichever screen is shown. The depth of 3 further down is this
  // page plus one for each card clicked.
  router->go("/camera");
  dynamic_cast<Gtk::Button*>(screen->cards()[0])->clicked();
  EXPECT_EQ(router->location(), c.firstLocation);
  dynamic_cast<Gtk::Button*>(screen->cards()[1])->clicked();
  EXPECT_EQ(router->location(), c.secondLocation);
  EXPECT_EQ(router->depth(), 3u);
  buttonWithTooltip(*screen, "Settings")->clicked();
  EXPECT_EQ(router->location(), "/settings");
  buttonWithTooltip(*screen, "Home")->clicked();
  EXPECT_EQ(router->location(), "/");
  // Home goes back to a stack of one instead of pushing another page on top of Settings.
  EXPECT_EQ(router->depth(), 1u);

  // One pixel under the threshold of 720, so the cards must now be stacked and the title must lose
  // its wide style.
  window->resize(719, 720);
  ASSERT_TRUE(testing::runUntil([&] { return screen->layout().compact; }));
  testing::runFor(std::chrono::milliseconds(100));
  EXPECT_GT(screen->cards()[1]->get_allocation().get_y(), screen->cards()[0]->get_allocation().get_y());
  EXPECT_FALSE(title->get_style_context()->has_class(styles::kWide));
}

// The card order differs between the two screens: the camera offers Wi-Fi first, the receiver USB
// first. The texts are searched in any order, so it is the locations that pin this.
INSTANTIATE_TEST_SUITE_P(
    Both, MethodScreens,
    ::testing::Values(
        MethodCase{true,
                   {"Use your phone as a camera", "Choose how this phone should connect to Tessaron Receiver.",
                    "WIRELESS", "Connect over Wi-Fi", "Scan the QR code shown on the receiver.", "CABLE",
                    "Connect over USB", "The receiver will open this phone through an authorized USB cable."},
                   "/camera/wifi",
                   "/camera/usb"},
        MethodCase{false,
                   {"Receive video", "Choose how your phone will send its camera feed to this computer.",
                    "FASTEST SETUP", "Use USB", "Plug in an Android phone and use it as your camera.", "WIRELESS",
                    "Use Wi-Fi", "Scan a pairing code and keep both devices on the same network."},
                   "/receiver/usb",
                   "/receiver/wifi"}));

// Lets one test drive screens whose accessors for their cards have different names. The casts in
// cards are unchecked, so each case's make must build the class that its cards expects. The
// pointer from make is unowned until the test manages it.
struct BreakpointCase {
  const char* name;
  std::function<ResponsiveScreen*(AppScope)> make;
  std::function<std::vector<Gtk::Widget*>(ResponsiveScreen&)> cards;
};

// GoogleTest finds this by its name and argument type. Without it, a failure would print the raw
// bytes of the struct.
void PrintTo(const BreakpointCase& c, std::ostream* out) { *out << c.name; }

class BreakpointScreens : public Screens, public ::testing::WithParamInterface<BreakpointCase> {};

// A breakpoint rearranges the screen in place: a focused card is still the one focused, on both sides.
TEST_P(BreakpointScreens, KeepTheirCardsAndTheFocusAcrossABreakpoint) {
  const BreakpointCase& c = GetParam();
  ResponsiveScreen* screen = Gtk::manage(c.make(scope()));
  show(*screen, 1280);
  // Kept from before the first resize: comparing against it later checks the same widgets in the
  // same order, so cards that were rebuilt with equal contents would fail.
  const std::vector<Gtk::Widget*> cards = c.cards(*screen);
  ASSERT_EQ(cards.size(), 2u);
  cards[1]->grab_focus();
  // This is the window's own focus widget, which is set whether or not the X server gives the
  // window the keyboard.
  ASSERT_EQ(window->get_focus(), cards[1]);
  // 600 stacks the cards on all three screens: it is under the method screens' 720, and on the
  // home screen it leaves 600 - 48 = 552 for the cards. 1280 then checks the way back.
  for (const int width : {600, 1280}) {
    window->resize(width, 720);
    ASSERT_TRUE(testing::runUntil([&] { return screen->layoutWidth() == width; }));
    testing::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(c.cards(*screen), cards) << width;
    EXPECT_EQ(window->get_focus(), cards[1]) << width;
    const int firstY = cards[0]->get_allocation().get_y(), secondY = cards[1]->get_allocation().get_y();
    if (width == 600) {
      EXPECT_GE(secondY, firstY + cards[0]->get_allocated_height());
    } else {
      EXPECT_EQ(secondY, firstY);
    }
  }
}

// The last argument names the tests by case instead of by index. Such names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Screens, BreakpointScreens,
    ::testing::Values(BreakpointCase{"home", [](AppScope scope) { return new HomeScreen(scope); },
                                     [](ResponsiveScreen& s) { return static_cast<HomeScreen&>(s).roleCards(); }},
                      BreakpointCase{"camera_method", [](AppScope scope) { return new CameraMethodScreen(scope); },
                                     [](ResponsiveScreen& s) { return static_cast<MethodScreen&>(s).cards(); }},
                      BreakpointCase{"receiver_method", [](AppScope scope) { return new ReceiverMethodScreen(scope); },
                                     [](ResponsiveScreen& s) { return static_cast<MethodScreen&>(s).cards(); }}),
    [](const ::testing::TestParamInfo<BreakpointCase>& info) { return std::string(info.param.name); });

TEST_F(Screens, HelpListsSixItemsUnderTwoHeadingsAndGoesBack) {
  // Gives Back a page to return from: without it the router would already be at "/" and the last
  // check would prove nothing.
  router->push("/help");
  auto* help = Gtk::manage(new HelpScreen(scope()));
  show(*help, 900);
  testing::saveScreenshot(GTK_WIDGET(window->gobj()), "screen-help");
  auto texts = textsOf(*help);
  // The whole list is compared, so a wrong order or an extra text fails too. Items 0 to 3 belong
  // under the first heading, 4 and 5 under the second, each as title and then text.
  std::vector<std::string> expected = {"Help & Instructions", "HOW TO USE TESSARON"};
  for (int i = 0; i < 4; ++i) {
    expected.push_back(HelpScreen::items()[i].title);
    expected.push_back(HelpScreen::items()[i].text);
  }
  expected.push_back("TROUBLESHOOTING");
  for (int i = 4; i < 6; ++i) {
    expected.push_back(HelpScreen::items()[i].title);
    expected.push_back(HelpScreen::items()[i].text);
  }
  expected.push_back("About Tessaron");
  EXPECT_EQ(texts, expected);
  // The expected list above is taken from items() itself and would follow any change of wording,
  // so one text is pinned literally.
  EXPECT_EQ(HelpScreen::items()[0].text,
            "On your computer, click \"Receive video\" to display a pairing code. Ensure your phone and computer are "
            "on the same Wi-Fi network or connected via USB.");

  // "About Tessaron": the desktop's about dialog over the window, closed by its button.
  help->aboutButton().clicked();
  AboutTessaronDialog* about = help->aboutDialog();
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(testing::runUntil([&] { return about->get_mapped(); }));
  EXPECT_EQ(about->get_transient_for(), window.get());
  EXPECT_EQ(about->get_program_name(), "Tessaron");
  EXPECT_FALSE(about->get_version().empty());
  EXPECT_EQ(about->get_website(), AboutTessaronDialog::kHomePage);
  EXPECT_FALSE(about->get_license().empty());
  EXPECT_FALSE(about->get_copyright().empty());
  // Emits the response without a click. The dialog is read again right after, so it is expected to
  // hide and not to be destroyed.
  about->response(Gtk::RESPONSE_DELETE_EVENT);
  EXPECT_TRUE(testing::runUntil([&] { return !about->get_visible(); }));

  buttonWithTooltip(*help, "Back")->clicked();
  EXPECT_EQ(router->location(), "/");
}

TEST_F(Screens, ErrorPageNamesThePathAndGoesHome) {
  // Makes the stack two deep, so that Go Home has to change the location and also drop back to
  // depth 1; pushing "/" would give 3.
  router->push("/camera");
  auto* page = Gtk::manage(new RouteErrorPage(scope(), "/nowhere"));
  show(*page, 800);
  testing::saveScreenshot(GTK_WIDGET(window->gobj()), "screen-route-error");
  auto texts = textsOf(*page);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Page Not Found"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "No route found for /nowhere"), texts.end());
  auto* goHome = findFirst<Gtk::Button>(*page, [](Gtk::Button& b) { return b.get_label() == "Go Home"; });
  ASSERT_NE(goHome, nullptr);
  goHome->clicked();
  EXPECT_EQ(router->location(), "/");
  EXPECT_EQ(router->depth(), 1u);
}

// Times are fractions of the whole animation. The checks place the scale's change in 0 to 0.7, the
// fade's in 0.1 to 0.8 and the glow's in 0.3 to 1.
TEST(SplashAnimation, ValuesFollowTheirIntervalsAndCurves) {
  const auto& scale = SplashScreen::kScale;
  const auto& fade = SplashScreen::kFade;
  const auto& glow = SplashScreen::kGlow;
  EXPECT_DOUBLE_EQ(scale.valueAt(0), 0.75);
  EXPECT_DOUBLE_EQ(scale.valueAt(0.7), 1.0);
  EXPECT_DOUBLE_EQ(scale.valueAt(1.0), 1.0);
  double peak = 0;
  // The highest point lies between the ends, where the value is already past 1, so it is found by
  // sampling. The bounds allow an overshoot of 4 to 20 percent of the 0.25 that the scale travels.
  for (double t = 0; t <= 0.7; t += 0.01) peak = std::max(peak, scale.valueAt(t));
  EXPECT_GT(peak, 1.01);  // ease-out-back overshoots before it settles
  EXPECT_LT(peak, 1.05);
  EXPECT_DOUBLE_EQ(fade.valueAt(0.1), 0.0);
  EXPECT_DOUBLE_EQ(fade.valueAt(0.8), 1.0);
  // 0.45 is midway between 0.1 and 0.8, where a linear fade would be at exactly 0.5.
  EXPECT_GT(fade.valueAt(0.45), 0.5);  // ease-out: past half at the middle of its interval
  EXPECT_DOUBLE_EQ(glow.valueAt(0.3), 0.0);
  EXPECT_NEAR(glow.valueAt(0.65), 0.5, 1e-6);  // ease-in-out is symmetric
  // A seventh of the way through its interval a linear glow would be near 0.143; staying under 0.1
  // shows the slow start.
  EXPECT_LT(glow.valueAt(0.4), 0.1);
  EXPECT_DOUBLE_EQ(glow.valueAt(1.0), 1.0);
}

// The transport counts only when launchDirectly is set: a camera with USB starts at /camera
// without it and at /camera/usb with it.
struct RouteCase {
  LinkRole role;
  bool launchDirectly;
  LinkTransport transport;
  std::string route;
};

class StartUpRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(StartUpRoute, ComesFromThePreferences) {
  const RouteCase c = GetParam();
  EXPECT_EQ(SplashScreen::preferredRoute(c.role, c.launchDirectly, c.transport), c.route);
}

INSTANTIATE_TEST_SUITE_P(Preferences, StartUpRoute,
                         ::testing::Values(RouteCase{LinkRole::camera, false, LinkTransport::wifi, "/camera"},
                                           RouteCase{LinkRole::camera, false, LinkTransport::usb, "/camera"},
                                           RouteCase{LinkRole::receiver, false, LinkTransport::usb, "/receiver"},
                                           RouteCase{LinkRole::receiver, true, LinkTransport::usb, "/receiver/usb"},
                                           RouteCase{LinkRole::receiver, true, LinkTransport::wifi, "/receiver/wifi"},
                                           RouteCase{LinkRole::camera, true, LinkTransport::wifi, "/camera/wifi"},
                                           RouteCase{LinkRole::camera, true, LinkTransport::usb, "/camera/usb"}));

// Needs a router of its own with real screen pages, as the fixture's holds markers. The screens
// still get the fixture's router through scope(), so their buttons would not move this one.
TEST_F(Screens, RouterViewShowsTheTopScreenAndRestoresACoveredOne) {
  std::vector<Route> routes = {{"/", [this](const RouteState&) { return makeScreenPage<HomeScreen>(scope()); }},
                               {"/help", [this](const RouteState&) { return makeScreenPage<HelpScreen>(scope()); }}};
  Router own(std::move(routes), "/",
             [this](const RouteState& s) { return makeScreenPage<RouteErrorPage>(scope(), s.path); });
  auto* view = Gtk::manage(new RouterView(own, theme.scaffoldBackground));
  own.start();
  Gtk::Widget* home = view->shownScreen();
  ASSERT_NE(dynamic_cast<HomeScreen*>(home), nullptr);
  own.push("/help");
  // Read straight after the push, without running the main loop: the view has to follow the router
  // at once.
  EXPECT_NE(dynamic_cast<HelpScreen*>(view->shownScreen()), nullptr);
  // The covered screen is taken out of the view, not left in it hidden.
  EXPECT_EQ(view->get_children().size(), 1u);
  own.pop();
  // The same pointer as before, so the covered screen was kept with its state and not built anew.
  EXPECT_EQ(view->shownScreen(), home);
  own.go("/nowhere");
  EXPECT_NE(dynamic_cast<RouteErrorPage*>(view->shownScreen()), nullptr);
  own.dispose();
  EXPECT_EQ(view->shownScreen(), nullptr);
  // The view was never put in a container that would own it, so it is deleted by hand, while the
  // router it was given still exists.
  delete view;
}

}  // namespace
}  // namespace tessaron
