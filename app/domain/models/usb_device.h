// A phone listed by adb.
#pragma once

#include <ostream>
#include <string>

namespace tessaron {

struct UsbDevice {
  std::string serial;  // also the key of the per-device preferences
  std::string model;   // as adb reports it, with "_" for spaces

  // The model with every "_" shown as a space.
  std::string displayModel() const;
  // The model, then " (", the first six characters of the serial and "…)".
  std::string displayLabel() const;

  bool operator==(const UsbDevice&) const = default;
};

std::ostream& operator<<(std::ostream& out, const UsbDevice& device);

}  // namespace tessaron
