/*
 * Computes the delay finder's numbers: the pulse table and the stereo buffers filled from it,
 * rectified 16-bit histories of input blocks, half-peak onsets, and the delay in seconds with its
 * three text lines. OnsetDelay runs that same rectify-and-onset path over whole recordings.
 * XcorrDelay instead correlates the differentiated signals through FFTW and refines the best lag
 * with a parabola. The pulse table is built once on first use, and one mutex serialises every FFTW
 * planner call.
 */
#include "apps/delay/delay_math.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace apps::delay {

const std::array<int16_t, kPulseFrames>& PulseTable() {
  static const std::array<int16_t, kPulseFrames> table = [] {
    std::array<int16_t, kPulseFrames> t{};
    for (int level = 0; level < kPulseFrames / 2; ++level) {
      // 32 levels, each written twice: level 0 gives 3200, level 9 reaches 32000, and every later
      // level is capped there.
      const int value = std::min(3200 * (level + 1), 32000);
      t[2 * level] = t[2 * level + 1] = static_cast<int16_t>(value);
    }
    return t;
  }();
  return table;
}

void FillPulse(int16_t* interleaved, size_t frames, bool measuring, int& position) {
  const auto& pulse = PulseTable();
  for (size_t i = 0; i < frames; ++i) {
    int16_t value = 0;
    // A position that is negative or already at 64 plays silence, and the position only advances
    // while measuring.
    if (measuring && position >= 0 && position < kPulseFrames) value = pulse[position++];
    interleaved[2 * i] = value;
    interleaved[2 * i + 1] = value;
  }
}

void AppendRectified(int16_t* history, const float* block, int count) {
  count = std::clamp(count, 0, kHistorySamples);
  // The ranges overlap, so memmove is needed. The oldest count values drop off the front.
  std::memmove(history, history + count, sizeof(int16_t) * (kHistorySamples - count));
  int16_t* out = history + (kHistorySamples - count);
  for (int i = 0; i < count; ++i) {
    // The service hands on values within -1 .. 1; anything else (a fault)
    // is held to the 16-bit range instead of wrapping around.
    double v = std::fabs(static_cast<double>(block[i])) * 32000.0;
    // The negated test also catches NaN, which is stored as 0. For example, -3.0 gives 96000,
    // which is held at 32767.
    if (!(v < 32767.0)) v = std::isnan(v) ? 0.0 : 32767.0;
    out[i] = static_cast<int16_t>(v);
  }
}

Onset FindOnset(const int16_t* history, int length) {
  Onset onset;
  // For the default length the search ends at index 44099.
  const int last = std::min(kSearchLast, length - 1);
  for (int i = 0; i <= last; ++i) {
    if (history[i] > onset.peak) onset.peak = history[i];
  }
  // Half is truncated and the test is strict. With a peak of 20000 the ramp 4000, 8000, 12000
  // gives the onset at the third step. The search starts at 1, so 0 can mean "none"; on silence
  // nothing exceeds 0.
  const int half = onset.peak / 2;
  for (int i = 1; i <= last; ++i) {
    if (history[i] > half) {
      onset.index = i;
      break;
    }
  }
  return onset;
}

DelayResult DelayFromOnsets(int acousticOnset, int electricalOnset) {
  DelayResult result;
  // Onset 0 means "not found": a missing electrical pulse is no reference,
  // so it fails rather than report the acoustic onset as a delay.
  if (electricalOnset > 0 && acousticOnset > electricalOnset) {
    // For example, 2640 and 2000 give 640 / 64000 = 0.01 s.
    result.seconds = static_cast<double>(acousticOnset - electricalOnset) / kInputRateHz;
    result.done = true;
  }
  return result;
}

ResultLines LinesFor(double seconds) {
  char text[64];
  ResultLines lines;
  // 0.01 s prints "Milliseconds: 10.0", "Feet: 11.32" and "Meters: 3.45".
  std::snprintf(text, sizeof text, "Milliseconds: %.1lf", seconds * 1000.0);
  lines.milliseconds = text;
  std::snprintf(text, sizeof text, "Feet: %.2lf", seconds * kSoundFeetPerSecond);
  lines.feet = text;
  std::snprintf(text, sizeof text, "Meters: %.2lf", seconds * kSoundMetresPerSecond);
  lines.metres = text;
  return lines;
}

namespace {

std::vector<int16_t> Rectified(const std::vector<float>& samples) {
  std::vector<int16_t> history(kHistorySamples, 0);
  // Samples past kHistorySamples are ignored.
  const int n = static_cast<int>(std::min<size_t>(samples.size(), kHistorySamples));
  // The recording's start lies at index 0, as a measurement's second does.
  std::vector<int16_t> scratch(kHistorySamples, 0);
  AppendRectified(scratch.data(), samples.data(), n);
  // AppendRectified leaves the n values at the end of scratch; this moves them to the front, and
  // the rest stays zero.
  std::copy(scratch.end() - n, scratch.end(), history.begin());
  return history;
}

// FFTW's planner is not thread-safe.
std::mutex& PlannerLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

DelayResult OnsetDelay(const std::vector<float>& acoustic, const std::vector<float>& electrical) {
  const auto a = Rectified(acoustic);
  const auto e = Rectified(electrical);
  return DelayFromOnsets(FindOnset(a.data()).index, FindOnset(e.data()).index);
}

DelayResult XcorrDelay(const std::vector<float>& acoustic, const std::vector<float>& electrical,
                       int maxLag) {
  DelayResult result;
  const size_t length = std::max(acoustic.size(), electrical.size());
  // Fewer than 3 samples or no lag to search: not done.
  if (length < 3 || maxLag < 1) return result;
  size_t n = 1;
  while (n < 2 * length) n *= 2;
  const size_t bins = n / 2 + 1;
  double* a = fftw_alloc_real(n);
  double* e = fftw_alloc_real(n);
  fftw_complex* fa = fftw_alloc_complex(bins);
  fftw_complex* fe = fftw_alloc_complex(bins);
  fftw_plan pa, pe, back;
  {
    std::lock_guard<std::mutex> lock(PlannerLock());
    pa = fftw_plan_dft_r2c_1d(static_cast<int>(n), a, fa, FFTW_ESTIMATE);
    pe = fftw_plan_dft_r2c_1d(static_cast<int>(n), e, fe, FFTW_ESTIMATE);
    // The inverse writes back into a. Its output is unnormalised, scaled by n, which leaves both
    // the best lag and the parabola's offset unchanged.
    back = fftw_plan_dft_c2r_1d(static_cast<int>(n), fa, a, FFTW_ESTIMATE);
  }
  // Zeroed after planning. Index 0 and everything past each signal stay zero, which also pads the
  // shorter one.
  std::fill(a, a + n, 0.0);
  std::fill(e, e + n, 0.0);
  // Both signals are differentiated first: it whitens the low-frequency
  // weight of room noise and of the pulse's flat top, so the correlation
  // peak is narrow and stands out of the noise's slow swings.
  for (size_t i = 1; i < acoustic.size(); ++i) a[i] = double(acoustic[i]) - acoustic[i - 1];
  for (size_t i = 1; i < electrical.size(); ++i) e[i] = double(electrical[i]) - electrical[i - 1];
  fftw_execute(pa);
  fftw_execute(pe);
  for (size_t k = 0; k < bins; ++k) {
    // A x conj(E): the correlation with the acoustic channel lagging.
    const double re = fa[k][0] * fe[k][0] + fa[k][1] * fe[k][1];
    const double im = fa[k][1] * fe[k][0] - fa[k][0] * fe[k][1];
    fa[k][0] = re;
    fa[k][1] = im;
  }
  fftw_execute(back);
  const int last = static_cast<int>(std::min<size_t>(static_cast<size_t>(maxLag), length - 1));
  int best = 0;
  double bestValue = 0.0;
  for (int lag = 0; lag <= last; ++lag) {
    // The magnitude is compared, so an inverted path still gives a peak.
    const double v = std::fabs(a[lag]);
    if (v > bestValue) {
      bestValue = v;
      best = lag;
    }
  }
  // The peak needs a neighbour on each side inside the searched range. A peak at lag 0 or at the
  // last lag is not done.
  if (bestValue > 0.0 && best > 0 && best < last) {
    const double l = std::fabs(a[best - 1]), c = bestValue, r = std::fabs(a[best + 1]);
    const double denominator = l - 2.0 * c + r;
    // This is the vertex of the parabola through the three points, used only when the points bend
    // downward. For example, l = 1, c = 2, r = 1.5 gives a shift of +0.167.
    const double shift = denominator < 0.0 ? 0.5 * (l - r) / denominator : 0.0;
    result.seconds = (best + shift) / kInputRateHz;
    result.done = true;
  }
  {
    // Plan destruction is also a planner call, so it takes the same lock.
    std::lock_guard<std::mutex> lock(PlannerLock());
    fftw_destroy_plan(pa);
    fftw_destroy_plan(pe);
    fftw_destroy_plan(back);
  }
  fftw_free(a);
  fftw_free(e);
  fftw_free(fa);
  fftw_free(fe);
  return result;
}

}  // namespace apps::delay
