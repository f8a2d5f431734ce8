// What the virtual module hears: signal sources rendered frame by frame at
// 64000 frames per second, in full-scale units at the 0 dB gain step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// A signal at one analogue input of the module.
// Values are in full-scale units at the 0 dB gain step: 1.0 is the largest
// value the converter takes at 0 dB; the module applies its gain (x0.1, x1,
// x10) and clips at full scale.
//
// A source is a function of the frame number (frame n lies at n / 64000 s
// since the FIFO started), so one source may feed several input routings
// and a restarted FIFO hears it from its beginning again. Sources that need
// more (a signal played in by a client, a measured path) keep to the same
// call: Render is called under the module's lock, in order of frames for
// each routing, and must not allocate.
class Source {
 public:
  static constexpr double kFrameRateHz = 64000.0;
  virtual ~Source() = default;
  // Writes count values for the frames firstFrame .. firstFrame+count-1.
  virtual void Render(int64_t firstFrame, double* out, size_t count) = 0;
  // The module started sampling at clock time fifoStartNs (frame 0). Sources
  // that follow the clock (what programs play into the loopback) take their
  // frame numbers from here; the others ignore it.
  virtual void Started(int64_t /*fifoStartNs*/) {}
  // Whether the input was overloaded before the module's converter (a sound
  // card that clipped at its own full scale), per frame of the last Render:
  // fills flags (non-zero: overloaded) for the same frames and returns true,
  // or returns false when the source knows nothing of overload.
  virtual bool RenderOverload(int64_t /*firstFrame*/, uint8_t* /*flags*/, size_t /*count*/) { return false; }
};

class SilenceSource final : public Source {
 public:
  void Render(int64_t firstFrame, double* out, size_t count) override;
};

// amplitude: peak value in full-scale units at 0 dB (0..any; the module clips).
// frequencyHz: 0..32000. phaseRad: phase at frame 0.
class SineSource final : public Source {
 public:
  SineSource(double frequencyHz, double amplitude, double phaseRad = 0.0);
  void Render(int64_t firstFrame, double* out, size_t count) override;
  double FrequencyHz() const { return frequencyHz_; }
  double Amplitude() const { return amplitude_; }

 private:
  double frequencyHz_;
  double amplitude_;
  double phaseRad_;
};

// Several sines of the same amplitude (peak, full-scale units) with
// Schroeder phases, which keep the crest factor of the sum low.
// frequenciesHz: 1..64 values in 0..32000.
class MultiToneSource final : public Source {
 public:
  MultiToneSource(std::vector<double> frequenciesHz, double amplitude);
  void Render(int64_t firstFrame, double* out, size_t count) override;

 private:
  std::vector<double> frequenciesHz_;
  std::vector<double> phasesRad_;
  double amplitude_;
};

// Gaussian white noise over the whole band (0..32 kHz) with the given RMS
// (full-scale units). Each frame's value comes from the frame number and
// the seed alone, so equal seeds give equal noise and different seeds
// independent noise.
class WhiteNoiseSource final : public Source {
 public:
  WhiteNoiseSource(double rms, uint64_t seed);
  void Render(int64_t firstFrame, double* out, size_t count) override;

 private:
  double rms_;
  uint64_t seed_;
};

// Pink noise: power density falling 3 dB per octave from 20 Hz to 20 kHz
// and nothing outside, so every octave band holds the same power. It is
// made once as one period of 2^20 frames (16.4 s) with exactly that
// spectrum and random phases, scaled to exactly the given RMS (full-scale
// units), and played in a loop. Making it takes about 0.1 s and 4 MiB.
class PinkNoiseSource final : public Source {
 public:
  static constexpr size_t kPeriodFrames = size_t{1} << 20;
  static constexpr double kLowHz = 20.0;
  static constexpr double kHighHz = 20000.0;
  PinkNoiseSource(double rms, uint64_t seed);
  void Render(int64_t firstFrame, double* out, size_t count) override;

 private:
  std::vector<float> period_;
};

// Frames of a file (one channel, values as read, -1..1 for full scale)
// played in a loop, scaled by gain.
class LoopSource final : public Source {
 public:
  // samples: at least one value.
  LoopSource(std::vector<float> samples, double gain);
  void Render(int64_t firstFrame, double* out, size_t count) override;
  // RMS of one period before gain.
  double Rms() const;

 private:
  std::vector<float> samples_;
  double gain_;
};

// The sum of several sources.
class SumSource final : public Source {
 public:
  explicit SumSource(std::vector<std::shared_ptr<Source>> parts);
  void Render(int64_t firstFrame, double* out, size_t count) override;
  void Started(int64_t fifoStartNs) override;

 private:
  std::vector<std::shared_ptr<Source>> parts_;
  std::array<double, 1024> scratch_{};
};

// Another source faded in over the first settleFrames frames after the FIFO
// starts (raised cosine), as the module's inputs settle after power-up.
class SettleSource final : public Source {
 public:
  SettleSource(std::shared_ptr<Source> inner, int64_t settleFrames);
  void Render(int64_t firstFrame, double* out, size_t count) override;
  void Started(int64_t fifoStartNs) override { inner_->Started(fifoStartNs); }

 private:
  std::shared_ptr<Source> inner_;
  int64_t settleFrames_;
};

// Reads one channel (1-based) of a WAV file at 64000 frames per second for a
// LoopSource; returns false with a reason.
bool ReadWavChannel(const std::string& path, int channel, std::vector<float>& samples,
                    std::string& error);

// In-place radix-2 FFT of n = 2^k complex values (re, im interleaved);
// inverse: the sign of the exponent is +, without 1/n.
void Fft(std::vector<double>& data, bool inverse);

}  // namespace sim
