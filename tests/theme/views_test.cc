/*
 * Builds the program's small views, the logo, brand mark and status pill, and checks their size,
 * text, colour and accessible name. The fixture prepares GTK and holds one theme and one offscreen
 * window. Tests that depend on geometry pass a widget through layOut, which shows it and runs the
 * main loop before sizes are read; the others query the widget directly.
 */
#include <gtest/gtest.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/offscreenwindow.h>

#include <atk/atk.h>

#include "core/theme/app_theme.h"
#include "presentation/views/brand_mark.h"
#include "presentation/views/status_pill.h"
#include "presentation/views/tessaron_logo.h"
#include "presentation/views/widgets.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron {
namespace {

class Views : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    ensureGtkmm();
  }
  AppThemeData theme = AppTheme::getTheme(std::nullopt);

  // Lays the widget out in an offscreen window of the given width and returns its allocation.
  Gtk::Allocation layOut(Gtk::Widget& widget, int width = -1) {
    // Replaces the window of an earlier call, which destroys that window and any managed widget in
    // it. Pointers to a widget laid out before must not be used after this.
    window_ = std::make_unique<Gtk::OffscreenWindow>();
    window_->set_default_size(width, -1);
    // A positive width is also set as the widget's minimum, so text wraps against a known width;
    // the default of -1 leaves the widget at its natural size.
    if (width > 0) widget.set_size_request(width, -1);
    window_->add(widget);
    window_->show_all();
    // Showing a widget only queues work in GTK, so the loop runs briefly to let the allocation
    // settle before it is read.
    testing::runFor(std::chrono::milliseconds(50));
    return widget.get_allocation();
  }

  std::unique_ptr<Gtk::OffscreenWindow> window_;
};

TEST_F(Views, StyleSheetIsValidGtkCss) {
  auto provider = Gtk::CssProvider::create();
  // gtkmm reports a CSS parsing error as an exception, so a malformed rule in the generated sheet
  // fails here.
  EXPECT_NO_THROW(provider->load_from_data(theme.css()));
  EXPECT_NO_THROW(AppTheme::apply(theme));
}

TEST_F(Views, LogoIsAnImageNamedForAccessibility) {
  TessaronLogo logo(96, theme.colorScheme.primary, theme.colorScheme.onPrimary);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(logo.gobj()));
  ASSERT_NE(accessible, nullptr);
  EXPECT_STREQ(atk_object_get_name(accessible), "Tessaron logo");
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_IMAGE);
  int width = 0, height = 0;
  logo.get_size_request(width, height);
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 96);
}

struct MarkCase {
  bool compact;
  int width;
};

class BrandMarkWithoutWordmark : public Views, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(BrandMarkWithoutWordmark, IsTheLogoAlone) {
  auto* mark = Gtk::manage(new BrandMark(theme, GetParam().compact, false));
  // The child count is checked first, so front() below is known to have an element when it passes.
  EXPECT_EQ(mark->get_children().size(), 1u);
  Gtk::Allocation allocation = layOut(*mark);
  EXPECT_EQ(allocation.get_width(), GetParam().width);
  auto* logo = dynamic_cast<TessaronLogo*>(mark->get_children().front());
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->background(), theme.colorScheme.primary);
  EXPECT_EQ(logo->foreground(), theme.colorScheme.onPrimary);
}

// Without the wordmark the mark is exactly as wide as its logo: 34 when compact, 42 otherwise.
INSTANTIATE_TEST_SUITE_P(Sizes, BrandMarkWithoutWordmark, ::testing::Values(MarkCase{true, 34}, MarkCase{false, 42}));

TEST_F(Views, BrandMarkWithWordmarkAddsTheNameAfterAGap) {
  auto* mark = Gtk::manage(new BrandMark(theme, false, true));
  auto children = mark->get_children();
  ASSERT_EQ(children.size(), 2u);
  auto* name = dynamic_cast<Gtk::Label*>(children.back());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->get_text(), "Tessaron");
  EXPECT_EQ(name->get_margin_start(), 12);
  layOut(*mark);
  // 42 for the logo, 12 for the gap and at least 40 for the name, so the mark must exceed 94
  // pixels.
  EXPECT_GT(mark->get_allocated_width(), 42 + 12 + 40);
}

struct PillCase {
  LinkPhase phase;
  Color color;
};

class PillColours : public ::testing::TestWithParam<PillCase> {};

TEST_P(PillColours, FollowThePhase) {
  EXPECT_EQ(statusPillColor(GetParam().phase, AppTheme::getTheme(std::nullopt).colorScheme), GetParam().color);
}

// Preparing shares its colour with connecting, and idle with waiting. 0x8A is 138 of 255, or white
// at about 54 percent.
INSTANTIATE_TEST_SUITE_P(Phases, PillColours,
                         ::testing::Values(PillCase{LinkPhase::connected, Color(0xFFBEF264)},
                                           PillCase{LinkPhase::failed, Color(0xFFFF7B7B)},
                                           PillCase{LinkPhase::connecting, Color(0xFF67E8F9)},
                                           PillCase{LinkPhase::preparing, Color(0xFF67E8F9)},
                                           PillCase{LinkPhase::idle, Color(0x8AFFFFFF)},
                                           PillCase{LinkPhase::waiting, Color(0x8AFFFFFF)}));

TEST_F(Views, ALongPillMessageTakesTwoLinesThenIsCutAndTheDotStays) {
  auto* pill = Gtk::manage(new StatusPill(
      theme, LinkStatus{LinkRole::camera, LinkPhase::failed,
                        "The receiver could not be reached because the phone and the computer are on different "
                        "networks, so nothing was sent.",
                        std::nullopt}));
  // At 200 pixels the message needs more than two lines, which forces the cut. The dot must keep
  // its 7 by 7 size instead of giving up space to the text.
  layOut(*pill, 200);
  EXPECT_EQ(pill->get_allocated_width(), 200);
  EXPECT_TRUE(pill->messageLabel().get_layout()->is_ellipsized());
  EXPECT_EQ(pill->messageLabel().get_layout()->get_line_count(), 2);
  EXPECT_EQ(pill->dot().get_allocated_width(), 7);
  EXPECT_EQ(pill->dot().get_allocated_height(), 7);
  EXPECT_LT(pill->messageLabel().get_allocated_height(), 45);
}

TEST_F(Views, AShortStatusIsWholeOnTwoLinesWhenNarrowAndOnOneWhenWide) {
  const LinkStatus status{LinkRole::receiver, LinkPhase::failed, "Could not start the receiver.", std::nullopt};
  // The text is the same in both rounds and only the width differs, so the line count shows
  // wrapping alone. The pill is made anew each time because layOut destroys the previous one with
  // its window.
  for (auto [width, lines] : {std::pair{150, 2}, std::pair{400, 1}}) {
    auto* pill = Gtk::manage(new StatusPill(theme, status));
    layOut(*pill, width);
    EXPECT_FALSE(pill->messageLabel().get_layout()->is_ellipsized()) << width;
    EXPECT_EQ(pill->messageLabel().get_layout()->get_line_count(), lines) << width;
  }
}

TEST_F(Views, PillFollowsANewStatus) {
  // A local pill that is never put in a window: text and colour have to update without any layout.
  StatusPill pill(theme, LinkStatus::idle());
  EXPECT_EQ(pill.messageLabel().get_text(), "Ready");
  pill.setStatus(LinkStatus{LinkRole::receiver, LinkPhase::connected, "Camera is live", std::nullopt});
  EXPECT_EQ(pill.messageLabel().get_text(), "Camera is live");
  EXPECT_EQ(pill.color(), theme.colorScheme.primary);
}

}  // namespace
}  // namespace tessaron
