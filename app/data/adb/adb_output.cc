#include "data/adb/adb_output.h"

#include <glib.h>

#include "tessaron/platform/text.h"

namespace tessaron::adb {
namespace {

// Word characters as the listing's line pattern knows them.
bool isWordCharacter(char c) { return g_ascii_isalnum(c) || c == '_'; }

std::string lowerCase(std::string text) {
  for (auto& c : text) c = g_ascii_tolower(c);
  return text;
}

std::optional<UsbDevice> parseDeviceLine(std::string_view line) {
  std::size_t serialEnd = 0;
  while (serialEnd < line.size() && !isSpace(line[serialEnd])) ++serialEnd;
  if (serialEnd == 0) return std::nullopt;
  std::size_t state = serialEnd;
  while (state < line.size() && isSpace(line[state])) ++state;
  if (state == serialEnd) return std::nullopt;
  constexpr std::string_view kReady = "device";
  if (line.substr(state, kReady.size()) != kReady) return std::nullopt;
  const std::size_t fields = state + kReady.size();
  if (fields >= line.size() || !isSpace(line[fields])) return std::nullopt;

  // The last "model:" that starts a word (after white space or a separator such as ':') and has a
  // value; fields can only start after the blank that follows the state.
  constexpr std::string_view kModel = "model:";
  std::size_t at = line.rfind(kModel);
  while (at != std::string_view::npos && at > fields) {
    const std::size_t value = at + kModel.size();
    if (!isWordCharacter(line[at - 1]) && value < line.size() && !isSpace(line[value])) {
      std::size_t valueEnd = value;
      while (valueEnd < line.size() && !isSpace(line[valueEnd])) ++valueEnd;
      return UsbDevice{std::string(line.substr(0, serialEnd)), std::string(line.substr(value, valueEnd - value))};
    }
    at = at == 0 ? std::string_view::npos : line.rfind(kModel, at - 1);
  }
  return std::nullopt;
}

}  // namespace

std::vector<UsbDevice> parseDeviceList(std::string_view standardOutput) {
  std::vector<UsbDevice> devices;
  std::size_t start = 0;
  while (start <= standardOutput.size()) {
    std::size_t end = standardOutput.find('\n', start);
    if (end == std::string_view::npos) end = standardOutput.size();
    const std::string_view line = trim(standardOutput.substr(start, end - start));
    if (auto device = parseDeviceLine(line)) devices.push_back(std::move(*device));
    start = end + 1;
  }
  return devices;
}

std::optional<DeviceListProblem> diagnoseEmptyDeviceList(std::string_view standardOutput,
                                                         std::string_view standardError) {
  // The newline between the streams keeps a phrase from matching across the end of one and the
  // start of the other.
  const std::string everything = lowerCase(std::string(standardOutput) + "\n" + std::string(standardError));
  auto mentions = [&](std::string_view text) { return everything.find(text) != std::string::npos; };
  // The order is the priority when several phones have different problems: unauthorized wins over
  // missing permissions, and both win over offline.
  if (mentions("unauthorized")) return DeviceListProblem::unauthorized;
  if (mentions("no permissions") || mentions("permission denied")) return DeviceListProblem::noPermissions;
  if (mentions("offline")) return DeviceListProblem::offline;
  return std::nullopt;
}

std::string firstLine(std::string_view output) {
  const std::string_view trimmed = trim(output);
  return std::string(trimmed.substr(0, trimmed.find_first_of("\r\n")));
}

}  // namespace tessaron::adb
