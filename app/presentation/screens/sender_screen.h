// The camera role's screen for "/camera/wifi" and "/camera/usb". On every change of the controller
// it shows one of four views: the camera workspace of a running session, progress while a handed-in
// pairing is confirmed or started, the USB waiting view, or the pairing scanner. A session starts
// from a pairing the route hands in (confirmed first when it is a Wi-Fi pairing) or from a link the
// user enters in the manual link dialog.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/dialog.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/models/pairing_info.h"
#include "presentation/screens/app_scope.h"
#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/liveness.h"

namespace tessaron {

class PermissionService;
class PairingScanner;
class CameraWorkspace;

enum class SenderView { workspace, progress, usbWaiting, scanner };

// The first that applies: a running camera session, a handed-in pairing, USB, the scanner.
SenderView chooseSenderView(const LinkStatus& status, bool hasPairing, LinkTransport transport);

class SenderScreen : public Gtk::Box, public RouteAwareScreen {
 public:
  struct Options {
    // Opens the desktop's settings for "Open Settings"; the platform's permission service by default.
    std::function<std::unique_ptr<PermissionService>()> permissions;
  };

  SenderScreen(AppScope scope, std::shared_ptr<const PairingInfo> pairing, LinkTransport transport,
               Options options = {});
  ~SenderScreen() override;

  void attachedToRoute(LivenessToken mounted) override;
  // Back navigation removed the screen: the session ends with it.
  void didPopRoute() override;
  // The router built this location again, with the navigation's pairing. A pairing that is not the
  // very object the screen holds is asked about (or started) after the current frame.
  void routeRebuilt(std::shared_ptr<const PairingInfo> pairing);

  // Confirms a Wi-Fi pairing with the user, then starts the camera session (a USB one at once).
  Future<void> confirmAndConnect(std::shared_ptr<const PairingInfo> info);
  // Parses a pairing link and starts the camera session; a malformed link becomes the error line.
  Future<void> connect(std::string text);
  // Stops the session and clears the error and the handed-in pairing ("Pair again").
  Future<void> reset();
  // Back from the progress of a handed-in pairing (Back, Escape, Alt+Left, a declined pairing): the
  // page before, or the camera method screen when there is none.
  void leave();
  // The manual link dialog; its non-blank text goes to connect. Completes when the dialog has closed.
  Future<void> showManualDialog();

  SenderView view() const;
  bool connecting() const { return connecting_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::shared_ptr<const PairingInfo>& pairing() const { return pairing_; }
  // The view now shown, when it is of that kind.
  PairingScanner* scanner() const;
  CameraWorkspace* workspace() const;
  // The dialogs open now (confirmations and the manual link dialog), oldest first.
  std::vector<Gtk::Dialog*> openDialogs() const;

 protected:
  void on_unmap() override;

 private:
  bool on_key_press_event(GdkEventKey* event) override;
  bool shown() const;
  std::function<bool()> shownCheck() const;
  void sync();
  std::unique_ptr<Gtk::Widget> buildView(SenderView view);
  void startAfterFirstFrame();
  Future<bool> askConfirmation(PairingInfo info);
  Future<void> openSettings();
  Gtk::Window* window() const;
  void forgetDialog(Gtk::Dialog* dialog);

  AppScope scope_;
  std::shared_ptr<const PairingInfo> pairing_;
  LinkTransport transport_;
  Options options_;
  bool connecting_ = false;
  std::optional<std::string> error_;

  std::optional<SenderView> shownView_;
  std::unique_ptr<Gtk::Widget> child_;
  std::vector<std::unique_ptr<Gtk::Dialog>> dialogs_;
  ListenerSubscription sessionSubscription_;
  sigc::connection firstFrame_;
  LivenessToken pageMounted_;
  bool attached_ = false;
  Liveness alive_;
};

}  // namespace tessaron
