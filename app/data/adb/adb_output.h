// Reading what adb prints: the device listing of "adb devices -l" and the path "which adb" gives.
// Pure functions, so that every odd listing (a header, CR LF line ends, daemon start-up notes,
// phones in other states) is tested without adb.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/models/usb_device.h"

namespace tessaron::adb {

// The phones of a listing that are ready ("device" state) and name their model, in listing order.
// Each line is trimmed; a phone line reads: serial, white space, "device", white space, then fields
// of which one is "model:<model>" (the last one counts). Every other line yields nothing.
std::vector<UsbDevice> parseDeviceList(std::string_view standardOutput);

// Why a listing without usable phones has none, judged from everything adb printed.
enum class DeviceListProblem { unauthorized, noPermissions, offline };
std::optional<DeviceListProblem> diagnoseEmptyDeviceList(std::string_view standardOutput,
                                                         std::string_view standardError);

// The first line of a program's trimmed output (lines end at runs of CR and LF); empty when there is
// none.
std::string firstLine(std::string_view output);

}  // namespace tessaron::adb
