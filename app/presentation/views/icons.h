// The desktop icon theme's names for the symbols the screens show (Adwaita has all of them).
#pragma once

namespace tessaron::icons {
// These names are looked up in the theme at run time, so a misspelt one still compiles and shows
// the missing-image picture. GTK draws icons ending in "-symbolic" in the widget's text colour;
// without the suffix a theme may supply a picture with fixed colours.
inline constexpr const char* help = "help-browser-symbolic";
inline constexpr const char* settings = "emblem-system-symbolic";
inline constexpr const char* home = "go-home-symbolic";
inline constexpr const char* back = "go-previous-symbolic";
// An arrow pointing onward, not a folder: ChoiceCard puts it at the end of its top row.
inline constexpr const char* open = "go-next-symbolic";
inline constexpr const char* phone = "phone-symbolic";
inline constexpr const char* monitor = "video-display-symbolic";
inline constexpr const char* computer = "computer-symbolic";
inline constexpr const char* wifi = "network-wireless-symbolic";
inline constexpr const char* wifiOff = "network-wireless-offline-symbolic";
// The theme's sign for removable media in general, so the picture need not show a USB plug.
inline constexpr const char* usb = "media-removable-symbolic";
inline constexpr const char* padlock = "changes-prevent-symbolic";
inline constexpr const char* highQuality = "starred-symbolic";
inline constexpr const char* lightning = "media-flash-symbolic";
// The sign for a network that is offline, whatever its kind; wifiOff is the wireless one.
inline constexpr const char* cloudOff = "network-offline-symbolic";
inline constexpr const char* fullScreen = "view-fullscreen-symbolic";
inline constexpr const char* videoCamera = "camera-video-symbolic";
inline constexpr const char* close = "window-close-symbolic";
// The video stage and its framing.
inline constexpr const char* check = "object-select-symbolic";
inline constexpr const char* rotate = "object-rotate-right-symbolic";
inline constexpr const char* mirror = "object-flip-horizontal-symbolic";
inline constexpr const char* refresh = "view-refresh-symbolic";
// The small arrow that ChoiceList shows after the label of the current choice.
inline constexpr const char* dropDown = "pan-down-symbolic";
inline constexpr const char* streamQuality = "video-x-generic-symbolic";
// The pairing panel.
inline constexpr const char* network = "network-workgroup-symbolic";
inline constexpr const char* shield = "security-high-symbolic";
inline constexpr const char* copy = "edit-copy-symbolic";
inline constexpr const char* webcam = "camera-web-symbolic";
// The camera screens.
inline constexpr const char* keyboard = "input-keyboard-symbolic";
inline constexpr const char* link = "insert-link-symbolic";
inline constexpr const char* microphone = "audio-input-microphone-symbolic";
// The theme name is not the one above with a word added, so code that shows a muted state must
// switch between the two constants.
inline constexpr const char* microphoneOff = "microphone-disabled-symbolic";
inline constexpr const char* cameraSwitch = "camera-switch-symbolic";
inline constexpr const char* darkMode = "weather-clear-night-symbolic";
}  // namespace tessaron::icons
