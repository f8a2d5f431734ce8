// Finding and evaluating a decay in a recording.
#include "apps/rm61/rt60/rt60_offline.h"

#include <algorithm>
#include <cmath>

namespace apps::rm61 {

namespace {

// Windows do not overlap; samples after the last whole window (count % 640 of them) take no part
// in the energy profile.
constexpr size_t kWindow = 640;                 // 10 ms
// 2^20 = 1048576 samples, the size of the longest capture length (256 sixteenths times 4096).
constexpr size_t kLongestCapture = 1u << 20;    // 16 s, the longest capture
constexpr size_t kShortest = kRt60RateHz / 10;  // 0.1 s

}  // namespace

// The noise estimate rests on the 90th percentile of the 10 ms window energies, so a short loud
// burst or a long quiet tail barely moves it.
size_t Rt60FindDecayStart(const float* x, size_t count, Rt60StartMode mode,
                          Rt60Excitation& excitation) {
  double peak = 0.0;
  for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
  // A recording under 640 samples gives no windows, which sends it down the impulse path below.
  std::vector<double> windows(count / kWindow);
  for (size_t w = 0; w < windows.size(); ++w) {
    double sum = 0.0;
    for (size_t i = 0; i < kWindow; ++i) sum += static_cast<double>(x[w * kWindow + i]) * x[w * kWindow + i];
    windows[w] = sum / kWindow;
  }
  double plateau = 0.0;
  if (!windows.empty()) {
    std::vector<double> sorted = windows;
    // k is always below the size; with 10 windows k = 9 (the loudest), with 100 windows k = 90.
    const size_t k = sorted.size() * 9 / 10;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(k), sorted.end());
    plateau = sorted[k];
  }
  if (mode == Rt60StartMode::Auto) {
    const double loudest = windows.empty() ? 0.0 : *std::max_element(windows.begin(), windows.end());
    // Loud windows are those within 6 dB (a quarter of the energy) of the loudest one.
    const size_t loud = static_cast<size_t>(
        std::count_if(windows.begin(), windows.end(), [&](double e) { return e >= loudest / 4; }));
    // More than 10 loud windows means noise: 11 windows are 7040 samples (over 6400), 10 are
    // exactly 6400 and count as an impulse.
    mode = loud * kWindow > kRt60RateHz / 10 ? Rt60StartMode::Noise : Rt60StartMode::Impulse;
  }
  if (mode == Rt60StartMode::Impulse || windows.empty()) {
    excitation = Rt60Excitation::Impulse;
    size_t i = 0;
    while (i < count && std::fabs(static_cast<double>(x[i])) < 0.1 * peak) ++i;
    // Backs off 128 samples (2 ms) from the first sample at a tenth of the peak amplitude, clamped
    // at 0.
    return i > 128 ? i - 128 : 0;
  }
  excitation = Rt60Excitation::PinkNoise;
  // The plateau: the mean of the windows within 6 dB of the 90th
  // percentile, up to the last of them.
  size_t last = 0;
  double sum = 0.0;
  size_t count6 = 0;
  for (size_t w = 0; w < windows.size(); ++w) {
    // Within 6 dB of the percentile or above it; last ends up as the final such window.
    if (windows[w] >= plateau / 4) {
      last = w;
      sum += windows[w];
      ++count6;
    }
  }
  // The max guards the log against a zero count.
  const double level = 10.0 * std::log10(sum / static_cast<double>(std::max<size_t>(1, count6)));
  // Silent windows floor at -300 dB, so log10 never sees 0.
  auto db = [&](size_t w) { return 10.0 * std::log10(std::max(windows[w], 1e-30)); };
  // A line through the decay's windows from 6 to 20 dB below the plateau,
  // back to where it leaves the plateau: where the noise stopped.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  size_t fitted = 0;
  // The fit stops at the first window at or below 20 dB under the plateau level.
  for (size_t w = last + 1; w < windows.size() && db(w) > level - 20.0; ++w) {
    const double x = static_cast<double>(w) + 0.5;
    sx += x;
    sy += db(w);
    sxx += x * x;
    sxy += x * db(w);
    ++fitted;
  }
  // Without a usable fit (fewer than two windows or a rising line), the decay starts at the window
  // after the plateau.
  double off = static_cast<double>(last + 1);
  if (fitted >= 2) {
    const double n = static_cast<double>(fitted);
    const double slope = (sxy - sx * sy / n) / (sxx - sx * sx / n);
    const double intercept = (sy - slope * sx) / n;
    // The clamp keeps the start from moving past the plateau's end.
    if (slope < 0) off = std::clamp((level - intercept) / slope, 0.0, static_cast<double>(last + 1));
  }
  return std::min(count - 1, static_cast<size_t>(off * kWindow));
}

bool AnalyzeRecordedDecay(const float* x, size_t count, Rt60StartMode mode,
                          Rt60Resolution resolution, int band, Rt60OfflineResult& result,
                          std::string& error) {
  result = Rt60OfflineResult{};
  result.start = Rt60FindDecayStart(x, count, mode, result.excitation);
  // The inner min keeps the subtraction from wrapping if the start lay beyond the recording.
  result.samples = std::min(count - std::min(count, result.start), kLongestCapture);
  if (result.samples < kShortest) {
    error = "the decay after its start holds " + std::to_string(result.samples) +
            " samples; at least 6400 (0.1 s) are needed";
    return false;
  }
  bool heard = false;
  // The silence check comes after the length check, so a short silent recording reports its
  // length.
  for (size_t i = 0; i < count && !heard; ++i) heard = x[i] != 0.0F;
  if (!heard) {
    error = "the recording is silent";
    return false;
  }
  auto process = Rt60Process::CreateSized(result.samples, error);
  if (!process) return false;
  // Arm must come before StartAt so the capture begins empty.
  process->Arm();
  process->StartAt(x + result.start, result.samples);
  const auto& bands = Rt60Bands(resolution);
  const double width = Rt60BandwidthOctaves(resolution);
  for (size_t b = 0; b < bands.size(); ++b) {
    if (band >= 0 && static_cast<size_t>(band) != b) continue;
    Rt60OfflineBand out;
    out.band = bands[b];
    // The times do not depend on the calibration; 0 dB keeps the levels
    // in sample units.
    out.program = process->Evaluate(bands[b].frequencyHz, width, 0.0, 0.0);
    // Energy holds the band just evaluated, so this must follow that band's Evaluate.
    out.iso = ComputeIso3382(process->Energy().data(), process->Size(), kRt60RateHz);
    result.bands.push_back(out);
  }
  return true;
}

}  // namespace apps::rm61
