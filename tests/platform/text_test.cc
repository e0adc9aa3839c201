/*
 * Checks how text is trimmed and closed with a full stop, down to single bytes where UTF-8
 * matters. Tables of input and expected output feed the parameterised tests. Trimming takes off
 * ASCII and Unicode white space, while isSpace accepts only the six ASCII characters; withFullStop
 * is expected to trim as well before it judges the last character.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessaron/platform/text.h"

namespace {

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesWhiteSpaceAtBothEndsOnly) { EXPECT_EQ(tessaron::trim(GetParam().text), GetParam().trimmed); }

// A no-break space is the byte pair C2 A0, so either byte alone is not white space. For x, A0,
// space the trimming removes the space, meets the lone A0 and stops. The NUL case passes a length
// of 2, since a plain literal would end at the NUL and become just x.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"OnlyBlank", " \t\r\n\v\f", ""},
                      TrimCase{"AsciiBothEnds", "\t serial  device \r\n", "serial  device"},
                      // Found by fuzzing adb's output: a vertical tab stayed in the sentence shown to the user.
                      TrimCase{"VerticalTab", "\verror: closed\v\n", "error: closed"},
                      TrimCase{"InnerSpaceKept", "a \xC2\xA0 b", "a \xC2\xA0 b"},
                      TrimCase{"NoBreakSpace", "\xC2\xA0link\xC2\xA0", "link"},
                      TrimCase{"ByteOrderMarkAndIdeographicSpace", "\xEF\xBB\xBFlink\xE3\x80\x80", "link"},
                      TrimCase{"LineSeparator", "link\xE2\x80\xA8", "link"},
                      TrimCase{"NonSpaceLetterAtEnd", " caf\xC3\xA9 ", "caf\xC3\xA9"},
                      // Bytes that are not UTF-8 stop the trimming rather than being read as space.
                      TrimCase{"InvalidLeadByte", "\xA0 x \xC2", "\xA0 x \xC2"},
                      TrimCase{"LoneContinuationBeforeSpace", "x\xA0 ", "x\xA0"},
                      TrimCase{"NulIsNotSpace", std::string("x\0", 2), std::string("x\0", 2)}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

TEST(IsSpaceTest, IsTheAsciiSixAndNothingElse) {
  const std::string spaces = " \t\n\v\f\r";
  // The range covers all 256 byte values as signed numbers, so NUL and the bytes of multi-byte
  // characters are tried too.
  for (int c = -128; c < 128; ++c) {
    const char byte = static_cast<char>(c);
    EXPECT_EQ(tessaron::isSpace(byte), spaces.find(byte) != std::string::npos) << "byte " << c;
  }
}

struct SentenceCase {
  std::string text;
  std::string sentence;
};

class WithFullStopTest : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(WithFullStopTest, EndsTheSentenceOnce) {
  EXPECT_EQ(tessaron::withFullStop(GetParam().text), GetParam().sentence);
}

// Text of nothing but white space becomes empty and gets no stop. The dot inside Version 1.2 does
// not count as an ending, because the last character is 2.
INSTANTIATE_TEST_SUITE_P(Cases, WithFullStopTest,
                         ::testing::Values(SentenceCase{"", ""}, SentenceCase{" \n", ""},
                                           SentenceCase{"The device is busy", "The device is busy."},
                                           SentenceCase{"The device is busy.\n", "The device is busy."},
                                           SentenceCase{"Is it plugged in? \t", "Is it plugged in?"},
                                           SentenceCase{"Done!", "Done!"},
                                           SentenceCase{"Failed: no such file\xC2\xA0", "Failed: no such file."},
                                           SentenceCase{"Version 1.2 ", "Version 1.2."}));

}  // namespace
