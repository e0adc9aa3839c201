// The receiver workspace's breakpoints and the QR code's placement on device pixels.
#include <gtest/gtest.h>

#include "core/utils/qr_code.h"
#include "presentation/screens/receiver/receiver_layout.h"

namespace tessaron {
namespace {

struct BodyCase {
  int width;
  bool sideBySide;
  int stageHeight;  // in the list; 0 side by side
};

class ReceiverBodyBreakpoints : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ReceiverBodyBreakpoints, StageAndPanelFollowTheWidth) {
  const BodyCase c = GetParam();
  const ReceiverBodyLayout layout = ReceiverBodyLayout::forWidth(c.width);
  EXPECT_EQ(layout.sideBySide, c.sideBySide);
  EXPECT_EQ(layout.stageHeight, c.stageHeight);
}

INSTANTIATE_TEST_SUITE_P(Widths, ReceiverBodyBreakpoints,
                         ::testing::Values(BodyCase{800, true, 0}, BodyCase{1600, true, 0}, BodyCase{799, false, 360},
                                           BodyCase{300, false, 220}, BodyCase{354, false, 220},
                                           BodyCase{500, false, 310}, BodyCase{580, false, 360},
                                           BodyCase{700, false, 360}));

TEST(ReceiverTopBar, NamesTheProductFrom520Wide) {
  EXPECT_TRUE(topBarShowsBrandName(520));
  EXPECT_TRUE(topBarShowsBrandName(1240));
  EXPECT_FALSE(topBarShowsBrandName(519));
}

struct PanelCase {
  int windowWidth;
  LinkTransport transport;
  int codeSide, padding, codePadding;
};

class PairingPanelSizes : public ::testing::TestWithParam<PanelCase> {};

TEST_P(PairingPanelSizes, FollowTheWindowWidth) {
  const PanelCase c = GetParam();
  const PairingPanelLayout layout = PairingPanelLayout::forWindow(c.windowWidth, c.transport);
  EXPECT_EQ(layout.codeSide, c.codeSide);
  EXPECT_EQ(layout.padding, c.padding);
  EXPECT_EQ(layout.codePadding, c.codePadding);
}

INSTANTIATE_TEST_SUITE_P(Widths, PairingPanelSizes,
                         ::testing::Values(PanelCase{150, LinkTransport::wifi, 120, 16, 10},
                                           PanelCase{250, LinkTransport::wifi, 170, 16, 10},
                                           PanelCase{399, LinkTransport::wifi, 220, 16, 10},
                                           PanelCase{400, LinkTransport::wifi, 220, 24, 14},
                                           PanelCase{1280, LinkTransport::wifi, 220, 24, 14},
                                           PanelCase{250, LinkTransport::usb, 160, 16, 10},
                                           PanelCase{1280, LinkTransport::usb, 160, 24, 14}));

// Every square the panel can show, at the scale factors of ordinary and high-density screens, for
// the versions a pairing link takes: modules of whole pixels, a quiet zone of at least four
// modules on every side, the symbol centred to the pixel.
TEST(QrPlacement, WholePixelModulesWithTheQuietZoneInsideEverySquare) {
  for (int symbolSize : {21, 37, 41, 45}) {
    for (int scale : {1, 2, 3}) {
      for (int logicalSide = 120 - 2 * 14; logicalSide <= 220; ++logicalSide) {
        const int side = logicalSide * scale;
        const QrPlacement p = QrPlacement::inSquare(side, symbolSize);
        SCOPED_TRACE("side " + std::to_string(side) + ", symbol " + std::to_string(symbolSize));
        ASSERT_GE(p.modulePixels, 1);
        EXPECT_GE(p.origin, QrCode::kQuietZone * p.modulePixels);
        const int after = side - (p.origin + symbolSize * p.modulePixels);
        EXPECT_GE(after, QrCode::kQuietZone * p.modulePixels);
        EXPECT_LE(std::abs(after - p.origin), 1);
        // The largest whole module that fits: one more pixel per module would not.
        EXPECT_GT((p.modulePixels + 1) * (symbolSize + 2 * QrCode::kQuietZone), side);
      }
    }
  }
  EXPECT_EQ(QrPlacement::inSquare(20, 21).modulePixels, 0);
}

TEST(QrCode, ChoosesTheSmallestVersionForTheText) {
  const std::string link =
      "tessaron://connect?host=192.168.1.20&port=8090&token=Abcdefghijklmnopqrstuvwx&transport=wifi&quality=1080p30";
  auto code = QrCode::encode(link);
  ASSERT_TRUE(code);
  // 108 bytes: version 5 holds 106 at level L, version 6 holds 134.
  EXPECT_EQ(code->version(), 6);
  EXPECT_EQ(code->size(), 41);
  EXPECT_EQ(QrCode::encode(link.substr(0, 106))->version(), 5);
  auto small = QrCode::encode("tessaron");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->version(), 1);
  EXPECT_FALSE(QrCode::encode(std::string(3000, 'x')));  // beyond version 40
}

}  // namespace
}  // namespace tessaron
