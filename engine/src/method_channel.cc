/*
 * Routes method calls between the application and the native side. Each side's handlers are kept
 * by channel name in that side's own slot; invoke looks the name up in the opposite slot and runs
 * the handler directly on the calling thread. A missing handler or a thrown exception comes back
 * in the future. A MethodChannel only adds its side and name to each request.
 */
#include "tessaron/engine/method_channel.h"

#include "tessaron/platform/errors.h"

namespace tessaron::engine {
namespace {

int indexOf(ChannelSide side) { return side == ChannelSide::application ? 0 : 1; }
ChannelSide other(ChannelSide side) {
  return side == ChannelSide::application ? ChannelSide::native : ChannelSide::application;
}

}  // namespace

ChannelRegistry& ChannelRegistry::shared() {
  static ChannelRegistry registry;
  return registry;
}

void ChannelRegistry::setHandler(ChannelSide side, const std::string& channel, MethodHandler handler) {
  if (!handler) {
    removeHandler(side, channel);
    return;
  }
  // A new object each time, so a call still running on the old handler is not disturbed.
  handlers_[indexOf(side)][channel] = std::make_shared<MethodHandler>(std::move(handler));
}

void ChannelRegistry::removeHandler(ChannelSide side, const std::string& channel) {
  handlers_[indexOf(side)].erase(channel);
}

bool ChannelRegistry::hasHandler(ChannelSide side, const std::string& channel) const {
  return handlers_[indexOf(side)].count(channel) > 0;
}

Future<Value> ChannelRegistry::invoke(ChannelSide from, const std::string& channel, MethodCall call) {
  // A call from the application looks in slot 1, the native handlers; one from the native side
  // looks in slot 0.
  auto& handlers = handlers_[indexOf(other(from))];
  auto it = handlers.find(channel);
  if (it == handlers.end()) {
    return Future<Value>::failed(
        MissingPluginException("No implementation found for method " + call.method + " on channel " + channel));
  }
  // Keep the handler alive even if it replaces itself while running.
  auto handler = it->second;
  try {
    return (*handler)(call);
  } catch (...) {
    return Future<Value>::error(std::current_exception());
  }
}

Future<Value> MethodChannel::invokeMethod(std::string method, Value arguments) const {
  return registry_->invoke(side_, name_, MethodCall{std::move(method), std::move(arguments)});
}

void MethodChannel::setMethodCallHandler(MethodHandler handler) const {
  registry_->setHandler(side_, name_, std::move(handler));
}

}  // namespace tessaron::engine
