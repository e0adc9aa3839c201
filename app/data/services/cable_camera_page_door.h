// The camera page's door for the USB cable. The phone reaches it as http://localhost through adb's
// reverse tunnel, which browsers treat as a secure context, so it speaks plain HTTP on 127.0.0.1
// and needs no certificate. Its one socket carries the USB video protocol's bytes, relayed both
// ways to the USB video receiver's loopback port, which checks the token again in the hello.
#pragma once

#include <libsoup/soup.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/services/camera_page_files.h"
#include "tessaron/platform/gobject_ptr.h"

namespace tessaron {

class CableCameraPageDoor {
 public:
  static constexpr int kDefaultPort = 27384;
  static constexpr const char* kPath = "/ws";
  static constexpr const char* kNoFreePort = "The camera page for the cable could not open a port on this computer.";
  // A video frame is at most 4 MiB and its header; the page sends one frame per message.
  static constexpr guint64 kMaxMessageBytes = guint64{4} * 1024 * 1024 + guint64{64} * 1024;
  // Page bytes the receiver has not taken yet; beyond this it has stopped reading.
  static constexpr std::size_t kMaxBacklogBytes = std::size_t{16} * 1024 * 1024;

  explicit CableCameraPageDoor(CameraPageFiles files = CameraPageFiles(), int firstPort = kDefaultPort,
                               int portsToTry = 16);
  ~CableCameraPageDoor();
  CableCameraPageDoor(const CableCameraPageDoor&) = delete;
  CableCameraPageDoor& operator=(const CableCameraPageDoor&) = delete;

  // Opens the door (again) for one socket with this token, relaying to receiverPort on 127.0.0.1.
  // Returns the port it listens on; throws UsbBridgeException when none is free.
  int open(std::string token, int receiverPort);
  // Closes the door and any socket it relays.
  void close();

  std::optional<int> port() const { return port_; }
  // "http://localhost:PORT": the only Origin its socket accepts.
  std::string origin() const;
  // The page's socket is relayed now.
  bool relaying() const;

 private:
  struct Relay;

  bool acceptsUpgrade(SoupServerMessage* message, GHashTable* query) const;
  void closeServer();

  static void onEarlyRequest(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                             gpointer self);
  static void onPageRequest(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                            gpointer self);
  static void onWebsocket(SoupServer* server, SoupServerMessage* message, const char* path,
                          SoupWebsocketConnection* connection, gpointer self);
  static void onRequestDone(SoupServer* server, SoupServerMessage* message, gpointer self);

  const CameraPageFiles files_;
  const int firstPort_;
  const int portsToTry_;
  GObjectPtr<SoupServer> server_;
  std::vector<gulong> serverHandlers_;
  std::optional<int> port_;
  std::optional<std::string> token_;
  int receiverPort_ = 0;
  // The request whose upgrade passed the check; it holds the one socket slot until it attaches.
  GObjectPtr<SoupServerMessage> upgrading_;
  std::shared_ptr<Relay> relay_;
};

}  // namespace tessaron
