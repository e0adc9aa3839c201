// The theme's style classes reach the widgets that name them: the colour a widget is drawn in is the
// one its class and state give it, whatever else of the program's sheet also matches it.
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/switch.h>
#include <gtkmm/togglebutton.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/theme/app_theme.h"
#include "core/theme/component_styles.h"
#include "presentation/views/status_pill.h"
#include "presentation/views/widgets.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron {
namespace {

class StyleClasses : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    ensureGtkmm();
    AppTheme::apply(theme);
  }

  // The widget's background colour in the state, as the toolkit computes it from every style sheet.
  Color backgroundOf(Gtk::Widget& widget, GtkStateFlags state = GTK_STATE_FLAG_NORMAL) {
    if (!widget.get_parent()) {
      windows_.push_back(std::make_unique<Gtk::OffscreenWindow>());
      windows_.back()->add(widget);
      windows_.back()->show_all();
    }
    GtkStyleContext* context = gtk_widget_get_style_context(widget.gobj());
    gtk_style_context_save(context);
    gtk_style_context_set_state(context, state);
    GdkRGBA* rgba = nullptr;
    gtk_style_context_get(context, state, GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &rgba, nullptr);
    gtk_style_context_restore(context);
    const auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    const Color color((byte(rgba->alpha) << 24) | (byte(rgba->red) << 16) | (byte(rgba->green) << 8) |
                      byte(rgba->blue));
    gdk_rgba_free(rgba);
    return color;
  }

  AppThemeData theme = AppTheme::getTheme(std::nullopt);
  std::vector<std::unique_ptr<Gtk::OffscreenWindow>> windows_;
};

struct ClassCase {
  const char* name;
  std::function<Gtk::Widget*()> make;
  std::vector<const char*> classes;
  GtkStateFlags state;
  std::function<Color(const ColorScheme&)> expected;
};

void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }

class StyledWidget : public StyleClasses, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(StyledWidget, TakesTheColourOfItsClassAndState) {
  const ClassCase& c = GetParam();
  Gtk::Widget* widget = Gtk::manage(c.make());
  for (const char* styleClass : c.classes) addStyleClass(*widget, styleClass);
  EXPECT_EQ(backgroundOf(*widget, c.state), c.expected(theme.colorScheme)) << c.name;
}

Gtk::Widget* box() { return new Gtk::Box(); }
Gtk::Widget* button() { return new Gtk::Button("Button"); }

INSTANTIATE_TEST_SUITE_P(Components, StyledWidget,
                         ::testing::Values(
                             // Every switch of the program is filled with the accent when on.
                             ClassCase{"switch on",
                                       [] { return new Gtk::Switch(); },
                                       {},
                                       GTK_STATE_FLAG_CHECKED,
                                       [](const ColorScheme& s) { return s.primary; }},
                             ClassCase{"message bar failure",
                                       box,
                                       {styles::kMessageBar, styles::kFailure},
                                       GTK_STATE_FLAG_NORMAL,
                                       [](const ColorScheme&) { return colors::failure; }},
                             ClassCase{"message bar notice",
                                       box,
                                       {styles::kMessageBar, styles::kNotice},
                                       GTK_STATE_FLAG_NORMAL,
                                       [](const ColorScheme&) { return Color(0xFF222222); }},
                             ClassCase{"code square",
                                       box,
                                       {styles::kCodeSquare},
                                       GTK_STATE_FLAG_NORMAL,
                                       [](const ColorScheme&) { return Color(0x0DFFFFFF); }},
                             ClassCase{"code square with its code",
                                       box,
                                       {styles::kCodeSquare, styles::kShowingCode},
                                       GTK_STATE_FLAG_NORMAL,
                                       [](const ColorScheme&) { return colors::white; }},
                             ClassCase{"virtual camera row on",
                                       box,
                                       {styles::kVirtualCameraRow, styles::kOn},
                                       GTK_STATE_FLAG_NORMAL,
                                       [](const ColorScheme& s) { return s.primary.withOpacity(0.06); }},
                             ClassCase{"choice tile",
                                       box,
                                       {styles::kChoiceTile, styles::kSecondary},
                                       GTK_STATE_FLAG_NORMAL,
                                       [](const ColorScheme& s) { return s.secondary.withOpacity(0.12); }},
                             ClassCase{"current quality row",
                                       button,
                                       {styles::kQualityRow, styles::kOn},
                                       GTK_STATE_FLAG_NORMAL,
                                       [](const ColorScheme& s) { return s.primary.withOpacity(0.12); }},
                             // The icon buttons' own hover rule must not win over the tint.
                             ClassCase{"tinted icon button under the pointer",
                                       button,
                                       {"icon-button", styles::kTinted},
                                       GTK_STATE_FLAG_PRELIGHT,
                                       [](const ColorScheme&) { return colors::black.withOpacity(0.38); }},
                             ClassCase{"raised button under the pointer",
                                       button,
                                       {styles::kRaised},
                                       GTK_STATE_FLAG_PRELIGHT,
                                       [](const ColorScheme&) { return Color(0xFF252B38); }},
                             ClassCase{"control button pressed",
                                       button,
                                       {styles::kControlButton},
                                       GTK_STATE_FLAG_ACTIVE,
                                       [](const ColorScheme&) { return colors::white.withOpacity(0.14); }},
                             ClassCase{"chosen method",
                                       [] { return new Gtk::ToggleButton("Phone browser"); },
                                       {styles::kMethodChoice},
                                       GTK_STATE_FLAG_CHECKED,
                                       [](const ColorScheme& s) { return s.primary; }},
                             ClassCase{"stage chip",
                                       button,
                                       {styles::kStageChip},
                                       GTK_STATE_FLAG_NORMAL,
                                       [](const ColorScheme&) { return Color(0x94000000); }},
                             ClassCase{"failure banner",
                                       box,
                                       {styles::kFailureBanner},
                                       GTK_STATE_FLAG_NORMAL,
                                       [](const ColorScheme&) { return colors::failure.withOpacity(0.9); }}),
                         [](const ::testing::TestParamInfo<ClassCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST_F(StyleClasses, AStatusPillTakesTheToneOfEachNewPhase) {
  auto* pill = Gtk::manage(new StatusPill(theme, LinkStatus::idle()));
  EXPECT_EQ(backgroundOf(*pill), colors::white.withOpacity(0.54).withOpacity(0.10));
  const std::pair<LinkPhase, Color> phases[] = {{LinkPhase::connecting, theme.colorScheme.secondary},
                                                {LinkPhase::connected, theme.colorScheme.primary},
                                                {LinkPhase::failed, colors::failedStatus},
                                                {LinkPhase::waiting, colors::white.withOpacity(0.54)}};
  for (const auto& [phase, color] : phases) {
    LinkStatus status;
    status.phase = phase;
    status.message = "Status";
    pill->setStatus(status);
    EXPECT_EQ(backgroundOf(*pill), color.withOpacity(0.10)) << static_cast<int>(phase);
    EXPECT_EQ(pill->color(), color);
  }
}

TEST_F(StyleClasses, SetStyleClassAddsAndTakesAway) {
  auto* row = Gtk::manage(new Gtk::Box());
  addStyleClass(*row, styles::kVirtualCameraRow);
  setStyleClass(*row, styles::kOn, true);
  setStyleClass(*row, styles::kOn, true);
  EXPECT_EQ(backgroundOf(*row), theme.colorScheme.primary.withOpacity(0.06));
  setStyleClass(*row, styles::kOn, false);
  EXPECT_FALSE(row->get_style_context()->has_class(styles::kOn));
  EXPECT_EQ(backgroundOf(*row), Color(0x0DFFFFFF));
}

TEST_F(StyleClasses, ATextRoleLabelTakesItsColourFromTheSheetAndCarriesNoMarkup) {
  const std::pair<const char*, Color> roles[] = {{styles::kSectionHeading, theme.colorScheme.primary},
                                                 {styles::kAppBarTitle, colors::white}};
  for (const auto& [role, color] : roles) {
    Gtk::Label* label = makeLabel("GENERAL", role);
    windows_.push_back(std::make_unique<Gtk::OffscreenWindow>());
    windows_.back()->add(*label);
    windows_.back()->show_all();
    EXPECT_EQ(label->get_attributes().gobj(), nullptr) << role;
    GdkRGBA rgba;
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(label->gobj())), GTK_STATE_FLAG_NORMAL, &rgba);
    EXPECT_NEAR(rgba.red, color.r(), 0.01) << role;
    EXPECT_NEAR(rgba.green, color.g(), 0.01) << role;
    EXPECT_NEAR(rgba.blue, color.b(), 0.01) << role;
  }
}

}  // namespace
}  // namespace tessaron
