/*
 * Checks that maskQueryParameter replaces the value of a named query parameter with three
 * asterisks and leaves the rest of the link as it was.
 */
#include <gtest/gtest.h>

#include "tessaron/platform/log.h"

struct MaskCase {
  std::string link;
  std::string masked;
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, TokenValueNeverSurvives) {
  EXPECT_EQ(tessaron::maskQueryParameter(GetParam().link, "token"), GetParam().masked);
}

// The name must match as a whole, so mytoken stays, while a percent-encoded spelling of token is
// masked and keeps its spelling. Repeated parameters are each masked, a fragment survives, and a
// link without a query comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskTest,
    ::testing::Values(
        MaskCase{"tessaron://connect?host=127.0.0.1&port=27383&token=abcdefghijklmnopqrstuvwx&transport=usb",
                 "tessaron://connect?host=127.0.0.1&port=27383&token=***&transport=usb"},
        MaskCase{"tessaron://connect?token=secretsecret", "tessaron://connect?token=***"},
        MaskCase{"tessaron://connect?host=a&mytoken=x&token=y#frag",
                 "tessaron://connect?host=a&mytoken=x&token=***#frag"},
        MaskCase{"tessaron://connect?token=a&token=b", "tessaron://connect?token=***&token=***"},
        MaskCase{"tessaron://connect?tok%65n=secret&t+oken=x", "tessaron://connect?tok%65n=***&t+oken=x"},
        MaskCase{"tessaron://connect", "tessaron://connect"}));
