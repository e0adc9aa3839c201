// Messages between the two processes of a benchmark over a socket: one line per message, a kind, a
// tab and the escaped text. Sending is safe from any thread.
#pragma once

#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaron::bench {

class LineChannel {
 public:
  explicit LineChannel(int fd) : fd_(fd) {}

  void send(const std::string& kind, const std::string& text) {
    gchar* escaped = g_strescape(text.c_str(), nullptr);
    const std::string line = kind + "\t" + escaped + "\n";
    g_free(escaped);
    std::lock_guard lock(sending_);
    if (write(fd_, line.data(), line.size()) < 0) std::perror("write");
  }

  // Takes the complete lines read so far without blocking.
  std::vector<std::pair<std::string, std::string>> poll() {
    char chunk[65536];
    for (;;) {
      const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::vector<std::pair<std::string, std::string>> result;
    std::size_t end;
    while ((end = buffer_.find('\n')) != std::string::npos) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      const auto tab = line.find('\t');
      gchar* text = g_strcompress(line.substr(tab + 1).c_str());
      result.emplace_back(line.substr(0, tab), text);
      g_free(text);
    }
    return result;
  }

 private:
  int fd_;
  std::mutex sending_;
  std::string buffer_;
};

}  // namespace tessaron::bench
