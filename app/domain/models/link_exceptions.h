// Expected failures raised by the network and USB services.
#pragma once

#include <string>

#include "tessaron/platform/errors.h"

namespace tessaron {

// The local network link was lost; its text form never depends on the cause.
class NetworkException : public Exception {
 public:
  static constexpr const char* kText = "Local network connection lost";
  NetworkException() : Exception(kText) {}
  std::string toString() const override { return kText; }
};

// A failure of the USB bridge; the text form is the message itself.
class UsbBridgeException : public Exception {
 public:
  explicit UsbBridgeException(std::string message) : Exception(std::move(message)) {}
};

// The offer came from a DTLS certificate other than the one the pairing link names.
class ReceiverNotVerifiedException : public Exception {
 public:
  static constexpr const char* kText = "This receiver could not be verified. Scan its code again.";
  ReceiverNotVerifiedException() : Exception(kText) {}
};

}  // namespace tessaron
