/*
 * Builds the style sheet text for the program's text roles and component classes, mixing the
 * theme's accent and surface colours with fixed translucent whites. componentStyleSheet() sends
 * everything through one stream: the role table first, then the label tones, then the components.
 * That order counts, because of two CSS rules with equally specific selectors the later one wins.
 * The role table is constant, and textRoleStyle() and textRoleStyles() also hand it out with the
 * letter spacing and line height that the sheet leaves out.
 */
#include "core/theme/component_styles.h"

#include <sstream>

namespace tessaron {

namespace {

constexpr Color kWhite = colors::white;
// White at alpha 0xB3, 179 of 255 or about 70%, so the grey comes from mixing with what lies
// behind it and shifts with the background.
constexpr Color kLightGrey{0xB3FFFFFF};
constexpr Color kDimGrey{0x8AFFFFFF};

// In the order of TextRole.
constexpr TextRoleStyle kTextRoles[] = {
    {"display-title", 42, 58, 800, -1.2, 1.05, kWhite},
    {"screen-title", 38, 54, 800, -1.0, 1.08, kWhite},
    {"page-title", 30, 36, 800, -0.6, 0, kWhite},
    {"card-title", 27, 0, 700, -0.5, 0, kWhite},
    {"headline", 24, 0, 700, -0.4, 0, kWhite},
    {"sheet-title", 20, 0, 700, 0, 0, kWhite},
    {"small-title", 18, 0, 700, 0, 1.3, kWhite},
    {"item-title", 16, 0, 700, 0, 0, kWhite},
    {"row-title", 15, 0, 600, 0, 0, kWhite},
    {"strong-label", 14, 0, 600, 0, 0, kWhite},
    {"medium-label", 14, 0, 500, 0, 0, kLightGrey},
    {"small-label", 13, 0, 500, 0, 0, kLightGrey},
    {"lead", 17, 18, 400, 0, 1.45, kLightGrey},
    {"body", 15, 0, 400, 0, 1.4, kLightGrey},
    {"body-small", 14, 0, 400, 0, 1.4, kLightGrey},
    {"caption", 13, 0, 400, 0, 1.35, kLightGrey},
    {"small-caption", 12.5, 0, 400, 0, 0, kLightGrey},
    {"note", 12, 0, 500, 0, 1.4, kDimGrey},
    {"overline", 11, 0, 800, 1.6, 0, std::nullopt},
    {"section-heading", 12, 0, 700, 1.2, 0, std::nullopt},
    {"app-bar-title", 22, 0, 600, 0, 0, kWhite},
    {"chip-label", 12, 0, 700, 0, 0, kWhite},
    {"badge", 13, 0, 800, 1.2, 0, kWhite},
    {"brand-name", 20, 24, 800, -0.7, 0, kWhite},
};
// textRoleStyle() uses the enum value as an index, so the table needs one row per role: brandName
// is 23, hence 24 rows. Only the count is checked, not the order, so two swapped rows would still
// compile. brandName has to stay the last role, since the count is derived from it.
static_assert(std::size(kTextRoles) == static_cast<std::size_t>(TextRole::brandName) + 1);

// The scheme supplies only the accents, for roles without a colour and for the primary and
// secondary tones; the other text colours stay the same under any scheme.
void writeTextRoles(std::ostream& css, const ColorScheme& s) {
  for (const TextRoleStyle& role : kTextRoles) {
    css << "." << role.styleClass << " { font-size: " << role.size << "px; font-weight: " << role.weight
        << "; color: " << role.color.value_or(s.primary).css() << "; }\n";
    // A 0 writes no second rule, so the wide class changes nothing on such a role. For
    // display-title the base rule gives 42px and .display-title.wide gives 58px; two classes
    // outrank one, so the wide size holds whatever the order.
    if (role.wideSize > 0) {
      css << "." << role.styleClass << "." << styles::kWide << " { font-size: " << role.wideSize << "px; }\n";
    }
  }
  // A row that is on, or the current option, stands out by its weight.
  css << ".row-title." << styles::kOn << " { font-weight: 700; }\n";
  // Tones come after the roles and are more specific, so they win over a role's own colour.
  const std::pair<const char*, Color> tones[] = {{styles::kMuted, kLightGrey},
                                                 {styles::kDim, kDimGrey},
                                                 {styles::kFaint, colors::white.withOpacity(0.38)},
                                                 {styles::kBright, kWhite},
                                                 {styles::kPrimary, s.primary},
                                                 {styles::kSecondary, s.secondary},
                                                 {styles::kFailure, colors::failureText}};
  // The label prefix also keeps these rules off other widgets with the same class, such as a
  // primary choice tile or a failure message bar, whose own rules colour the background. If a
  // label carries two tones, the later one in the array wins, so bright beats muted.
  for (const auto& [tone, color] : tones) css << "label." << tone << " { color: " << color.css() << "; }\n";
  css << "label." << styles::kMonospace << " { font-family: monospace; }\n";
}

}  // namespace

std::span<const TextRoleStyle> textRoleStyles() { return kTextRoles; }

// There is no range check, so the role must be one of the enumerators. TextRole::lead, for
// instance, is 12 and picks the thirteenth row, 17px or 18px when wide. The reference points into
// the constant table and stays valid.
const TextRoleStyle& textRoleStyle(TextRole role) { return kTextRoles[static_cast<std::size_t>(role)]; }

// Reads only the theme's colour scheme, font family and input colours; a change to its snack bar,
// button or card style does not alter this text.
std::string componentStyleSheet(const AppThemeData& theme) {
  const ColorScheme& s = theme.colorScheme;
  // 0x0D is 13 of 255, about 5% white: a fill that slightly lightens the surface below instead of
  // hiding it.
  const std::string faint = Color(0x0DFFFFFF).css();
  const std::string hairline = colors::white.withOpacity(0.08).css();
  const std::string white = colors::white.css();
  const std::string disabledText = colors::white.withOpacity(0.38).css();
  // The receiver's chips sit on moving video: a dark backing keeps them readable on any picture.
  const std::string chipBacking =
      "background-color: rgba(0,0,0,0.58); background-image: none; border: none; box-shadow: none; "
      "border-radius: 999px;";
  std::ostringstream css;
  // Roles go first so that a component can override them: .method-choice and .row-title are one
  // class each, so on a widget with both, the later rule's weight and colour hold.
  writeTextRoles(css, s);
  // Clearing background-image matters because GTK paints it over background-color, so a gradient
  // from the desktop theme would hide the accent. A choice tile without a tone gets only its
  // rounded corners from here; primary or secondary adds a 12% tint.
  css
      // The one switch: filled with the accent when on, a white knob, no gradients.
      << "switch, switch slider { background-image: none; }\n"
      << "switch:checked { background-color: " << s.primary.css() << "; border-color: " << s.primary.css() << "; }\n"
      << "switch:checked slider { background-color: " << white << "; }\n"
      << "spinner { color: " << s.primary.css() << "; }\n"

      << "button." << styles::kChoiceList << " { background: " << colors::white.withOpacity(0.05).css()
      << "; border: 1px solid " << colors::white.withOpacity(0.1).css()
      << "; border-radius: 12px; padding: 6px 12px; box-shadow: none; }\n"
      << "." << styles::kChoiceTile << " { border-radius: 16px; }\n"
      << "." << styles::kChoiceTile << "." << styles::kPrimary
      << " { background-color: " << s.primary.withOpacity(0.12).css() << "; }\n"
      << "." << styles::kChoiceTile << "." << styles::kSecondary
      << " { background-color: " << s.secondary.withOpacity(0.12).css() << "; }\n";
  // A status pill in the colour of its phase.
  const std::pair<const char*, Color> pillTones[] = {{styles::kPrimary, s.primary},
                                                     {styles::kSecondary, s.secondary},
                                                     {styles::kFailure, colors::failedStatus},
                                                     {styles::kIdle, colors::white.withOpacity(0.54)}};
  // The shape is the same for each tone, which adds only colours. A radius of 999px is more than
  // half the pill's height and gets reduced to fit, which gives round ends at any text size.
  css << "." << styles::kStatusPill << " { border-radius: 999px; padding: 6px 12px; }\n";
  for (const auto& [tone, color] : pillTones) {
    // One colour serves three parts: the fill at 10%, the border at 24% and the text unchanged.
    // withOpacity() sets the alpha instead of multiplying it, so the idle tone, white at 54%,
    // still gets a 10% fill. The label selector has two classes and an element, which outranks a
    // role's colour and a label tone, so text in a toned pill takes the pill's colour.
    css << "." << styles::kStatusPill << "." << tone << " { background-color: " << color.withOpacity(0.10).css()
        << "; border: 1px solid " << color.withOpacity(0.24).css() << "; }\n"
        << "." << styles::kStatusPill << "." << tone << " label { color: " << color.css() << "; }\n";
  }
  // States rely on order: for a raised button :hover and :disabled weigh the same, so :disabled
  // comes later to win, and for a control button :active follows :hover because a pressed button
  // is also under the pointer. Modifiers such as .stage-chip.wide add a class and so replace the
  // base padding of 0 with 0 14px wherever they stand. The bottom sheet rounds only its top
  // corners and has no bottom border, so it can sit flush on a lower edge.
  css << "." << styles::kBottomSheet << " { background-color: " << s.surface.css()
      << "; border-radius: 28px 28px 0 0; border: 1px solid " << hairline
      << "; border-bottom: none; padding: 12px 0 16px 0; }\n"
      << "." << styles::kMessageBar << "." << styles::kFailure << " { background-color: " << colors::failure.css()
      << "; }\n"
      << "." << styles::kMessageBar << "." << styles::kNotice << " { background-color: " << Color(0xFF222222).css()
      << "; border: 1px solid " << colors::white.withOpacity(0.12).css() << "; }\n"
      << "." << styles::kSurfaceDialog << " { background-color: " << s.surface.css() << "; }\n"
      << "button." << styles::kOutlined << " { background: none; box-shadow: none; border: 1px solid "
      << colors::white.withOpacity(0.24).css()
      << "; border-radius: 16px; min-height: 44px; padding: 0 20px; color: " << white << "; }\n"

      << "." << styles::kVirtualCameraSetup << " { background-color: " << colors::white.withOpacity(0.04).css()
      << "; border: 1px solid " << colors::white.withOpacity(0.12).css() << "; border-radius: 16px; padding: 16px; }\n"
      << "button." << styles::kRaised << " { background-color: " << Color(0xFF1C212C).css()
      << "; background-image: none; color: " << s.primary.css() << "; border: 1px solid " << hairline
      << "; border-radius: 20px; padding: 8px 18px; font-weight: 600; box-shadow: 0 1px 3px rgba(0,0,0,0.5); }\n"
      << "button." << styles::kRaised << ":hover { background-color: " << Color(0xFF252B38).css() << "; }\n"
      << "button." << styles::kRaised << ":disabled { background-color: " << colors::white.withOpacity(0.06).css()
      << "; color: " << disabledText << "; box-shadow: none; }\n"
      << "button.text-action:disabled { color: " << disabledText
      << "; }\n"

      // The receiver's pairing panel.
      << "." << styles::kMethodChoice << " { min-height: 34px; padding: 0 12px; font-weight: 600; color: " << white
      << "; background: " << faint << "; border-color: " << hairline
      << "; }\n"
      // The chosen way is filled with the accent, so its keyboard ring takes the text's colour.
      << "." << styles::kMethodChoice << ":checked { background: " << s.primary.css()
      << "; color: " << s.onPrimary.css() << "; }\n"
      << "." << styles::kMethodChoice << ":checked:focus { outline-color: " << s.onPrimary.css() << "; }\n"
      << "." << styles::kCodeSquare << " { background-color: " << faint << "; border: 1px solid " << hairline
      << "; border-radius: 20px; }\n"
      << "." << styles::kCodeSquare << "." << styles::kShowingCode << " { background-color: " << white
      << "; border-color: " << white << "; }\n"
      << "." << styles::kVirtualCameraRow << " { background-color: " << faint << "; border: 1px solid " << hairline
      << "; border-radius: 18px; padding: 12px 14px; }\n"
      << "." << styles::kVirtualCameraRow << "." << styles::kOn
      << " { background-color: " << s.primary.withOpacity(0.06).css() << "; border-color: " << s.primary.css()
      << "; }\n"
      << "." << styles::kAddressRow << " { background-color: " << faint << "; border: 1px solid " << hairline
      << "; border-radius: 14px; padding: 4px 4px 4px 14px; }\n"

      // The receiver's stage.
      << "popover." << styles::kQualityMenu << " { background-color: " << s.surface.css()
      << "; border-radius: 14px; padding: 6px 0; }\n"
      << "button." << styles::kQualityMenuItem << " { border: none; border-radius: 0; padding: 0 16px; }\n"
      << "button." << styles::kStageChip << " { " << chipBacking
      << " min-width: 40px; min-height: 40px; padding: 0; }\n"
      << "button." << styles::kStageChip << "." << styles::kWideChip << " { padding: 0 14px; }\n"
      << "." << styles::kLiveBadge << " { " << chipBacking << " padding: 0 14px; min-height: 40px; }\n"
      << "button.filled." << styles::kStageFullscreen
      << " { min-height: 40px; min-width: 48px; padding: 0 12px; border-radius: 999px; }\n"
      << "button." << styles::kSheetEntry
      << " { border-radius: 0; padding: 10px 24px; min-height: 56px; }\n"

      // The camera.
      << "." << styles::kScannerFrame << " { background-color: #000000; border-radius: 28px; border: 1.5px solid "
      << s.primary.withOpacity(0.28).css() << "; }\n"
      << "button." << styles::kDialogCancel << " { margin: 8px 6px 16px 16px; border-radius: 16px; }\n"
      << "button." << styles::kDialogConfirm << " { margin: 8px 16px 16px 6px; }\n"
      << "textview." << styles::kLinkField << ", textview." << styles::kLinkField << " text { font-family: \""
      << theme.fontFamily << "\"; font-size: 14px; color: " << s.onSurface.css() << "; caret-color: " << s.primary.css()
      << "; background-color: transparent; }\n"
      << "scrolledwindow." << styles::kLinkFieldFrame << " { background-color: " << theme.input.fill.css()
      << "; border: 1px solid " << theme.input.border.css()
      << "; border-radius: 12px; }\n"
      // One tap target with a rounded highlight while pressed.
      << "button." << styles::kControlButton
      << " { border-radius: 14px; border: none; box-shadow: none; background-image: none; "
         "background-color: transparent; padding: 8px 2px; min-width: 0; }\n"
      << "button." << styles::kControlButton << ":hover { background-color: " << colors::white.withOpacity(0.06).css()
      << "; }\n"
      << "button." << styles::kControlButton << ":active { background-color: " << colors::white.withOpacity(0.14).css()
      << "; }\n"
      << "." << styles::kControlPanel << " { background-color: " << colors::black.withOpacity(0.68).css()
      << "; border: 1px solid " << colors::white.withOpacity(0.10).css() << "; border-radius: 24px; padding: 8px; }\n"
      << "button." << styles::kGlassChip
      << " { background-image: none; background-color: " << colors::black.withOpacity(0.42).css()
      << "; border: 1px solid " << colors::white.withOpacity(0.18).css()
      << "; border-radius: 999px; padding: 6px 12px; box-shadow: none; min-height: 0; }\n"
      << "." << styles::kBlack << " { background-color: #000000; }\n"
      << "button." << styles::kQualityRow
      << " { border-radius: 16px; border: none; box-shadow: none; padding: 10px 12px; background-image: none; "
         "background-color: transparent; }\n"
      << "button." << styles::kQualityRow << "." << styles::kOn
      << " { background-color: " << s.primary.withOpacity(0.12).css()
      << "; }\n"
      // After the icon buttons' own rules, so that it also holds while the pointer is over one.
      << "button.icon-button." << styles::kTinted << " { background-color: " << colors::black.withOpacity(0.38).css()
      << "; }\n"
      << "." << styles::kFailureBanner << " { background-color: " << colors::failure.withOpacity(0.9).css()
      << "; border-radius: 18px; padding: 12px 12px 12px 16px; }\n"
      << "button." << styles::kBannerAction
      << " { color: #FFFFFF; font-weight: 700; background-image: none; border: none; box-shadow: none; }\n";
  // Colours and font name are plain text by now, so a later change of theme shows only once a new
  // sheet is built and installed.
  return css.str();
}

}  // namespace tessaron
