// What the virtual module hears of what programs play: the loopback paths
// (electrical, loudspeaker and room, a load behind a reference resistor)
// and the STIPA test signal as a scene source, each with its true delay,
// impedance or reverberation time stated.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/levels.h"
#include "sim/loopback.h"
#include "sim/source.h"

namespace sim {

// Uniformly partitioned overlap-save convolution on FFTW (single
// precision): an impulse response of any length applied block by block
// with no latency beyond the block. Everything is sized by the constructor;
// ProcessBlock allocates nothing.
class Convolver {
 public:
  // impulseResponse: 1 .. 2^20 taps. blockFrames: a power of two, 64 .. 8192.
  Convolver(const std::vector<float>& impulseResponse, size_t blockFrames);
  ~Convolver();
  Convolver(const Convolver&) = delete;
  Convolver& operator=(const Convolver&) = delete;

  size_t BlockFrames() const { return block_; }
  size_t Partitions() const { return partitions_; }
  // Forgets the input so far.
  void Reset();
  // in, out: BlockFrames() values each (may not overlap).
  void ProcessBlock(const float* in, float* out);

 private:
  size_t block_;
  size_t partitions_;
  size_t bins_;
  float* time_ = nullptr;              // 2 * block
  float* spectrum_ = nullptr;          // interleaved complex, bins
  float* accumulator_ = nullptr;       // interleaved complex, bins
  std::vector<float> filters_;         // partitions x bins complex
  std::vector<float> history_;         // partitions x bins complex, ring
  std::vector<float> lastInput_;       // block
  size_t newest_ = 0;
  void* forward_ = nullptr;
  void* inverse_ = nullptr;
};

// Octave bands of the rooms' reverberation times: 125 Hz .. 8 kHz.
constexpr int kRoomBands = 7;
double RoomBandHz(int band);

// The reverberant tail of a room: Gaussian noise split into the seven
// octave bands (power-complementary crossovers on a log-frequency scale,
// below 125 Hz as at 125 Hz, above 8 kHz as at 8 kHz), each band decaying
// exponentially by 60 dB in its reverberation time; taps up to 1.2 times
// the longest time. energy: the sum of the squared taps.
// reverbTimesS: 0.05 .. 3.3 s each (the ring keeps 4.1 s).
std::vector<float> MakeRoomTail(const std::array<double, kRoomBands>& reverbTimesS, double energy,
                                uint64_t seed);

// The electrical model of a loudspeaker: voice coil Re (ohm) and Le (henry),
// resonance fs (Hz) with its electrical and mechanical quality factors.
struct SpeakerModel {
  double reOhm = 6.0;
  double leH = 0.0005;
  double fsHz = 50.0;
  double qes = 0.4;
  double qms = 4.0;
};
// Z(f) = Re + j 2 pi f Le + Res / (1 + j Qms (f/fs - fs/f)), Res = Re Qms / Qes.
std::complex<double> SpeakerImpedance(const SpeakerModel& model, double frequencyHz);

// One scene term that hears the loopback (or plays the STIPA signal), as
// parsed from its words: "loopback electrical 1 V", "loopback speaker
// 94 dB at 3.45 m room 1.2 s", "loopback load 8 ohm ref 100 ohm 1 V",
// "stipa 70 dB m 0.5". Opaque to the scene parser.
struct PathSpec;

// Parses the words after "loopback" or "stipa" (name says which). Returns
// null with error set on a bad term.
std::shared_ptr<PathSpec> ParsePath(const std::string& name, const std::vector<std::string>& words,
                                    std::string& error);

// Builds the source of a parsed term for an input of the given kind, reading
// the given loopback; label names it in the truth ("line 4" of the scene).
// Null with error set when the level does not fit.
std::shared_ptr<Source> BuildPath(const PathSpec& spec, InputKind kind,
                                  const InputCalibration& calibration, uint64_t seed,
                                  std::shared_ptr<Loopback> loopback, const std::string& label,
                                  std::string& error);

// The truth of every path source alive in this process (those of the open
// scenes), each headed by its label, in the order they were made.
std::string LivePathTruth();

// The truth of a path source made by BuildPath (empty for any other source):
// its delay in module frames after the loopback's placement, its gain, and
// as the path has them the impedance per frequency, the reverberation time
// per band, or the STIPA signal's modulation transfer. Lines of text.
std::string PathTruth(const Source& source);

// The truth of a load path as numbers: the complex impedance the path
// realises at frequencyHz (what an impedance meter must find). Returns
// false for a source that is no load path.
bool LoadImpedance(const Source& source, double frequencyHz, std::complex<double>& z);

}  // namespace sim
