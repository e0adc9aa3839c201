/*
 * Exercises typed method channels, in which plain records describe a method's arguments and reply,
 * and their fields() tuples drive the conversion to and from value maps. The first tests run
 * encoding and decoding directly and show that arguments are read strictly while replies are read
 * leniently. The round-trip fixture then joins a client and a serving handler through one shared
 * registry: a call is encoded, decoded into its record, passed to the matching handle overload,
 * and the result travels back as a typed reply. A raw channel on the same name shows the untyped
 * values that cross between the two sides.
 */
#include "tessaron/engine/channel_methods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"

namespace {

using tessaron::Completer;
using tessaron::Future;
using tessaron::MissingPluginException;
using tessaron::PlatformException;
using tessaron::engine::ChannelClient;
using tessaron::engine::ChannelRegistry;
using tessaron::engine::ChannelSide;
using tessaron::engine::field;
using tessaron::engine::MethodCall;
using tessaron::engine::MethodChannel;
using tessaron::engine::MethodTable;
using tessaron::engine::ReplyCodec;
using tessaron::engine::serveMethods;
using tessaron::engine::Value;
using tessaron::engine::ValueList;
using tessaron::engine::ValueMap;
using tessaron::testing::await;

// A small channel of every field kind the program's channels use.
struct Report {
  std::optional<bool> on;
  std::optional<std::string> note;
  // Lets the expectations compare decoded reports member by member, so an absent entry differs
  // from one that is present but false.
  bool operator==(const Report&) const = default;
  static constexpr auto fields() { return std::tuple{field("on", &Report::on), field("note", &Report::note)}; }
};

// A call with three required arguments and two optional ones. The plain members must be present
// when decoding, while the std::optional ones may be missing or null.
struct Place {
  // The method name on the wire, matched exactly: the raw call to "Place" further down does not
  // reach this record.
  static constexpr const char* name = "place";
  using Reply = std::optional<Report>;
  std::int64_t count = 0;
  double share = 0;
  std::string label;
  std::optional<bool> flag;
  std::optional<std::int64_t> extra;
  static constexpr auto fields() {
    return std::tuple{field("count", &Place::count), field("share", &Place::share), field("label", &Place::label),
                      field("flag", &Place::flag), field("extra", &Place::extra)};
  }
};

struct Ping {
  static constexpr const char* name = "ping";
  using Reply = void;
  // With no fields the record encodes to a null value, not to an empty map.
  static constexpr auto fields() { return std::tuple<>{}; }
};

struct Words {
  static constexpr const char* name = "words";
  using Reply = std::vector<std::string>;
  std::optional<std::string> about;
  static constexpr auto fields() { return std::tuple{field("about", &Words::about)}; }
};

using TestCalls = MethodTable<Place, Ping, Words>;

// Holds just the required arguments, so the bad-argument cases can spoil one entry at a time and
// be sure that entry causes the failure.
ValueMap wellFormedPlace() { return ValueMap{{"count", 3}, {"share", 0.25}, {"label", "left"}}; }

TEST(ChannelMethodsTest, RecordsEncodeTheirFieldsAndLeaveOutEmptyOptionals) {
  Place place{.count = 7, .share = 0.5, .label = "top", .flag = true, .extra = std::nullopt};
  EXPECT_EQ(tessaron::engine::encodeRecord(place),
            Value(ValueMap{{"count", 7}, {"share", 0.5}, {"label", "top"}, {"flag", true}}));
  // A method without arguments sends no value, as the channels' methods without arguments always did.
  EXPECT_TRUE(tessaron::engine::encodeRecord(Ping{}).isNull());
}

TEST(ChannelMethodsTest, ArgumentsDecodeWithWholeNumbersAsNumbersAndNullAsAbsent) {
  ValueMap arguments = wellFormedPlace();
  // A whole number is accepted for a double field and becomes 1.0. The reverse is refused: 3.0 for
  // the integer count is one of the failing cases below.
  arguments["share"] = 1;
  // An explicit null for an optional field reads the same as a missing key.
  arguments["flag"] = Value();
  arguments["extra"] = 9;
  Place place = tessaron::engine::decodeArguments<Place>("place", arguments);
  EXPECT_EQ(place.count, 3);
  EXPECT_DOUBLE_EQ(place.share, 1.0);
  EXPECT_EQ(place.label, "left");
  EXPECT_EQ(place.flag, std::nullopt);
  EXPECT_EQ(place.extra, 9);
}

struct BadArgumentsCase {
  const char* name;
  Value arguments;
  const char* message;
};

class ChannelMethodsBadArgumentsTest : public ::testing::TestWithParam<BadArgumentsCase> {};

TEST_P(ChannelMethodsBadArgumentsTest, FailTheCallWithASentenceThatNamesTheArgument) {
  try {
    tessaron::engine::decodeArguments<Place>("place", GetParam().arguments);
    // Reached only when decoding did not throw; without it, arguments wrongly accepted would let
    // the test pass.
    ADD_FAILURE() << "decoded";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "invalid_argument");
    EXPECT_EQ(e.message(), GetParam().message);
  }
}

ValueMap placeWith(const char* key, Value value) {
  ValueMap map = wellFormedPlace();
  // Replaces a required entry such as count, or adds an optional one such as flag, which the
  // well-formed map lacks.
  map[key] = std::move(value);
  return map;
}

ValueMap placeWithout(const char* key) {
  ValueMap map = wellFormedPlace();
  map.erase(key);
  return map;
}

// Null arguments are not refused as a non-map; they fail on the missing count, the first entry in
// fields(). An optional field may be absent, but a present value of the wrong kind still fails, so
// flag = 1 is an error and not a false or true.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelMethodsBadArgumentsTest,
    ::testing::Values(BadArgumentsCase{"NotAMap", Value("count=3"), "The arguments of \"place\" must be a map."},
                      BadArgumentsCase{"NoArguments", Value(),
                                       "The \"count\" argument of \"place\" must be an integer."},
                      BadArgumentsCase{"RequiredMissing", placeWithout("label"),
                                       "The \"label\" argument of \"place\" must be a text."},
                      BadArgumentsCase{"RequiredNull", placeWith("count", Value()),
                                       "The \"count\" argument of \"place\" must be an integer."},
                      BadArgumentsCase{"IntegerAsDouble", placeWith("count", 3.0),
                                       "The \"count\" argument of \"place\" must be an integer."},
                      BadArgumentsCase{"NumberAsText", placeWith("share", "0.25"),
                                       "The \"share\" argument of \"place\" must be a finite number."},
                      BadArgumentsCase{"NumberNotANumber", placeWith("share", std::nan("")),
                                       "The \"share\" argument of \"place\" must be a finite number."},
                      BadArgumentsCase{"NumberInfinite", placeWith("share", HUGE_VAL),
                                       "The \"share\" argument of \"place\" must be a finite number."},
                      BadArgumentsCase{"OptionalOfTheWrongKind", placeWith("flag", 1),
                                       "The \"flag\" argument of \"place\" must be a boolean."},
                      BadArgumentsCase{"OptionalIntegerAsText", placeWith("extra", "9"),
                                       "The \"extra\" argument of \"place\" must be an integer."}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
  const char* name;
  Value reply;
  // Empty when the reply holds no report at all, which differs from a Report whose members are
  // both empty.
  std::optional<Report> expected;
};

class ChannelMethodsReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ChannelMethodsReplyTest, RepliesAreReadLeniently) {
  EXPECT_EQ(ReplyCodec<std::optional<Report>>::decode(GetParam().reply), GetParam().expected);
}

// Null and non-map replies give no report, while an empty map gives an empty one. Keys the record
// does not list are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelMethodsReplyTest,
    ::testing::Values(ReplyCase{"None", Value(), std::nullopt}, ReplyCase{"NotAMap", Value(true), std::nullopt},
                      ReplyCase{"Empty", ValueMap{}, Report{}},
                      ReplyCase{"Whole", ValueMap{{"on", true}, {"note", "fine"}}, Report{true, "fine"}},
                      // An entry of the wrong kind counts as absent, the others are kept.
                      ReplyCase{"WrongKind", ValueMap{{"on", 1}, {"note", "fine"}}, Report{std::nullopt, "fine"}},
                      ReplyCase{"UnknownKey", ValueMap{{"on", false}, {"other", 2}}, Report{false, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelMethodsTest, ListRepliesKeepOnlyTheirTexts) {
  EXPECT_EQ(ReplyCodec<std::vector<std::string>>::decode(Value(ValueList{Value("a"), Value(2), Value("b")})),
            (std::vector<std::string>{"a", "b"}));
  // A reply that is not a list gives an empty vector instead of an error.
  EXPECT_TRUE(ReplyCodec<std::vector<std::string>>::decode(Value("a")).empty());
}

// The serving side: records what it was asked and answers from a script.
struct RecordingHandler {
  std::vector<std::string>* log;
  // Completed by the test, which decides when the reply to Words arrives.
  Completer<std::vector<std::string>>* later;

  std::optional<Report> handle(const Place& call) {
    log->push_back("place " + std::to_string(call.count) + " " + call.label);
    // Count 0 is the script's signal for answering without a report.
    if (call.count == 0) return std::nullopt;
    // Echoes the arguments, flag as on and label as note, so the reply shows that they arrived
    // intact.
    return Report{call.flag, call.label};
  }
  void handle(Ping) { log->push_back("ping"); }
  Future<std::vector<std::string>> handle(const Words& call) {
    log->push_back("words " + call.about.value_or("-"));
    return later->future();
  }
  // Receives calls whose method name matches no record in the table, still undecoded.
  Future<Value> unknown(const MethodCall& call) {
    log->push_back("unknown " + call.method);
    return Future<Value>::value(Value("?"));
  }
};

class ChannelMethodsRoundTripTest : public ::testing::Test {
 protected:
  ChannelMethodsRoundTripTest() {
    // The handler keeps pointers to the fixture's log and completer, so tests can inspect and
    // steer it after handing it over.
    registry_.setHandler(ChannelSide::native, "typed", serveMethods<TestCalls>(RecordingHandler{&log_, &later_}));
  }

  // Must stay declared before client_ and raw_, whose initialisers use it.
  ChannelRegistry registry_;
  std::vector<std::string> log_;
  Completer<std::vector<std::string>> later_;
  ChannelClient<TestCalls> client_{MethodChannel("typed", ChannelSide::application, registry_)};
  MethodChannel raw_{"typed", ChannelSide::application, registry_};
};

TEST_F(ChannelMethodsRoundTripTest, EachMethodReachesItsHandlerAndItsReplyComesBackTyped) {
  Place place{.count = 2, .share = 0.5, .label = "mid", .flag = false};
  EXPECT_EQ(await(client_.call(place)), (Report{false, "mid"}));
  place.count = 0;
  EXPECT_EQ(await(client_.call(place)), std::nullopt);
  await(client_.call(Ping{}));

  Future<std::vector<std::string>> words = client_.call(Words{.about = "apps"});
  // Checked before completing later_, since afterwards a reply that had not waited would look the
  // same.
  EXPECT_FALSE(words.isDone()) << "the reply waits for the handler's future";
  later_.complete(std::vector<std::string>{"one", "two"});
  EXPECT_EQ(await(words), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(log_, (std::vector<std::string>{"place 2 mid", "place 0 mid", "ping", "words apps"}));
}

TEST_F(ChannelMethodsRoundTripTest, WireFormsAreThoseOfTheRecords) {
  // No flag is sent, so the report's on is empty and its key is left out of the reply map; only
  // note comes back.
  EXPECT_EQ(await(raw_.invokeMethod("place", ValueMap{{"count", 1}, {"share", 0}, {"label", ""}})),
            Value(ValueMap{{"note", ""}}));
  // Count 0 makes the handler return no report, which crosses as null.
  EXPECT_EQ(await(raw_.invokeMethod("place", ValueMap{{"count", 0}, {"share", 0}, {"label", ""}})), Value());
  EXPECT_EQ(await(raw_.invokeMethod("ping")), Value());
  // A reply record with nothing in it is still a map, so the caller can tell it from no reply.
  EXPECT_EQ(ReplyCodec<std::optional<Report>>::encode(Report{}), Value(ValueMap{}));
}

TEST_F(ChannelMethodsRoundTripTest, BadArgumentsFailTheCallBeforeTheHandlerRuns) {
  EXPECT_THROW(await(raw_.invokeMethod("place", ValueMap{{"count", "2"}})), PlatformException);
  // An empty log proves that decoding failed before any handler overload was called.
  EXPECT_TRUE(log_.empty());
}

TEST_F(ChannelMethodsRoundTripTest, OtherNamesGoToTheUnknownHandler) {
  EXPECT_EQ(await(raw_.invokeMethod("Place", ValueMap{})), Value("?"));
  EXPECT_EQ(log_, std::vector<std::string>{"unknown Place"});
}

TEST(ChannelMethodsTest, CallsWithoutAnAnsweringSideFailAsUntypedCallsDo) {
  ChannelRegistry registry;
  ChannelClient<TestCalls> client(MethodChannel("nobody", ChannelSide::application, registry));
  // Nothing is registered under "nobody", so even a call without arguments or a reply value fails
  // instead of completing quietly.
  EXPECT_THROW(await(client.call(Ping{})), MissingPluginException);
}

}  // namespace
