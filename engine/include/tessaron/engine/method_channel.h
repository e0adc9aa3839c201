// Named, in-process method channels between the application and native code.
//
// Each channel name has two ends: the application side and the native side. A call made on one side
// goes to the handler that the other side registered. A call without a handler on the other side
// fails with MissingPluginException; a handler fails a call by throwing PlatformException (code,
// message, details).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tessaron/engine/value.h"
#include "tessaron/platform/future.h"

namespace tessaron::engine {

struct MethodCall {
  std::string method;
  Value arguments;
};

using MethodHandler = std::function<Future<Value>(const MethodCall&)>;

enum class ChannelSide { application, native };

class ChannelRegistry {
 public:
  // The registry of the running engine.
  static ChannelRegistry& shared();

  void setHandler(ChannelSide side, const std::string& channel, MethodHandler handler);
  void removeHandler(ChannelSide side, const std::string& channel);
  bool hasHandler(ChannelSide side, const std::string& channel) const;
  // Sends a call from `from` to the other side's handler.
  Future<Value> invoke(ChannelSide from, const std::string& channel, MethodCall call);

 private:
  std::map<std::string, std::shared_ptr<MethodHandler>> handlers_[2];
};

class MethodChannel {
 public:
  MethodChannel(std::string name, ChannelSide side, ChannelRegistry& registry = ChannelRegistry::shared())
      : name_(std::move(name)), side_(side), registry_(&registry) {}

  const std::string& name() const { return name_; }
  Future<Value> invokeMethod(std::string method, Value arguments = {}) const;
  // nullptr removes the handler.
  void setMethodCallHandler(MethodHandler handler) const;

 private:
  std::string name_;
  ChannelSide side_;
  ChannelRegistry* registry_;
};

}  // namespace tessaron::engine
