#include "sdp_text.h"

#include <sstream>

namespace tessaron::webrtc {

namespace {

constexpr const char* kSetup = "a=setup:";

// The lines of a description without their line ends (SDP uses CRLF; a bare LF is tolerated).
template <class Fn>
void forEachLine(const std::string& sdp, Fn fn) {
  std::istringstream lines(sdp);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    fn(line);
  }
}

}  // namespace

std::optional<std::string> dtlsSetupOf(const std::string& sdp) {
  std::optional<std::string> setup;
  forEachLine(sdp, [&](const std::string& line) {
    if (!setup && line.rfind(kSetup, 0) == 0) setup = line.substr(std::string(kSetup).size());
  });
  return setup;
}

std::optional<std::string> negotiatedDtlsRole(const std::string& answerSdp, bool answerIsLocal) {
  auto setup = dtlsSetupOf(answerSdp);
  if (setup != "active" && setup != "passive") return std::nullopt;
  if (answerIsLocal) return setup;
  return *setup == "active" ? "passive" : "active";
}

std::string withDtlsSetup(const std::string& sdp, const std::string& role) {
  std::string result;
  result.reserve(sdp.size());
  forEachLine(sdp, [&](const std::string& line) {
    result += line.rfind(kSetup, 0) == 0 ? kSetup + role : line;
    result += "\r\n";
  });
  return result;
}

std::string withLowerCaseOpus(const std::string& sdp) {
  std::string result;
  result.reserve(sdp.size());
  forEachLine(sdp, [&](const std::string& line) {
    const auto name = line.find(" OPUS/");
    if (line.rfind("a=rtpmap:", 0) == 0 && name != std::string::npos) {
      result += line.substr(0, name) + " opus/" + line.substr(name + 6);
    } else {
      result += line;
    }
    result += "\r\n";
  });
  return result;
}

}  // namespace tessaron::webrtc
