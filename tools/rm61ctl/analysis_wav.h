// The reading of sound files for rm61ctl's analysers: any rate and sample
// format libsndfile reads is brought to the input module's 64000 Hz, with
// one line on standard error when the file had to be resampled.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "measure/resample.h"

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
};

inline bool ReadWholeAnalysisWav(const std::string& path, measure::WavInfo& info, std::vector<float>& frames,
                                 std::string& error) {
  measure::WavInfo source;
  {
    measure::WavReader probe;
    if (probe.Open(path)) source = probe.Info();
  }
  bool resampled = false;
  if (!measure::ReadWholeWavAtRate(path, kAnalysisRateHz, info, frames, error, &resampled)) return false;
  if (resampled) NoteResampled(path, source.sampleRateHz);
  return true;
}

}  // namespace rm61ctl
