// Streaming sample-rate conversion to the input module's rate (or any other
// output rate): recordings read at 64000 Hz, sound played into the virtual
// module, sound cards captured at their own rate.
//
// The converter is libsoxr's constant-rate engine. Very high quality (the
// default) designs a linear-phase filter for 28-bit precision in double
// precision; high quality for 20 bits in single precision. Measured figures
// are in docs/rate-conversion.md.
//
// Timing is exact and constant. Output frame j stands for the instant of
// input frame j * inputRate / outputRate (the filter is linear-phase and its
// delay is taken out), and the converter holds back a constant
// LatencyFrames() output frames: after N input frames in all, exactly
//   max(0, floor(N * outputRate / inputRate) - LatencyFrames())
// output frames have been returned, however the input was split into calls.
// A frame given now therefore comes out LatencyFrames() output frames later.
// Drain() returns the frames held back at the end of a stream, so that a
// stream of N input frames gives floor(N * outputRate / inputRate) frames.
//
// The constructor sizes every buffer and runs the filter until its own
// buffers have grown to their working size; Process, Drain and Reset
// allocate nothing and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace measure {

class RateConverter {
 public:
  enum class Quality {
    kHigh,      // 20-bit precision, single-precision arithmetic
    kVeryHigh,  // 28-bit precision, double-precision arithmetic
  };
  static constexpr int kModuleRateHz = 64000;
  // The rates accepted, Hz.
  static constexpr int kMinRateHz = 1000;
  static constexpr int kMaxRateHz = 768000;

  // inputRateHz, outputRateHz: kMinRateHz .. kMaxRateHz.
  // channels: 1 .. 64, interleaved in and out.
  // Equal rates pass frames through unchanged with no latency. Invalid
  // arguments leave a converter whose Ok() is false and Error() says why;
  // its Process returns 0.
  RateConverter(int inputRateHz, int channels, int outputRateHz = kModuleRateHz,
                Quality quality = Quality::kVeryHigh);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  int InputRateHz() const { return inRateHz_; }
  int OutputRateHz() const { return outRateHz_; }
  int Channels() const { return channels_; }
  Quality GetQuality() const { return quality_; }

  // Output frames between a frame's arrival and its output (see above);
  // constant for the converter's life. 0 when the rates are equal.
  int64_t LatencyFrames() const { return latency_; }

  // The most output frames one Process call of inputFrames frames returns:
  // the size, in frames, of its out buffer.
  size_t MaxOutputFrames(size_t inputFrames) const;

  // Takes all `frames` interleaved input frames of `in` and writes the
  // output frames now due to `out` (room for MaxOutputFrames(frames)
  // frames); returns how many. Any count, 0 included.
  size_t Process(const float* in, size_t frames, float* out);

  // Ends the stream: writes the frames still held back (at most
  // LatencyFrames(), out must have room for that many) and returns their
  // count. Afterwards only Reset() starts a new stream.
  size_t Drain(float* out);

  // Forgets the signal: the next frame given starts a new stream, timed as
  // after construction.
  void Reset();

  // Frames taken and returned since construction or the last Reset().
  int64_t InputFrames() const { return inFrames_; }
  int64_t OutputFrames() const { return outFrames_; }

 private:
  // Output frames due for input frames in all, with no latency.
  int64_t DueFor(int64_t inputFrames) const;
  int64_t EngineDueFor(int64_t engineInput) const;
  // Feeds n frames (n <= kChunkFrames) to the engine; its output goes to
  // the held frames, less those still to be discarded.
  void Feed(const float* in, size_t n);
  // Feeds silence until the engine's input is a whole number of ratio
  // periods and at least minFrames further, then discards everything the
  // engine gave for it and for what came before.
  void Realign(int64_t minFrames);
  size_t Deliver(float* out, int64_t upTo);

  static constexpr size_t kChunkFrames = 512;

  std::string error_;
  int inRateHz_ = 0;
  int outRateHz_ = 0;
  int channels_ = 0;
  Quality quality_ = Quality::kVeryHigh;
  bool passThrough_ = false;
  void* engine_ = nullptr;  // soxr_t
  // The ratio in lowest terms: q input frames give p output frames.
  int64_t p_ = 1;
  int64_t q_ = 1;
  int64_t latency_ = 0;
  int64_t flushFrames_ = 0;  // silence that flushes the filter, input frames

  // The engine's own count of frames in and out since it was made; the
  // stream starts at engine input base_.
  int64_t engineIn_ = 0;
  int64_t engineOut_ = 0;
  int64_t base_ = 0;
  int64_t discard_ = 0;  // engine output frames still to be thrown away

  int64_t inFrames_ = 0;
  int64_t outFrames_ = 0;
  bool drained_ = false;

  // Engine output not yet returned: frames held_[heldStart_ .. heldStart_ + heldCount_).
  std::vector<float> held_;
  size_t heldStart_ = 0;
  size_t heldCount_ = 0;
  size_t heldCapacity_ = 0;  // frames
  std::vector<float> silence_;
};

}  // namespace measure
