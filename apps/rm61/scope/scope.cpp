// Scope and polarity arithmetic.
#include "apps/rm61/scope/scope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace apps::rm61 {

// Walks the steps from the largest down to the first one at or below v, with a relative slack of
// 1e-9 so that a computed v equal to a step counts as on it. On a step it moves one lower; between
// steps it stops at the lower step. Worked: 0.3 finds 0.2, which is not equal to it, so the result
// is 0.2; 0.2 finds itself and gives 0.1. Anything below 0.001 falls through to the first step.
double VoltsPerDivDown(double v) {
  for (size_t i = kVoltsPerDivSteps.size(); i-- > 0;) {
    if (kVoltsPerDivSteps[i] <= v * (1 + 1e-9)) {
      const bool onStep = std::fabs(kVoltsPerDivSteps[i] - v) <= 1e-9 * v;
      return onStep && i > 0 ? kVoltsPerDivSteps[i - 1] : kVoltsPerDivSteps[i];
    }
  }
  return kVoltsPerDivSteps.front();
}

// Uses the same search as VoltsPerDivDown, but on a step it moves one higher unless it is already
// at 50. Between steps it snaps down (0.3 gives 0.2), and anything above 50 gives 50.
double VoltsPerDivUp(double v) {
  for (size_t i = kVoltsPerDivSteps.size(); i-- > 0;) {
    if (kVoltsPerDivSteps[i] <= v * (1 + 1e-9)) {
      const bool onStep = std::fabs(kVoltsPerDivSteps[i] - v) <= 1e-9 * v;
      return onStep && i + 1 < kVoltsPerDivSteps.size() ? kVoltsPerDivSteps[i + 1] : kVoltsPerDivSteps[i];
    }
  }
  return kVoltsPerDivSteps.front();
}

int GainForVoltsPerDiv(double v) {
  // The 1e-9 slack puts a computed 2.0 or 0.2 in the higher band, whichever side of the exact
  // value it rounds to.
  if (v >= 2.0 - 1e-9) return 0;
  if (v >= 0.2 - 1e-9) return 20;
  return 40;
}

double VoltsPerUnit(double calibrationDb, double gainDb) {
  // 1 V reads 120 dB: V = rms 10^((60.06 + C - G - 120) / 20), rms in full
  // scale, one unit 1/32768 of it.
  return std::pow(10.0, (60.06 - 120.0) / 20.0) / 32768.0 * std::pow(10.0, (calibrationDb - gainDb) / 20.0);
}

// The ten older samples are n-20..n-9 and the ten newer are n-10..n-1, summed in long. The result
// n - 10 is the first of the newer ten. Worked: with x[i] = 101 + i, at n = 20 the older sum is
// 1055 and the newer is larger, so the result is 10. A count of 20 or less returns -1.
int FindTrigger(const int16_t* x, int count) {
  for (int n = 20; n < count; ++n) {
    long older = 0, newer = 0;
    for (int k = 0; k < 10; ++k) {
      older += x[n - 20 + k];
      newer += x[n - 10 + k];
    }
    if (older > 1000 && newer > older) return n - 10;
  }
  return -1;
}

double TimePerDivS(int widthPx, int samplesPerPixel) {
  // The width is rounded down to a multiple of 30. Worked: 600 px at 6 samples per pixel gives
  // 3600 / 64000 / 6 = 0.009375 s; 650 px at 2 gives 630 * 2 / 64000 / 6 ≈ 3.28 ms.
  return static_cast<double>(widthPx / 30 * 30) * samplesPerPixel / 64000.0 / 6.0;
}

std::string VoltsPerDivText(double v, int largest) {
  // The "+" test comes first, so a largest sample over 28000 wins over the "-" test.
  if (largest > 28000) return "+";
  if (largest < 0) return "-";
  char text[32];
  if (v >= 1.0) {
    // %4.1f pads to four characters, so 1 V reads " 1.0 V/Div".
    std::snprintf(text, sizeof text, "%4.1f V/Div", v);
  } else {
    std::snprintf(text, sizeof text, "%d mV/Div", static_cast<int>(std::lround(v * 1000.0)));
  }
  return text;
}

std::string TimePerDivText(double seconds) {
  // A whole number of milliseconds reads "%d mS/Div"; any other time per
  // division keeps its fraction (1.95 ms read as "1" would draw two cycles
  // of a 1 kHz tone in a division said to be 1 ms).
  const double ms = seconds * 1000.0;
  const double whole = std::round(ms);
  char text[32];
  // The tolerance is 0.5 % of the time in ms; the max with 1e-9 keeps it above zero, so 0 ms reads
  // "0 mS/Div". Worked: 9.375 is 0.375 from 9, beyond 0.047, so it reads "9.38"; 5.0 reads "5
  // mS/Div"; 19.53 reads "19.5".
  if (std::fabs(ms - whole) <= 0.005 * std::max(ms, 1e-9)) {
    std::snprintf(text, sizeof text, "%d mS/Div", static_cast<int>(whole));
  } else {
    std::snprintf(text, sizeof text, ms < 10.0 ? "%.2f mS/Div" : "%.1f mS/Div", ms);
  }
  return text;
}

Scope::Scope(int widthPx, int heightPx)
    : width_(std::max(1, widthPx)), height_(std::max(20, heightPx)),
      samplesPerPixel_(std::max(1, kScopeSamples / (width_ + 1))) {
  pixelsPerUnit_ = height_ / (top_ - bottom_);
  for (auto& t : trace_) t.assign(kScopeSamples, 0);
}

// Four divisions span the height rounded down to a multiple of 20 pixels.
double Scope::VoltsPerPixel() const { return 4.0 * voltsPerDiv_ / (height_ / 20 * 20); }

void Scope::ApplyScale(double calibrationDb, double gainDb) {
  calibrationDb_ = calibrationDb;
  gainDb_ = gainDb;
  // Volts across the whole height; when the height is not a multiple of 20 this is slightly more
  // than four divisions. Scaling top and bottom by one factor keeps the place of zero.
  const double spanVolts = 4.0 * voltsPerDiv_ * height_ / (height_ / 20 * 20);
  const double spanUnits = spanVolts / VoltsPerUnit(calibrationDb, gainDb);
  const double factor = spanUnits / (top_ - bottom_);
  top_ *= factor;
  bottom_ *= factor;
  pixelsPerUnit_ = height_ / (top_ - bottom_);
}

int Scope::VoltsDown() {
  voltsPerDiv_ = VoltsPerDivDown(voltsPerDiv_);
  return GainForVoltsPerDiv(voltsPerDiv_);
}

int Scope::VoltsUp() {
  voltsPerDiv_ = VoltsPerDivUp(voltsPerDiv_);
  return GainForVoltsPerDiv(voltsPerDiv_);
}

void Scope::Sweep(const float* ch1, const float* ch2, int inputType, long nowMs) {
  const bool swap = inputType == 7 || inputType == 9;
  const float* first = swap ? ch2 : ch1;
  const float* second = swap ? ch1 : ch2;
  for (int i = 0; i < kScopeSamples; ++i) {
    trace_[0][static_cast<size_t>(i)] =
        static_cast<int16_t>(std::clamp(std::lround(first[i] * 32768.0), -32768L, 32767L));
    trace_[1][static_cast<size_t>(i)] =
        second ? static_cast<int16_t>(std::clamp(std::lround(second[i] * 32768.0), -32768L, 32767L)) : 0;
  }
  // The trigger is searched on trace 1 only.
  triggerIndex_ = FindTrigger(trace_[0].data(), kScopeSamples);
  for (int c = 0; c < 2; ++c) {
    const auto [lo, hi] = std::minmax_element(trace_[static_cast<size_t>(c)].begin(), trace_[static_cast<size_t>(c)].end());
    largest_[static_cast<size_t>(c)] = *hi;
    smallest_[static_cast<size_t>(c)] = *lo;
  }
  if (autoScale_) {
    // In single mode the second trace takes no part in the limits.
    const int hi = std::max(largest_[0], (dual_ || xy_) ? largest_[1] : largest_[0]);
    const int lo = std::min(smallest_[0], (dual_ || xy_) ? smallest_[1] : smallest_[0]);
    const long g = static_cast<long>(top_) - hi;
    // The top moves a tenth of the gap per sweep, by integer division toward zero, whenever it is
    // below the peak or 201 or more above it, so it settles 0..200 above the peak. Worked: top
    // 32767 and peak 3277 give g = 29490, so top drops by 2949. A gap of -9..-1 gives g / 10 = 0,
    // so the top does not move.
    if (g < 0 || g >= 201) top_ -= static_cast<double>(g / 10);
    const long h = static_cast<long>(bottom_) - lo;
    // The bottom follows the same rule: it moves when it lies above the lowest sample or more than
    // 200 below it.
    if (h >= 1 || h < -200) bottom_ -= static_cast<double>(h / 10);
    top_ = std::clamp(top_, -32768.0, 32767.0);
    bottom_ = std::clamp(bottom_, -32768.0, 32767.0);
    // Keeps the span positive so pixelsPerUnit_ stays finite.
    if (bottom_ >= top_) bottom_ = top_ - 1;
    pixelsPerUnit_ = height_ / (top_ - bottom_);
  }
  // Persistence stores trace 1's points, already scaled, at most every 100 ms and only in single
  // mode. The deque keeps the newest ten.
  if (persistence_ >= 1 && !dual_ && !xy_ && nowMs - lastStoredMs_ > 100) {
    stored_.push_back(Trace(1));
    while (stored_.size() > 10) stored_.pop_front();
    lastStoredMs_ = nowMs;
  }
}

int Scope::Y(int channel, double sample) const {
  // A sample at bottom_ lands at height plus offset and one at top_ at the offset; the result is
  // clamped to 0..height.
  const double y = height_ + offset_[static_cast<size_t>(channel)] - (sample - bottom_) * pixelsPerUnit_;
  return static_cast<int>(std::clamp(y, 0.0, static_cast<double>(height_)));
}

std::vector<TracePoint> Scope::TraceOf(const std::vector<int16_t>& x, int offsetIndex) const {
  std::vector<TracePoint> points;
  TracePoint pending;
  bool havePending = false;
  // The trace starts at the trigger only when triggering is on and one was found; otherwise it
  // starts at the view start.
  int start = trigger_ && triggerIndex_ >= 0 ? triggerIndex_ : viewStart_;
  for (int column = 0; column <= width_; ++column) {
    // Columns 0..W give W + 1 points, fewer when the samples run out.
    const long i = start + static_cast<long>(column) * samplesPerPixel_;
    if (i >= kScopeSamples) break;
    const TracePoint p{column, Y(offsetIndex, x[static_cast<size_t>(i)])};
    // Equal consecutive points merge into one run: its first and last.
    if (!points.empty() && points.back().y == p.y) {
      pending = p;
      havePending = true;
      continue;
    }
    if (havePending) points.push_back(pending);
    havePending = false;
    points.push_back(p);
  }
  if (havePending) points.push_back(pending);
  return points;
}

std::vector<TracePoint> Scope::Trace(int channel) const {
  // Out-of-range channels clamp to 1 or 2, and the channel index doubles as the offset index.
  const int c = std::clamp(channel, 1, 2) - 1;
  return TraceOf(trace_[static_cast<size_t>(c)], c);
}

std::vector<TracePoint> Scope::XyFigure() const {
  std::vector<TracePoint> points;
  const double span = top_ - bottom_;
  for (int i = 0; i < kScopeSamples; ++i) {
    // X comes from trace 2 and y from trace 1, both over the same top/bottom span. There is one
    // point per sample, 4096 in all, and samples outside the span clamp to the edges.
    const double x = (trace_[1][static_cast<size_t>(i)] - bottom_) / span * width_;
    const double y = height_ - (trace_[0][static_cast<size_t>(i)] - bottom_) / span * height_;
    points.push_back({static_cast<int>(std::clamp(x, 0.0, static_cast<double>(width_))),
                      static_cast<int>(std::clamp(y, 0.0, static_cast<double>(height_)))});
  }
  return points;
}

std::vector<std::vector<TracePoint>> Scope::PersistentTraces() const {
  std::vector<std::vector<TracePoint>> behind;
  if (persistence_ < 2 || stored_.size() < 2) return behind;
  // The newest stored trace is the one on screen, so it is skipped. Up to persistence - 1 older
  // traces are returned, newest first. Worked: persistence 3 with ten stored gives stored[8] and
  // stored[7].
  const size_t n = std::min(stored_.size() - 1, static_cast<size_t>(persistence_ - 1));
  for (size_t k = 0; k < n; ++k) behind.push_back(stored_[stored_.size() - 2 - k]);
  return behind;
}

void Scope::ZoomIn() { samplesPerPixel_ = std::max(1, samplesPerPixel_ - 1); }
// The limit is the constructor's value, so zooming out never goes past the full sweep.
void Scope::ZoomOut() { samplesPerPixel_ = std::min(kScopeSamples / (width_ + 1), samplesPerPixel_ + 1); }
void Scope::Earlier() { viewStart_ = std::max(0, viewStart_ - samplesPerPixel_); }
void Scope::Later() {
  // The view moves only while all W + 1 columns still fit in the samples.
  if (viewStart_ + samplesPerPixel_ * (width_ + 1) <= kScopeSamples) viewStart_ += samplesPerPixel_;
}

void Scope::MoveTrace(int pixels) {
  int& o = offset_[static_cast<size_t>(selected_)];
  // Each trace's offset stays within half the height either way.
  o = std::clamp(o + pixels, -height_ / 2, height_ / 2);
}

// Finds the largest step between neighbours (the first on ties) and compares the ten samples
// before it with the ten from it on, wrapping indices within the block. A clean one-sample step of
// h changes the sums by 10h against a threshold of 20h, so it casts no vote. Worked: a rise spread
// over 3 samples (0.1, 0.2, then 0.3) has d = 0.1 and sums 0 and 2.7; 2.7 exceeds 2.0, so it votes
// -1. Spread over 2 samples, the sums differ by 2.85, under 3.0, so it votes 0.
int Polarity::Vote(const float* x, int count) {
  if (count < 21) return 0;
  int a = 1;
  double d = -1.0;
  for (int i = 1; i < count; ++i) {
    const double step = std::fabs(static_cast<double>(x[i]) - x[i - 1]);
    if (step > d) {
      d = step;
      a = i;
    }
  }
  auto at = [&](int i) { return static_cast<double>(x[((i % count) + count) % count]); };
  double before = 0, after = 0;
  for (int k = 1; k <= 10; ++k) before += at(a - k);
  for (int k = 0; k < 10; ++k) after += at(a + k);
  // Written as !(>) so that NaN sums also give 0.
  if (!(std::fabs(after - before) > 20.0 * d)) return 0;
  // The generator's ramp rises slowly and falls at once: an edge that
  // falls is the test signal the right way up.
  return after < before ? 1 : -1;
}

void Polarity::AddVote(int vote) {
  // A five-entry ring; each vote overwrites the oldest one.
  votes_[static_cast<size_t>(next_)] = vote;
  next_ = (next_ + 1) % 5;
}

int Polarity::Add(const float* x, int count) {
  const int v = Vote(x, count);
  AddVote(v);
  return v;
}

const char* Polarity::Verdict() const {
  int sum = 0;
  for (int v : votes_) sum += v;
  // Four of five agreeing is enough: four +1 and one 0 lock, while two +1 and three 0 sum to 2,
  // which is "No Lock".
  if (sum >= 4) return "POSITIVE Polarity";
  if (sum <= -4) return "NEGATIVE Polarity";
  return "No Lock";
}

}  // namespace apps::rm61
