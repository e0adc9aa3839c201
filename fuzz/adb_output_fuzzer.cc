// Whatever adb prints, reading it never fails, and every phone it yields has a serial and a model
// without white space; the first line of an output never holds a line break; the trimmed text adb
// wrote on a failed command (shown to the user) has no white space at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "data/adb/adb_output.h"
#include "tessaron/platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto hasBlank = [](const std::string& s) { return s.find_first_of(" \t\n\v\f\r") != std::string::npos; };
  for (const auto& device : tessaron::adb::parseDeviceList(text)) {
    if (device.serial.empty() || device.model.empty() || hasBlank(device.serial) || hasBlank(device.model)) {
      std::abort();
    }
    if (text.find(device.serial) == std::string_view::npos) std::abort();
  }
  // Split the input so that both halves are tried as standard output and standard error.
  (void)tessaron::adb::diagnoseEmptyDeviceList(text.substr(0, size / 2), text.substr(size / 2));
  if (tessaron::adb::firstLine(text).find_first_of("\r\n") != std::string::npos) std::abort();
  const std::string said(tessaron::trim(text));
  if (!said.empty() && (hasBlank(said.substr(0, 1)) || hasBlank(said.substr(said.size() - 1)))) std::abort();
  if (text.find(said) == std::string_view::npos) std::abort();
  return 0;
}
