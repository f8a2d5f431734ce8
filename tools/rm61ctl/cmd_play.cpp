// rm61ctl play: plays a WAV file through the suite's sound output (ALSA, the
// virtual module's loopback, or null, as RM61_SOUND chooses).
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"
#include "ui/soundout/sound_out.h"

namespace tools {
namespace {

std::atomic<bool> interrupted{false};
void OnSignal(int) { interrupted = true; }

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl play FILE.wav [--loop]\n"
               "\n"
               "Plays a mono or stereo WAV file (8000 to 192000 frames per second) through\n"
               "the suite's sound output, chosen by RM61_SOUND: alsa (ALSA's device named\n"
               "by RM61_SOUND_DEVICE, default \"default\"), loopback (into the virtual\n"
               "module of rm61qmgr --sim) or null.\n"
               "\n"
               "Options:\n"
               "  -l, --loop   play the file over and over until interrupted (Ctrl+C)\n"
               "  -h, --help   show this help\n");
}

struct Player {
  measure::WavReader reader;
  bool loop = false;
  int channels = 1;
  std::vector<float> scratch;
  bool failed = false;

  static void Fill(ui::soundout::CBuffer* buffer, void* user) {
    auto* self = static_cast<Player*>(user);
    const size_t frameBytes = 2 * static_cast<size_t>(self->channels);
    const size_t want = buffer->length / frameBytes;
    size_t got = 0;
    while (got < want && !interrupted) {
      const int64_t n = self->reader.ReadFrames(self->scratch.data() + got * self->channels,
                                                static_cast<int64_t>(want - got));
      if (n < 0) {
        self->failed = true;
        break;
      }
      if (n == 0) {
        if (!self->loop || !self->reader.Rewind()) break;
        continue;
      }
      got += static_cast<size_t>(n);
    }
    auto* out = reinterpret_cast<int16_t*>(buffer->data);
    for (size_t i = 0; i < got * self->channels; ++i) {
      const double v = std::clamp(std::lround(self->scratch[i] * 32768.0), -32768L, 32767L);
      out[i] = static_cast<int16_t>(v);
    }
    buffer->length = got * frameBytes;
  }
};

int Run(const GlobalOptions& /*global*/, int argc, char** argv) {
  static const option kOptions[] = {{"loop", no_argument, nullptr, 'l'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  Player player;
  int c = 0;
  while ((c = getopt_long(argc, argv, "lh", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'l': player.loop = true; break;
      case 'h': PrintHelp(stdout); return kExitOk;
      default: PrintHelp(stderr); return kExitUsage;
    }
  }
  if (optind + 1 != argc) {
    PrintHelp(stderr);
    return kExitUsage;
  }
  const std::string path = argv[optind];
  if (!player.reader.Open(path)) {
    std::fprintf(stderr, "rm61ctl play: %s\n", player.reader.Error().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = player.reader.Info();
  if (info.channels < 1 || info.channels > 2) {
    std::fprintf(stderr, "rm61ctl play: %s has %d channels; only mono and stereo files are played\n",
                 path.c_str(), info.channels);
    return kExitFailure;
  }
  if (info.sampleRateHz < 8000 || info.sampleRateHz > 192000) {
    std::fprintf(stderr, "rm61ctl play: %s has %d frames per second; 8000 to 192000 are played\n",
                 path.c_str(), info.sampleRateHz);
    return kExitFailure;
  }
  player.channels = info.channels;
  std::string warning;
  const ui::soundout::Backend backend = ui::soundout::BackendFromEnvironment(&warning);
  if (!warning.empty()) std::fprintf(stderr, "rm61ctl play: %s\n", warning.c_str());

  // Buffers of 50 ms: five of them keep the device about a quarter of a
  // second ahead.
  const size_t frames = static_cast<size_t>(std::max(1, info.sampleRateHz / 20));
  player.scratch.assign(frames * static_cast<size_t>(info.channels), 0.0f);
  std::atomic<bool> deviceFailed{false};
  ui::soundout::CSoundOut out(frames, [backend] { return ui::soundout::MakeDevice(backend); });
  out.SetErrorSink([&deviceFailed](const std::string& text, const std::string&) {
    std::fprintf(stderr, "rm61ctl play: %s\n", text.c_str());
    deviceFailed = true;
  });
  out.SetFillCallback(&Player::Fill, &player);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const ui::soundout::WaveFormat format =
      ui::soundout::PcmFormat(static_cast<uint32_t>(info.sampleRateHz), static_cast<uint16_t>(info.channels));
  if (!out.Start(&format)) return kExitFailure;
  while (!out.WaitClosed(100)) {
    if (interrupted) out.Stop();
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (player.failed) {
    std::fprintf(stderr, "rm61ctl play: %s: %s\n", path.c_str(), player.reader.Error().c_str());
    return kExitFailure;
  }
  return deviceFailed ? kExitFailure : kExitOk;
}

RegisterCommand reg({"play", "play a WAV file through the sound output", &Run});

}  // namespace
}  // namespace tools
