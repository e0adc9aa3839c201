// Links that reach the program from outside: the tessaron: link that opened it (on its command
// line, as the desktop file's scheme handler passes it) and links handed over while it runs.
//
// The program is not unique, so a later start that was opened with a link hands it to the running
// one over a per-user local socket ($XDG_RUNTIME_DIR/tessaron/links) and ends; see docs/shell.md.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/platform/future.h"

typedef struct _GSocketService GSocketService;

namespace tessaron {

class DeepLinkService {
 public:
  using Listener = std::function<void(const std::string& link)>;

  // Removes its listener when cancelled or destroyed.
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription() { cancel(); }
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void cancel();
    bool active() const { return !listeners_.expired(); }

   private:
    friend class DeepLinkService;
    std::weak_ptr<std::map<std::uint64_t, Listener>> listeners_;
    std::uint64_t id_ = 0;
  };

  DeepLinkService();
  ~DeepLinkService();
  DeepLinkService(const DeepLinkService&) = delete;
  DeepLinkService& operator=(const DeepLinkService&) = delete;

  // The program's shared instance.
  static DeepLinkService& shared();

  // Records the program's command-line arguments; the first tessaron: link among them opened it.
  void setArguments(const std::vector<std::string>& arguments);
  // The link that opened the program, if any.
  Future<std::optional<std::string>> getInitialLink() const;

  Subscription listen(Listener listener);
  // Hands a link to every listener on the next turn of the main loop.
  void deliver(const std::string& link);

  // Accepts links from later starts at the socket path. False (and nothing listens) when another
  // running instance already answers there.
  bool listenForHandOffs(const std::string& socketPath = defaultSocketPath());
  void stopListening();
  bool isListening() const { return service_ != nullptr; }

  // Hands the link to the instance listening at the socket path; true when it took the link.
  // Blocking, with a short time limit; meant for the start of a process.
  static bool handOff(const std::string& link, const std::string& socketPath = defaultSocketPath());
  static std::string defaultSocketPath();
  static bool isTessaronLink(const std::string& text);

 private:
  std::optional<std::string> initialLink_;
  std::shared_ptr<std::map<std::uint64_t, Listener>> listeners_;
  std::uint64_t nextId_ = 1;
  GSocketService* service_ = nullptr;
  std::string socketPath_;
  std::shared_ptr<bool> alive_;
};

}  // namespace tessaron
