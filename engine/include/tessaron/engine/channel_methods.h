// Typed methods over a method channel. A method is a record of its arguments: its name on the wire,
// its reply type and a table of its fields. A channel lists its methods in a MethodTable; the side
// that calls uses ChannelClient<Table>, the side that answers serveMethods<Table>. Both encode and
// decode through the records, so a method's name and arguments are written once and nobody builds
// or takes apart a map by hand.
//
//   struct SetMirror {
//     static constexpr const char* name = "setMirror";
//     using Reply = void;
//     bool mirror = false;
//     static constexpr auto fields() { return std::tuple{field("mirror", &SetMirror::mirror)}; }
//   };
//
// Incoming arguments are read strictly: a field of the wrong kind, or a missing one that is not
// optional, fails the call with PlatformException("invalid_argument", …). Replies are read leniently,
// as a caller reads what may come from an older side: an entry of the wrong kind counts as absent.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/value.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/future.h"

namespace tessaron::engine {

template <class Record, class T>
struct Field {
  const char* name;
  T Record::*member;
};

template <class Record, class T>
constexpr Field<Record, T> field(const char* name, T Record::*member) {
  return {name, member};
}

// A record: a struct with a static fields() table.
template <class T>
concept ChannelRecord = requires {
  T::fields();
};

template <class... Methods>
struct MethodTable {
  template <class M>
  static constexpr bool contains = (std::is_same_v<M, Methods> || ...);
};

namespace channel_detail {

template <class T>
struct Kind;

template <>
struct Kind<std::int64_t> {
  static constexpr const char* description = "an integer";
  static Value encode(std::int64_t v) { return v; }
  static std::optional<std::int64_t> decode(const Value& v) {
    if (const auto* n = v.getIf<std::int64_t>()) return *n;
    return std::nullopt;
  }
};

template <>
struct Kind<bool> {
  static constexpr const char* description = "a boolean";
  static Value encode(bool v) { return v; }
  static std::optional<bool> decode(const Value& v) {
    if (const auto* b = v.getIf<bool>()) return *b;
    return std::nullopt;
  }
};

// Whole numbers are numbers too; NaN and the infinities are not.
template <>
struct Kind<double> {
  static constexpr const char* description = "a finite number";
  static Value encode(double v) { return v; }
  static std::optional<double> decode(const Value& v) {
    if (const auto* n = v.getIf<std::int64_t>()) return static_cast<double>(*n);
    if (const auto* d = v.getIf<double>(); d && std::isfinite(*d)) return *d;
    return std::nullopt;
  }
};

template <>
struct Kind<std::string> {
  static constexpr const char* description = "a text";
  static Value encode(const std::string& v) { return v; }
  static std::optional<std::string> decode(const Value& v) {
    if (const auto* s = v.getIf<std::string>()) return *s;
    return std::nullopt;
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

[[noreturn]] inline void wrongArgument(const std::string& method, const char* key, const char* kind) {
  throw PlatformException("invalid_argument",
                          "The \"" + std::string(key) + "\" argument of \"" + method + "\" must be " + kind + ".");
}

template <class Record, class T>
void readField(const std::string& method, const Value& arguments, const Field<Record, T>& f, Record& record) {
  const Value* entry = arguments.find(f.name);
  const bool absent = !entry || entry->isNull();
  if constexpr (IsOptional<T>::value) {
    using Inner = typename T::value_type;
    if (absent) return;
    auto decoded = Kind<Inner>::decode(*entry);
    if (!decoded) wrongArgument(method, f.name, Kind<Inner>::description);
    record.*f.member = std::move(*decoded);
  } else {
    std::optional<T> decoded = absent ? std::nullopt : Kind<T>::decode(*entry);
    if (!decoded) wrongArgument(method, f.name, Kind<T>::description);
    record.*f.member = std::move(*decoded);
  }
}

template <class Record, class T>
void readFieldLeniently(const Value& map, const Field<Record, T>& f, Record& record) {
  const Value* entry = map.find(f.name);
  if (!entry) return;
  if constexpr (IsOptional<T>::value) {
    record.*f.member = Kind<typename T::value_type>::decode(*entry);
  } else if (auto decoded = Kind<T>::decode(*entry)) {
    record.*f.member = std::move(*decoded);
  }
}

template <class Record, class T>
void writeField(ValueMap& map, const Field<Record, T>& f, const Record& record) {
  const T& value = record.*f.member;
  if constexpr (IsOptional<T>::value) {
    if (value) map.emplace(f.name, Kind<typename T::value_type>::encode(*value));
  } else {
    map.emplace(f.name, Kind<T>::encode(value));
  }
}

template <class T>
struct IsFuture : std::false_type {};
template <class T>
struct IsFuture<Future<T>> : std::true_type {
  using Result = T;
};

}  // namespace channel_detail

// A record as a map; optional fields that are empty are left out, and a record without fields is
// sent as no value at all.
template <ChannelRecord Record>
Value encodeRecord(const Record& record) {
  constexpr std::size_t count = std::tuple_size_v<decltype(Record::fields())>;
  if constexpr (count == 0) {
    return Value();
  } else {
    ValueMap map;
    std::apply([&](const auto&... f) { (channel_detail::writeField(map, f, record), ...); }, Record::fields());
    return map;
  }
}

// The arguments of an incoming call; no value counts as an empty map.
template <ChannelRecord Record>
Record decodeArguments(const std::string& method, const Value& arguments) {
  if (!arguments.isNull() && !arguments.is<ValueMap>()) {
    throw PlatformException("invalid_argument", "The arguments of \"" + method + "\" must be a map.");
  }
  Record record;
  std::apply([&](const auto&... f) { (channel_detail::readField(method, arguments, f, record), ...); },
             Record::fields());
  return record;
}

// Replies: no reply (void), a record or none (std::optional of a record), or a list of texts.
template <class Reply>
struct ReplyCodec;

template <ChannelRecord Record>
struct ReplyCodec<std::optional<Record>> {
  static Value encode(const std::optional<Record>& reply) {
    if (!reply) return Value();
    Value encoded = encodeRecord(*reply);
    // A record whose fields are all empty is still a map on the wire.
    return encoded.isNull() ? Value(ValueMap{}) : encoded;
  }
  static std::optional<Record> decode(const Value& reply) {
    if (!reply.is<ValueMap>()) return std::nullopt;
    Record record;
    std::apply([&](const auto&... f) { (channel_detail::readFieldLeniently(reply, f, record), ...); },
               Record::fields());
    return record;
  }
};

template <>
struct ReplyCodec<std::vector<std::string>> {
  static Value encode(const std::vector<std::string>& reply) {
    ValueList list;
    for (const auto& text : reply) list.emplace_back(text);
    return list;
  }
  // Entries that are no text are left out.
  static std::vector<std::string> decode(const Value& reply) {
    std::vector<std::string> texts;
    if (const auto* list = reply.getIf<ValueList>()) {
      for (const auto& item : *list) {
        if (const auto* text = item.getIf<std::string>()) texts.push_back(*text);
      }
    }
    return texts;
  }
};

namespace channel_detail {

template <class Reply>
Future<Value> encodeLater(Future<Reply> reply) {
  if constexpr (std::is_void_v<Reply>) {
    co_await reply;
    co_return Value();
  } else {
    Reply value = co_await reply;
    co_return ReplyCodec<Reply>::encode(value);
  }
}

template <class M, class Handler>
Future<Value> answer(Handler& handler, const MethodCall& call) {
  M arguments = decodeArguments<M>(call.method, call.arguments);
  using Result = decltype(handler.handle(std::declval<M>()));
  if constexpr (IsFuture<Result>::value) {
    static_assert(std::is_same_v<typename IsFuture<Result>::Result, typename M::Reply>,
                  "a handler answers with the method's reply type");
    return encodeLater(handler.handle(std::move(arguments)));
  } else if constexpr (std::is_void_v<Result>) {
    static_assert(std::is_void_v<typename M::Reply>, "a handler answers with the method's reply type");
    handler.handle(std::move(arguments));
    return Future<Value>::value(Value());
  } else {
    static_assert(std::is_same_v<Result, typename M::Reply>, "a handler answers with the method's reply type");
    return Future<Value>::value(ReplyCodec<Result>::encode(handler.handle(std::move(arguments))));
  }
}

template <class Handler, class... Methods>
MethodHandler serve(MethodTable<Methods...>, Handler handler) {
  return [handler = std::move(handler)](const MethodCall& call) mutable -> Future<Value> {
    std::optional<Future<Value>> answered;
    ((!answered && call.method == Methods::name ? (void)(answered = answer<Methods>(handler, call)) : void()), ...);
    if (answered) return std::move(*answered);
    return handler.unknown(call);
  };
}

}  // namespace channel_detail

// A method handler that answers every method of Table with handler.handle(M), which returns
// M::Reply or a Future of it; a method missing from the handler does not compile. Calls of other
// names go to handler.unknown(call).
template <class Table, class Handler>
MethodHandler serveMethods(Handler handler) {
  return channel_detail::serve(Table{}, std::move(handler));
}

// The calling end of a channel whose methods Table lists.
template <class Table>
class ChannelClient {
 public:
  explicit ChannelClient(MethodChannel channel) : channel_(std::move(channel)) {}

  const MethodChannel& channel() const { return channel_; }

  template <class M>
  requires(Table::template contains<M>) Future<typename M::Reply> call(M arguments)
  const { return send<M>(channel_, encodeRecord(arguments)); }

 private:
  // A coroutine of its own with everything by value: nothing of this object is touched after the wait.
  template <class M>
  static Future<typename M::Reply> send(MethodChannel channel, Value arguments) {
    using Reply = typename M::Reply;
    Future<Value> answer = channel.invokeMethod(M::name, std::move(arguments));
    // clang-tidy 14 takes the coroutine's suspension for a loop back to the move above.
    [[maybe_unused]] const Value reply = co_await answer;  // NOLINT(bugprone-use-after-move)
    if constexpr (!std::is_void_v<Reply>) co_return ReplyCodec<Reply>::decode(reply);
  }

  MethodChannel channel_;
};

}  // namespace tessaron::engine
