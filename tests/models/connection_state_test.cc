/*
 * Covers the link's roles, transports, phases, status and exceptions. The enums turn into text and
 * back by exact name, and a lookup that finds nothing returns the default its caller passed in.
 * That makes a failed lookup look like a successful one, so the tests try names with more than one
 * default. The status tests compare values field by field, and the exception tests go through the
 * common base class, as a general handler would.
 */
#include "domain/models/connection_state.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tessaron {
namespace {

TEST(LinkEnumTest, TextFormsAreTheValueNames) {
  EXPECT_EQ(toString(LinkRole::camera), "camera");
  EXPECT_EQ(toString(LinkRole::receiver), "receiver");
  EXPECT_EQ(toString(LinkTransport::wifi), "wifi");
  EXPECT_EQ(toString(LinkTransport::usb), "usb");
  const char* phases[] = {"idle", "preparing", "waiting", "connecting", "connected", "failed"};
  // Fatal, because the loop indexes both arrays up to this size.
  ASSERT_EQ(kLinkPhases.size(), std::size(phases));
  for (std::size_t i = 0; i < kLinkPhases.size(); ++i) {
    EXPECT_EQ(toString(kLinkPhases[i]), phases[i]);
    // Ties the list to the enum's own numbering, so inserting a phase in only one of them fails
    // here.
    EXPECT_EQ(static_cast<std::size_t>(kLinkPhases[i]), i);
  }
}

// Each name is looked up with two different defaults. A broken lookup would return the default,
// which can equal the expected value once but not both times.
TEST(LinkEnumTest, EveryNameFindsItsOwnValue) {
  for (LinkRole role : kLinkRoles) EXPECT_EQ(linkRoleByName(toString(role), LinkRole::receiver), role);
  for (LinkRole role : kLinkRoles) EXPECT_EQ(linkRoleByName(toString(role), LinkRole::camera), role);
  for (LinkPhase phase : kLinkPhases) {
    EXPECT_EQ(linkPhaseByName(toString(phase), LinkPhase::failed), phase);
    EXPECT_EQ(linkPhaseByName(toString(phase), LinkPhase::idle), phase);
  }
  for (LinkTransport transport : kLinkTransports) {
    EXPECT_EQ(linkTransportByName(toString(transport), LinkTransport::usb), transport);
    EXPECT_EQ(linkTransportByName(toString(transport), LinkTransport::wifi), transport);
  }
}

struct UnknownName {
  // The views point at string literals in the cases below, so they stay valid for the whole run.
  std::optional<std::string_view> name;
};

class LinkEnumDefaultTest : public ::testing::TestWithParam<UnknownName> {};

TEST_P(LinkEnumDefaultTest, UnknownOrAbsentNamesGiveTheCallersDefault) {
  const auto name = GetParam().name;
  EXPECT_EQ(linkTransportByName(name, LinkTransport::wifi), LinkTransport::wifi);
  EXPECT_EQ(linkTransportByName(name, LinkTransport::usb), LinkTransport::usb);
  EXPECT_EQ(linkRoleByName(name, LinkRole::camera), LinkRole::camera);
  EXPECT_EQ(linkRoleByName(name, LinkRole::receiver), LinkRole::receiver);
  EXPECT_EQ(linkPhaseByName(name, LinkPhase::waiting), LinkPhase::waiting);
}

// No trimming, no case folding and no qualified names: "usb " and "USB" are as unknown as an
// absent name.
INSTANTIATE_TEST_SUITE_P(Names, LinkEnumDefaultTest,
                         ::testing::Values(UnknownName{std::nullopt}, UnknownName{""}, UnknownName{"USB"},
                                           UnknownName{"Wifi"}, UnknownName{" usb"}, UnknownName{"usb "},
                                           UnknownName{"Camera"}, UnknownName{"LinkTransport.usb"}));

TEST(LinkStatusTest, IdleStatusHasNoRoleAndSaysReady) {
  const LinkStatus& idle = LinkStatus::idle();
  EXPECT_FALSE(idle.role.has_value());
  EXPECT_EQ(idle.phase, LinkPhase::idle);
  EXPECT_EQ(idle.message, "Ready");
  EXPECT_FALSE(idle.errorCode.has_value());
  // The same address both times: callers share one idle object and do not get a fresh one per
  // call.
  EXPECT_EQ(&idle, &LinkStatus::idle());
}

// Each unequal line changes exactly one field of the base value, so a field left out of the
// comparison is caught by its own line. The extra parentheses keep the macro from splitting the
// braces at their commas.
TEST(LinkStatusTest, EqualityComparesEveryField) {
  const LinkStatus base{LinkRole::receiver, LinkPhase::failed, "Camera failed.", "permission_denied"};
  EXPECT_EQ(base, (LinkStatus{LinkRole::receiver, LinkPhase::failed, "Camera failed.", "permission_denied"}));
  EXPECT_NE(base, (LinkStatus{LinkRole::camera, LinkPhase::failed, "Camera failed.", "permission_denied"}));
  EXPECT_NE(base, (LinkStatus{std::nullopt, LinkPhase::failed, "Camera failed.", "permission_denied"}));
  EXPECT_NE(base, (LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Camera failed.", "permission_denied"}));
  EXPECT_NE(base, (LinkStatus{LinkRole::receiver, LinkPhase::failed, "Other.", "permission_denied"}));
  EXPECT_NE(base, (LinkStatus{LinkRole::receiver, LinkPhase::failed, "Camera failed.", std::nullopt}));
}

TEST(LinkExceptionTest, NetworkExceptionTextNeverChanges) {
  const NetworkException error;
  EXPECT_EQ(error.toString(), "Local network connection lost");
  EXPECT_STREQ(error.what(), "Local network connection lost");
  // Goes through a base reference, so the derived text must survive when a handler knows only the
  // base type.
  const Exception& base = error;
  EXPECT_EQ(base.toString(), "Local network connection lost");
}

TEST(LinkExceptionTest, UsbBridgeExceptionTextIsItsMessage) {
  const UsbBridgeException error("No Android device is connected.");
  const Exception& base = error;
  EXPECT_EQ(base.toString(), "No Android device is connected.");
  EXPECT_EQ(error.message(), "No Android device is connected.");
}

TEST(LinkExceptionTest, ModelErrorsBelongToTheExpectedFamily) {
  EXPECT_THROW(throw NetworkException(), Exception);
  EXPECT_THROW(throw UsbBridgeException("x"), Exception);
}

}  // namespace
}  // namespace tessaron
