// Reading and writing WAV files (through libsndfile) as interleaved float
// frames, for the recorder, the offline analysers and the virtual module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace measure {

enum class WavFormat {
  Pcm16,    // 16-bit signed integer samples
  Pcm24,    // 24-bit signed integer samples
  Float32,  // IEEE 754 single precision
};

struct WavInfo {
  int sampleRateHz = 0;
  int channels = 0;
  int64_t frames = 0;
  WavFormat format = WavFormat::Pcm16;
  bool isFloat = false;  // true for floating-point sample data
  int bitsPerSample = 0;
};

// Reads a WAV (or any format libsndfile knows) as floats in -1.0 .. +1.0.
class WavReader {
 public:
  WavReader();
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // Opens path; on failure returns false and Error() says why.
  bool Open(const std::string& path);
  const WavInfo& Info() const { return info_; }
  const std::string& Error() const { return error_; }

  // Reads up to frames interleaved frames into out (frames * channels
  // floats); returns the number of frames read, 0 at the end, -1 on error.
  int64_t ReadFrames(float* out, int64_t frames);
  // Goes back to the first frame.
  bool Rewind();
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  WavInfo info_;
  std::string error_;
};

// Writes interleaved float frames; values beyond full scale are clipped for
// the integer formats.
class WavWriter {
 public:
  WavWriter();
  ~WavWriter();  // closes the file (and completes its header)
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Open(const std::string& path, int sampleRateHz, int channels, WavFormat format);
  const std::string& Error() const { return error_; }
  // Writes frames interleaved frames; returns false (and sets Error) on failure.
  bool WriteFrames(const float* in, int64_t frames);
  // Completes the header; returns false if the file could not be finished.
  bool Close();
  int64_t FramesWritten() const { return written_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
  int channels_ = 0;
  int64_t written_ = 0;
};

// Reads a whole file into one interleaved vector; returns false with a
// reason in error.
bool ReadWholeWav(const std::string& path, WavInfo& info, std::vector<float>& frames,
                  std::string& error);

}  // namespace measure
