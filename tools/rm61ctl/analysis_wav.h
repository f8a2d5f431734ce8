// The reading of sound files for rm61ctl's analysers: any rate and sample
// format libsndfile reads is brought to the input module's 64000 Hz, with
// one line on standard error when the file had to be resampled.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "measure/resample.h"
#include "measure/status.h"

namespace rm61ctl {

constexpr int kAnalysisRateHz = 64000;

inline void NoteResampled(const std::string& path, int fromHz) {
  std::fprintf(stderr, "rm61ctl: %s is sampled at %d Hz; resampled to %d Hz for the analysis\n", path.c_str(),
               fromHz, kAnalysisRateHz);
}

class AnalysisWavReader : public measure::ResampledWavReader {
 public:
  AnalysisWavReader() : measure::ResampledWavReader(kAnalysisRateHz) {}
  bool Open(const std::string& path) {
    if (!measure::ResampledWavReader::Open(path)) return false;
    if (Resampled()) NoteResampled(path, SourceInfo().sampleRateHz);
    return true;
  }
  // Reads until frames interleaved frames are in out or the file ends (the
  // reader may give fewer per call); returns the number read, -1 on error.
  int64_t ReadFull(float* out, int64_t frames) {
    int64_t got = 0;
    while (got < frames) {
      const int64_t n = ReadFrames(out + got * Info().channels, frames - got);
      if (n < 0) return -1;
      if (n == 0) break;
      got += n;
    }
    return got;
  }
};

// "NAME: room.wav has 1 channel; there is no channel 2"; returns false when
// the file has no channel channel (counted from 1).
inline bool HasChannel(const char* name, const std::string& path, int channels, int channel) {
  if (channel <= channels) return true;
  std::fprintf(stderr, "%s: %s has %d channel%s; there is no channel %d\n", name, path.c_str(), channels,
               channels == 1 ? "" : "s", channel);
  return false;
}

// A whole file at the analysis rate: interleaved frames.
struct WholeWav {
  measure::WavInfo info;
  std::vector<float> frames;
};

inline measure::Result<WholeWav> ReadWholeAnalysisWav(const std::string& path) {
  measure::WavInfo source;
  {
    measure::WavReader probe;
    if (probe.Open(path)) source = probe.Info();
  }
  WholeWav wav;
  std::string error;
  bool resampled = false;
  if (!measure::ReadWholeWavAtRate(path, kAnalysisRateHz, wav.info, wav.frames, error, &resampled)) {
    return measure::Status::Failure(error);
  }
  if (resampled) NoteResampled(path, source.sampleRateHz);
  return wav;
}

// The same in the earlier form (bool and a message out), for code that has
// not moved to Result yet.
inline bool ReadWholeAnalysisWav(const std::string& path, measure::WavInfo& info, std::vector<float>& frames,
                                 std::string& error) {
  auto wav = ReadWholeAnalysisWav(path);
  if (!wav) {
    error = wav.Message();
    return false;
  }
  info = wav->info;
  frames = std::move(wav->frames);
  return true;
}

}  // namespace rm61ctl
