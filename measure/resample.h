// Reading a sound file at the input module's rate whatever rate it was
// recorded at: files at 64000 Hz are read as they are, others go through
// the suite's rate converter (measure/rate_converter.h, very high quality),
// which the virtual module also uses for what programs play into it. A file
// of N frames at rate R reads as floor(N * 64000 / R) frames, frame j being
// the signal at the instant j / 64000 s after the file's first frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measure/rate_converter.h"
#include "measure/wavfile.h"

namespace measure {

class ResampledWavReader {
 public:
  explicit ResampledWavReader(int targetRateHz = 64000);
  ~ResampledWavReader();
  ResampledWavReader(const ResampledWavReader&) = delete;
  ResampledWavReader& operator=(const ResampledWavReader&) = delete;

  // Opens path; on failure returns false and Error() says why.
  bool Open(const std::string& path);
  // The file as it is read: sampleRateHz is the target rate and frames the
  // number of frames ReadFrames delivers in all; the sample format stays
  // that of the file.
  const WavInfo& Info() const { return info_; }
  // The file as it is stored.
  const WavInfo& SourceInfo() const { return source_.Info(); }
  bool Resampled() const { return resampled_; }
  const std::string& Error() const { return error_; }

  // Reads up to frames interleaved frames at the target rate; returns the
  // number read, 0 at the end, -1 on error.
  int64_t ReadFrames(float* out, int64_t frames);

 private:
  WavReader source_;
  WavInfo info_;
  std::string error_;
  int targetRateHz_;
  bool resampled_ = false;
  bool failed_ = false;
  bool ended_ = false;  // the file is read to its end and the converter drained
  std::unique_ptr<RateConverter> converter_;
  std::vector<float> input_;    // a block of the file
  std::vector<float> pending_;  // converted frames not yet read
  size_t pendingStart_ = 0;     // frames
  size_t pendingCount_ = 0;
  int64_t delivered_ = 0;
};

// ReadWholeWav at the target rate.
bool ReadWholeWavAtRate(const std::string& path, int targetRateHz, WavInfo& info,
                        std::vector<float>& frames, std::string& error, bool* resampled = nullptr);

}  // namespace measure
