// Playback through ALSA's default device, which a test .asoundrc sends to a
// file (the file plugin over the null device): what ALSA was given equals
// the recording's samples.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "apps/capto/player.h"
#include "apps/capto/recorder.h"
#include "apps/capto/tests/capto_fixture.h"

namespace capto {
namespace {

using testing::FakeJacket;
using testing::ReadBytes;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteBytes;

TEST(AlsaPlayback, FilePluginReceivesTheRecording) {
  TempDir dir;
  const std::string raw = dir.File("played.raw");
  std::ofstream(dir.File(".asoundrc")) << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << raw
                                       << "\"\n  format \"raw\"\n}\n";
  // The ALSA configuration is read at the first open in this process.
  ::setenv("HOME", dir.Path().c_str(), 1);
  Header h = BuildHeader(6);
  SetSizes(h, kHeaderBytes + 10000u * 4);
  std::vector<uint8_t> file(h.begin(), h.end());
  for (int i = 0; i < 10000 * 4; ++i) file.push_back(static_cast<uint8_t>(i * 7 + i / 512));
  WriteBytes(dir.File("p.wav"), file);
  FakeJacket jacket;
  client::testing::RecordingPrompts prompts;
  CRecorder recorder(jacket, prompts);
  recorder.SelectInput(6);
  ASSERT_TRUE(recorder.OpenWorkingFile(dir.File("p.wav"), true));
  CPlayer player(recorder, prompts,
                 [] { return ui::soundout::MakeDevice(ui::soundout::Backend::kAlsa); });
  ASSERT_TRUE(player.StartPlayback());
  ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
  EXPECT_TRUE(prompts.Shown_().empty());
  EXPECT_EQ(ReadBytes(raw), std::vector<uint8_t>(file.begin() + kHeaderBytes, file.end()));
}

}  // namespace
}  // namespace capto
