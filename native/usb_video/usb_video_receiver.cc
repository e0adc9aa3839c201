/*
 * Accepts TCP connections on the loopback address and runs one coroutine per connection that turns
 * socket bytes into events, decoded media and replies. A new connection starts in pending; its
 * reader turns each chunk of bytes into actions, and a perform overload carries out each action in
 * order. A proven greeting moves the connection from pending to active, which is also where its
 * decoder is made. Endings decided by the sender, the watchdog, a failed write or stop all go
 * through Impl::close, so clean-up and the disconnected event live in one place. The state has no
 * lock, so all of it has to be used from the main loop.
 */
#include "tessaron/native/usb_video_receiver.h"

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>
#include <vector>

#include "tessaron/native/usb_video_connection_reader.h"
#include "tessaron/native/usb_video_protocol.h"
#include "tessaron/platform/cancellation.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/gio_async.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/timer.h"
#include "tessaron/webrtc/plugin_warm_up.h"
#include "usb_video_decoder.h"

namespace tessaron::usbvideo {
namespace {

namespace usb = channels::usb_video;
using nlohmann::json;

// Connections that have not proven the token yet; more are turned away at once.
constexpr std::size_t kMaxPendingConnections = 4;
// Microseconds, the unit of g_get_monotonic_time: at most one request a second.
constexpr gint64 kKeyFrameRequestIntervalUs = 1'000'000;
// One read takes what the socket holds, up to this much.
constexpr gsize kReadChunk = 64 * 1024;

constexpr const char* kConnectionLost =
    "The USB video connection was lost. Check the cable and open Tessaron on the phone again.";
constexpr const char* kPhoneSilent =
    "The phone stopped sending video. Check the cable and open Tessaron on the phone again.";
constexpr const char* kPhoneNotReading =
    "The phone stopped reading from the USB video connection. Open Tessaron on the phone again.";
constexpr const char* kUndecodable =
    "The video from the phone could not be decoded. Choose another quality on the phone and try again.";
constexpr const char* kStopped = "The USB video receiver was stopped.";

// Held by pending or active and by its own read loop, so it outlives its removal from both until
// that loop ends.
struct Connection {
  explicit Connection(std::string token) : reader(std::move(token)) {}

  GObjectPtr<GSocketConnection> connection;
  Cancellation cancellation;
  UsbVideoConnectionReader reader;
  // Set once, by Impl::close. The read loop tests it after each wait and before each action,
  // because either may have ended the connection.
  bool closed = false;
  // Never renewed, so a peer that trickles bytes cannot stretch the time it has for its greeting.
  gint64 acceptedUs = 0;
  // Renewed by any bytes that arrive, even part of a frame.
  gint64 lastActivityUs = 0;
  // A pending read writes into this memory, so close leaves it alone and the read loop frees it
  // once no read is outstanding.
  std::vector<char> buffer;

  gint64 lastKeyFrameRequestUs = 0;
  // Zero until the decoder reports its first picture; until then no connected event is sent.
  int pictureWidth = 0;
  int pictureHeight = 0;
  // Null until the greeting is accepted, and null again after close.
  std::unique_ptr<UsbVideoDecoder> decoder;

  bool authenticated() const { return reader.accepted(); }
  GSocket* socket() const { return g_socket_connection_get_socket(connection.get()); }
};

// Writes a whole frame without waiting; receiver messages are tiny, so a full socket buffer means
// the sender has stopped reading.
bool sendFrame(Connection& c, FrameType type, const json& body) {
  // Anything sent to the peer must go out before closed is set.
  if (c.closed) return false;
  const std::string bytes = encodeFrame(type, 0, 0, body.dump());
  gsize offset = 0;
  while (offset < bytes.size()) {
    GError* error = nullptr;
    // FALSE means do not block: a full socket buffer returns an error here instead of stalling the
    // main loop. Part of the frame may already be out by then, which would garble whatever
    // followed, so callers close the connection after a failure.
    gssize sent =
        g_socket_send_with_blocking(c.socket(), bytes.data() + offset, bytes.size() - offset, FALSE, nullptr, &error);
    if (sent <= 0) {
      if (error) g_error_free(error);
      return false;
    }
    // The kernel may take only part of the bytes; the loop goes on from there.
    offset += static_cast<gsize>(sent);
  }
  return true;
}

// Closing with unread input makes the kernel reset the connection, and the sender would lose our
// last words (a refusal or a bye). So send the end of stream first and discard what is queued.
void closeGently(GSocket* socket) {
  // Shuts down only the writing side; reading must stay open for the loop below.
  g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  char discard[16 * 1024];
  // Bounded to 64 reads of 16 KiB, 1 MiB in all, so a peer that keeps sending cannot hold the main
  // loop here.
  for (int i = 0; i < 64; ++i) {
    gssize n = g_socket_receive_with_blocking(socket, discard, sizeof discard, FALSE, nullptr, nullptr);
    // Zero is the end of the stream, a negative result means nothing is queued or the read failed;
    // either way there is nothing left to discard.
    if (n <= 0) break;
  }
  g_socket_close(socket, nullptr);
}

// Whatever the socket holds now, up to the buffer's size; 0 at the end of the stream.
Future<gsize> readSome(std::shared_ptr<Connection> c) {
  // The coroutine holds c by value, which keeps the stream and the buffer alive while the read is
  // under way.
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(c->connection.get()));
  auto r = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
    g_input_stream_read_async(in, c->buffer.data(), c->buffer.size(), G_PRIORITY_DEFAULT,
                              c->cancellation.gCancellable(), cb, data);
  });
  GError* error = nullptr;
  gssize read = g_input_stream_read_finish(in, r.result.get(), &error);
  if (read < 0) throwIfError(error);
  co_return static_cast<gsize>(read);
}

}  // namespace

// Must be owned by a shared_ptr: the read loops, the watchdog and the decoder callbacks take weak
// pointers from it and do nothing once it is gone.
struct UsbVideoReceiver::Impl : std::enable_shared_from_this<UsbVideoReceiver::Impl> {
  Impl(engine::ChannelRegistry& channelRegistry, engine::TextureRegistry& textureRegistry)
      : textures(textureRegistry),
        channel(engine::MethodChannel(kChannelName, engine::ChannelSide::native, channelRegistry)) {}

  engine::TextureRegistry& textures;
  // Sends the events to the application; its handler serves the commands.
  engine::ChannelClient<usb::Events> channel;
  GObjectPtr<GSocketService> service;
  gulong incomingHandler = 0;
  std::string token;
  std::shared_ptr<engine::Texture> texture;
  // Set from start to stop, whether or not a sender is connected; senders that follow one another
  // draw into the same texture.
  std::optional<std::int64_t> textureId;
  std::vector<std::shared_ptr<Connection>> pending;
  std::shared_ptr<Connection> active;
  Timer watchdog;
  std::chrono::milliseconds handshakeLimit{5000};
  std::chrono::milliseconds silenceLimit{5000};
  std::function<void(const FrameTiming&)> timingObserver;

  template <class Event>
  void emit(Event event) {
    // Events are one-way: the reply, and any failure in it, is dropped.
    channel.call(std::move(event)).ignore();
  }

  void start(int port, std::string newToken) {
    // Comes before the checks, so a call refused for its port or token still ends a running
    // receiver.
    stop();
    if (port < 1 || port > 65535) {
      throw PlatformException("invalid_port", "The USB video port must be between 1 and 65535.");
    }
    if (newToken.empty()) throw PlatformException("invalid_token", "The USB video receiver needs a pairing token.");

    auto listener = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
    auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", port));
    // Until the port is open only local variables are touched, so a failure leaves the receiver
    // stopped.
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(listener.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, nullptr, &error)) {
      // Frees the error only after the message below has been built from it.
      GErrorPtr owned(error);
      throw PlatformException("port_unavailable", "Tessaron could not receive USB video on port " +
                                                      std::to_string(port) + " (" + error->message +
                                                      "). Close the program that uses this port and try again.");
    }
    service = listener;
    token = std::move(newToken);
    // The signal gets a plain pointer to this object, so stop must disconnect it before the object
    // dies; the destructor of UsbVideoReceiver sees to that.
    incomingHandler = g_signal_connect(service.get(), "incoming", G_CALLBACK(&Impl::onIncoming), this);
    g_socket_service_start(service.get());
    // Otherwise the first phone's greeting waits while its decoders and sound output load.
    webrtc::warmUpDecoders();
    texture = std::make_shared<engine::Texture>();
    textureId = textures.registerTexture(texture);
    std::weak_ptr<Impl> weak = weak_from_this();
    // A limit is noticed at the next tick: with 5000 ms, a silent sender is dropped up to about
    // 200 ms late.
    watchdog = Timer::periodic(std::chrono::milliseconds(200), [weak] {
      if (auto self = weak.lock()) self->checkTimeLimits();
    });
  }

  void stop() {
    // Every step copes with a receiver that is not running, since start and the destructor call
    // this unconditionally.
    watchdog.cancel();
    // The listener goes first, so that no new connection joins while the present ones are being
    // closed.
    if (service) {
      g_signal_handler_disconnect(service.get(), incomingHandler);
      incomingHandler = 0;
      g_socket_service_stop(service.get());
      g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
      service.reset();
    }
    // A copy, because close erases from pending.
    auto waiting = pending;
    for (auto& c : waiting) close(c, std::nullopt);
    if (active) close(active, std::string(kStopped), kStopped);
    // Only after the connections are closed, as closing the active one still pushes an empty frame
    // into the texture.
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
    // With four waiting, a fifth is closed without a reject frame. The active sender is not
    // counted.
    if (pending.size() >= kMaxPendingConnections) {
      g_socket_close(g_socket_connection_get_socket(socketConnection), nullptr);
      return;
    }
    auto c = std::make_shared<Connection>(token);
    // The signal only lends the connection, so a reference of our own is taken.
    c->connection = GObjectPtr<GSocketConnection>::retain(socketConnection);
    // Each access unit goes out as soon as it is written; Nagle would hold small ones back.
    g_socket_set_option(c->socket(), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    c->acceptedUs = c->lastActivityUs = g_get_monotonic_time();
    c->buffer.resize(kReadChunk);
    pending.push_back(c);
    // The loop runs on by itself; it is ended through the connection's closed flag and
    // cancellation.
    readLoop(weak_from_this(), c).ignore();
  }

  // Static, with a weak owner, so that a read waiting for data does not keep the receiver alive.
  static Future<void> readLoop(std::weak_ptr<Impl> owner, std::shared_ptr<Connection> c) {
    // Stays empty when the loop stops because of a cancellation or because the receiver is gone;
    // then there is nothing to report.
    std::optional<std::string> ending;
    std::vector<ReaderAction> actions;
    try {
      while (!c->closed) {
        const gsize got = co_await readSome(c);
        if (c->closed) break;
        if (got == 0) {
          ending = kEndedByPhone;
          break;
        }
        // Locked anew for each chunk and held while its actions run, so the receiver cannot vanish
        // between two of them.
        auto self = owner.lock();
        if (!self) break;
        c->lastActivityUs = g_get_monotonic_time();
        actions.clear();
        c->reader.read(std::string_view(c->buffer.data(), got), actions);
        for (auto& action : actions) {
          // An earlier action may have closed the connection and destroyed its decoder. For
          // example, video that came in the same chunk as a greeting refused as busy must not be
          // performed.
          if (c->closed) break;
          std::visit([&](auto& a) { self->perform(c, a); }, action);
        }
      }
    } catch (const CancelledException&) {
    } catch (const Exception& e) {
      // The user gets the plain sentence, the log the technical detail.
      ending = kConnectionLost;
      debugLog(std::string("USB video connection failed: ") + e.what());
    }
    // Buffers are not kept for a connection that is over.
    std::vector<char>().swap(c->buffer);
    if (c->closed || !ending) co_return;
    auto self = owner.lock();
    if (!self) co_return;
    // Whatever connected without proving the token is turned away without telling the application.
    self->close(c, c->authenticated() ? ending : std::nullopt);
  }

  void perform(const std::shared_ptr<Connection>& c, reading::Refuse& refusal) {
    reject(c, refusal.reason.c_str(), refusal.message);
  }

  void perform(const std::shared_ptr<Connection>& c, reading::Accept& accepted) {
    // Tested only after the token is proven, so a peer without it never learns that a phone is
    // connected.
    if (active) {
      reject(c, "busy", "Another phone is already sending video to this computer.");
      return;
    }
    std::erase(pending, c);
    active = c;
    // The connection owns the decoder, which owns these callbacks; a strong pointer to the
    // connection would be a cycle that is never freed.
    std::weak_ptr<Impl> weakSelf = weak_from_this();
    std::weak_ptr<Connection> weakConnection = c;
    UsbVideoDecoder::Callbacks callbacks;
    callbacks.onPictureSize = [weakSelf, weakConnection](int width, int height) {
      auto self = weakSelf.lock();
      auto connection = weakConnection.lock();
      // Comparing with active drops a late report from a sender that has since been replaced.
      if (self && connection && self->active == connection) self->pictureSizeChanged(connection, width, height);
    };
    callbacks.onVideoError = [weakSelf, weakConnection](std::string detail) {
      auto self = weakSelf.lock();
      auto connection = weakConnection.lock();
      if (!self || !connection || self->active != connection) return;
      debugLog("USB video decoding failed: " + detail);
      self->close(connection, std::string(kUndecodable), kUndecodable);
    };
    // The observer is copied here, so one set later applies from the next sender on.
    c->decoder = std::make_unique<UsbVideoDecoder>(texture, std::move(callbacks), timingObserver);
    const gint64 decodersStarting = g_get_monotonic_time();
    try {
      c->decoder->startVideo();
    } catch (const Exception& e) {
      // The connection is already active, so this both reports disconnected and says bye to the
      // phone.
      close(c, e.message(), e.message());
      return;
    }
    const SenderHello& hello = accepted.hello;
    if (hello.audio) c->decoder->startAudio(hello.audio->sampleRate, hello.audio->channels);
    if (debugLoggingEnabled()) {
      debugLog("USB decoders started " + std::to_string((g_get_monotonic_time() - c->acceptedUs) / 1000) +
               " ms after the connection, in " + std::to_string((g_get_monotonic_time() - decodersStarting) / 1000) +
               " ms");
    }
    // Follows the decoder's start, so a phone is welcomed only when its video pipeline could be
    // built. The connected event waits longer still, for the first picture's size.
    if (!sendFrame(*c, FrameType::welcome, json{{"version", kProtocolVersion}})) {
      close(c, std::string(kPhoneNotReading));
      return;
    }
    if (hello.profileMask) emit(usb::Capabilities{.profileMask = hello.profileMask});
    if (hello.rotation) emit(usb::SourceRotation{.rotation = hello.rotation});
  }

  void perform(const std::shared_ptr<Connection>& c, reading::Video& video) {
    // The decoder is used unchecked: it exists because Accept was performed earlier on this
    // connection, and the read loop performs nothing after a close.
    if (!c->decoder->pushVideo(video.accessUnit, video.timestampUs)) {
      c->reader.waitForKeyFrame();
      requestKeyFrame(c);
    }
  }

  void perform(const std::shared_ptr<Connection>& c, reading::Audio& audio) {
    if (c->decoder) c->decoder->pushAudio(audio.packet, audio.timestampUs);
  }

  void perform(const std::shared_ptr<Connection>& c, reading::RequestKeyFrame&) { requestKeyFrame(c); }
  void perform(const std::shared_ptr<Connection>&, reading::Capabilities& m) {
    emit(usb::Capabilities{.profileMask = m.profileMask});
  }
  void perform(const std::shared_ptr<Connection>&, reading::SourceRotation& m) {
    emit(usb::SourceRotation{.rotation = m.rotation});
  }
  void perform(const std::shared_ptr<Connection>&, reading::RequestQuality& m) {
    emit(usb::RequestQuality{.quality = m.quality});
  }
  void perform(const std::shared_ptr<Connection>&, reading::RequestOrientation& m) {
    emit(usb::RequestOrientation{.orientation = m.orientation});
  }
  void perform(const std::shared_ptr<Connection>&, reading::SenderFailed& m) {
    emit(usb::SenderFailed{.message = m.message});
  }
  void perform(const std::shared_ptr<Connection>&, reading::StopRequested&) { emit(usb::StopRequested{}); }
  void perform(const std::shared_ptr<Connection>& c, reading::FormatChanged&) {
    // A change before the first picture needs no event, as the first connected event reads the
    // current values anyway.
    if (c->pictureWidth > 0) reportConnected(c);
  }
  void perform(const std::shared_ptr<Connection>& c, reading::End& ending) {
    close(c, ending.message, ending.sayBye ? std::optional<std::string>(ending.message) : std::nullopt);
  }

  void reject(const std::shared_ptr<Connection>& c, const char* reason, const std::string& message) {
    debugLog(std::string("USB video sender refused: ") + reason);
    // The result does not matter, since the connection is closed next either way.
    sendFrame(*c, FrameType::reject, json{{"reason", reason}, {"message", message}});
    close(c, std::nullopt);
  }

  void requestKeyFrame(const std::shared_ptr<Connection>& c) {
    const gint64 now = g_get_monotonic_time();
    // With the last request at 5,000,000, one at 5,400,000 is dropped and one at 6,000,000 goes
    // out.
    if (now - c->lastKeyFrameRequestUs < kKeyFrameRequestIntervalUs) return;
    c->lastKeyFrameRequestUs = now;
    // May close the connection, so its decoder can be gone when this returns.
    if (!sendFrame(*c, FrameType::control, json{{"type", "requestKeyFrame"}})) close(c, std::string(kPhoneNotReading));
  }

  // Senders that cannot hear the computer's broadcast (the browser's page) take the wish here.
  void requestQuality(const std::string& quality) {
    // Without a sender the wish is dropped silently, and the command still succeeds.
    if (!active) return;
    if (!sendFrame(*active, FrameType::control, json{{"type", "setQuality"}, {"quality", quality}})) {
      close(active, std::string(kPhoneNotReading));
    }
  }

  void pictureSizeChanged(const std::shared_ptr<Connection>& c, int width, int height) {
    c->pictureWidth = width;
    c->pictureHeight = height;
    reportConnected(c);
  }

  void reportConnected(const std::shared_ptr<Connection>& c) {
    // Sent again whenever the size, frame rate or orientation changes, each time with the full set
    // of values.
    emit(usb::Connected{.width = c->pictureWidth,
                        .height = c->pictureHeight,
                        .textureId = textureId,
                        .frameRate = c->reader.frameRate(),
                        .orientation = c->reader.orientation()});
  }

  // Ends a connection. disconnectedMessage is reported for the active sender only; bye is a last
  // word to the sender before the socket closes.
  void close(std::shared_ptr<Connection> c, std::optional<std::string> disconnectedMessage,
             std::optional<std::string> bye = std::nullopt) {
    // Makes a second close harmless. c is passed by value because callers hand in active itself,
    // which is reset below while c is still needed.
    if (c->closed) return;
    // Must precede the flag below, as sendFrame refuses a closed connection. A failed bye is
    // ignored.
    if (bye) sendFrame(*c, FrameType::control, json{{"type", "bye"}, {"message", *bye}});
    // Set before the cancellation, so that the read loop finds it when it wakes and does not
    // report a second ending.
    c->closed = true;
    c->cancellation.cancel();
    closeGently(c->socket());
    c->decoder.reset();
    std::erase(pending, c);
    // A connection that never became active, or was refused, ends here without an event.
    if (active != c) return;
    active.reset();
    // Clears the last picture, so the texture does not go on showing a phone that has left.
    if (texture) texture->pushFrame(engine::VideoFrame{});
    if (disconnectedMessage) emit(usb::Disconnected{.message = disconnectedMessage});
  }

  void checkTimeLimits() {
    const gint64 now = g_get_monotonic_time();
    // A copy, because reject erases from pending.
    auto waiting = pending;
    for (auto& c : waiting) {
      // The limits are in milliseconds and the clock in microseconds: 5000 becomes 5,000,000.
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
  // Commands are cut off first, so that none can start the receiver again after it is stopped.
  uninstall();
  impl_->stop();
}

// Answers the commands (the table in tessaron/channels/usb_video_channel.h) while the receiver lives.
struct UsbVideoReceiver::CommandHandler {
  // Weak, so that a registered handler does not by itself keep the receiver alive.
  std::weak_ptr<Impl> receiver;

  std::shared_ptr<Impl> live(const char* method) const {
    auto self = receiver.lock();
    // Answers a call that arrives too late just as if no handler were registered.
    if (!self) {
      throw MissingPluginException(std::string("No implementation found for method ") + method + " on channel " +
                                   kChannelName);
    }
    return self;
  }
  void handle(usb::StartReceiver call) {
    auto self = live(usb::StartReceiver::name);
    // Checked before the cast to int, which could turn 4294967297 into a valid-looking 1. A port
    // refused here also leaves a running receiver untouched, as Impl::start is not reached.
    if (call.port < 1 || call.port > 65535) {
      throw PlatformException("invalid_port", "The USB video port must be between 1 and 65535.");
    }
    self->start(static_cast<int>(call.port), std::move(call.token));
  }
  void handle(const usb::SetSenderQuality& call) { live(usb::SetSenderQuality::name)->requestQuality(call.quality); }
  void handle(usb::StopReceiver) { live(usb::StopReceiver::name)->stop(); }
  Future<engine::Value> unknown(const engine::MethodCall& call) {
    throw MissingPluginException("No implementation found for method " + call.method + " on channel " + kChannelName);
  }
};

void UsbVideoReceiver::install() {
  impl_->channel.channel().setMethodCallHandler(engine::serveMethods<usb::Commands>(CommandHandler{impl_}));
}

void UsbVideoReceiver::uninstall() { impl_->channel.channel().setMethodCallHandler(nullptr); }

void UsbVideoReceiver::start(int port, std::string token) { impl_->start(port, std::move(token)); }
void UsbVideoReceiver::stop() { impl_->stop(); }
bool UsbVideoReceiver::isListening() const { return static_cast<bool>(impl_->service); }
bool UsbVideoReceiver::hasSender() const { return static_cast<bool>(impl_->active); }
std::optional<std::int64_t> UsbVideoReceiver::textureId() const { return impl_->textureId; }

void UsbVideoReceiver::setTimeLimits(std::chrono::milliseconds handshake, std::chrono::milliseconds silence) {
  // Read at each watchdog tick, so new limits also apply to connections that are already open.
  impl_->handshakeLimit = handshake;
  impl_->silenceLimit = silence;
}

void UsbVideoReceiver::setFrameTimingObserver(std::function<void(const FrameTiming&)> observer) {
  impl_->timingObserver = std::move(observer);
}

}  // namespace tessaron::usbvideo
