// What the controller tells the virtual camera's native side about the framing: the part of the
// turned, mirrored picture that the display shows, sent once per change.
#include <gtest/gtest.h>

#include "fake_services.h"
#include "tessaron/testing/async_test.h"

namespace tessaron::testing {
namespace {

void expectCrop(const engine::PictureRegion& got, const engine::PictureRegion& want) {
  EXPECT_NEAR(got.left, want.left, 1e-9);
  EXPECT_NEAR(got.top, want.top, 1e-9);
  EXPECT_NEAR(got.right, want.right, 1e-9);
  EXPECT_NEAR(got.bottom, want.bottom, 1e-9);
}

class VirtualCameraCrop : public ::testing::Test {
 protected:
  void SetUp() override {
    c = &h.readyController();
    // A 4:3 phone picture over USB, shown in a 16:9 area of 800 x 450.
    h.usbBridge->onConnected(1440, 1080, 30, std::nullopt);
    // The per-phone settings it restores are read in the background.
    runFor(std::chrono::milliseconds(50));
    c->setPreviewViewport(800, 450);
  }
  const std::vector<engine::PictureRegion>& crops() const { return h.virtualCamera->crops; }

  ControllerHarness h;
  SessionController* c = nullptr;
};

TEST_F(VirtualCameraCrop, FitSendsTheWholePictureOnceAtStart) {
  ASSERT_EQ(crops().size(), 1u);
  expectCrop(crops().back(), {0, 0, 1, 1});
  c->setPreviewViewport(1024, 300);
  await(c->setMirrorPreview(true));
  EXPECT_EQ(crops().size(), 1u) << "nothing changed for other programs";
}

TEST_F(VirtualCameraCrop, EachFramingSendsThePartTheDisplayShows) {
  struct Step {
    const char* name;
    std::function<void(SessionController&)> act;
    engine::PictureRegion want;
  };
  const Step steps[] = {
      {"fill at the centre", [](SessionController& s) { await(s.setCropMode(CropMode::fill)); }, {0, 0.125, 1, 0.875}},
      {"a pan to the top",
       [](SessionController& s) {
         s.updateCropPosition({0, -1});
       },
       {0, 0, 1, 0.75}},
      // 1600 x 450 covered by 4:3 is 1600 x 1200: the top 450 / 1200.
      {"a wider area shows less", [](SessionController& s) { s.setPreviewViewport(1600, 450); }, {0, 0, 1, 0.375}},
      {"back to 16:9", [](SessionController& s) { s.setPreviewViewport(800, 450); }, {0, 0, 1, 0.75}},
      {"free: the rectangle of what fill shows",
       [](SessionController& s) {
         await(s.setCropMode(CropMode::free));
         s.updateFreeCropRect({0.5, 0, 1, 0.5});
       },
       {0.5, 0, 1, 0.375}},
      {"a turned phone is portrait: the crop follows its shape",
       [this](SessionController&) { h.usbBridge->onSourceRotation(90); },
       // 3:4 covering 800 x 450 at the top: the top 450 / (800 / 0.75) = 0.421875 of the picture.
       {0.5, 0, 1, 0.5 * 0.421875}},
      {"fit: everything again", [](SessionController& s) { await(s.setCropMode(CropMode::fit)); }, {0, 0, 1, 1}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = crops().size();
    step.act(*c);
    ASSERT_TRUE(runUntil([&] { return crops().size() > before; })) << "nothing was sent";
    expectCrop(crops().back(), step.want);
  }
}

TEST_F(VirtualCameraCrop, RepeatedPanUpdatesSendOnlyChanges) {
  await(c->setCropMode(CropMode::fill));
  const std::size_t before = crops().size();
  c->updateCropPosition({0, 0.5});
  c->updateCropPosition({0, 0.5});
  c->updateCropPosition({0.8, 0.5});  // no horizontal overflow: the same part
  EXPECT_EQ(crops().size(), before + 1);
}

}  // namespace
}  // namespace tessaron::testing
