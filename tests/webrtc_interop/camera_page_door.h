// The receiver's door for the browser camera page, as a test stands it in front of a receiver that
// only has the phone app's endpoint: it serves the page's files over plain HTTP (127.0.0.1 is a
// secure context for a browser, as the cable's localhost address is) and relays the page's socket
// at "/ws" to the receiver's endpoint, joining it with the pairing's token as the app would.
//
// The socket is accepted once, with the token in its query and an Origin equal to the door's own;
// anything else gets 401. Everything the page sends is kept for the test.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/models/pairing_info.h"
#include "signaling_socket.h"
#include "tessaron/platform/gobject_ptr.h"

namespace tessaron::testing {

class CameraPageDoor {
 public:
  // Serves the files of pageDirectory on 127.0.0.1:port.
  CameraPageDoor(std::string pageDirectory, int port, PairingInfo receiver);
  ~CameraPageDoor();
  CameraPageDoor(const CameraPageDoor&) = delete;
  CameraPageDoor& operator=(const CameraPageDoor&) = delete;

  // http://127.0.0.1:PORT/#t=TOKEN&q=QUALITY with the receiver's token, or the one given.
  std::string pageAddress(const std::string& token = {}) const;
  std::string origin() const;

  // Every message the page sent, in order; relayed already when the receiver was joined.
  std::vector<nlohmann::json> fromPage;
  int refusals = 0;
  bool pageClosed = false;
  bool receiverClosed = false;
  std::vector<std::string> relayErrors;

 private:
  static void request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data);
  static void earlyRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data);
  static void upgraded(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                       gpointer data);
  Future<void> joinReceiver();

  std::string pageDirectory_;
  int port_;
  PairingInfo receiver_;
  bool tokenUsed_ = false;
  bool upgrading_ = false;
  GObjectPtr<SoupServer> server_;
  std::unique_ptr<SignalingSocket> page_;
  std::shared_ptr<SignalingSocket> toReceiver_;
  // Messages from the page that came before the receiver's socket was open.
  std::vector<nlohmann::json> held_;
  std::shared_ptr<CameraPageDoor*> self_ = std::make_shared<CameraPageDoor*>(this);
};

}  // namespace tessaron::testing
