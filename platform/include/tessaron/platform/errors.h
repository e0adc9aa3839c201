// The program's error families.
//
// Expected failures derive from Exception and carry a finished English sentence; the session turns
// them into statuses. StateError and TypeError are programming errors: they do not derive from
// Exception, so code that handles expected failures lets them pass.
#pragma once

#include <stdexcept>
#include <string>

namespace tessaron {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  // The text form shown as a status's error code.
  virtual std::string toString() const { return message_; }

 private:
  std::string message_;
};

// A text that does not have the expected format (a pairing link, a message).
class FormatException : public Exception {
 public:
  using Exception::Exception;
};

// A network socket could not be opened or failed.
class SocketException : public Exception {
 public:
  using Exception::Exception;
};

// A native side answered a call with an error.
class PlatformException : public Exception {
 public:
  PlatformException(std::string code, std::string message, std::string details = {})
      : Exception(std::move(message)), code_(std::move(code)), details_(std::move(details)) {}
  const std::string& code() const { return code_; }
  const std::string& details() const { return details_; }

 private:
  std::string code_;
  std::string details_;
};

// A channel call found nobody on the other side.
class MissingPluginException : public Exception {
 public:
  using Exception::Exception;
};

// A program could not be started at all (as opposed to one that ran and failed).
class ProcessStartException : public Exception {
 public:
  ProcessStartException(std::string message, int errorNumber)
      : Exception(std::move(message)), errorNumber_(errorNumber) {}
  // The operating system's error number (ENOENT when the program does not exist).
  int errorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TypeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace tessaron
