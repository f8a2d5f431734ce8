// What a sound card's samples go through before they stand in for the
// module's: conversion of the card's sample format to full-scale floats,
// the pick of two channels, clip detection at the card's full scale,
// conversion to 64000 frames per second, the microphone correction filter
// and the sensitivity scale. Pure processing: no device, no allocation
// after construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measure/rate_converter.h"

namespace sim {

// Sample formats taken from a capture device, all little-endian.
enum class SampleFormat {
  kS16,    // 16-bit signed
  kS24,    // 24-bit signed in the low three bytes of 32 bits
  kS24_3,  // 24-bit signed packed in three bytes
  kS32,    // 32-bit signed
  kFloat,  // 32-bit float, full scale +-1.0
};
constexpr std::array<SampleFormat, 5> kAllSampleFormats = {SampleFormat::kFloat, SampleFormat::kS32,
                                                           SampleFormat::kS24_3, SampleFormat::kS24,
                                                           SampleFormat::kS16};
// "S16", "S24", "S24_3", "S32", "FLOAT".
const char* SampleFormatName(SampleFormat format);
bool ParseSampleFormat(const std::string& text, SampleFormat& format);
size_t BytesPerSample(SampleFormat format);

// Takes `frames` interleaved frames of `channels` channels from data and
// writes the device channels pick[0] and pick[1] (0-based, each below
// channels) as full-scale floats to out1 and out2. clipped[k] is set when a
// sample of that channel lies at the format's full scale (the largest or
// smallest integer, or a float of magnitude 1 or more), else left alone.
void TakeChannels(const uint8_t* data, SampleFormat format, int channels, size_t frames,
                  const std::array<int, 2>& pick, float* out1, float* out2, std::array<bool, 2>& clipped);

class Convolver;

// A correction filter at 64000 frames per second, run as a partitioned FFT
// convolution (the virtual module's Convolver): kBlockFrames frames of delay.
class CorrectionFilter {
 public:
  static constexpr size_t kBlockFrames = 1024;
  // taps: the impulse response (1 .. 65536 values).
  explicit CorrectionFilter(const std::vector<float>& taps);
  ~CorrectionFilter();
  CorrectionFilter(const CorrectionFilter&) = delete;
  CorrectionFilter& operator=(const CorrectionFilter&) = delete;

  // Filters count values in place (any count); the output is the input
  // filtered and delayed by kBlockFrames frames.
  void Process(float* data, size_t count);
  void Reset();

 private:
  std::unique_ptr<Convolver> convolver_;
  std::vector<float> input_;   // the block being gathered
  std::vector<float> output_;  // the last block's output
  size_t fill_ = 0;
};

struct CaptureChainOptions {
  int inputRateHz = 48000;
  size_t maxInputFrames = 4096;
  // Factor on each channel after conversion (the microphone's sensitivity
  // relative to the module's); 1 leaves the stream as the card gives it.
  std::array<double, 2> scale{1.0, 1.0};
  // Correction filter taps per channel (64000 Hz); empty: none.
  std::array<std::vector<float>, 2> correction;
};

// The whole chain after TakeChannels: conversion to 64000 Hz (the suite's
// rate converter: output frame j is the input at j / 64000 s, delivered a
// constant delay late), correction, scale, and the clip flags moved along by
// the chain's delay.
class CaptureChain {
 public:
  explicit CaptureChain(const CaptureChainOptions& options);
  CaptureChain(const CaptureChain&) = delete;
  CaptureChain& operator=(const CaptureChain&) = delete;

  size_t MaxOutputFrames() const { return maxOutputFrames_; }
  // Delay of the chain, in frames of 64000 per second.
  double LatencyFrames() const;
  // in1, in2: frames values of each channel at the input rate (frames at
  // most maxInputFrames); clipped: whether either channel clipped in them.
  // Writes the output frames to out1/out2 and their overload flags to
  // flags1/flags2; returns the number of output frames.
  size_t Process(const float* in1, const float* in2, size_t frames, const std::array<bool, 2>& clipped,
                 float* out1, float* out2, uint8_t* flags1, uint8_t* flags2);
  void Reset();

 private:
  measure::RateConverter converter_;
  size_t maxInputFrames_;
  size_t maxOutputFrames_;
  std::array<double, 2> scale_;
  std::array<std::unique_ptr<CorrectionFilter>, 2> filters_;
  std::vector<float> interleavedIn_;
  std::vector<float> interleavedOut_;
  std::array<int64_t, 2> clipHold_{0, 0};
};

}  // namespace sim
