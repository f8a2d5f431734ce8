// ISO 3382-1 figures, noise floor, direct sound and frequency response of
// impulse responses.
#include "measure/roomir.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>

#include "measure/fft.h"

namespace measure {

namespace {
constexpr double kPi = std::numbers::pi;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Room after the response for the band filters' two-sided ringing (the
// 20 Hz third octave's rings for a few hundred ms).
constexpr double kPadS = 0.5;

double Db(double x) { return x > 0 ? 10.0 * std::log10(x) : -300.0; }

// Least-squares line y = a + b x; returns false for fewer than two points.
struct Line {
  double a = 0, b = 0, r = 0;
};
bool FitLine(const double* x, const double* y, size_t n, Line& line) {
  if (n < 2) return false;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    sx += x[i], sy += y[i], sxx += x[i] * x[i], syy += y[i] * y[i], sxy += x[i] * y[i];
  }
  const double nn = static_cast<double>(n);
  const double vx = sxx - sx * sx / nn, vy = syy - sy * sy / nn, cxy = sxy - sx * sy / nn;
  if (vx <= 0) return false;
  line.b = cxy / vx;
  line.a = (sy - line.b * sx) / nn;
  line.r = vy > 0 ? cxy / std::sqrt(vx * vy) : -1.0;
  return true;
}

// Mean energy per sample in blocks of w samples: level (dB) and block centre (s).
void Envelope(const double* e, size_t count, size_t w, double rateHz, std::vector<double>& t, std::vector<double>& db) {
  t.clear(), db.clear();
  w = std::max<size_t>(1, w);
  for (size_t i = 0; i + w <= count; i += w) {
    double s = 0;
    for (size_t j = i; j < i + w; ++j) s += e[j];
    t.push_back((static_cast<double>(i) + 0.5 * static_cast<double>(w)) / rateHz);
    db.push_back(Db(s / static_cast<double>(w)));
  }
}

double MeanFrom(const double* e, size_t from, size_t count) {
  if (from >= count) return 0.0;
  double s = 0;
  for (size_t i = from; i < count; ++i) s += e[i];
  return s / static_cast<double>(count - from);
}

// Fits the envelope blocks from the first at or below topDb (after the
// peak) to the last before it first falls below bottomDb.
bool FitEnvelope(const std::vector<double>& t, const std::vector<double>& db, size_t peak, double topDb,
                 double bottomDb, Line& line) {
  size_t first = peak;
  while (first < db.size() && db[first] > topDb) ++first;
  size_t last = first;
  while (last < db.size() && db[last] >= bottomDb) ++last;
  if (last < first + 2) return false;
  return FitLine(t.data() + first, db.data() + first, last - first, line) && line.b < 0;
}
}  // namespace

// --- band filters ------------------------------------------------------------------

struct BandFilterBank::Impl {
  size_t count;
  double rateHz;
  std::unique_ptr<RealFft> fft;
  std::vector<std::complex<double>> spectrum;
};

BandFilterBank::BandFilterBank(const double* ir, size_t count, double rateHz) : impl_(new Impl) {
  impl_->count = count;
  impl_->rateHz = rateHz;
  impl_->fft = std::make_unique<RealFft>(FftFriendlySize(count + static_cast<size_t>(kPadS * rateHz)));
  RealFft& fft = *impl_->fft;
  std::copy(ir, ir + count, fft.Time());
  std::fill(fft.Time() + count, fft.Time() + fft.Size(), 0.0);
  fft.Forward();
  impl_->spectrum.assign(fft.Spectrum(), fft.Spectrum() + fft.Bins());
}

BandFilterBank::~BandFilterBank() { delete impl_; }

void BandFilterBank::Filter(const Band& band, std::vector<double>& out) {
  RealFft& fft = *impl_->fft;
  const double df = impl_->rateHz / static_cast<double>(fft.Size());
  std::complex<double>* s = fft.Spectrum();
  for (size_t k = 0; k < fft.Bins(); ++k) s[k] = impl_->spectrum[k] * BandMagnitude(band, static_cast<double>(k) * df);
  fft.Inverse();
  out.assign(fft.Time(), fft.Time() + impl_->count);
}

// --- Lundeby ---------------------------------------------------------------------

NoiseFloor FindNoiseFloor(const double* e, size_t count, double rateHz) {
  NoiseFloor nf;
  const size_t minimum = static_cast<size_t>(0.05 * rateHz);
  if (count < minimum) return nf;
  // 1-2: 10 ms blocks, and the noise of the last tenth.
  std::vector<double> t, db;
  Envelope(e, count, static_cast<size_t>(0.01 * rateHz), rateHz, t, db);
  if (db.size() < 4) return nf;
  const size_t peak = static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin());
  const double peakDb = db[peak];
  const size_t lastTenth = count - count / 10;
  double noise = MeanFrom(e, lastTenth, count);
  double noiseDb = Db(noise);
  if (db[peak] - noiseDb < 10.0) return nf;  // nothing that decays above the noise
  // 3: the decay from the peak down to 10 dB above the noise.
  Line line;
  if (!FitEnvelope(t, db, peak, db[peak], noiseDb + 10.0, line)) return nf;
  double cross = (noiseDb - line.a) / line.b;
  int iterations = 0;
  for (; iterations < 5; ++iterations) {
    // 4-5: blocks of about a sixth of the time a 10 dB decay takes.
    const double tenDbS = 10.0 / -line.b;
    const size_t w = std::clamp<size_t>(static_cast<size_t>(tenDbS / 6.0 * rateHz), static_cast<size_t>(0.001 * rateHz),
                                        static_cast<size_t>(0.05 * rateHz));
    Envelope(e, count, w, rateHz, t, db);
    // 6: the noise from 7.5 dB of decay after the crosspoint on, at least the last tenth.
    const double from = cross + 0.75 * tenDbS;
    size_t start = from > 0 ? static_cast<size_t>(from * rateHz) : 0;
    start = std::min(start, lastTenth);
    noise = MeanFrom(e, start, count);
    noiseDb = Db(noise);
    // 7: the late decay: 20 dB of range from 7.5 dB above the noise up.
    const size_t p = static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin());
    const double bottom = noiseDb + 7.5;
    const double top = std::min(db[p], bottom + 20.0);
    Line next;
    if (top - bottom < 5.0 || !FitEnvelope(t, db, p, top, bottom, next)) break;
    line = next;
    const double newCross = (noiseDb - line.a) / line.b;
    const bool settled = std::fabs(newCross - cross) < 0.001;
    cross = newCross;
    if (settled) break;
  }
  nf.ok = true;
  nf.peakDb = peakDb;
  nf.noise = noise;
  nf.slopeDbPerS = line.b;
  nf.interceptDb = line.a;
  nf.iterations = iterations + 1;
  nf.cross = cross <= 0 ? 0 : std::min(count, static_cast<size_t>(cross * rateHz));
  return nf;
}

// --- ISO 3382-1 ----------------------------------------------------------------------

size_t BandLead(const Band& band, double rateHz) {
  return static_cast<size_t>(std::ceil(2.0 / (band.highHz - band.lowHz) * rateHz));
}

size_t FindOnset(const std::vector<double>& ir) {
  double peak = 0;
  for (double v : ir) peak = std::max(peak, v * v);
  for (size_t i = 0; i < ir.size(); ++i) {
    if (ir[i] * ir[i] >= 0.01 * peak) return i;
  }
  return 0;
}

namespace {

void AddNote(std::string& note, const std::string& text) {
  if (!note.empty()) note += "; ";
  note += text;
}

std::string RangeNote(const char* figure, double have, double need) {
  char text[120];
  std::snprintf(text, sizeof text, "%s refused: decay range %.1f dB of %.0f dB needed", figure, have, need);
  return text;
}

// Fits the backward integrated curve (dB re its start) between topDb and
// bottomDb, from index from (the onset) on; returns 60 / -slope s and the correlation, or NaN.
double FitCurve(const std::vector<double>& curveDb, size_t from, double rateHz, double topDb, double bottomDb,
                double& r) {
  r = kNaN;
  size_t first = from;
  while (first < curveDb.size() && curveDb[first] > topDb) ++first;
  size_t last = first;
  while (last < curveDb.size() && curveDb[last] > bottomDb) ++last;
  if (last >= curveDb.size() || last < first + 2) return kNaN;
  // Regression on x = sample index; every sample in range.
  const size_t n = last - first + 1;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i), y = curveDb[first + i];
    sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
  }
  const double nn = static_cast<double>(n);
  const double vx = sxx - sx * sx / nn, vy = syy - sy * sy / nn, cxy = sxy - sx * sy / nn;
  if (vx <= 0 || cxy >= 0) return kNaN;
  r = vy > 0 ? cxy / std::sqrt(vx * vy) : -1.0;
  return -60.0 / (cxy / vx * rateHz);
}

}  // namespace

RoomAnalysis AnalyzeRoom(const std::vector<double>& ir, double rateHz, BandResolution resolution, double lowHz,
                         double highHz) {
  RoomAnalysis out;
  out.onset = FindOnset(ir);
  BandFilterBank bank(ir.data(), ir.size(), rateHz);
  std::vector<double> y, e;
  for (const Band& band : BandsBetween(resolution, lowHz, highHz)) {
    DecayBand d;
    d.band = band;
    d.edtS = d.t20S = d.t30S = d.rEdt = d.r20 = d.r30 = kNaN;
    d.c50Db = d.c80Db = d.d50 = d.tsMs = kNaN;
    if (band.highHz >= 0.5 * rateHz) {
      d.note = "band beyond the response's rate";
      out.bands.push_back(d);
      continue;
    }
    bank.Filter(band, y);
    // The zero-phase filter spreads the direct sound to both sides of the
    // onset; the band's energy is taken from BandLead() before it, so that
    // all of the direct sound counts (its time still counts from the onset).
    const size_t lead = std::min(out.onset, BandLead(band, rateHz));
    const size_t first = out.onset - lead;
    const size_t m = y.size() - first;
    e.resize(m);
    for (size_t i = 0; i < m; ++i) e[i] = y[first + i] * y[first + i];
    const NoiseFloor nf = FindNoiseFloor(e.data(), m, rateHz);
    if (!nf.ok || nf.cross < lead + 2) {
      d.note = "no decay above the noise";
      out.bands.push_back(d);
      continue;
    }
    const double leadS = static_cast<double>(lead) / rateHz;
    const double crossFromStartS = static_cast<double>(nf.cross) / rateHz;
    d.crossS = crossFromStartS - leadS;
    d.rangeDb = std::min(nf.interceptDb, nf.peakDb) - Db(nf.noise);
    // Energy up to the crosspoint with the noise taken out, and the late
    // decay's exponential beyond it: A e^(-t/tau) integrates to A tau.
    const double tauS = -10.0 / (nf.slopeDbPerS * std::log(10.0));
    const double crossEnergy = std::pow(10.0, (nf.interceptDb + nf.slopeDbPerS * crossFromStartS) / 10.0);
    const double tail = crossEnergy * tauS * rateHz;       // energy (sum of samples)
    const double tailMoment = tail * (d.crossS + tauS);     // its first moment about the onset, s
    std::vector<double> integral(nf.cross + 1, 0.0);
    integral[nf.cross] = tail;
    for (size_t i = nf.cross; i-- > 0;) integral[i] = integral[i + 1] + (e[i] - nf.noise);
    const double total = integral[0];
    if (!(total > 0)) {
      d.note = "no decay above the noise";
      out.bands.push_back(d);
      continue;
    }
    std::vector<double> curveDb(nf.cross + 1);
    for (size_t i = 0; i <= nf.cross; ++i) curveDb[i] = integral[i] > 0 ? Db(integral[i] / total) : -300.0;
    // Decay times, each where the range allows.
    if (d.rangeDb >= kEdtRangeDb) d.edtS = FitCurve(curveDb, lead, rateHz, 0.0, -10.0, d.rEdt);
    else AddNote(d.note, RangeNote("EDT", d.rangeDb, kEdtRangeDb));
    if (d.rangeDb >= kT20RangeDb) d.t20S = FitCurve(curveDb, lead, rateHz, -5.0, -25.0, d.r20);
    else AddNote(d.note, RangeNote("T20", d.rangeDb, kT20RangeDb));
    if (d.rangeDb >= kT30RangeDb) d.t30S = FitCurve(curveDb, lead, rateHz, -5.0, -35.0, d.r30);
    else AddNote(d.note, RangeNote("T30", d.rangeDb, kT30RangeDb));
    if (d.rangeDb >= kT20RangeDb && std::isnan(d.t20S)) AddNote(d.note, "T20: the decay curve does not reach -25 dB");
    if (d.rangeDb >= kT30RangeDb && std::isnan(d.t30S)) AddNote(d.note, "T30: the decay curve does not reach -35 dB");
    // Energy ratios about the onset; the noise is out of them as of the decay.
    auto early = [&](double s) {
      const size_t k = std::min(nf.cross, lead + static_cast<size_t>(std::lround(s * rateHz)));
      return total - integral[k];
    };
    const double e50 = early(0.050), e80 = early(0.080);
    if (e50 > 0 && total > e50) d.c50Db = 10.0 * std::log10(e50 / (total - e50));
    if (e80 > 0 && total > e80) d.c80Db = 10.0 * std::log10(e80 / (total - e80));
    d.d50 = std::clamp(e50 / total, 0.0, 1.0);
    double moment = tailMoment;
    for (size_t i = 0; i < nf.cross; ++i) {
      moment += (e[i] - nf.noise) * ((static_cast<double>(i) - static_cast<double>(lead)) / rateHz);
    }
    d.tsMs = 1000.0 * moment / total;
    const double bt = (band.highHz - band.lowHz) * (std::isnan(d.t20S) ? d.edtS : d.t20S);
    if (bt < 4.0) AddNote(d.note, "the band filter's own decay is not short against this one (B T < 4)");
    out.bands.push_back(d);
  }
  return out;
}

// --- direct sound -----------------------------------------------------------------

namespace {
// Band-limited value of x at fractional position t (Kaiser-windowed sinc, 32 each side).
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}
double Interpolate(const std::vector<double>& x, double t) {
  constexpr int kHalf = 32;
  constexpr double kBeta = 9.0;
  static const double i0 = BesselI0(kBeta);
  const long c = static_cast<long>(std::floor(t));
  double sum = 0;
  for (long n = c - kHalf + 1; n <= c + kHalf; ++n) {
    if (n < 0 || n >= static_cast<long>(x.size())) continue;
    const double d = t - static_cast<double>(n);
    const double r = d / kHalf;
    if (std::fabs(r) >= 1) continue;
    const double sinc = d == 0 ? 1.0 : std::sin(kPi * d) / (kPi * d);
    sum += x[static_cast<size_t>(n)] * sinc * BesselI0(kBeta * std::sqrt(1 - r * r)) / i0;
  }
  return sum;
}
}  // namespace

DirectSound FindDirectSound(const std::vector<double>& ir, double rateHz) {
  DirectSound d;
  if (ir.size() < 4) return d;
  const size_t onset = FindOnset(ir);
  const size_t end = std::min(ir.size(), onset + static_cast<size_t>(0.001 * rateHz) + 1);
  size_t peak = onset;
  for (size_t i = onset; i < end; ++i) {
    if (std::fabs(ir[i]) > std::fabs(ir[peak])) peak = i;
  }
  if (ir[peak] == 0.0) return d;
  // Golden-section search of |x(t)| within a sample either side.
  const double sign = ir[peak] < 0 ? -1.0 : 1.0;
  auto f = [&](double t) { return sign * Interpolate(ir, t); };
  double a = static_cast<double>(peak) - 1.0, b = static_cast<double>(peak) + 1.0;
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = b - g * (b - a), e = a + g * (b - a);
  double fc = f(c), fe = f(e);
  for (int i = 0; i < 60 && b - a > 1e-6; ++i) {
    if (fc > fe) {
      b = e, e = c, fe = fc, c = b - g * (b - a), fc = f(c);
    } else {
      a = c, c = e, fc = fe, e = a + g * (b - a), fe = f(e);
    }
  }
  const double t = 0.5 * (a + b);
  d.found = true;
  d.arrivalS = t / rateHz;
  d.value = Interpolate(ir, t);
  return d;
}

// --- frequency response -----------------------------------------------------------

std::vector<ResponsePoint> FrequencyResponse(const std::vector<double>& ir, double rateHz, double timeZeroS,
                                             int fraction, double lowHz, double highHz) {
  std::vector<ResponsePoint> points;
  if (ir.empty() || !(highHz > lowHz) || lowHz <= 0) return points;
  // Enough points that the 1/48-octave spacing is resolved at the bottom.
  const size_t minimum = static_cast<size_t>(rateHz / (lowHz * (std::pow(2.0, 1.0 / 96.0) - 1.0)));
  RealFft fft(FftFriendlySize(std::max(ir.size(), std::min<size_t>(minimum, size_t{1} << 22))));
  std::copy(ir.begin(), ir.end(), fft.Time());
  std::fill(fft.Time() + ir.size(), fft.Time() + fft.Size(), 0.0);
  fft.Forward();
  const size_t bins = fft.Bins();
  const double df = rateHz / static_cast<double>(fft.Size());
  std::vector<std::complex<double>> h(bins);
  for (size_t k = 0; k < bins; ++k) {
    h[k] = fft.Spectrum()[k] * std::polar(1.0, 2.0 * kPi * static_cast<double>(k) * df * timeZeroS);
  }
  const double half = fraction > 0 ? std::pow(2.0, 0.5 / fraction) : 1.0;
  for (double f = lowHz; f <= highHz * 1.0001 && f < 0.5 * rateHz; f *= std::pow(2.0, 1.0 / 48.0)) {
    size_t k0 = static_cast<size_t>(std::ceil(f / half / df));
    size_t k1 = static_cast<size_t>(std::floor(f * half / df));
    if (fraction <= 0 || k1 < k0) k0 = k1 = std::min(bins - 2, static_cast<size_t>(std::lround(f / df)));
    k1 = std::min(k1, bins - 2);
    double power = 0;
    std::complex<double> mean = 0, delay = 0;
    for (size_t k = k0; k <= k1; ++k) {
      power += std::norm(h[k]);
      mean += h[k];
      delay += h[k + 1] * std::conj(h[k]);
    }
    const double count = static_cast<double>(k1 - k0 + 1);
    ResponsePoint p;
    p.frequencyHz = f;
    p.magnitudeDb = Db(power / count);
    p.phaseDeg = std::arg(mean) * 180.0 / kPi;
    p.groupDelayMs = -std::arg(delay) / (2.0 * kPi * df) * 1000.0;
    points.push_back(p);
  }
  return points;
}

}  // namespace measure
