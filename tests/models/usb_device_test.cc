/*
 * Table-driven checks of the strings a UsbDevice shows: a row pairs a device with the model text
 * and label it must give, and one parameterized body compares both. Equality is tested apart, by
 * changing one field at a time.
 */
#include "domain/models/usb_device.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

struct LabelCase {
  UsbDevice device;
  std::string model;
  std::string label;
};

// googletest finds this by argument-dependent lookup and names a failing row by its serial instead
// of dumping its bytes.
void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.device.serial; }

class UsbDeviceLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(UsbDeviceLabelTest, ShowsModelAndShortSerial) {
  EXPECT_EQ(GetParam().device.displayModel(), GetParam().model);
  EXPECT_EQ(GetParam().device.displayLabel(), GetParam().label);
}

// Underscores become spaces and the serial is cut to six characters, so R58M12ABCDE gives R58M12.
// The ellipsis follows even when nothing was cut, as for abc or an empty serial. The last row has
// seven two-byte letters and expects six, so the cut must count characters, not bytes.
INSTANTIATE_TEST_SUITE_P(
    Devices, UsbDeviceLabelTest,
    ::testing::Values(LabelCase{{"R58M12ABCDE", "SM_G973F"}, "SM G973F", "SM G973F (R58M12\u2026)"},
                      LabelCase{{"abcdef", "Pixel_7_Pro"}, "Pixel 7 Pro", "Pixel 7 Pro (abcdef\u2026)"},
                      LabelCase{{"abc", "__x__"}, "  x  ", "  x   (abc\u2026)"}, LabelCase{{"", ""}, "", " (\u2026)"},
                      LabelCase{{"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "m"},
                                "m",
                                "m (\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026)"}));

TEST(UsbDeviceTest, EqualityComparesSerialAndModel) {
  EXPECT_EQ((UsbDevice{"a", "b"}), (UsbDevice{"a", "b"}));
  EXPECT_NE((UsbDevice{"a", "b"}), (UsbDevice{"a", "c"}));
  EXPECT_NE((UsbDevice{"a", "b"}), (UsbDevice{"x", "b"}));
}

}  // namespace
}  // namespace tessaron
