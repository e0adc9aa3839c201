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
#include <set>
#include <string>
#include <vector>

#include "core/theme/app_theme.h"
#include "core/theme/component_styles.h"
#include "presentation/views/status_pill.h"
#include "presentation/views/widgets.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron {
namespace {

// Applies the theme's sheet before each test, then reads back what GTK computes for real widgets.
// Expected colours come from the same theme object that was applied, so a changed accent moves
// both sides of a comparison together.
class StyleClasses : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    ensureGtkmm();
    AppTheme::apply(theme);
  }

  // The widget's background colour in the state, as the toolkit computes it from every style sheet.
  Color backgroundOf(Gtk::Widget& widget, GtkStateFlags state = GTK_STATE_FLAG_NORMAL) {
    // A widget without a parent is placed in an offscreen window of its own. One that already has
    // a parent stays where it is, so a test can call this repeatedly on the same widget after
    // changing its classes.
    if (!widget.get_parent()) {
      windows_.push_back(std::make_unique<Gtk::OffscreenWindow>());
      windows_.back()->add(widget);
      windows_.back()->show_all();
    }
    GtkStyleContext* context = gtk_widget_get_style_context(widget.gobj());
    // The state is forced on a saved copy of the context and undone by the restore below, so
    // asking for a hover or pressed colour leaves the widget's own state as it was.
    gtk_style_context_save(context);
    gtk_style_context_set_state(context, state);
    GdkRGBA* rgba = nullptr;
    // GTK allocates the returned colour for the caller, so it has to be freed once its components
    // have been read.
    gtk_style_context_get(context, state, GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &rgba, nullptr);
    gtk_style_context_restore(context);
    // Components arrive as fractions from 0 to 1. Rounding, not truncating, recovers the byte the
    // sheet named: 190 / 255 times 255 may land just below 190, and a plain cast would then yield
    // 189.
    const auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    const Color color((byte(rgba->alpha) << 24) | (byte(rgba->red) << 16) | (byte(rgba->green) << 8) |
                      byte(rgba->blue));
    gdk_rgba_free(rgba);
    return color;
  }

  // The colour a label's text is drawn in.
  static Color colorOf(Gtk::Label& label) {
    GdkRGBA rgba;
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(label.gobj())), GTK_STATE_FLAG_NORMAL, &rgba);
    const auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    return Color((byte(rgba.alpha) << 24) | (byte(rgba.red) << 16) | (byte(rgba.green) << 8) | byte(rgba.blue));
  }

  // Initialised with the fixture, before SetUp applies it.
  AppThemeData theme = AppTheme::getTheme(std::nullopt);
  // Keeps the windows, and with them the managed widgets inside, alive until the fixture is
  // destroyed. Without an owner here a window would go at the end of the helper that made it, and
  // the test would read a dead widget.
  std::vector<std::unique_ptr<Gtk::OffscreenWindow>> windows_;
};

// One widget, the classes it is given, the state it is asked about and the background expected.
// The widget and the colour are functions because the cases are built before any SetUp has run:
// GTK may not be ready for widgets yet, and the fixture's theme does not exist.
struct ClassCase {
  const char* name;
  std::function<Gtk::Widget*()> make;
  std::vector<const char*> classes;
  GtkStateFlags state;
  std::function<Color(const ColorScheme&)> expected;
};

// GoogleTest finds this by argument type when it prints a parameter. Without it, a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }

class StyledWidget : public StyleClasses, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(StyledWidget, TakesTheColourOfItsClassAndState) {
  const ClassCase& c = GetParam();
  // The factory returns an unowned pointer. Gtk::manage hands the widget to its future container,
  // which is the window that backgroundOf adds it to.
  Gtk::Widget* widget = Gtk::manage(c.make());
  for (const char* styleClass : c.classes) addStyleClass(*widget, styleClass);
  EXPECT_EQ(backgroundOf(*widget, c.state), c.expected(theme.colorScheme)) << c.name;
}

// Factories shared by many cases and passed by name. Each call must make a new widget, because a
// widget can have only one parent and dies with its window.
Gtk::Widget* box() { return new Gtk::Box(); }
Gtk::Widget* button() { return new Gtk::Button("Button"); }

// To cover another styled component, add a case here. Its name must stay distinct after the
// conversion at the end, because GoogleTest rejects duplicate test names.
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
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameter's name, so "switch on" becomes "switch_on".
                           std::string name;
                           // The cast to unsigned char matters because isalnum is undefined for
                           // negative values, which a plain char can hold.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST_F(StyleClasses, AStatusPillTakesTheToneOfEachNewPhase) {
  auto* pill = Gtk::manage(new StatusPill(theme, LinkStatus::idle()));
  // This first call also gives the pill its window. The calls in the loop find a parent and reuse
  // it, so one pill goes through all the phases.
  EXPECT_EQ(backgroundOf(*pill), colors::white.withOpacity(0.54).withOpacity(0.10));
  // The order is part of the test: waiting comes after three coloured phases, so a tone class left
  // behind by an earlier phase would show instead of the neutral colour.
  const std::pair<LinkPhase, Color> phases[] = {{LinkPhase::connecting, theme.colorScheme.secondary},
                                                {LinkPhase::connected, theme.colorScheme.primary},
                                                {LinkPhase::failed, colors::failedStatus},
                                                {LinkPhase::waiting, colors::white.withOpacity(0.54)}};
  for (const auto& [phase, color] : phases) {
    LinkStatus status;
    status.phase = phase;
    status.message = "Status";
    pill->setStatus(status);
    // The background is the phase's colour at a tenth of full opacity, while color() reports the
    // colour itself.
    EXPECT_EQ(backgroundOf(*pill), color.withOpacity(0.10)) << static_cast<int>(phase);
    EXPECT_EQ(pill->color(), color);
  }
}

TEST_F(StyleClasses, SetStyleClassAddsAndTakesAway) {
  auto* row = Gtk::manage(new Gtk::Box());
  addStyleClass(*row, styles::kVirtualCameraRow);
  setStyleClass(*row, styles::kOn, true);
  // Setting the class a second time must not stack, since the single removal below has to be
  // enough to clear it.
  setStyleClass(*row, styles::kOn, true);
  // 0.06 * 255 = 15.3, so the expected alpha byte is 15.
  EXPECT_EQ(backgroundOf(*row), theme.colorScheme.primary.withOpacity(0.06));
  setStyleClass(*row, styles::kOn, false);
  EXPECT_FALSE(row->get_style_context()->has_class(styles::kOn));
  // With the class gone the row falls back to its resting fill, white at 13 / 255, or about 5
  // percent.
  EXPECT_EQ(backgroundOf(*row), Color(0x0DFFFFFF));
}

TEST_F(StyleClasses, ATextRoleLabelTakesItsColourFromTheSheetAndCarriesNoColourMarkup) {
  const std::pair<TextRole, Color> roles[] = {{TextRole::sectionHeading, theme.colorScheme.primary},
                                              {TextRole::appBarTitle, colors::white}};
  for (const auto& [role, color] : roles) {
    Gtk::Label* label = makeLabel("GENERAL", role);
    windows_.push_back(std::make_unique<Gtk::OffscreenWindow>());
    windows_.back()->add(*label);
    windows_.back()->show_all();
    // Pango draws only what the sheet cannot express: no colour, family or size of the label's own.
    if (PangoAttrList* attributes = gtk_label_get_attributes(label->gobj())) {
      // The iterator starts at the first attribute range and is not advanced, so this looks at the
      // attributes in force at the start of the text. It is allocated for the caller and destroyed
      // after the loop.
      PangoAttrIterator* at = pango_attr_list_get_iterator(attributes);
      // Pango keeps absolute and point sizes as separate attribute types, so both are looked up; a
      // null result means the label does not set that type.
      for (PangoAttrType type : {PANGO_ATTR_FOREGROUND, PANGO_ATTR_FAMILY, PANGO_ATTR_ABSOLUTE_SIZE, PANGO_ATTR_SIZE}) {
        EXPECT_EQ(pango_attr_iterator_get(at, type), nullptr) << textRoleStyle(role).styleClass;
      }
      pango_attr_iterator_destroy(at);
    }
    EXPECT_EQ(colorOf(*label), color) << textRoleStyle(role).styleClass;
  }
}

// What the toolkit computes for a label from every style sheet, and the line height Pango draws it with.
struct ComputedText {
  double size;  // logical pixels
  int weight;
  // A multiple of the font's natural line height, not a length, so 1.4 means 40 percent more than
  // the font asks for.
  double lineHeight;         // 0: the font's own
  // The default lets computed() start from size, weight and line height alone and fill in the
  // spacing only when the label has such an attribute.
  double letterSpacing = 0;  // logical pixels
};

// The expected look of a role, either plain or with the wide style class set on its label.
struct RoleCase {
  TextRole role;
  bool wide;
  ComputedText expected;
};

// Adds measuring of text to the colour checks. A role's look comes from two places: the sheet
// gives family, size, weight and colour, while line height and letter spacing travel as Pango
// attributes on the label.
class TextRoles : public StyleClasses {
 protected:
  // Expects a label without a parent. Returning the same pointer lets a test create, show and keep
  // the label in one expression.
  Gtk::Label* shown(Gtk::Label* label) {
    windows_.push_back(std::make_unique<Gtk::OffscreenWindow>());
    windows_.back()->add(*label);
    windows_.back()->show_all();
    return label;
  }

  // Merges both sources into one value: size and weight from the style context, line height and
  // letter spacing from the label's attributes. A label without attributes reports 0 for the last
  // two.
  static ComputedText computed(Gtk::Label& label) {
    PangoFontDescription* font = nullptr;
    // The font description is a copy made for the caller, freed once size and weight have been
    // taken from it.
    gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(label.gobj())), GTK_STATE_FLAG_NORMAL,
                          GTK_STYLE_PROPERTY_FONT, &font, nullptr);
    // The toolkit hands sizes on in points at 96 dots per inch, so the desktop's text scale applies.
    EXPECT_FALSE(pango_font_description_get_size_is_absolute(font));
    // Converts Pango units to points and then to pixels. A 16 pixel font is 12 points, or 12288
    // units: 12288 / 1024 * 96 / 72 = 16.
    ComputedText text{static_cast<double>(pango_font_description_get_size(font)) / PANGO_SCALE * 96 / 72,
                      static_cast<int>(pango_font_description_get_weight(font)), 0};
    pango_font_description_free(font);
    if (PangoAttrList* attributes = gtk_label_get_attributes(label.gobj())) {
      PangoAttrIterator* at = pango_attr_list_get_iterator(attributes);
      // The lookup returns the generic attribute header, and the type asked for decides which
      // struct it really is: a float attribute for line height, an integer one for letter spacing.
      // A wrong pairing would read garbage.
      if (auto* height = reinterpret_cast<PangoAttrFloat*>(pango_attr_iterator_get(at, PANGO_ATTR_LINE_HEIGHT))) {
        text.lineHeight = height->value;
      }
      if (auto* spacing = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(at, PANGO_ATTR_LETTER_SPACING))) {
        text.letterSpacing = static_cast<double>(spacing->value) / PANGO_SCALE;
      }
      pango_attr_iterator_destroy(at);
    }
    return text;
  }
};

TEST_F(TextRoles, EachRoleHasTheSizeWeightLineHeightAndSpacingItNames) {
  // Columns are the role, whether it is wide, then size, weight, line height and letter spacing.
  // Roles with a larger wide size appear twice, such as displayTitle with 42 and 58.
  const RoleCase cases[] = {
      {TextRole::displayTitle, false, {42, 800, 1.05, -1.2}},
      {TextRole::displayTitle, true, {58, 800, 1.05, -1.2}},
      {TextRole::screenTitle, false, {38, 800, 1.08, -1}},
      {TextRole::screenTitle, true, {54, 800, 1.08, -1}},
      {TextRole::pageTitle, false, {30, 800, 0, -0.6}},
      {TextRole::pageTitle, true, {36, 800, 0, -0.6}},
      {TextRole::cardTitle, false, {27, 700, 0, -0.5}},
      {TextRole::headline, false, {24, 700, 0, -0.4}},
      {TextRole::sheetTitle, false, {20, 700, 0, 0}},
      {TextRole::smallTitle, false, {18, 700, 1.3, 0}},
      {TextRole::itemTitle, false, {16, 700, 0, 0}},
      {TextRole::rowTitle, false, {15, 600, 0, 0}},
      {TextRole::strongLabel, false, {14, 600, 0, 0}},
      {TextRole::mediumLabel, false, {14, 500, 0, 0}},
      {TextRole::smallLabel, false, {13, 500, 0, 0}},
      {TextRole::lead, false, {17, 400, 1.45, 0}},
      {TextRole::lead, true, {18, 400, 1.45, 0}},
      {TextRole::body, false, {15, 400, 1.4, 0}},
      {TextRole::bodySmall, false, {14, 400, 1.4, 0}},
      {TextRole::caption, false, {13, 400, 1.35, 0}},
      {TextRole::smallCaption, false, {12.5, 400, 0, 0}},
      {TextRole::note, false, {12, 500, 1.4, 0}},
      {TextRole::overline, false, {11, 800, 0, 1.6}},
      {TextRole::sectionHeading, false, {12, 700, 0, 1.2}},
      {TextRole::appBarTitle, false, {22, 600, 0, 0}},
      {TextRole::chipLabel, false, {12, 700, 0, 0}},
      {TextRole::badge, false, {13, 800, 0, 1.2}},
      {TextRole::brandName, false, {20, 800, 0, -0.7}},
      {TextRole::brandName, true, {24, 800, 0, -0.7}},
  };
  // Collects distinct roles, so the plain and wide rows of one role count once: the 29 rows cover
  // 24 roles.
  std::set<TextRole> covered;
  for (const RoleCase& c : cases) {
    Gtk::Label* label = makeLabel("Text", c.role);
    setStyleClass(*label, styles::kWide, c.wide);
    shown(label);
    const ComputedText text = computed(*label);
    const std::string name = std::string(textRoleStyle(c.role).styleClass) + (c.wide ? " wide" : "");
    // A near-exact comparison works because a pixel is 0.75 points, or 768 Pango units. Even 12.5
    // pixels is a whole 9600 units, so nothing is lost on the way back.
    EXPECT_DOUBLE_EQ(text.size, c.expected.size) << name;
    EXPECT_EQ(text.weight, c.expected.weight) << name;
    EXPECT_NEAR(text.lineHeight, c.expected.lineHeight, 1e-6) << name;
    // Spacing is stored in whole Pango units, so -1.2 pixels, or -1228.8 units, cannot be kept
    // exactly. One unit of tolerance absorbs that.
    EXPECT_NEAR(text.letterSpacing, c.expected.letterSpacing, 1.0 / PANGO_SCALE) << name;
    covered.insert(c.role);
  }
  // Fails when a role is added to the style table without a row above.
  EXPECT_EQ(covered.size(), textRoleStyles().size()) << "a role without a case";
}

// A role's label lays out as a label carrying the role's look as Pango attributes would.
TEST_F(TextRoles, ARoleTakesTheSpaceOfItsLookSpelledOutForPango) {
  // Measures each role's label against a plain label given the same look entirely through Pango
  // attributes. Equal sizes show that splitting the look between sheet and attributes does not
  // change the layout.
  for (const TextRoleStyle& style : textRoleStyles()) {
    for (bool wide : {false, true}) {
      // A wide size of 0 marks a role without a wide variant.
      if (wide && style.wideSize == 0) continue;
      // The role is recovered from the entry's position in the table, so the table must list its
      // entries in the order of the enum's values. A mismatch would compare a label with another
      // role's look.
      Gtk::Label* byRole = makeLabel("Tessaron pairs", TextRole(&style - textRoleStyles().data()));
      setStyleClass(*byRole, styles::kWide, wide);
      shown(byRole);
      Gtk::Label* spelledOut = shown(Gtk::manage(new Gtk::Label("Tessaron pairs")));
      // The list takes ownership of each inserted attribute, and the label takes its own reference
      // to the list, so only the reference created here is dropped afterwards.
      PangoAttrList* attributes = pango_attr_list_new();
      pango_attr_list_insert(attributes, pango_attr_family_new("Inter"));
      // An absolute size is in device units scaled by PANGO_SCALE: 12.5 pixels becomes 12800.
      pango_attr_list_insert(attributes, pango_attr_size_new_absolute(static_cast<int>(
                                             std::lround((wide ? style.wideSize : style.size) * PANGO_SCALE))));
      pango_attr_list_insert(attributes, pango_attr_weight_new(static_cast<PangoWeight>(style.weight)));
      pango_attr_list_insert(
          attributes, pango_attr_letter_spacing_new(static_cast<int>(std::lround(style.letterSpacing * PANGO_SCALE))));
      // Zero means the font's own line height, so the attribute is left out instead of being set
      // to a factor of 0.
      if (style.lineHeight > 0) pango_attr_list_insert(attributes, pango_attr_line_height_new(style.lineHeight));
      gtk_label_set_attributes(spelledOut->gobj(), attributes);
      pango_attr_list_unref(attributes);
      int roleWidth = 0, spelledWidth = 0, roleHeight = 0, spelledHeight = 0, unused = 0;
      // Both calls return the minimum width first and the natural width second. Only the natural
      // width is compared, as the minimum may depend on wrapping or ellipsizing.
      byRole->get_preferred_width(unused, roleWidth);
      spelledOut->get_preferred_width(unused, spelledWidth);
      // The height is taken from the text layout, not from the widget, so padding or margins do
      // not enter the comparison.
      byRole->get_layout()->get_pixel_size(unused, roleHeight);
      spelledOut->get_layout()->get_pixel_size(unused, spelledHeight);
      EXPECT_EQ(roleWidth, spelledWidth) << style.styleClass << (wide ? " wide" : "");
      EXPECT_EQ(roleHeight, spelledHeight) << style.styleClass << (wide ? " wide" : "");
    }
  }
}

TEST_F(TextRoles, ATurnedOnRowTitleIsHeavier) {
  Gtk::Label* label = shown(makeLabel("720p", TextRole::rowTitle));
  // The class changes while the label is already shown, so the weight has to follow in both
  // directions without the label being rebuilt.
  setStyleClass(*label, styles::kOn, true);
  EXPECT_EQ(computed(*label).weight, 700);
  setStyleClass(*label, styles::kOn, false);
  EXPECT_EQ(computed(*label).weight, 600);
}

// A tone and a role both set the text colour of one label, so the sheet must let the tone's rule
// win. Crossing each tone with three roles catches a role whose own rule would override it.
TEST_F(TextRoles, AToneWinsOverTheRolesOwnColour) {
  const std::pair<const char*, Color> tones[] = {{styles::kMuted, Color(0xB3FFFFFF)},
                                                 {styles::kDim, Color(0x8AFFFFFF)},
                                                 {styles::kBright, colors::white},
                                                 {styles::kPrimary, theme.colorScheme.primary},
                                                 {styles::kSecondary, theme.colorScheme.secondary},
                                                 {styles::kFailure, colors::failureText}};
  for (const auto& [tone, color] : tones) {
    for (TextRole role : {TextRole::caption, TextRole::rowTitle, TextRole::overline}) {
      // A new label for each pair keeps tones from piling up on one widget.
      Gtk::Label* label = shown(makeLabel("Text", role));
      addStyleClass(*label, tone);
      EXPECT_EQ(colorOf(*label), color) << tone << " on " << textRoleStyle(role).styleClass;
    }
  }
}

TEST_F(TextRoles, AStatusPillsTextTakesThePhasesColour) {
  auto* pill = Gtk::manage(new StatusPill(theme, LinkStatus::idle()));
  windows_.push_back(std::make_unique<Gtk::OffscreenWindow>());
  windows_.back()->add(*pill);
  windows_.back()->show_all();
  // The status is set after the pill is shown, so this checks that a change reaches the message
  // label, not just the initial state.
  LinkStatus status;
  status.phase = LinkPhase::failed;
  status.message = "Failed";
  pill->setStatus(status);
  Gtk::Label* message = nullptr;
  for (Gtk::Widget* child : pill->get_children()) {
    // The message is found by type among the pill's direct children; if there were several labels,
    // the last one would be taken.
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) message = label;
  }
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(colorOf(*message), colors::failedStatus);
  EXPECT_EQ(computed(*message).size, 12);
}

TEST_F(TextRoles, AnAddressIsInTheFixedWidthFontAtItsRolesSize) {
  Gtk::Label* label = shown(makeLabel("192.168.1.20:8090", TextRole::mediumLabel));
  addStyleClass(*label, styles::kMonospace);
  PangoFontDescription* font = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(label->gobj())), GTK_STATE_FLAG_NORMAL,
                        GTK_STYLE_PROPERTY_FONT, &font, nullptr);
  // The family string belongs to the font description, so it has to be compared before the
  // description is freed.
  EXPECT_STREQ(pango_font_description_get_family(font), "monospace");
  pango_font_description_free(font);
  EXPECT_DOUBLE_EQ(computed(*label).size, 14);
}

TEST_F(TextRoles, ANewRoleReplacesTheOldOneAndItsLineHeight) {
  Gtk::Label* label = shown(makeLabel("Text", TextRole::body));
  // The body role carries a line height of 1.4 as an attribute, and headline has none. Swapping
  // only the style class would leave the old line height behind, which the last check would see as
  // 1.4 instead of 0.
  setTextRole(*label, TextRole::headline);
  EXPECT_FALSE(label->get_style_context()->has_class(textRoleStyle(TextRole::body).styleClass));
  const ComputedText text = computed(*label);
  EXPECT_DOUBLE_EQ(text.size, 24);
  EXPECT_EQ(text.lineHeight, 0);
}

}  // namespace
}  // namespace tessaron
