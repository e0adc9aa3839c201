// The receiver's pairing card: how to pair the phone (the QR code and address for Wi-Fi, the
// cable set-up for USB), the USB device choice and retry, the virtual-camera switch and the token
// note. Built once; every controller notification updates it in place, so an open drop-down list,
// the keyboard focus and the switch the user holds survive.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include <functional>
#include <vector>

#include "domain/models/usb_device.h"
#include "presentation/screens/app_scope.h"
#include "presentation/screens/receiver/receiver_layout.h"
#include "presentation/views/qr_code_view.h"

namespace tessaron {

// The texts of the selector's entries, and which entry shows as chosen (-1: none).
std::vector<std::string> usbSelectorLabels(const std::vector<UsbDevice>& devices);
int usbSelectorActiveIndex(const std::vector<UsbDevice>& devices, const std::optional<UsbDevice>& selected);

class PairingPanel : public Gtk::Box {
 public:
  // onRetry runs for "Retry USB connection".
  PairingPanel(AppScope scope, LinkTransport transport, std::function<void()> onRetry);

  // Shows the controller's current state.
  void update();
  void applyLayout(const PairingPanelLayout& layout);
  const PairingPanelLayout& layout() const { return layout_; }

  Gtk::Box& codeSquare() { return codeSquare_; }
  QrCodeView& qrCode() { return qrCode_; }
  Gtk::Spinner& spinner() { return spinner_; }
  Gtk::Box& deviceSelectorBox() { return selectorBox_; }
  Gtk::ComboBoxText& deviceSelector() { return selector_; }
  Gtk::Button& retryButton() { return retry_; }
  Gtk::Switch& virtualCameraSwitch() { return switch_; }
  Gtk::Box& addressRow() { return addressRow_; }
  Gtk::Button& copyButton() { return *copy_; }

 private:
  void buildMethodChoice();
  void buildCodeSquare();
  void buildCertificateNote();
  void buildDeviceSelector();
  void buildRetryButton();
  void buildVirtualCameraRow();
  void buildAddressRow();
  void buildTokenCaption();
  void updateCodeSquare();
  void updateDeviceSelector();
  void updateVirtualCameraRow();
  void updateMethodChoice();
  // A phone joined with the code shown (Wi-Fi): the code is spent until the phone leaves.
  bool phoneHoldsCode() const;
  void copyPairingLink();
  // What the code carries for the chosen way of pairing; none while there is nothing to scan.
  std::optional<std::string> linkToShow() const;
  bool showsBrowserLink() const;

  AppScope scope_;
  LinkTransport transport_;
  std::function<void()> onRetry_;
  PairingPanelLayout layout_;
  // Set while the panel itself changes a control, so that the change is not taken for the user's.
  bool updating_ = false;

  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label* title_ = nullptr;
  Gtk::Label* description_ = nullptr;

  Gtk::Box methodChoice_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::RadioButton appChoice_;
  Gtk::RadioButton browserChoice_;
  Gtk::Label* certificateNote_ = nullptr;

  Gtk::Box codeSquare_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box unavailable_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label* unavailableLabel_ = nullptr;
  Gtk::Stack codeContent_;
  Gtk::Spinner spinner_;
  Gtk::Box usbDevice_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label* usbDeviceLabel_ = nullptr;
  QrCodeView qrCode_;
  // Shown instead of the code while a phone holds it: the code is spent then.
  Gtk::Box phoneConnected_{Gtk::ORIENTATION_VERTICAL, 10};

  Gtk::Box selectorBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::ComboBoxText selector_;
  std::vector<UsbDevice> listedDevices_;

  Gtk::Button retry_;

  Gtk::Box virtualCameraRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Image* virtualCameraIconOn_ = nullptr;
  Gtk::Image* virtualCameraIconOff_ = nullptr;
  Gtk::Label* virtualCameraSubtitle_ = nullptr;
  Gtk::Switch switch_;

  Gtk::Box addressRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Label* address_ = nullptr;
  Gtk::Button* copy_ = nullptr;
};

}  // namespace tessaron
