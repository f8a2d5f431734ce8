// Exponential sine sweeps, their deconvolution and the harmonic responses.
#include "measure/sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "measure/bands.h"

namespace measure {

namespace {
constexpr double kPi = std::numbers::pi;
// Regularisation of the inverse filter, re the sweep's largest |X|^2: the
// magnitude it costs at the weakest bin of a 20 Hz - 20 kHz sweep (36 dB
// under the largest, its fade included) is below 0.001 dB.
constexpr double kRegularisation = 1e-9;
// The taper beyond each end of the sweep, octaves: a whole octave below its
// start, so that the response's ringing before its time zero is short
// (about 1 / f1), a sixth above its end.
constexpr double kLowTaperOctaves = 1.0;
constexpr double kTaperOctaves = 1.0 / 6.0;
}  // namespace

// The checks run in order and the first one that fails is returned. Each is written as !(a >= b),
// so a NaN option fails it too. For example, lowestRateHz 48000 lets the sweep end at 21600 Hz at
// most.
std::string CheckSweepOptions(const SweepOptions& o, double lowestRateHz) {
  char text[200];
  if (!(o.startHz >= 1.0)) return "the sweep must start at 1 Hz or above";
  if (!(o.endHz >= 2.0 * o.startHz)) return "the sweep must span an octave or more (end at least twice its start)";
  if (!(o.endHz <= 0.45 * lowestRateHz)) {
    std::snprintf(text, sizeof text, "the sweep must end at or below %.0f Hz (0.45 times %.0f Hz)", 0.45 * lowestRateHz,
                  lowestRateHz);
    return text;
  }
  if (!(o.lengthS >= 0.1 && o.lengthS <= 120.0)) return "the sweep lasts 0.1 to 120 s";
  // This needs at least one cycle at the start frequency, as f1 L is rounded to a whole number of
  // cycles (at least 1). For example, 0.1 s starting at 5 Hz gives 0.5 cycles and is refused.
  if (o.lengthS * o.startHz < 1.0) return "the sweep is too short for its start frequency (under one cycle)";
  if (!(o.fadeInOctaves >= 0 && o.fadeOutOctaves >= 0)) return "fades cannot be negative";
  return "";
}

ExpSweep::ExpSweep(const SweepOptions& options) : options_(options) {
  startHz_ = options.startHz;
  endHz_ = options.endHz;
  // This is the natural log of the frequency ratio, so rateS_ comes out as L, the seconds per
  // e-fold.
  const double octaves = std::log(endHz_ / startHz_);
  // f1 L whole, so that every harmonic of the sweep is the sweep itself,
  // advanced by L ln k, in phase.
  const double cycles = std::max(1.0, std::round(startHz_ * options.lengthS / octaves));
  rateS_ = cycles / startHz_;
  lengthS_ = rateS_ * octaves;
  // One octave takes L ln 2 seconds, so a third-octave fade with L = 1.45 s lasts 0.335 s. Each
  // fade is capped at half the sweep so the two ramps cannot overlap.
  fadeInS_ = std::min(0.5 * lengthS_, rateS_ * std::numbers::ln2 * options.fadeInOctaves);
  fadeOutS_ = std::min(0.5 * lengthS_, rateS_ * std::numbers::ln2 * options.fadeOutOctaves);
}

double ExpSweep::HarmonicAdvanceS(int k) const { return rateS_ * std::log(static_cast<double>(k)); }

double ExpSweep::TimeAtHz(double f) const { return rateS_ * std::log(f / startHz_); }

double ExpSweep::At(double t) const {
  // The sweep is zero outside 0..lengthS_, so a Render window longer than the sweep is padded with
  // silence.
  if (t < 0.0 || t > lengthS_) return 0.0;
  // The phase in cycles, f1 L e^(t/L), taken modulo one before the sine.
  double cycles = startHz_ * rateS_ * std::exp(t / rateS_);
  // Dropping whole cycles leaves the sine unchanged but keeps its argument within one turn.
  // Without it the argument would reach f2 L cycles (29000 in the case above).
  cycles -= std::floor(cycles);
  double v = std::sin(2.0 * kPi * cycles);
  // The fade-in and fade-out are half-Hann ramps running from 0 at the sweep's ends to 1 at the
  // fade's far edge.
  if (t < fadeInS_) v *= 0.5 * (1.0 - std::cos(kPi * t / fadeInS_));
  if (lengthS_ - t < fadeOutS_) v *= 0.5 * (1.0 - std::cos(kPi * (lengthS_ - t) / fadeOutS_));
  return v;
}

void ExpSweep::Render(double rateHz, double offsetS, double timeScale, double* out, size_t count) const {
  // A timeScale above 1 plays the sweep faster than the buffer's clock, which compresses it in
  // frames.
  for (size_t n = 0; n < count; ++n) out[n] = At(timeScale * (static_cast<double>(n) / rateHz - offsetS));
}

// --- deconvolution --------------------------------------------------------------------

SweepDeconvolver::SweepDeconvolver(const ExpSweep& sweep, double rateHz, size_t segmentFrames)
    : sweep_(sweep), rateHz_(rateHz), segmentFrames_(segmentFrames), fft_(FftFriendlySize(segmentFrames)) {
  inverse_.assign(fft_.Bins(), 0.0);
  taper_.assign(fft_.Bins(), 0.0);
  const double f1 = sweep.StartHz(), f2 = sweep.EndHz();
  const double low = f1 * std::pow(2.0, -kLowTaperOctaves);
  // The upper taper edge is capped at Nyquist, so the falling ramp can be cut short.
  const double high = std::min(f2 * std::pow(2.0, kTaperOctaves), 0.5 * rateHz);
  for (size_t k = 0; k < fft_.Bins(); ++k) {
    // This is the frequency of bin k, spaced rateHz / Size().
    const double f = static_cast<double>(k) * rateHz / static_cast<double>(fft_.Size());
    double w = 0.0;
    if (f >= f1 && f <= f2) {
      w = 1.0;
    } else if (f > low && f < f1) {
      // The taper rises as a raised cosine in log frequency from 0 at low to 1 at f1. For example,
      // with f1 = 20 Hz and low = 10 Hz, f = 14.14 Hz lies half-way in log and gets w = 0.5.
      w = 0.5 * (1.0 - std::cos(kPi * std::log(f / low) / std::log(f1 / low)));
    } else if (f > f2 && f < high) {
      w = 0.5 * (1.0 + std::cos(kPi * std::log(f / f2) / std::log(high / f2)));
    }
    taper_[k] = w;
  }
  // The constructor's default reference is the sweep starting at the first frame on the
  // recording's own clock.
  SetReference(0.0, 1.0);
}

void SweepDeconvolver::SetReference(double offsetS, double timeScale) {
  // The FFT length is at least segmentFrames_, so the rendered sweep is followed by zeros up to
  // Size().
  sweep_.Render(rateHz_, offsetS, timeScale, fft_.Time(), fft_.Size());
  fft_.Forward();
  const std::complex<double>* x = fft_.Spectrum();
  double largest = 0.0;
  for (size_t k = 0; k < fft_.Bins(); ++k) largest = std::max(largest, std::norm(x[k]));
  // The floor scales with the spectrum's peak, so regularisation behaves the same at any sweep
  // level.
  const double floor = kRegularisation * largest;
  for (size_t k = 0; k < fft_.Bins(); ++k) {
    // Bins where the taper is zero get a zero inverse. This keeps noise outside the measured range
    // out of h.
    inverse_[k] = taper_[k] > 0.0 ? taper_[k] * std::conj(x[k]) / (std::norm(x[k]) + floor) : 0.0;
  }
}

void SweepDeconvolver::Accumulate(const float* x, size_t stride, size_t count, std::vector<std::complex<double>>& h) {
  // Frames past segmentFrames_ are ignored, and the rest of the transform is zero-padded.
  count = std::min(count, segmentFrames_);
  double* t = fft_.Time();
  for (size_t n = 0; n < count; ++n) t[n] = x[n * stride];
  std::fill(t + count, t + fft_.Size(), 0.0);
  fft_.Forward();
  const std::complex<double>* y = fft_.Spectrum();
  // resize keeps h's existing values, so calls add up across segments. The caller must zero h
  // before the first segment.
  h.resize(fft_.Bins(), 0.0);
  for (size_t k = 0; k < fft_.Bins(); ++k) h[k] += y[k] * inverse_[k];
}

void SweepDeconvolver::ImpulseResponse(const std::vector<std::complex<double>>& h, double advanceS,
                                       std::vector<double>& ir) {
  const size_t n = fft_.Size();
  std::complex<double>* s = fft_.Spectrum();
  for (size_t k = 0; k < fft_.Bins(); ++k) {
    const double w = 2.0 * kPi * static_cast<double>(k) * rateHz_ / static_cast<double>(n);
    // Multiplying by e^(i w a) moves the response a seconds earlier. A fractional shift works
    // exactly because it is applied in frequency.
    s[k] = h[k] * std::polar(1.0, w * advanceS);
  }
  // The imaginary part of the Nyquist bin is dropped, as a real signal's Nyquist bin must be real.
  if (n % 2 == 0) s[n / 2] = s[n / 2].real();  // the Nyquist bin of a real signal
  fft_.Inverse();
  ir.assign(fft_.Time(), fft_.Time() + n);
}

// --- the reference channel ------------------------------------------------------------

ReferenceFit FitReference(const std::vector<std::complex<double>>& h, size_t n, double rateHz, const ExpSweep& sweep,
                          double lowHz, double highHz) {
  ReferenceFit fit;
  // The fit returns with ok false if h does not match n or the frequency range is empty or NaN.
  if (h.size() != n / 2 + 1 || !(highHz > lowHz)) return fit;
  // The whole-frame delay first, from the peak of the response.
  RealFft fft(n);
  std::copy(h.begin(), h.end(), fft.Spectrum());
  fft.Inverse();
  size_t peak = 0;
  for (size_t i = 0; i < n; ++i) {
    if (std::fabs(fft.Time()[i]) > std::fabs(fft.Time()[peak])) peak = i;
  }
  // A peak past n / 2 is read as a negative delay through the circular wrap. For example, n =
  // 65536 with the peak at 65530 gives p = -6.
  const double p = peak > n / 2 ? static_cast<double>(peak) - static_cast<double>(n) : static_cast<double>(peak);
  const double wHigh = 2.0 * kPi * highHz, w1 = 2.0 * kPi * sweep.StartHz();
  // Weighted least squares of the unwrapped phase on 1, u, u ln(u wHigh / w1), u = w / wHigh.
  double m[3][3] = {}, r[3] = {};
  std::vector<double> phase, weight, u;
  double previous = 0.0, unwrapped = 0.0;
  bool first = true;
  const size_t k0 = static_cast<size_t>(std::ceil(lowHz * static_cast<double>(n) / rateHz));
  const size_t k1 = std::min(h.size() - 1, static_cast<size_t>(highHz * static_cast<double>(n) / rateHz));
  for (size_t k = k0; k <= k1; ++k) {
    const double w = 2.0 * kPi * static_cast<double>(k) * rateHz / static_cast<double>(n);
    // Removing p frames of delay leaves a slowly varying phase, so that neighbouring bins differ
    // by much less than pi and unwrapping holds.
    const std::complex<double> v = h[k] * std::polar(1.0, w * p / rateHz);
    const double a = std::arg(v);
    if (first) {
      unwrapped = a;
      first = false;
    } else {
      double d = a - previous;
      // The step between bins is wrapped into -pi..pi before it is added to the running phase.
      d -= 2.0 * kPi * std::round(d / (2.0 * kPi));
      unwrapped += d;
    }
    previous = a;
    const double uu = w / wHigh;
    const double b[3] = {1.0, uu, uu * std::log(w / w1)};
    // Bins are weighted by |H|^2, so bins weak in the reference count little in the fit.
    const double wt = std::norm(v);
    for (int i = 0; i < 3; ++i) {
      r[i] += wt * b[i] * unwrapped;
      for (int j = 0; j < 3; ++j) m[i][j] += wt * b[i] * b[j];
    }
    phase.push_back(unwrapped);
    weight.push_back(wt);
    u.push_back(uu);
  }
  // Fewer than 16 bins in range are too few for a fit, and ok stays false.
  if (phase.size() < 16) return fit;
  // Gaussian elimination with partial pivoting.
  double c[3] = {};
  {
    double a[3][4];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) a[i][j] = m[i][j];
      a[i][3] = r[i];
    }
    for (int col = 0; col < 3; ++col) {
      int best = col;
      for (int row = col + 1; row < 3; ++row) {
        if (std::fabs(a[row][col]) > std::fabs(a[best][col])) best = row;
      }
      for (int j = 0; j < 4; ++j) std::swap(a[col][j], a[best][j]);
      // A pivot that is effectively zero means the basis is degenerate over this range, so the fit
      // is dropped.
      if (std::fabs(a[col][col]) < 1e-300) return fit;
      for (int row = 0; row < 3; ++row) {
        if (row == col) continue;
        const double f = a[row][col] / a[col][col];
        for (int j = col; j < 4; ++j) a[row][j] -= f * a[col][j];
      }
    }
    // Elimination clears every row except the pivot's own, not only those below it, so each
    // unknown is its row's right side over the diagonal.
    for (int i = 0; i < 3; ++i) c[i] = a[i][3] / a[i][i];
  }
  // phase = c0 + c1 u + c2 u ln(w / w1): in w, slope c1 / wHigh and c = c2 / wHigh.
  const double cw = c[2] / wHigh;
  double se = 0.0, sw = 0.0;
  for (size_t i = 0; i < phase.size(); ++i) {
    // Since u wHigh = w, this is the same model as the one fitted: c0 + c1 u + c2 u ln(w / w1).
    const double model = c[0] + c[1] * u[i] + c[2] * u[i] * std::log(u[i] * wHigh / w1);
    se += weight[i] * (phase[i] - model) * (phase[i] - model);
    sw += weight[i];
  }
  fit.ok = true;
  // Per the model c = e L, the drift is cw / L, expressed in parts per million.
  fit.driftPpm = 1e6 * cw / sweep.RateS();
  // Group delay -d(phase)/dw at w1: -(c1 / wHigh) - cw (ln 1 + 1), plus the whole frames taken out.
  fit.delayS = p / rateHz - c[1] / wHigh - cw;
  fit.residualRad = sw > 0 ? std::sqrt(se / sw) : 0.0;
  return fit;
}

// --- harmonics ------------------------------------------------------------------------

HarmonicAnalysis SeparateHarmonics(const std::vector<double>& ir, double rateHz, const ExpSweep& sweep,
                                   int harmonics) {
  HarmonicAnalysis out;
  const size_t n = ir.size();
  if (n < 16 || harmonics < 1) return out;
  // The number of harmonics is capped at 5, the most that HarmonicPoint holds (H2..H5 beside H1).
  harmonics = std::min(harmonics, 5);
  const double l = sweep.RateS();
  // Window of harmonic k: half-way to its neighbours on each side.
  auto pre = [&](int k) { return 0.5 * l * std::log((k + 1.0) / k); };
  auto post = [&](int k) { return k == 1 ? 0.5 * l * std::numbers::ln2 : 0.5 * l * std::log(k / (k - 1.0)); };
  size_t longest = 0;
  for (int k = 1; k <= harmonics; ++k) {
    // The longest window, plus 2 frames, sets the FFT size shared by every harmonic, so their bins
    // line up.
    longest = std::max(longest, static_cast<size_t>((pre(k) + post(k)) * rateHz) + 2);
  }
  longest = std::min(longest, n);
  RealFft fft(FftFriendlySize(std::max<size_t>(longest, 4096)));
  const size_t m = fft.Size();
  std::vector<std::vector<double>> power(static_cast<size_t>(harmonics));
  out.responses.resize(static_cast<size_t>(harmonics));
  for (int k = 1; k <= harmonics; ++k) {
    // Harmonic k's response lies L ln k before time zero, which is a negative frame index that
    // wraps to the end of ir.
    const double centre = -sweep.HarmonicAdvanceS(k) * rateHz;  // frames, negative for k > 1
    const long before = static_cast<long>(pre(k) * rateHz);
    const long after = static_cast<long>(post(k) * rateHz);
    const long c = std::lround(centre);
    std::fill(fft.Time(), fft.Time() + m, 0.0);
    std::vector<double>& response = out.responses[static_cast<size_t>(k - 1)];
    for (long i = -before; i <= after; ++i) {
      // A Hann ramp over the outer fifth of each side.
      const double side = i < 0 ? static_cast<double>(before) : static_cast<double>(after);
      const double x = side > 0 ? std::fabs(static_cast<double>(i)) / side : 0.0;
      const double w = x < 0.8 ? 1.0 : 0.5 * (1.0 + std::cos(kPi * (x - 0.8) / 0.2));
      // The double modulo keeps the index non-negative for negative c + i.
      const long at = ((c + i) % static_cast<long>(n) + static_cast<long>(n)) % static_cast<long>(n);
      const double v = ir[static_cast<size_t>(at)] * w;
      // Samples before the harmonic's time zero wrap to the end of the FFT buffer, so each
      // response starts at slot 0.
      const size_t slot = static_cast<size_t>((i % static_cast<long>(m) + static_cast<long>(m)) % static_cast<long>(m));
      fft.Time()[slot] = v;
      // Only the part from the harmonic's time zero onward is kept as its response.
      if (i >= 0) response.push_back(v);
    }
    fft.Forward();
    std::vector<double>& p = power[static_cast<size_t>(k - 1)];
    p.resize(fft.Bins());
    for (size_t b = 0; b < fft.Bins(); ++b) p[b] = std::norm(fft.Spectrum()[b]);
  }
  auto bandPower = [&](int k, double lo, double hi) {
    const std::vector<double>& p = power[static_cast<size_t>(k - 1)];
    // Band power is the mean of the bin powers from ceil(lo) to hi. An empty range returns 0.
    const size_t b0 = static_cast<size_t>(std::ceil(lo * static_cast<double>(m) / rateHz));
    const size_t b1 = std::min(p.size() - 1, static_cast<size_t>(hi * static_cast<double>(m) / rateHz));
    double sum = 0.0;
    size_t count = 0;
    for (size_t b = b0; b <= b1; ++b, ++count) sum += p[b];
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
  };
  // g is a sixth of an octave, so each band spans lo = centre / g to hi = centre * g, one third
  // octave.
  const double g = std::pow(2.0, 1.0 / 6.0);
  // The bands are chosen so that each fundamental band fits in the sweep and its second harmonic
  // band lies below the sweep's end.
  for (const Band& band : BandsBetween(BandResolution::Third, sweep.StartHz() * g, sweep.EndHz() / 2.0 / g)) {
    HarmonicPoint point;
    point.frequencyHz = band.nominalHz;
    const double lo = band.centreHz / g, hi = band.centreHz * g;
    const double p1 = bandPower(1, lo, hi);
    point.fundamentalDb = p1 > 0 ? 10.0 * std::log10(p1) : -300.0;
    double sum = 0.0;
    for (int k = 2; k <= 5; ++k) {
      double& db = point.harmonicDb[k - 2];
      db = std::nan("");
      // A harmonic that is not computed, or whose band passes the sweep's end or Nyquist, keeps
      // NaN and adds nothing to the THD.
      if (k > harmonics || hi * k > std::min(sweep.EndHz(), 0.5 * rateHz) || p1 <= 0) continue;
      const double pk = bandPower(k, lo * k, hi * k);
      db = pk > 0 ? 10.0 * std::log10(pk / p1) : -300.0;
      sum += pk / p1;
    }
    // THD is the square root of the summed power ratios. It is 0 when no harmonic lies in range.
    point.thdPercent = 100.0 * std::sqrt(sum);
    out.points.push_back(point);
  }
  return out;
}

}  // namespace measure
