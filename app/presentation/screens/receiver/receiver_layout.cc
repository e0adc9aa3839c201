/*
 * Plain arithmetic from a width to sizes, touching no widget, so equal inputs give equal layouts.
 */
#include "presentation/screens/receiver/receiver_layout.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

ReceiverBodyLayout ReceiverBodyLayout::forWidth(int width) {
  if (width >= kSideBySideWidth) return {true, 0};
  return {false, stackedStageHeight(width)};
}

int ReceiverBodyLayout::stackedStageHeight(int width) {
  // A width of 500 gives 310; 300 gives 186, raised to 220; 700 gives 434, cut to 360.
  return std::clamp(static_cast<int>(std::lround(0.62 * width)), 220, 360);
}

bool topBarShowsBrandName(int barWidth) { return barWidth >= 520; }

PairingPanelLayout PairingPanelLayout::forWindow(int windowWidth, LinkTransport transport) {
  const bool tight = windowWidth < 400;
  const int codeSide = transport == LinkTransport::usb ? 160 : std::clamp(windowWidth - 80, 120, 220);
  return {tight ? 16 : 24, tight ? 10 : 14, codeSide};
}

}  // namespace tessaron
