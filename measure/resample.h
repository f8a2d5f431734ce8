// Reading a sound file at the input module's rate whatever rate it was
// recorded at: files at 64000 Hz are read as they are, others go through
// the same sinc converter (libsamplerate, best quality) that the virtual
// module uses for what programs play into it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  static long Supply(void* self, float** data);

  WavReader source_;
  WavInfo info_;
  std::string error_;
  int targetRateHz_;
  bool resampled_ = false;
  bool failed_ = false;
  void* state_ = nullptr;        // SRC_STATE
  std::vector<float> input_;     // the last block handed to the converter
  int64_t delivered_ = 0;
};

// ReadWholeWav at the target rate.
bool ReadWholeWavAtRate(const std::string& path, int targetRateHz, WavInfo& info,
                        std::vector<float>& frames, std::string& error, bool* resampled = nullptr);

}  // namespace measure
