/*
 * Runs a table of screens and window manager names through the title style choice. On X11 the name
 * must match "GNOME Shell" exactly, so the case with a trailing space gets the plain title; off
 * X11 the header bar is expected both with a null name and with "Openbox".
 */
#include "title_style.h"

#include <gtest/gtest.h>

namespace tessaron::runner {
namespace {

struct Case {
  bool x11;
  const char* wmName;
  TitleStyle expected;
};

class TitleStyleTest : public ::testing::TestWithParam<Case> {};

TEST_P(TitleStyleTest, FollowsTheScreenAndWindowManager) {
  EXPECT_EQ(chooseTitleStyle(GetParam().x11, GetParam().wmName), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TitleStyleTest,
                         ::testing::Values(Case{true, "GNOME Shell", TitleStyle::kHeaderBar},
                                           Case{true, "Openbox", TitleStyle::kPlainTitle},
                                           Case{true, "unknown", TitleStyle::kPlainTitle},
                                           Case{true, "GNOME Shell ", TitleStyle::kPlainTitle},
                                           Case{false, nullptr, TitleStyle::kHeaderBar},
                                           Case{false, "Openbox", TitleStyle::kHeaderBar}));

}  // namespace
}  // namespace tessaron::runner
