// The element that reads the microphone: the sound server the desktop runs, by name, never the
// ranking of autoaudiosrc (which picked OpenAL).
#include "microphone_source.h"

#include <gtest/gtest.h>

namespace tessaron::webrtc {
namespace {

struct SourceCase {
  const char* name;
  SoundSystem system;
  const char* element;
};

class MicrophoneElementTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(MicrophoneElementTest, Chooses) { EXPECT_EQ(microphoneElement(GetParam().system), GetParam().element); }

INSTANTIATE_TEST_SUITE_P(
    Desktops, MicrophoneElementTest,
    ::testing::Values(SourceCase{"PipeWireWithItsPulseService", {true, true, true, true, true}, "pulsesrc"},
                      SourceCase{"PipeWireWithoutItsPulseService", {false, true, true, true, true}, "pipewiresrc"},
                      SourceCase{"PulseAudioOnly", {true, false, true, true, true}, "pulsesrc"},
                      SourceCase{"PulseServerWithoutItsElement", {true, true, false, true, true}, "pipewiresrc"},
                      SourceCase{"NoSoundServer", {false, false, true, true, true}, "alsasrc"},
                      SourceCase{"NothingThatCanWork", {false, false, true, true, false}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaron::webrtc
