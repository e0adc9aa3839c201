// The theme's style classes: the text roles and component styles that widgets name instead of
// carrying style sheets of their own. Every class here has its rules in componentStyleSheet().
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/theme/app_theme.h"

namespace tessaron {

// What a label is: each role is one class of the style sheet, so a screen names a role and never a size.
enum class TextRole {
  displayTitle,    // the home screen's headline
  screenTitle,     // the method screens' titles
  pageTitle,       // the large title of a camera page, a waiting message
  cardTitle,       // a choice card's title
  headline,        // the pairing panel's title, a live page's title
  sheetTitle,      // a sheet's or a dialog's title
  smallTitle,      // a smaller sheet title, a compact waiting message
  itemTitle,       // a help item's or an install section's title
  rowTitle,        // a row's or an option's name, a control's label
  strongLabel,     // a device, a status line, a short action
  mediumLabel,     // a short medium-weight line
  smallLabel,      // a point of a list, a smaller medium-weight line
  lead,            // the text under a screen title
  body,            // a card's or a page's explanation
  bodySmall,       // a panel's or a dialog's explanation
  caption,         // a row's subtitle, a guidance line
  smallCaption,    // a subtitle in a narrow row, kept to two lines
  note,            // a fine print line under a panel
  overline,        // the capitals above a title
  sectionHeading,  // the capitals above a group of settings or help items
  appBarTitle,     // a title bar's text
  chipLabel,       // the text of a chip or a status pill
  badge,           // the LIVE badge
  brandName,       // the word mark next to the logo
};

// A role's look. Line height and letter spacing are given to Pango by setTextRole: GTK 3 style sheets
// have no line height and round a letter spacing to whole pixels.
struct TextRoleStyle {
  const char* styleClass;
  double size;      // logical pixels
  double wideSize;  // with the styles::kWide modifier, for screens past their breakpoint; 0: the same
  int weight;
  double letterSpacing;        // logical pixels
  double lineHeight;           // factor of the font size; 0 keeps the font's own
  std::optional<Color> color;  // none: the theme's primary colour
};

std::span<const TextRoleStyle> textRoleStyles();
const TextRoleStyle& textRoleStyle(TextRole role);

namespace styles {

// Tones of a label, over its role's own colour.
inline constexpr const char* kMuted = "muted";    // light grey
inline constexpr const char* kDim = "dim";        // darker grey
inline constexpr const char* kFaint = "faint";    // a placeholder's grey
inline constexpr const char* kBright = "bright";  // white
// A label in the desktop's fixed-width font (an address to read out).
inline constexpr const char* kMonospace = "monospace";

// Tones a component (or a label) takes from the theme's colour roles.
inline constexpr const char* kPrimary = "primary";
inline constexpr const char* kSecondary = "secondary";
inline constexpr const char* kFailure = "failure";
inline constexpr const char* kNotice = "notice";
inline constexpr const char* kIdle = "idle";
// A row or choice that is on, or the current one of a list.
inline constexpr const char* kOn = "on";

// Shared views.
inline constexpr const char* kChoiceList = "choice-list";
inline constexpr const char* kChoiceTile = "choice-tile";
inline constexpr const char* kStatusPill = "status-pill";
inline constexpr const char* kBottomSheet = "bottom-sheet";
inline constexpr const char* kMessageBar = "snackbar";
inline constexpr const char* kSurfaceDialog = "surface-dialog";
inline constexpr const char* kOutlined = "outlined";

// The settings screen.
inline constexpr const char* kVirtualCameraSetup = "virtual-camera-setup";
inline constexpr const char* kRaised = "raised";

// The receiver.
inline constexpr const char* kMethodChoice = "method-choice";
inline constexpr const char* kCodeSquare = "code-square";
inline constexpr const char* kShowingCode = "showing-code";
inline constexpr const char* kVirtualCameraRow = "virtual-camera-row";
inline constexpr const char* kAddressRow = "address-row";
inline constexpr const char* kQualityMenu = "quality-menu";
inline constexpr const char* kQualityMenuItem = "quality-menu-item";
inline constexpr const char* kStageChip = "stage-chip";
inline constexpr const char* kWideChip = "wide";
// A text role at its size past the screen's breakpoint.
inline constexpr const char* kWide = "wide";
inline constexpr const char* kLiveBadge = "live-badge";
inline constexpr const char* kStageFullscreen = "stage-fullscreen";
inline constexpr const char* kSheetEntry = "sheet-entry";

// The camera.
inline constexpr const char* kScannerFrame = "scanner-frame";
inline constexpr const char* kDialogCancel = "dialog-cancel";
inline constexpr const char* kDialogConfirm = "dialog-confirm";
inline constexpr const char* kLinkField = "link-field";
inline constexpr const char* kLinkFieldFrame = "link-field-frame";
inline constexpr const char* kControlButton = "control-button";
inline constexpr const char* kControlPanel = "control-panel";
inline constexpr const char* kGlassChip = "glass-chip";
inline constexpr const char* kBlack = "black";
inline constexpr const char* kQualityRow = "quality-row";
inline constexpr const char* kTinted = "tinted";
inline constexpr const char* kFailureBanner = "failure-banner";
inline constexpr const char* kBannerAction = "banner-action";

}  // namespace styles

// The rules of every class above (the text roles' from textRoleStyles()) (and of the controls that look alike
// everywhere: switches and spinners), in the theme's colours.
std::string componentStyleSheet(const AppThemeData& theme);

}  // namespace tessaron
