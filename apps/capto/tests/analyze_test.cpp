// rm61ctl analyze capto on files of known content: a finalised mono file, an
// unfinalised stereo one, a foreign one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "apps/capto/tests/capto_fixture.h"
#include "apps/capto/wav_header.h"
#include "client/testing/run_program.h"

namespace capto {
namespace {

using client::testing::RunProgram;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// A file with input, frames of a full-scale/2 square wave on channel A and
// silence on B; finalised or not.
std::vector<uint8_t> MakeFile(int input, int frames, bool finalised) {
  Header h = BuildHeader(input);
  const int channels = ChannelsOf(input);
  if (finalised) SetSizes(h, kHeaderBytes + uint64_t(frames) * 2 * channels);
  std::vector<uint8_t> bytes(h.begin(), h.end());
  for (int n = 0; n < frames; ++n) {
    const int16_t a = (n / 32) % 2 ? 16384 : -16384;
    bytes.push_back(static_cast<uint8_t>(a));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(a) >> 8));
    if (channels == 2) bytes.insert(bytes.end(), {0, 0});
  }
  return bytes;
}

TEST(AnalyzeCapto, ReportsStateFramesAndLevelsWithoutChangingTheFile) {
  TempDir dir;
  const std::string mono = dir.File("mono.wav"), stereo = dir.File("stereo.wav"), other = dir.File("other.wav");
  WriteBytes(mono, MakeFile(7, 6400, true));
  auto unfinalised = MakeFile(6, 3200, false);
  unfinalised.push_back(1);  // half a sample of a write that was cut short
  WriteBytes(stereo, unfinalised);
  WriteBytes(other, std::vector<uint8_t>(2000, 0));

  const auto a = RunProgram(RM61CTL_PATH, {"analyze", "capto", mono});
  ASSERT_EQ(a.exitStatus, 0) << a.err;
  EXPECT_NE(a.out.find("input 7 RCA (Ch. 1)\nchannels 1\nframes 6400\nseconds 0.100\nstate finalised\n"),
            std::string::npos)
      << a.out;
  EXPECT_NE(a.out.find("channel A peak -6.02 dBFS rms -6.02 dBFS"), std::string::npos) << a.out;

  const auto b = RunProgram(RM61CTL_PATH, {"analyze", "capto", stereo, "--highpass", "40"});
  ASSERT_EQ(b.exitStatus, 0) << b.err;
  EXPECT_NE(b.out.find("frames 3200\n"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("state not finalised (the recorder recovers it on open)"), std::string::npos) << b.out;
  EXPECT_NE(b.out.find("channel B peak -200.00 dBFS rms -200.00 dBFS"), std::string::npos) << b.out;
  EXPECT_EQ(ReadBytes(stereo), unfinalised);

  const auto c = RunProgram(RM61CTL_PATH, {"analyze", "capto", other});
  EXPECT_EQ(c.exitStatus, 1);
  EXPECT_NE(c.err.find("not a compatible WAV file of the recorder"), std::string::npos) << c.err;
  EXPECT_EQ(RunProgram(RM61CTL_PATH, {"analyze", "capto", mono, "--highpass", "50"}).exitStatus, 2);
}

}  // namespace
}  // namespace capto
