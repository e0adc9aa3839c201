// The receiver workspace's sizes at a width: where the stage and the pairing panel go, whether the
// top bar has room for the product name, and the pairing panel's spacing and code square.
#pragma once

#include "domain/models/connection_state.h"

namespace tessaron {

// The body under the top bar, for the width available to it.
struct ReceiverBodyLayout {
  static constexpr int kSideBySideWidth = 800;
  static constexpr int kGap = 20;
  static constexpr int kPanelWidth = 340;

  // Stage and panel in one row (the panel column scrolls on its own); otherwise one scrolling list.
  bool sideBySide;
  // In the list: the stage's height, 0.62 × width within 220..360. Side by side: 0 (it takes the rest).
  int stageHeight;

  static ReceiverBodyLayout forWidth(int width);
  // The stage's height in the list for the list's width.
  static int stackedStageHeight(int width);
};

// The top bar names the product only when it is at least 520 wide.
bool topBarShowsBrandName(int barWidth);

// The pairing panel's sizes for the window's width.
struct PairingPanelLayout {
  int padding;      // around the card's content: 24, or 16 in a window narrower than 400
  int codePadding;  // inside the code square: 14, or 10 in a window narrower than 400
  int codeSide;     // 160 for USB; for Wi-Fi the window width less 80, within 120..220

  static PairingPanelLayout forWindow(int windowWidth, LinkTransport transport);
};

}  // namespace tessaron
