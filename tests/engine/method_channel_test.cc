/*
 * Checks the calls that pass between the application side and the native side of a named channel.
 * Two MethodChannel objects with the same name and registry form a pair, and a call on one is
 * answered by the handler set on the other. Each test has its own registry, so handlers do not
 * carry over. Replies and errors both come back through the future that invokeMethod returns.
 */
#include <gtest/gtest.h>

#include "tessaron/engine/method_channel.h"
#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"

using namespace tessaron::engine;
using tessaron::Future;
using tessaron::testing::await;

TEST(MethodChannelTest, CallWithoutHandlerFailsWithMissingPlugin) {
  ChannelRegistry registry;
  MethodChannel app("com.vantrelo.tessaron/test", ChannelSide::application, registry);
  EXPECT_THROW(await(app.invokeMethod("getStatus")), tessaron::MissingPluginException);
  // A handler on the caller's own side does not answer its own calls.
  app.setMethodCallHandler([](const MethodCall&) { return Future<Value>::value(Value(true)); });
  EXPECT_THROW(await(app.invokeMethod("getStatus")), tessaron::MissingPluginException);
}

TEST(MethodChannelTest, PlatformErrorCarriesCodeMessageAndDetails) {
  ChannelRegistry registry;
  MethodChannel app("c", ChannelSide::application, registry);
  MethodChannel native("c", ChannelSide::native, registry);
  // The handler throws directly instead of returning a failed future, and the caller must still
  // receive the error through its own future.
  native.setMethodCallHandler([](const MethodCall&) -> Future<Value> {
    throw tessaron::PlatformException("busy", "The device is in use.", "by another program");
  });
  try {
    await(app.invokeMethod("setEnabled", true));
    // Reached only if nothing was thrown, which would otherwise pass unnoticed.
    FAIL();
  } catch (const tessaron::PlatformException& e) {
    EXPECT_EQ(e.code(), "busy");
    EXPECT_EQ(e.message(), "The device is in use.");
    EXPECT_EQ(e.details(), "by another program");
  }
}

TEST(MethodChannelTest, ValuesOfEveryKindRoundTripInBothDirections) {
  ChannelRegistry registry;
  MethodChannel app("echo", ChannelSide::application, registry);
  MethodChannel native("echo", ChannelSide::native, registry);
  auto echo = [](const MethodCall& call) { return Future<Value>::value(call.arguments); };
  app.setMethodCallHandler(echo);
  native.setMethodCallHandler(echo);

  // 1 << 40 does not fit in 32 bits, so a narrowed integer would show, and 0.25 is exact in
  // binary, so comparing for equality is sound.
  const Value everything(ValueMap{
      {"null", Value()},
      {"bool", Value(true)},
      {"int", Value(std::int64_t{1} << 40)},
      {"double", Value(0.25)},
      {"string", Value("Tessaron Camera ×")},
      {"list", Value(ValueList{Value(1), Value("two"), Value(ValueList{})})},
      {"map", Value(ValueMap{{"nested", Value(false)}})},
  });
  EXPECT_EQ(await(app.invokeMethod("echo", everything)), everything);
  EXPECT_EQ(await(native.invokeMethod("echo", everything)), everything);
  // getIf gives a pointer, so this checks that a bool is present, although its value is false.
  EXPECT_EQ(everything.find("map")->find("nested")->getIf<bool>() != nullptr, true);
  EXPECT_EQ(everything.find("missing"), nullptr);
}

TEST(MethodChannelTest, AsynchronousHandlerAnswersLater) {
  ChannelRegistry registry;
  MethodChannel app("later", ChannelSide::application, registry);
  MethodChannel native("later", ChannelSide::native, registry);
  tessaron::Completer<Value> pending;
  native.setMethodCallHandler([&](const MethodCall& call) {
    EXPECT_EQ(call.method, "startReceiver");
    return pending.future();
  });
  auto reply = app.invokeMethod("startReceiver", ValueMap{{"port", Value(27383)}});
  // Separates a reply that has not come yet from the null reply that follows.
  EXPECT_FALSE(reply.isDone());
  pending.complete(Value(nullptr));
  EXPECT_TRUE(await(reply).isNull());
}
