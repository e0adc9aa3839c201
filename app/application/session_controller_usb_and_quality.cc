// USB receiver events, the phone selector, and quality selection and recognition.
#include <utility>

#include "application/link_session.h"
#include "application/received_video_routes.h"
#include "application/session_controller.h"
#include "data/services/local_signaling_service.h"
#include "data/services/usb_bridge_service.h"
#include "data/services/virtual_camera_service.h"
#include "domain/signaling/signaling_message.h"

namespace tessaron {

// The live connection wins here over the phone picked in the selector; selectedUsbDevice() reads
// the same two values in the opposite order. With phone A connected and phone B picked, this
// returns A and the other returns B.
std::optional<UsbDevice> SessionController::usbDevice() const {
  if (usbBridge_->connectedDevice) return usbBridge_->connectedDevice;
  return selectedUsbDevice_;
}

std::optional<UsbDevice> SessionController::selectedUsbDevice() const {
  if (selectedUsbDevice_) return selectedUsbDevice_;
  return usbBridge_->connectedDevice;
}

bool SessionController::usbPhoneBrowserOpened() const {
  return session_->pairing && session_->pairing->transport == LinkTransport::usb &&
         usbBridge_->phoneBrowserLink.has_value();
}

std::optional<std::int64_t> SessionController::usbPreviewTextureId() const { return usbBridge_->textureId; }

std::shared_ptr<engine::VideoSource> SessionController::receivedVideo() const { return receivedVideo_->current(); }

const CameraQualityProfile& SessionController::qualityProfile() const {
  return CameraQualityProfile::fromId(qualityId_);
}

const std::string& SessionController::qualityLabel() const { return qualityProfile().label; }

// Falls back to the requested quality while the stream has no profile id of its own, so this label
// can differ from qualityLabel() once the two ids differ.
const std::string& SessionController::streamQualityLabel() const {
  return CameraQualityProfile::fromId(session_->streamQualityId ? *session_->streamQualityId : qualityId_).label;
}

// Bit i of the mask stands for entry i of CameraQualityProfile::all(), so reordering that list
// changes what a mask means: 0b0101 gives entries 0 and 2. An absent mask, or one whose four
// lowest bits are clear, counts as no limit and gives the full list.
std::vector<const CameraQualityProfile*> SessionController::availableQualityProfiles() const {
  const auto& all = CameraQualityProfile::all();
  if (!usbProfileMask_ || (*usbProfileMask_ & 0xF) == 0) return all;
  std::vector<const CameraQualityProfile*> available;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (*usbProfileMask_ & (std::int64_t{1} << i)) available.push_back(all[i]);
  }
  return available;
}

void SessionController::handleUsbConnected(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                           std::optional<std::int64_t> frameRate, std::optional<std::string>) {
  // Both sides change together or not at all: an absent or non-positive size leaves the previous
  // one in place.
  if (width && height && *width > 0 && *height > 0) {
    videoWidth_ = static_cast<double>(*width);
    videoHeight_ = static_cast<double>(*height);
  }
  updateQualityFromDimensions(width, height, frameRate);
  receivedVideo_->routeUsbVideo(usbBridge_->receivedVideo());
  pushVirtualCameraCrop().ignore();
  restoreDeviceDisplayPreferences().ignore();
  setStatus(LinkStatus{LinkRole::receiver, LinkPhase::connected, "Live over USB", {}});
}

void SessionController::handleUsbDisconnected(std::string message) {
  // Only a receiver paired over USB reacts; other sessions keep their picture and status. The
  // pairing itself is left in place and the phase returns to waiting.
  if (status_.role != LinkRole::receiver || !session_->pairing || session_->pairing->transport != LinkTransport::usb)
    return;
  cleanPreview_ = false;
  receivedVideo_->clear();
  setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, message, message});
}

void SessionController::handleUsbCapabilities(std::int64_t mask) {
  // An unset mask equals no number, so the first report always passes. The mask has to be stored
  // before the clamp, which reads it through availableQualityProfiles().
  if (usbProfileMask_ == mask) return;
  usbProfileMask_ = mask;
  clampQualityToCapabilities().ignore();
  notify();
}

void SessionController::handleSourceRotation(std::int64_t degrees) {
  if (!framing_.setSourceRotation(degrees)) return;
  virtualCamera_->setRotation(appliedRotation()).ignore();
  pushVirtualCameraCrop().ignore();
  notify();
}

Future<void> SessionController::clampQualityToCapabilities() {
  auto available = availableQualityProfiles();
  for (const auto* profile : available) {
    if (profile->id == qualityId_) co_return;
  }
  const CameraQualityProfile& current = CameraQualityProfile::fromId(qualityId_);
  const CameraQualityProfile* chosen = nullptr;
  for (const auto* profile : available) {
    // The last match wins, so the result depends on the order of the list. From 1920 wide at 30
    // fps, with 1280 at 30 and then 1280 at 60 on offer, the first is chosen because 60 exceeds
    // the current rate.
    if (profile->width <= current.width && profile->fps <= current.fps) chosen = profile;
  }
  // Reached when each offered profile is wider or faster than the current one; front() needs a
  // non-empty list.
  if (!chosen) chosen = available.front();
  qualityId_ = chosen->id;
  // The stream's id is replaced only if the phone does not offer it; an offered one stays, even
  // when it differs from the new choice.
  if (session_->streamQualityId) {
    bool offered = false;
    for (const auto* profile : available) offered = offered || profile->id == *session_->streamQualityId;
    if (!offered) session_->streamQualityId = chosen->id;
  }
  co_await save(settings::quality, chosen->id);
}

void SessionController::updateQualityFromDimensions(std::optional<std::int64_t> width,
                                                    std::optional<std::int64_t> height,
                                                    std::optional<std::int64_t> frameRate) {
  if (!width || !height || *width == 0 || *height == 0) return;
  for (const auto* profile : CameraQualityProfile::all()) {
    // Sizes must match exactly. Without a frame rate the first profile of that size is taken, and
    // with no match the earlier stream id stays. The requested qualityId_ is not touched here.
    if (profile->width == *width && profile->height == *height && (!frameRate || profile->fps == *frameRate)) {
      session_->streamQualityId = profile->id;
      break;
    }
  }
  notify();
}

Future<void> SessionController::selectUsbDevice(UsbDevice device) {
  selectedUsbDevice_ = std::move(device);
  notify();
  if (session_->pairing && session_->pairing->transport == LinkTransport::usb)
    co_await startReceiver(LinkTransport::usb);
}

Future<void> SessionController::retryUsbConnection() {
  if (!session_->pairing || session_->pairing->transport != LinkTransport::usb) co_return;
  co_await stop();
  co_await startReceiver(LinkTransport::usb);
}

// A camera applies the profile itself, while a receiver records it and asks the sender for it; in
// another role the request is dropped.
Future<void> SessionController::requestQuality(std::string id) {
  const CameraQualityProfile& profile = CameraQualityProfile::fromId(id);
  if (status_.role == LinkRole::camera) {
    co_await setQuality(profile.id);
  } else if (status_.role == LinkRole::receiver) {
    qualityId_ = profile.id;
    // Set before the sender has answered; updateQualityFromDimensions() replaces it when a
    // connection reports a size that matches another profile.
    session_->streamQualityId = profile.id;
    co_await save(settings::quality, profile.id);
    notify();
    // A receiver without a pairing also takes the signaling path; the USB bridge is used only for
    // a USB pairing.
    if (!session_->pairing || session_->pairing->transport != LinkTransport::usb) {
      sendSignal(signaling::RequestQuality{profile.id});
    } else {
      co_await usbBridge_->requestSenderQuality(profile.id);
    }
  }
}

}  // namespace tessaron
