#include "tessaron/native/usb_video_receiver.h"

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "tessaron/native/usb_video_protocol.h"
#include "tessaron/platform/cancellation.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/gio_async.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/timer.h"
#include "usb_video_decoder.h"

namespace tessaron::usbvideo {
namespace {

using nlohmann::json;

// Connections that have not proven the token yet; more are turned away at once.
constexpr std::size_t kMaxPendingConnections = 4;
constexpr gint64 kKeyFrameRequestIntervalUs = 1'000'000;

constexpr const char* kEndedByPhone = "The phone ended the USB video connection.";
constexpr const char* kConnectionLost =
    "The USB video connection was lost. Check the cable and open Tessaron on the phone again.";
constexpr const char* kPhoneSilent =
    "The phone stopped sending video. Check the cable and open Tessaron on the phone again.";
constexpr const char* kNotUnderstood =
    "The phone sent data Tessaron does not understand. Update Tessaron on the phone and try again.";
constexpr const char* kPhoneNotReading =
    "The phone stopped reading from the USB video connection. Open Tessaron on the phone again.";
constexpr const char* kUndecodable =
    "The video from the phone could not be decoded. Choose another quality on the phone and try again.";
constexpr const char* kStopped = "The USB video receiver was stopped.";

struct Connection {
  GObjectPtr<GSocketConnection> connection;
  Cancellation cancellation;
  bool authenticated = false;
  bool closed = false;
  gint64 acceptedUs = 0;
  gint64 lastActivityUs = 0;
  std::array<std::uint8_t, kHeaderSize> header{};
  std::string payload;

  std::optional<std::int64_t> frameRate;
  std::optional<std::string> orientation;
  bool waitingForKeyFrame = true;
  gint64 lastKeyFrameRequestUs = 0;
  int pictureWidth = 0;
  int pictureHeight = 0;
  std::unique_ptr<UsbVideoDecoder> decoder;

  GSocket* socket() const { return g_socket_connection_get_socket(connection.get()); }
};

// Writes a whole frame without waiting; receiver messages are tiny, so a full socket buffer means
// the sender has stopped reading.
bool sendFrame(Connection& c, FrameType type, const json& body) {
  if (c.closed) return false;
  const std::string bytes = encodeFrame(type, 0, 0, body.dump());
  gsize offset = 0;
  while (offset < bytes.size()) {
    GError* error = nullptr;
    gssize sent =
        g_socket_send_with_blocking(c.socket(), bytes.data() + offset, bytes.size() - offset, FALSE, nullptr, &error);
    if (sent <= 0) {
      if (error) g_error_free(error);
      return false;
    }
    offset += static_cast<gsize>(sent);
  }
  return true;
}

std::optional<std::int64_t> intMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::string> textMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A member that is present with another type than expected.
bool wrongType(const json& object, const char* key, json::value_t expected) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (expected == json::value_t::number_integer) return !it->is_number_integer();
  return it->type() != expected;
}

// Closing with unread input makes the kernel reset the connection, and the sender would lose our
// last words (a refusal or a bye). So send the end of stream first and discard what is queued.
void closeGently(GSocket* socket) {
  g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  char discard[16 * 1024];
  for (int i = 0; i < 64; ++i) {
    gssize n = g_socket_receive_with_blocking(socket, discard, sizeof discard, FALSE, nullptr, nullptr);
    if (n <= 0) break;
  }
  g_socket_close(socket, nullptr);
}

Future<gsize> readAll(std::shared_ptr<Connection> c, void* buffer, gsize count) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(c->connection.get()));
  auto r = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
    g_input_stream_read_all_async(in, buffer, count, G_PRIORITY_DEFAULT, c->cancellation.gCancellable(), cb, data);
  });
  gsize read = 0;
  GError* error = nullptr;
  if (!g_input_stream_read_all_finish(in, r.result.get(), &read, &error)) throwIfError(error);
  co_return read;
}

}  // namespace

struct UsbVideoReceiver::Impl : std::enable_shared_from_this<UsbVideoReceiver::Impl> {
  Impl(engine::ChannelRegistry& channelRegistry, engine::TextureRegistry& textureRegistry)
      : textures(textureRegistry), channel(kChannelName, engine::ChannelSide::native, channelRegistry) {}

  engine::TextureRegistry& textures;
  engine::MethodChannel channel;
  GObjectPtr<GSocketService> service;
  gulong incomingHandler = 0;
  std::string token;
  std::shared_ptr<engine::Texture> texture;
  std::optional<std::int64_t> textureId;
  std::vector<std::shared_ptr<Connection>> pending;
  std::shared_ptr<Connection> active;
  Timer watchdog;
  std::chrono::milliseconds handshakeLimit{5000};
  std::chrono::milliseconds silenceLimit{5000};
  std::function<void(const FrameTiming&)> timingObserver;

  void emit(std::string method, engine::ValueMap arguments = {}) {
    channel.invokeMethod(std::move(method), engine::Value(std::move(arguments))).ignore();
  }

  void start(int port, std::string newToken) {
    stop();
    if (port < 1 || port > 65535) {
      throw PlatformException("invalid_port", "The USB video port must be between 1 and 65535.");
    }
    if (newToken.empty()) throw PlatformException("invalid_token", "The USB video receiver needs a pairing token.");

    auto listener = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
    auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", port));
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(listener.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, nullptr, &error)) {
      GErrorPtr owned(error);
      throw PlatformException("port_unavailable", "Tessaron could not receive USB video on port " +
                                                      std::to_string(port) + " (" + error->message +
                                                      "). Close the program that uses this port and try again.");
    }
    service = listener;
    token = std::move(newToken);
    incomingHandler = g_signal_connect(service.get(), "incoming", G_CALLBACK(&Impl::onIncoming), this);
    g_socket_service_start(service.get());
    texture = std::make_shared<engine::Texture>();
    textureId = textures.registerTexture(texture);
    std::weak_ptr<Impl> weak = weak_from_this();
    watchdog = Timer::periodic(std::chrono::milliseconds(200), [weak] {
      if (auto self = weak.lock()) self->checkTimeLimits();
    });
  }

  void stop() {
    watchdog.cancel();
    if (service) {
      g_signal_handler_disconnect(service.get(), incomingHandler);
      incomingHandler = 0;
      g_socket_service_stop(service.get());
      g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
      service.reset();
    }
    auto waiting = pending;
    for (auto& c : waiting) close(c, std::nullopt);
    if (active) close(active, std::string(kStopped), kStopped);
    if (textureId) {
      texture->pushFrame(engine::VideoFrame{});
      textures.unregisterTexture(*textureId);
    }
    textureId.reset();
    texture.reset();
    token.clear();
  }

  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    static_cast<Impl*>(data)->accept(connection);
    return TRUE;
  }

  void accept(GSocketConnection* socketConnection) {
    auto c = std::make_shared<Connection>();
    c->connection = GObjectPtr<GSocketConnection>::retain(socketConnection);
    if (pending.size() >= kMaxPendingConnections) {
      g_socket_close(c->socket(), nullptr);
      return;
    }
    // Each access unit goes out as soon as it is written; Nagle would hold small ones back.
    g_socket_set_option(c->socket(), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    c->acceptedUs = c->lastActivityUs = g_get_monotonic_time();
    pending.push_back(c);
    readLoop(weak_from_this(), c).ignore();
  }

  static Future<void> readLoop(std::weak_ptr<Impl> owner, std::shared_ptr<Connection> c) {
    std::optional<std::string> ending;
    try {
      while (!c->closed) {
        gsize got = co_await readAll(c, c->header.data(), kHeaderSize);
        if (c->closed) break;
        if (got < kHeaderSize) {
          ending = kEndedByPhone;
          break;
        }
        FrameHeader header;
        if (decodeHeader(c->header.data(), header) != HeaderError::none) {
          ending = kNotUnderstood;
          break;
        }
        c->payload.resize(header.length);
        if (header.length > 0) {
          got = co_await readAll(c, c->payload.data(), header.length);
          if (c->closed) break;
          if (got < header.length) {
            ending = kEndedByPhone;
            break;
          }
        }
        auto self = owner.lock();
        if (!self) break;
        c->lastActivityUs = g_get_monotonic_time();
        self->handleFrame(c, header);
      }
    } catch (const CancelledException&) {
    } catch (const Exception& e) {
      ending = kConnectionLost;
      debugLog(std::string("USB video connection failed: ") + e.what());
    }
    // Big buffers are not kept for a connection that is over.
    std::string().swap(c->payload);
    if (c->closed || !ending) co_return;
    auto self = owner.lock();
    if (!self) co_return;
    if (!c->authenticated) {
      // Whatever connected has not proven the token: turn it away without telling the application.
      if (ending == kNotUnderstood) {
        self->reject(c, "protocol", "This is not the Tessaron USB video protocol.");
      } else {
        self->close(c, std::nullopt);
      }
    } else {
      self->close(c, ending, ending == kNotUnderstood ? std::optional<std::string>(kNotUnderstood) : std::nullopt);
    }
  }

  void handleFrame(const std::shared_ptr<Connection>& c, const FrameHeader& header) {
    if (!c->authenticated) {
      handleHello(c, header);
      return;
    }
    switch (header.type) {
      case FrameType::video:
        handleVideo(c, header);
        return;
      case FrameType::audio:
        if (c->decoder) c->decoder->pushAudio(c->payload, header.timestampUs);
        return;
      case FrameType::control:
        handleControl(c);
        return;
      case FrameType::hello:
      case FrameType::welcome:
      case FrameType::reject:
        break;
    }
    close(c, std::string(kNotUnderstood), kNotUnderstood);
  }

  void reject(const std::shared_ptr<Connection>& c, const char* reason, const std::string& message) {
    debugLog(std::string("USB video sender refused: ") + reason);
    sendFrame(*c, FrameType::reject, json{{"reason", reason}, {"message", message}});
    close(c, std::nullopt);
  }

  void handleHello(const std::shared_ptr<Connection>& c, const FrameHeader& header) {
    if (header.type != FrameType::hello) {
      reject(c, "protocol", "The first message must be the greeting.");
      return;
    }
    json hello = json::parse(c->payload, nullptr, false);
    if (hello.is_discarded() || !hello.is_object() || textMember(hello, "protocol") != std::string(kProtocolName)) {
      reject(c, "protocol", "This is not the Tessaron USB video protocol.");
      return;
    }
    if (intMember(hello, "version") != kProtocolVersion) {
      reject(c, "version", "This computer speaks version 1 of the Tessaron USB video protocol.");
      return;
    }
    auto offered = textMember(hello, "token");
    if (!offered || !constantTimeEquals(*offered, token)) {
      reject(c, "token", "The pairing token is wrong.");
      return;
    }
    auto video = hello.find("video");
    if (video == hello.end() || !video->is_object() || textMember(*video, "codec") != std::string("h264") ||
        wrongType(*video, "frameRate", json::value_t::number_integer) ||
        wrongType(hello, "orientation", json::value_t::string) ||
        wrongType(hello, "profileMask", json::value_t::number_integer) ||
        wrongType(hello, "rotation", json::value_t::number_integer)) {
      reject(c, "protocol", "The greeting does not describe an H.264 video stream.");
      return;
    }
    if (active) {
      reject(c, "busy", "Another phone is already sending video to this computer.");
      return;
    }

    std::erase(pending, c);
    active = c;
    c->authenticated = true;
    c->frameRate = intMember(*video, "frameRate");
    c->orientation = textMember(hello, "orientation");
    std::weak_ptr<Impl> weakSelf = weak_from_this();
    std::weak_ptr<Connection> weakConnection = c;
    UsbVideoDecoder::Callbacks callbacks;
    callbacks.onPictureSize = [weakSelf, weakConnection](int width, int height) {
      auto self = weakSelf.lock();
      auto connection = weakConnection.lock();
      if (self && connection && self->active == connection) self->pictureSizeChanged(connection, width, height);
    };
    callbacks.onVideoError = [weakSelf, weakConnection](std::string detail) {
      auto self = weakSelf.lock();
      auto connection = weakConnection.lock();
      if (!self || !connection || self->active != connection) return;
      debugLog("USB video decoding failed: " + detail);
      self->close(connection, std::string(kUndecodable), kUndecodable);
    };
    c->decoder = std::make_unique<UsbVideoDecoder>(texture, std::move(callbacks), timingObserver);
    try {
      c->decoder->startVideo();
    } catch (const Exception& e) {
      close(c, e.message(), e.message());
      return;
    }
    auto audio = hello.find("audio");
    if (audio != hello.end() && audio->is_object() && textMember(*audio, "codec") == std::string("opus")) {
      auto rate = intMember(*audio, "sampleRate").value_or(48000);
      auto channels = intMember(*audio, "channels").value_or(1);
      static constexpr std::array<std::int64_t, 5> kOpusRates{8000, 12000, 16000, 24000, 48000};
      if (std::find(kOpusRates.begin(), kOpusRates.end(), rate) != kOpusRates.end() && channels >= 1 && channels <= 2) {
        c->decoder->startAudio(static_cast<int>(rate), static_cast<int>(channels));
      }
    }
    if (!sendFrame(*c, FrameType::welcome, json{{"version", kProtocolVersion}})) {
      close(c, std::string(kPhoneNotReading));
      return;
    }
    if (auto mask = intMember(hello, "profileMask")) emit("capabilities", {{"profileMask", *mask}});
    if (auto rotation = intMember(hello, "rotation")) emit("sourceRotation", {{"rotation", *rotation}});
  }

  void requestKeyFrame(const std::shared_ptr<Connection>& c) {
    const gint64 now = g_get_monotonic_time();
    if (now - c->lastKeyFrameRequestUs < kKeyFrameRequestIntervalUs) return;
    c->lastKeyFrameRequestUs = now;
    if (!sendFrame(*c, FrameType::control, json{{"type", "requestKeyFrame"}})) close(c, std::string(kPhoneNotReading));
  }

  void handleVideo(const std::shared_ptr<Connection>& c, const FrameHeader& header) {
    if (c->waitingForKeyFrame) {
      // Pictures that depend on frames the decoder never saw would only decode as garbage.
      if ((header.flags & (kFlagKeyFrame | kFlagConfig)) != (kFlagKeyFrame | kFlagConfig)) {
        requestKeyFrame(c);
        return;
      }
      c->waitingForKeyFrame = false;
    }
    if (!c->decoder->pushVideo(c->payload, header.timestampUs)) {
      c->waitingForKeyFrame = true;
      requestKeyFrame(c);
    }
  }

  void handleControl(const std::shared_ptr<Connection>& c) {
    json message = json::parse(c->payload, nullptr, false);
    auto type = message.is_object() ? textMember(message, "type") : std::nullopt;
    if (!type) {
      close(c, std::string(kNotUnderstood), kNotUnderstood);
      return;
    }
    // Messages with a member of the wrong type are dropped whole; unknown types are for later
    // versions and are ignored.
    if (*type == "capabilities") {
      if (auto mask = intMember(message, "profileMask")) emit("capabilities", {{"profileMask", *mask}});
    } else if (*type == "sourceRotation") {
      if (auto rotation = intMember(message, "rotation")) emit("sourceRotation", {{"rotation", *rotation}});
    } else if (*type == "requestQuality") {
      if (auto quality = textMember(message, "quality")) emit("requestQuality", {{"quality", *quality}});
    } else if (*type == "requestOrientation") {
      if (auto orientation = textMember(message, "orientation")) {
        emit("requestOrientation", {{"orientation", *orientation}});
      }
    } else if (*type == "senderFailed") {
      if (wrongType(message, "message", json::value_t::string)) return;
      engine::ValueMap arguments;
      if (auto text = textMember(message, "message")) arguments["message"] = *text;
      emit("senderFailed", std::move(arguments));
    } else if (*type == "stopRequested") {
      emit("stopRequested");
    } else if (*type == "videoFormat") {
      if (wrongType(message, "frameRate", json::value_t::number_integer) ||
          wrongType(message, "orientation", json::value_t::string)) {
        return;
      }
      bool changed = false;
      if (auto rate = intMember(message, "frameRate"); rate && rate != c->frameRate) {
        c->frameRate = rate;
        changed = true;
      }
      if (auto orientation = textMember(message, "orientation"); orientation && orientation != c->orientation) {
        c->orientation = orientation;
        changed = true;
      }
      if (changed && c->pictureWidth > 0) reportConnected(c);
    } else if (*type == "bye") {
      close(c, std::string(kEndedByPhone));
    }
  }

  void pictureSizeChanged(const std::shared_ptr<Connection>& c, int width, int height) {
    c->pictureWidth = width;
    c->pictureHeight = height;
    reportConnected(c);
  }

  void reportConnected(const std::shared_ptr<Connection>& c) {
    engine::ValueMap arguments{{"width", c->pictureWidth}, {"height", c->pictureHeight}};
    if (textureId) arguments["textureId"] = *textureId;
    if (c->frameRate) arguments["frameRate"] = *c->frameRate;
    if (c->orientation) arguments["orientation"] = *c->orientation;
    emit("connected", std::move(arguments));
  }

  // Ends a connection. disconnectedMessage is reported for the active sender only; bye is a last
  // word to the sender before the socket closes.
  void close(std::shared_ptr<Connection> c, std::optional<std::string> disconnectedMessage,
             std::optional<std::string> bye = std::nullopt) {
    if (c->closed) return;
    if (bye) sendFrame(*c, FrameType::control, json{{"type", "bye"}, {"message", *bye}});
    c->closed = true;
    c->cancellation.cancel();
    closeGently(c->socket());
    c->decoder.reset();
    std::erase(pending, c);
    if (active != c) return;
    active.reset();
    if (texture) texture->pushFrame(engine::VideoFrame{});
    if (disconnectedMessage) emit("disconnected", {{"message", *disconnectedMessage}});
  }

  void checkTimeLimits() {
    const gint64 now = g_get_monotonic_time();
    auto waiting = pending;
    for (auto& c : waiting) {
      if (now - c->acceptedUs > handshakeLimit.count() * 1000) reject(c, "timeout", "The greeting took too long.");
    }
    if (active && now - active->lastActivityUs > silenceLimit.count() * 1000) {
      close(active, std::string(kPhoneSilent), kPhoneSilent);
    }
  }
};

UsbVideoReceiver::UsbVideoReceiver(engine::ChannelRegistry& channels, engine::TextureRegistry& textures)
    : impl_(std::make_shared<Impl>(channels, textures)) {}

UsbVideoReceiver::~UsbVideoReceiver() {
  uninstall();
  impl_->stop();
}

void UsbVideoReceiver::install() {
  std::weak_ptr<Impl> weak = impl_;
  impl_->channel.setMethodCallHandler([weak](const engine::MethodCall& call) -> Future<engine::Value> {
    auto self = weak.lock();
    if (call.method == "startReceiver" && self) {
      const engine::Value* port = call.arguments.find("port");
      const engine::Value* token = call.arguments.find("token");
      const auto* portNumber = port ? port->getIf<std::int64_t>() : nullptr;
      const auto* tokenText = token ? token->getIf<std::string>() : nullptr;
      if (!portNumber || !tokenText) {
        throw PlatformException("invalid_arguments", "startReceiver needs an integer port and a text token.");
      }
      if (*portNumber < 1 || *portNumber > 65535) {
        throw PlatformException("invalid_port", "The USB video port must be between 1 and 65535.");
      }
      self->start(static_cast<int>(*portNumber), *tokenText);
      return Future<engine::Value>::value(engine::Value());
    }
    if (call.method == "stopReceiver" && self) {
      self->stop();
      return Future<engine::Value>::value(engine::Value());
    }
    throw MissingPluginException("No implementation found for method " + call.method + " on channel " + kChannelName);
  });
}

void UsbVideoReceiver::uninstall() { impl_->channel.setMethodCallHandler(nullptr); }

void UsbVideoReceiver::start(int port, std::string token) { impl_->start(port, std::move(token)); }
void UsbVideoReceiver::stop() { impl_->stop(); }
bool UsbVideoReceiver::isListening() const { return static_cast<bool>(impl_->service); }
bool UsbVideoReceiver::hasSender() const { return static_cast<bool>(impl_->active); }
std::optional<std::int64_t> UsbVideoReceiver::textureId() const { return impl_->textureId; }

void UsbVideoReceiver::setTimeLimits(std::chrono::milliseconds handshake, std::chrono::milliseconds silence) {
  impl_->handshakeLimit = handshake;
  impl_->silenceLimit = silence;
}

void UsbVideoReceiver::setFrameTimingObserver(std::function<void(const FrameTiming&)> observer) {
  impl_->timingObserver = std::move(observer);
}

}  // namespace tessaron::usbvideo
