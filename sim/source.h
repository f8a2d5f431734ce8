// What the virtual module hears: one signal source per input routing and
// channel, rendered frame by frame at 64000 frames per second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sim {

// A signal at one analogue input of the module.
// Values are in full-scale units at the 0 dB gain step: 1.0 is the largest
// value the converter takes at 0 dB; the module applies its gain (x0.1, x1,
// x10) and clips at full scale.
class Source {
 public:
  virtual ~Source() = default;
  // Writes count values for the frames firstFrame .. firstFrame+count-1
  // (frame n lies at n / 64000 s since the FIFO started). Called under the
  // module's lock; must not allocate after construction.
  virtual void Render(int64_t firstFrame, double* out, size_t count) = 0;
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

}  // namespace sim
