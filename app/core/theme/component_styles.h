// The theme's style classes: the text roles and component styles that widgets name instead of
// carrying style sheets of their own. Every class here has its rules in componentStyleSheet().
#pragma once

#include <string>

namespace tessaron {

struct AppThemeData;

namespace styles {

// Text roles (their rules are in AppThemeData::css()).
inline constexpr const char* kSectionHeading = "section-heading";
inline constexpr const char* kAppBarTitle = "app-bar-title";

// Tones a component takes from the theme's colour roles.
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

// The rules of every class above (and of the controls that look alike everywhere: switches and
// spinners), in the theme's colours.
std::string componentStyleSheet(const AppThemeData& theme);

}  // namespace tessaron
