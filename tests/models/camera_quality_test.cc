/*
 * Pins the four camera quality profiles, the lookup by id and the chain of lower profiles to fall
 * back on. The profiles are shared objects: the table and the lookup must hand out the very same
 * ones, so the tests compare addresses. Order carries meaning, since a profile's index is its
 * place in the table and a fallback chain walks towards index 0. The two parameterised suites each
 * pair an input with its expected result.
 */
#include "domain/models/camera_quality.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaron {
namespace {

using P = CameraQualityProfile;

TEST(CameraQualityTest, TableInOrder) {
  const auto& all = P::all();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], &P::p720p30);
  EXPECT_EQ(all[1], &P::p720p60);
  EXPECT_EQ(all[2], &P::p1080p30);
  EXPECT_EQ(all[3], &P::p1080p60);
  // The index must equal the position, because the fallback test compares indexes to tell higher
  // from lower.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->index(), i);

  struct Row {
    const char *id, *label;
    int width, height, fps;
    const char* description;
  };
  // The descriptions are split after \x97 because a hex escape takes in every hex digit that
  // follows; joined to 720 or 1080 it would become one oversized escape.
  const Row rows[] = {
      {"720p30", "720p 30 FPS", 1280, 720, 30,
       "1280\xC3\x97"
       "720 \xE2\x80\xA2 Smooth and efficient"},
      {"720p60", "720p 60 FPS", 1280, 720, 60,
       "1280\xC3\x97"
       "720 \xE2\x80\xA2 Fluid motion"},
      {"1080p30", "1080p 30 FPS", 1920, 1080, 30,
       "1920\xC3\x97"
       "1080 \xE2\x80\xA2 Crisp Full HD"},
      {"1080p60", "1080p 60 FPS", 1920, 1080, 60,
       "1920\xC3\x97"
       "1080 \xE2\x80\xA2 Full HD with fluid motion"},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(all[i]->id, rows[i].id);
    EXPECT_EQ(all[i]->label, rows[i].label);
    EXPECT_EQ(all[i]->width, rows[i].width);
    EXPECT_EQ(all[i]->height, rows[i].height);
    EXPECT_EQ(all[i]->fps, rows[i].fps);
    EXPECT_EQ(all[i]->description, rows[i].description);
  }
}

TEST(CameraQualityTest, ComparedByIdentity) {
  EXPECT_EQ(P::p720p30, P::p720p30);
  EXPECT_NE(P::p720p30, P::p720p60);
  EXPECT_EQ(&P::fromId("720p60"), &P::p720p60);
}

struct FromIdCase {
  std::optional<std::string> id;
  const CameraQualityProfile* expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the case in its output.
void PrintTo(const FromIdCase& c, std::ostream* out) { *out << (c.id ? "\"" + *c.id + "\"" : "(absent)"); }

class FromIdTest : public ::testing::TestWithParam<FromIdCase> {};

TEST_P(FromIdTest, MapsToTheProfile) {
  const auto& param = GetParam();
  // The view points into the parameter, which outlives the call. An absent id stays absent and
  // does not become an empty string.
  const std::optional<std::string_view> id = param.id ? std::optional<std::string_view>(*param.id) : std::nullopt;
  EXPECT_EQ(&P::fromId(id), param.expected) << P::fromId(id).id;
}

// The short ids 720p and 1080p map to the 30 FPS profiles. Everything unknown gives 1080p30,
// including an absent or empty id. Matching is exact: 720P30 in capitals and 720p60 with a leading
// space both count as unknown.
INSTANTIATE_TEST_SUITE_P(Ids, FromIdTest,
                         ::testing::Values(FromIdCase{"720p30", &P::p720p30}, FromIdCase{"720p60", &P::p720p60},
                                           FromIdCase{"1080p30", &P::p1080p30}, FromIdCase{"1080p60", &P::p1080p60},
                                           FromIdCase{"720p", &P::p720p30}, FromIdCase{"1080p", &P::p1080p30},
                                           FromIdCase{"4K", &P::p1080p30}, FromIdCase{"4k30", &P::p1080p30},
                                           FromIdCase{"4k60", &P::p1080p30}, FromIdCase{std::nullopt, &P::p1080p30},
                                           FromIdCase{"720P30", &P::p1080p30}, FromIdCase{"720P", &P::p1080p30},
                                           FromIdCase{"4k", &P::p1080p30}, FromIdCase{"", &P::p1080p30},
                                           FromIdCase{" 720p60", &P::p1080p30}));

struct ChainCase {
  const CameraQualityProfile* start;
  std::vector<std::string> chain;
};

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.start->id; }

class FallbackChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(FallbackChainTest, StartsHereAndWalksDown) {
  const auto chain = GetParam().start->fallbackChain();
  std::vector<std::string> ids;
  for (const auto* profile : chain) ids.push_back(profile->id);
  EXPECT_EQ(ids, GetParam().chain);
  const std::set<const CameraQualityProfile*> unique(chain.begin(), chain.end());
  EXPECT_EQ(unique.size(), chain.size());
  // A fallback may not climb: from 1080p30, at index 2, the chain goes to 720p60 and 720p30 but
  // not to 1080p60.
  for (const auto* profile : chain) EXPECT_LE(profile->index(), GetParam().start->index());
}

INSTANTIATE_TEST_SUITE_P(Profiles, FallbackChainTest,
                         ::testing::Values(ChainCase{&P::p1080p60, {"1080p60", "1080p30", "720p60", "720p30"}},
                                           ChainCase{&P::p1080p30, {"1080p30", "720p60", "720p30"}},
                                           ChainCase{&P::p720p60, {"720p60", "720p30"}},
                                           ChainCase{&P::p720p30, {"720p30"}}));

}  // namespace
}  // namespace tessaron
