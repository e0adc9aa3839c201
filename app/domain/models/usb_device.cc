/*
 * Builds the display texts for a USB device from copies, leaving the stored serial and model
 * untouched.
 */
#include "domain/models/usb_device.h"

#include <glib.h>

#include <algorithm>

namespace tessaron {

std::string UsbDevice::displayModel() const {
  std::string text = model;
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

std::string UsbDevice::displayLabel() const {
  // Counted in characters, so a serial with non-ASCII text is never cut inside one.
  std::string prefix = serial;
  // g_utf8_offset_to_pointer() needs valid UTF-8, so any other serial is cut by bytes.
  if (g_utf8_validate(serial.data(), static_cast<gssize>(serial.size()), nullptr)) {
    if (g_utf8_strlen(serial.c_str(), static_cast<gssize>(serial.size())) > 6) {
      const char* end = g_utf8_offset_to_pointer(serial.c_str(), 6);
      prefix.assign(serial.c_str(), end);
    }
  } else if (prefix.size() > 6) {
    prefix.resize(6);
  }
  // "My_Phone" with serial "ABCDEFGH" gives "My Phone (ABCDEF…)". The ellipsis also follows a
  // serial of six characters or fewer.
  return displayModel() + " (" + prefix + "\u2026)";
}

std::ostream& operator<<(std::ostream& out, const UsbDevice& device) {
  return out << "UsbDevice(" << device.serial << ", " << device.model << ")";
}

}  // namespace tessaron
