// The reverberation-time measurement: the capture of a decay (after an
// impulse, or after the pink noise stops), its evaluation per band
// (band filter, backward integration with noise compensation, the decay
// times at fixed drops) and the texts of the results table and graph.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/rm61/rt60/rt60_filter.h"

namespace apps::rm61 {

constexpr int kRt60RateHz = 64000;
constexpr const char* kRt60ErrorCreating = "Error Creating RT60 Process";
constexpr const char* kRt60ErrorCaption = "Error!";

enum class Rt60Resolution { Octave, Third };
enum class Rt60Excitation { Impulse, PinkNoise };

struct Rt60Band {
  const char* label;  // "1kHz", at most 6 characters
  double frequencyHz;
};
// 10 octave bands 31 Hz .. 16 kHz or 31 third-octave bands 20 Hz .. 20 kHz.
const std::vector<Rt60Band>& Rt60Bands(Rt60Resolution resolution);
// Index of the 1 kHz band (5 or 17), selected by default.
int Rt60DefaultBand(Rt60Resolution resolution);
double Rt60BandwidthOctaves(Rt60Resolution resolution);

// Capture lengths in 1/16 s: 8, 16, 32, 64, 128, 256 ("T=0.5 seconds" ..
// "T=16 seconds"); N = L * 4096 samples.
constexpr std::array<int, 6> kRt60CaptureLengths = {8, 16, 32, 64, 128, 256};
size_t Rt60CaptureSize(int lengthSixteenths);
// "T=0.5 seconds", "T=1 seconds", ...
std::string Rt60CaptureLengthCaption(int lengthSixteenths);

// Impulse threshold in full-scale sample units:
// 10^(0.05 (centre - C + G + 25)) / 700, centre the middle of the dB scale.
double Rt60ImpulseThreshold(double scaleMinDb, double scaleMaxDb, double calibrationDb,
                            double gainDb);
// Index of the first sample above threshold, or -1.
long Rt60FindImpulse(const float* x, size_t count, double threshold);
// Where the pink noise stops in the samples fetched after stopping it (an
// older and a newer block of count / 2 each): the last sample whose
// second-difference energy exceeds the mean of the loud ones, searched in
// the newer block first (from its sixth sample on), then in the older one.
// Returns the index the capture starts at (0 when nothing stands out).
size_t Rt60NoiseOffIndex(const float* x, size_t count);

// Results of one band, in seconds; 0 = not available.
struct Rt60Result {
  double iso20S = 0.0;
  double iso30S = 0.0;
  double earlyS = 0.0;
  double userS = 0.0;
  double span15S = 0.0;    // t20 - t5
  double span20aS = 0.0;   // t30 - t10
  double span20bS = 0.0;   // t35 - t15
  // t[0] is the index of the energy maximum, t[k] the first index below
  // the reference level minus 5k dB (0 = no crossing).
  std::array<size_t, 8> t{};
  size_t regressionStart = 0;  // the drawn regression segment, t5 ..
  size_t regressionEnd = 0;    // .. t25 (t5 + 1 without t25)
  double referenceDb = 0.0;    // level at t0
  double noise = 0.0;          // z, the mean energy of the last fifth
};

// A capture and the working buffers of its evaluation; everything is sized
// at Create, so capturing and evaluating allocate nothing.
class Rt60Process {
 public:
  // Allocates a capture of L/16 s. Returns null and sets message to
  // "Error Creating RT60 Process" when the buffers cannot be had (or L is
  // not one of the lengths).
  static std::unique_ptr<Rt60Process> Create(int lengthSixteenths, std::string& message);
  // A capture of any size (a recorded decay evaluated offline), 16 .. 2^24
  // samples; LengthSixteenths() is then 0.
  static std::unique_ptr<Rt60Process> CreateSized(size_t samples, std::string& message);

  int LengthSixteenths() const { return length_; }
  size_t Size() const { return capture_.size(); }
  size_t Captured() const { return captured_; }
  bool Complete() const { return captured_ == capture_.size(); }
  bool Capturing() const { return capturing_; }

  // Forgets the capture and waits for a start.
  void Arm();
  // Impulse mode, per tick: the 6400 latest samples; starts the capture at
  // the first sample above threshold. True when it started.
  bool OfferImpulse(const float* x, size_t count, double threshold);
  // Pink-noise mode: the samples fetched after stopping the noise; the
  // capture starts where the noise stopped.
  void StartAtNoiseOff(const float* x, size_t count);
  // Starts the capture at x[0] (a recorded decay).
  void StartAt(const float* x, size_t count);
  // Appends the next samples of a running capture; returns how many were
  // taken (the rest lies beyond the capture's end).
  size_t Append(const float* x, size_t count);
  // The capture as 16-bit values (sample x 32767).
  const int16_t* Samples() const { return capture_.data(); }

  // Evaluates the capture (whatever of it has been captured, padded with
  // zeros) in one band; C and G in dB. Allocates nothing.
  Rt60Result Evaluate(double frequencyHz, double bandwidthOctaves, double calibrationDb,
                      double gainDb);
  // After Evaluate: band energy e[n] (scaled) and the decay curve for
  // display (negative values folded to 1e-12 - value); Size() values each.
  const std::vector<float>& Energy() const { return energy_; }
  const std::vector<float>& Curve() const { return curve_; }

 private:
  Rt60Process() = default;
  int length_ = 0;
  std::vector<int16_t> capture_;
  std::vector<float> energy_;
  std::vector<float> curve_;
  size_t captured_ = 0;
  bool capturing_ = false;
};

// Evaluation of a band energy e[0..n) already scaled: backward integration
// with noise compensation into curve (n values), then the crossings and
// times. offsetDb = C - G. correlationSamples: how many samples of the band
// energy hang together (the rate over the bandwidth); it sets how far the
// integral of the subtracted noise may stray, and a crossing whose curve
// value lies within two such deviations of nothing is no crossing; nor is
// one where the energy (the curve over its time constant) is less than
// 10 dB above the noise z.
Rt60Result Rt60EvaluateEnergy(const float* energy, float* curve, size_t n, double offsetDb,
                              double correlationSamples = 1.0);
// The rate over the band's width, in samples.
double Rt60CorrelationSamples(double frequencyHz, double bandwidthOctaves);

// Table cell: below 1 s "%dms", else "%4.2f"; ISO-30 of 0 is "------".
std::string Rt60Cell(double seconds);
std::string Rt60Iso30Cell(double seconds);
// Graph texts: "Early: 850ms", "ISO-20: 1.20", "ISO-30: ----", "User: 0ms".
std::string Rt60GraphText(const char* name, double seconds, bool dashesWhenZero);

// The decay display's geometry.
struct Rt60DisplayGeometry {
  double spanS = 1.0;    // S: the graph spans S seconds in 10 divisions
  int widthPx = 600;     // W
  double topDb = 100.0;  // top of the dB axis
  // (S/10 * 64000) / (W/10), truncated; at least 1.
  long SamplesPerPixel() const;
  // Halves S while S > 0.25 s; doubles it while S < 2 N / 64000 s.
  bool ZoomIn();
  bool ZoomOut(size_t captureSize);
  // Lowers the top by 10 dB while above 20 dB; raises it while below 140.
  bool TopDown();
  bool TopUp();
};

// The user range: two cursors with sample positions shared by all bands and
// per band pixel positions.
class Rt60Cursors {
 public:
  explicit Rt60Cursors(size_t bands = 31);
  void Reset(long samplesPerPixel);
  bool LeftSelected() const { return leftSelected_; }
  // Button 176: "Left Cursor" / "Right Cursor" names the cursor moved.
  void Toggle() { leftSelected_ = !leftSelected_; }
  const char* Caption() const { return leftSelected_ ? "Left Cursor" : "Right Cursor"; }
  // "<<" / ">>": one pixel's worth of samples; then the band's horizontal
  // pixel positions follow the sample positions.
  void MoveLeft(int band, long samplesPerPixel, size_t captureSize);
  void MoveRight(int band, long samplesPerPixel, size_t captureSize);
  // "Cursor Up" / "Cursor Down": one pixel, within 0 .. graphHeight.
  void MoveUp(int band);
  void MoveDown(int band, int graphHeightPx);
  void SetVertical(int band, int leftYPx, int rightYPx);
  // The band's vertical pixel positions of the left and right cursor (0
  // for a band out of range).
  int LeftY(int band) const { return InRange(band) ? bands_[static_cast<size_t>(band)].leftY : 0; }
  int RightY(int band) const { return InRange(band) ? bands_[static_cast<size_t>(band)].rightY : 0; }
  long LeftSample() const { return left_; }
  long RightSample() const { return right_; }
  // User RT (s) of a band: 60 / (level left - level right) * (xr - xl) *
  // samples per pixel / 64000; 0 before the band's cursors have a
  // horizontal position or when the levels are equal.
  double UserSeconds(int band, double topDb, int graphHeightPx, long samplesPerPixel) const;

 private:
  void Follow(int band, long samplesPerPixel);
  bool InRange(int band) const { return band >= 0 && static_cast<size_t>(band) < bands_.size(); }
  struct BandCursor {
    int leftX = -1, rightX = -1;  // -1: no horizontal position yet
    int leftY = 0, rightY = 0;
  };
  std::vector<BandCursor> bands_;
  long left_ = 0;
  long right_ = 1;
  bool leftSelected_ = true;
};

// Level of a cursor: top * (height - y) / height dB.
double Rt60CursorLevelDb(double topDb, int yPx, int graphHeightPx);

}  // namespace apps::rm61
