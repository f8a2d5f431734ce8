// The arithmetic of RM61's SCOPE and POLARITY screens (no drawing): volts
// per division and the gain that follows it, trigger, vertical scale from
// the calibration, auto scale, the trace's points, persistence, readouts,
// and the polarity votes from the generator's ramp.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace apps::rm61 {

constexpr std::array<double, 15> kVoltsPerDivSteps = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2,
                                                      0.5,   1,     2,     5,    10,   20,   50};
constexpr int kScopeSamples = 4096;

// One step down / up the list; a value between steps first snaps to the
// step at or below it. Stays at the ends.
double VoltsPerDivDown(double voltsPerDiv);
double VoltsPerDivUp(double voltsPerDiv);
// The gain (dB) that follows: 0 for >= 2 V/div, 20 for 0.2 .. 1, else 40.
int GainForVoltsPerDiv(double voltsPerDiv);
// Volts per 16-bit sample unit (sample x 32768) for calibration C and gain
// G: the analyser's level of 1 V, 120 dB = 20 log10(rms) + 60.06 + C - G,
// read in volts.
double VoltsPerUnit(double calibrationDb, double gainDb);
// First trigger: from sample 20 on, the sums of the ten older and ten newer
// of the last 20 samples; the first with older > 1000 and newer > older
// gives n - 10. -1 when none.
int FindTrigger(const int16_t* x, int count);
// Time per division, s: (W rounded down to 30s) s / 64000 / 6.
double TimePerDivS(int widthPx, int samplesPerPixel);
// "%4.1f V/Div" from 1 V, "%d mV/Div" below; "+" / "-" instead when the
// largest sample exceeds 28000 / is below zero.
std::string VoltsPerDivText(double voltsPerDiv, int largest);
// "%d mS/Div" for a whole number of milliseconds (within 0.5 %), else
// "%.2f mS/Div" below 10 ms and "%.1f mS/Div" from 10 ms.
std::string TimePerDivText(double seconds);

struct TracePoint {
  int x = 0;
  int y = 0;
};

class Scope {
 public:
  // Graph of width W (right - left, pixels) and height H.
  Scope(int widthPx, int heightPx);

  // Vertical scale from V/div, C and G; the ratio of top to bottom stays.
  void ApplyScale(double calibrationDb, double gainDb);
  // "Volts/Div --" / "++": returns the gain now wanted (the caller sends
  // Set Gain when it differs from the present one).
  int VoltsDown();
  int VoltsUp();
  double VoltsPerDiv() const { return voltsPerDiv_; }

  // One sweep: the first 4096 samples of both channels (full scale), the
  // channels swapped for input types 7 and 9; trigger, extremes, auto scale,
  // persistence at time nowMs.
  void Sweep(const float* ch1, const float* ch2, int inputType, long nowMs);

  // Points of trace 1 or 2 (single / dual), or the XY figure.
  std::vector<TracePoint> Trace(int channel) const;
  std::vector<TracePoint> XyFigure() const;
  // Stored traces drawn behind the current one (persistence n >= 2: n - 1).
  std::vector<std::vector<TracePoint>> PersistentTraces() const;

  // Buttons.
  void ZoomIn();
  void ZoomOut();
  void Earlier();
  void Later();
  void TraceUp() { MoveTrace(-5); }
  void TraceDown() { MoveTrace(5); }
  void ToggleChannel() { selected_ = 1 - selected_; }
  const char* ChannelCaption() const { return selected_ == 0 ? "Channel 1" : "Channel 2"; }
  void ToggleTrigger() { trigger_ = !trigger_; }
  void SetDual(bool on) { dual_ = on; }
  void SetXy(bool on) { xy_ = on; }
  const char* XyCaption() const { return xy_ ? "XY (Ch 1 vs. Ch 2)" : "XY (Ch 1 vs Ch 2)"; }
  void SetAutoScale(bool on) { autoScale_ = on; }
  void IncreasePersistence() { persistence_ = std::min(10, persistence_ + 1); }
  void DecreasePersistence() { persistence_ = std::max(0, persistence_ - 1); }

  int SamplesPerPixel() const { return samplesPerPixel_; }
  int ViewStart() const { return viewStart_; }
  bool Triggered() const { return triggerIndex_ >= 0; }
  int TriggerIndex() const { return triggerIndex_; }
  double Top() const { return top_; }
  double Bottom() const { return bottom_; }
  double PixelsPerUnit() const { return pixelsPerUnit_; }
  int Largest(int channel) const { return largest_[channel]; }
  int Smallest(int channel) const { return smallest_[channel]; }
  // Volts per pixel of the grid: 4 V/div over H20 pixels.
  double VoltsPerPixel() const;
  std::string VoltsText() const { return VoltsPerDivText(voltsPerDiv_, largest_[0]); }
  std::string TimeText() const { return TimePerDivText(TimePerDivS(width_, samplesPerPixel_)); }

 private:
  int Y(int channel, double sample) const;
  void MoveTrace(int pixels);
  std::vector<TracePoint> TraceOf(const std::vector<int16_t>& x, int offset) const;

  int width_, height_;
  double voltsPerDiv_ = 10.0;
  int samplesPerPixel_;
  int viewStart_ = 0;
  std::array<int, 2> offset_{};
  int selected_ = 0;
  bool trigger_ = false, dual_ = false, xy_ = false, autoScale_ = false;
  int persistence_ = 0;
  double top_ = 32767, bottom_ = -32768, pixelsPerUnit_ = 0;
  double calibrationDb_ = 0, gainDb_ = 0;
  std::array<std::vector<int16_t>, 2> trace_;
  int triggerIndex_ = -1;
  std::array<int, 2> largest_{}, smallest_{};
  std::deque<std::vector<TracePoint>> stored_;
  long lastStoredMs_ = -1000000;
};

// The polarity decision over the generator's ramp.
class Polarity {
 public:
  // Vote of one block (6400 samples of channel 1): 0 unless the largest
  // step stands out (the ten samples after it and the ten before differ by
  // more than 20 steps); +1 when it falls as the ramp's edge does, -1 when
  // it rises (the chain inverts).
  static int Vote(const float* x, int count);
  // Adds a block's vote; the verdict is the sum of the last five.
  int Add(const float* x, int count);
  void AddVote(int vote);
  // "POSITIVE Polarity", "NEGATIVE Polarity" or "No Lock".
  const char* Verdict() const;

 private:
  std::array<int, 5> votes_{};
  int next_ = 0;
};

}  // namespace apps::rm61
