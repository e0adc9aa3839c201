// Which listed video sources the camera role offers: never Tessaron's own camera, one entry per
// physical camera, and front and back mapped onto the cameras there are.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "camera_catalog.h"

namespace tessaron::webrtc {
namespace {

// GObject type names of the devices the two GStreamer providers list. describeCamera is given them
// as text, and the tests expect the entry's `api` to follow from them.
constexpr const char* kV4l2 = "GstV4l2Device";
constexpr const char* kPipeWire = "GstPipeWireDevice";

// Builds an entry from a device's properties written as GstStructure text, so no camera or running
// provider is needed. Empty text stands for a device without properties and is passed on as a null
// structure.
CameraEntry entry(const std::string& name, const char* type, const std::string& properties) {
  // The parameter tables call this function before any test body runs, so GStreamer is initialised
  // here. Repeated calls to gst_init do nothing.
  gst_init(nullptr, nullptr);
  GstStructure* structure = properties.empty() ? nullptr : gst_structure_from_string(properties.c_str(), nullptr);
  // A typing error in a table is reported with its text. EXPECT is used because ASSERT can't
  // return from a function that has a result.
  EXPECT_TRUE(properties.empty() || structure) << properties;
  CameraEntry described = describeCamera(name, type, structure);
  if (structure) gst_structure_free(structure);
  return described;
}

// What the two providers list on a laptop with PipeWire and Tessaron's camera set up and running.
std::vector<CameraEntry> laptop() {
  // Tests refer to these entries by index, so the order matters. Entries 0 and 2 are one camera,
  // sharing /dev/video0 and a bus path. Entries 1, 3 and 4 are Tessaron's own; entry 3 shows this
  // only in api.v4l2.cap.card, as its name is "Dummy video device".
  return {
      entry("Integrated Camera: Integrated C", kV4l2,
            "v4l2deviceprovider, device.path=/dev/video0, device.bus_path=pci-0000:00:14.0-usb-0:5:1.0, "
            "v4l2.device.card=\"Integrated Camera: Integrated C\""),
      entry("Tessaron Camera", kV4l2,
            "v4l2deviceprovider, device.path=/dev/video4, v4l2.device.card=\"Tessaron Camera\""),
      entry("Integrated Camera", kPipeWire,
            "pipewireproplist, object.serial=48, node.name=v4l2_input.pci-0000_00_14.0-usb-0_5_1.0, "
            "api.v4l2.path=/dev/video0, device.bus-path=pci-0000:00:14.0-usb-0:5:1.0"),
      entry("Dummy video device", kPipeWire,
            "pipewireproplist, object.serial=52, node.name=v4l2_input.platform-v4l2loopback-000, "
            "node.description=\"Dummy video device\", api.v4l2.path=/dev/video4, "
            "api.v4l2.cap.card=\"Tessaron Camera\""),
      entry("Tessaron Camera", kPipeWire,
            "pipewireproplist, object.serial=77, node.name=\"Tessaron Camera\", node.description=\"Tessaron Camera\""),
  };
}

// The suffix tells apart entries that share a name: "Cam A (V4L2)" and "Cam A (PipeWire)" show
// which of the two was chosen. The indices must lie within `entries`.
std::vector<std::string> namesOf(const std::vector<CameraEntry>& entries, const std::vector<std::size_t>& chosen) {
  std::vector<std::string> names;
  for (std::size_t index : chosen)
    names.push_back(entries[index].name + (entries[index].api == CameraEntry::Api::v4l2 ? " (V4L2)" : " (PipeWire)"));
  return names;
}

TEST(CameraCatalog, DescribesBothProviders) {
  const auto entries = laptop();
  EXPECT_EQ(entries[0].api, CameraEntry::Api::v4l2);
  EXPECT_EQ(entries[0].v4l2Path, "/dev/video0");
  EXPECT_EQ(entries[0].busPath, "pci-0000:00:14.0-usb-0:5:1.0");
  // The key is made from the device path for V4L2 and from object.serial for PipeWire, which gives
  // "pipewire:48" for entry 2.
  EXPECT_EQ(entries[0].key, "v4l2:/dev/video0");
  EXPECT_FALSE(entries[0].ownVirtualCamera);
  EXPECT_EQ(entries[2].api, CameraEntry::Api::pipewire);
  EXPECT_EQ(entries[2].v4l2Path, "/dev/video0");
  EXPECT_EQ(entries[2].busPath, "pci-0000:00:14.0-usb-0:5:1.0");
  EXPECT_EQ(entries[2].key, "pipewire:48");
  // The index is printed on failure, since the loop would otherwise hide which entry went wrong.
  for (std::size_t own : {1u, 3u, 4u}) EXPECT_TRUE(entries[own].ownVirtualCamera) << own;
  // Without api.v4l2.path, the path is taken from object.path with its "v4l2:" prefix removed.
  const CameraEntry fromObjectPath = entry("Webcam", kPipeWire, "pipewireproplist, object.path=v4l2:/dev/video2");
  EXPECT_EQ(fromObjectPath.v4l2Path, "/dev/video2");
}

struct SelectionCase {
  std::string name;
  std::vector<CameraEntry> entries;
  std::vector<std::string> offered;
};

class CameraSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(CameraSelection, OneEntryPerRealCamera) {
  const SelectionCase& c = GetParam();
  // The vectors are compared element by element, so the order of the offered cameras is checked as
  // well as the choice.
  EXPECT_EQ(namesOf(c.entries, selectCameras(c.entries)), c.offered);
}

// The V4L2 entry wins when both providers list a camera, and a PipeWire entry is offered when it
// stands alone. "MatchedByBusPath" has no path on the PipeWire side, so only the shared usb-0:1
// links the two. In "OnlyTessaronCamera" the PipeWire entry is known by its display name alone,
// and nothing is left to offer.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraSelection,
    ::testing::Values(
        SelectionCase{"LaptopWithTessaronCamera", laptop(), {"Integrated Camera: Integrated C (V4L2)"}},
        SelectionCase{
            "PipeWireOnly",
            {entry("Tessaron Camera", kPipeWire, "pipewireproplist, object.serial=77, node.name=\"Tessaron Camera\""),
             entry("Integrated Camera", kPipeWire, "pipewireproplist, object.serial=48, object.path=v4l2:/dev/video0")},
            {"Integrated Camera (PipeWire)"}},
        SelectionCase{"TwoCamerasBothWays",
                      {entry("Cam A", kV4l2, "v4l2deviceprovider, device.path=/dev/video0"),
                       entry("Cam B", kV4l2, "v4l2deviceprovider, device.path=/dev/video2"),
                       entry("Cam A", kPipeWire, "pipewireproplist, object.serial=40, api.v4l2.path=/dev/video0"),
                       entry("Cam B", kPipeWire, "pipewireproplist, object.serial=41, api.v4l2.path=/dev/video2")},
                      {"Cam A (V4L2)", "Cam B (V4L2)"}},
        SelectionCase{"MatchedByBusPath",
                      {entry("USB Cam", kV4l2, "v4l2deviceprovider, device.path=/dev/video0, device.bus_path=usb-0:1"),
                       entry("USB Cam", kPipeWire, "pipewireproplist, object.serial=40, device.bus-path=usb-0:1")},
                      {"USB Cam (V4L2)"}},
        SelectionCase{"OnlyTessaronCamera",
                      {entry("Tessaron Camera", kV4l2, "v4l2deviceprovider, device.path=/dev/video4"),
                       entry("Tessaron Camera", kPipeWire, "pipewireproplist, object.serial=77")},
                      {}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// `front` and `back` are indices into the cameras built from `locations`. An empty location means
// that none was reported.
struct FacingCase {
  std::string name;
  std::vector<std::string> locations;
  std::size_t front;
  std::size_t back;
};

class CameraFacing : public ::testing::TestWithParam<FacingCase> {};

TEST_P(CameraFacing, FrontAndBackMapOntoTheCamerasThereAre) {
  const FacingCase& c = GetParam();
  std::vector<CameraEntry> cameras;
  // The cameras differ only in their location, so the result can depend only on their number,
  // their order and that text.
  for (const auto& location : c.locations)
    cameras.push_back(CameraEntry{"cam", CameraEntry::Api::v4l2, "", "", location, "k", false});
  EXPECT_EQ(cameraForFacing(cameras, true), c.front);
  EXPECT_EQ(cameraForFacing(cameras, false), c.back);
}

// Without reported locations, the first camera is the front and the second the back; a single
// camera serves as both, and a third is not picked. Reported locations override the order: "back",
// "external", "front" gives front 2 and back 0.
INSTANTIATE_TEST_SUITE_P(Table, CameraFacing,
                         ::testing::Values(FacingCase{"OneCamera", {""}, 0, 0},
                                           FacingCase{"TwoCameras", {"", ""}, 0, 1},
                                           FacingCase{"ThreeCameras", {"", "", ""}, 0, 1},
                                           FacingCase{"ReportedLocations", {"back", "external", "front"}, 2, 0}),
                         [](const ::testing::TestParamInfo<FacingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessaron::webrtc
