// Characterisation of the sound level meter: synthetic sines, tonebursts
// and decays through SLM, compared with the analytic design goals.
#include "measure/slmcheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>

#include <complex>
#include <random>

#include "measure/fft.h"
#include "measure/rate_converter.h"
#include "measure/slm.h"

namespace measure::slmcheck {

namespace {

constexpr double kNoLimit = -1e9;
constexpr double kAmplitude = 0.5;  // -9.03 dB re full-scale mean square 1
const double kInputLevelDb = 10.0 * std::log10(kAmplitude * kAmplitude / 2.0);

// Feeds blocks of sample(i) (i counts samples from the first call on).
class Feeder {
 public:
  explicit Feeder(SLM& meter) : meter_(meter), block_(SLM::kBlockSamples) {}
  void Blocks(int count, const std::function<double(long)>& sample) {
    for (int b = 0; b < count; ++b) {
      for (int i = 0; i < SLM::kBlockSamples; ++i) block_[i] = static_cast<float>(sample(index_++));
      meter_.ProcessBlock(block_.data());
    }
  }
  void Silence(int count) {
    Blocks(count, [](long) { return 0.0; });
  }
  long Index() const { return index_; }

 private:
  SLM& meter_;
  std::vector<float> block_;
  long index_ = 0;
};

std::function<double(long)> Sine(double frequencyHz, double amplitude = kAmplitude) {
  const double step = 2.0 * std::numbers::pi * frequencyHz / SLM::kSampleRateHz;
  return [=](long i) { return amplitude * std::sin(step * static_cast<double>(i)); };
}

SLM::Result Take(SLM& meter) {
  SLM::Result r{};
  meter.TakeResult(r);
  return r;
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

// Class 1 acceptance limits of the frequency weightings at the 34 nominal
// one-third-octave frequencies 10 Hz .. 20 kHz.
struct NominalRow {
  double nominalHz;
  Limits limits;
};
const NominalRow kNominal[] = {
    {10, {kNoLimit, 3.5}}, {12.5, {kNoLimit, 3.0}}, {16, {-4.5, 2.5}},   {20, {-2.5, 2.5}},
    {25, {-2.0, 2.5}},     {31.5, {-2.0, 2.0}},     {40, {-1.5, 1.5}},   {50, {-1.5, 1.5}},
    {63, {-1.5, 1.5}},     {80, {-1.5, 1.5}},       {100, {-1.5, 1.5}},  {125, {-1.5, 1.5}},
    {160, {-1.5, 1.5}},    {200, {-1.5, 1.5}},      {250, {-1.4, 1.4}},  {315, {-1.4, 1.4}},
    {400, {-1.4, 1.4}},    {500, {-1.4, 1.4}},      {630, {-1.4, 1.4}},  {800, {-1.4, 1.4}},
    {1000, {-0.7, 0.7}},   {1250, {-1.4, 1.4}},     {1600, {-1.6, 1.6}}, {2000, {-1.6, 1.6}},
    {2500, {-1.6, 1.6}},   {3150, {-1.6, 1.6}},     {4000, {-1.6, 1.6}}, {5000, {-2.1, 2.1}},
    {6300, {-2.6, 2.1}},   {8000, {-3.1, 2.1}},     {10000, {-3.6, 2.6}}, {12500, {-6.0, 3.0}},
    {16000, {-17.0, 3.5}}, {20000, {kNoLimit, 4.0}},
};

bool Within(double deviation, const Limits& limits) {
  return deviation >= limits.lowerDb - 1e-9 && deviation <= limits.upperDb + 1e-9;
}

std::string Fmt(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string LimitText(const Limits& l) {
  if (l.lowerDb == -l.upperDb) return Fmt("±%.1f", l.upperDb);
  return Fmt("+%.1f", l.upperDb) + (l.lowerDb <= kNoLimit ? std::string("; −∞") : Fmt("; %.1f", l.lowerDb));
}

}  // namespace

double AnalyticC(double f) {
  constexpr double f1 = 20.598997, f4 = 12194.217, c1000 = -0.062;
  const double f2 = f * f;
  return 20.0 * std::log10(f4 * f4 * f2 / ((f2 + f1 * f1) * (f2 + f4 * f4))) - c1000;
}

double AnalyticA(double f) {
  constexpr double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217, a1000 = -2.000;
  const double q = f * f;
  return 20.0 * std::log10(f4 * f4 * q * q /
                           ((q + f1 * f1) * std::sqrt(q + f2 * f2) * std::sqrt(q + f3 * f3) * (q + f4 * f4))) -
         a1000;
}

bool WeightingRow::APasses() const { return Within(measuredADb - analyticADb, limits); }
bool WeightingRow::CPasses() const { return Within(measuredCDb - analyticCDb, limits); }
bool DecayRow::Passes() const {
  return (limits.lowerDb == 0 && limits.upperDb == 0) || Within(measuredDbPerS - goalDbPerS, limits);
}
bool ToneburstRow::Passes() const { return minDb - goalDb >= limits.lowerDb - 1e-9 && maxDb - goalDb <= limits.upperDb + 1e-9; }

std::vector<WeightingRow> MeasureFrequencyWeightings() {
  std::vector<WeightingRow> rows;
  int k = -20;
  for (const NominalRow& nominal : kNominal) {
    WeightingRow row{};
    row.nominalHz = nominal.nominalHz;
    row.exactHz = 1000.0 * std::pow(10.0, k++ / 10.0);
    row.analyticADb = AnalyticA(row.exactHz);
    row.analyticCDb = AnalyticC(row.exactHz);
    row.limits = nominal.limits;
    SLM meter;
    meter.SetOffset(0.0f);
    Feeder feed(meter);
    const auto sine = Sine(row.exactHz);
    feed.Blocks(100, sine);  // networks settle
    meter.Reset();
    // Whole seconds; low frequencies get more cycles.
    feed.Blocks(row.exactHz < 100.0 ? 400 : 100, sine);
    const auto r = Take(meter);
    const double z = r[SLM::kWordZ + SLM::kLeq];
    row.measuredADb = r[SLM::kWordA + SLM::kLeq] - z;
    row.measuredCDb = r[SLM::kWordC + SLM::kLeq] - z;
    rows.push_back(row);
  }
  return rows;
}

std::vector<DecayRow> MeasureDecayRates() {
  SLM meter;
  meter.SetOffset(0.0f);
  Feeder feed(meter);
  feed.Blocks(800, Sine(4000.0));  // 8 s: Slow fully settled
  std::vector<SLM::Result> after;
  for (int b = 0; b < 600; ++b) {
    feed.Silence(1);
    after.push_back(Take(meter));
  }
  // Level at t seconds after the stop (end of block t * 100).
  auto level = [&](int index, double t) {
    return static_cast<double>(after[static_cast<size_t>(std::lround(t * 100.0)) - 1][SLM::kWordA + index]);
  };
  auto rate = [&](int index, double t0, double t1) { return (level(index, t0) - level(index, t1)) / (t1 - t0); };
  return {
      {"F", rate(SLM::kFast, 0.1, 0.6), 34.7, {-3.7, 3.8}},
      {"S", rate(SLM::kSlow, 0.5, 5.5), 4.3, {-0.7, 0.8}},
      {"I", rate(SLM::kImpulse, 0.5, 5.5), 0.0, {0.0, 0.0}},
  };
}

std::vector<ToneburstRow> MeasureTonebursts() {
  struct Spec {
    double durationMs;
    Limits limits;
    bool slow;  // the Slow response is tabulated for this duration
  };
  const Spec specs[] = {
      {1000, {-0.5, 0.5}, true}, {500, {-0.5, 0.5}, true}, {200, {-0.5, 0.5}, true},
      {100, {-1.0, 1.0}, true},  {50, {-1.0, 1.0}, true},  {20, {-1.0, 1.0}, true},
      {10, {-1.0, 1.0}, true},   {5, {-1.0, 1.0}, true},   {2, {-1.5, 1.0}, true},
      {1, {-2.0, 1.0}, false},   {0.5, {-2.5, 1.0}, false}, {0.25, {-3.0, 1.0}, false},
  };
  const auto sine = Sine(4000.0);

  // Steady references.
  SLM steadyMeter;
  steadyMeter.SetOffset(0.0f);
  Feeder steadyFeed(steadyMeter);
  steadyFeed.Blocks(800, sine);
  const auto steady = Take(steadyMeter);
  const double steadyF = steady[SLM::kWordA + SLM::kFast];
  const double steadyS = steady[SLM::kWordA + SLM::kSlow];
  const double steadyEq = steady[SLM::kWordA + SLM::kLeq];

  std::vector<ToneburstRow> rows;
  for (const Spec& spec : specs) {
    ToneburstRow f{spec.durationMs, 'F', Db(1.0 - std::exp(-spec.durationMs / 125.0)), 1e9, -1e9, spec.limits};
    ToneburstRow s{spec.durationMs, 'S', Db(1.0 - std::exp(-spec.durationMs / 1000.0)), 1e9, -1e9, spec.limits};
    ToneburstRow e{spec.durationMs, 'E', Db(spec.durationMs / 1000.0), 1e9, -1e9, spec.limits};
    const long burstSamples = std::lround(spec.durationMs * SLM::kSampleRateHz / 1000.0);  // whole cycles
    // The meter updates its time weightings once per 10 ms block: bursts
    // start at eight places across a block.
    for (int start = 0; start < SLM::kBlockSamples; start += SLM::kBlockSamples / 8) {
      SLM meter;
      meter.SetOffset(0.0f);
      Feeder feed(meter);
      feed.Silence(150);  // every start-up phase over
      const long first = feed.Index() + start;
      const long last = first + burstSamples;
      const int blocks = static_cast<int>((start + burstSamples) / SLM::kBlockSamples) + 30;
      feed.Blocks(blocks, [&](long i) { return i >= first && i < last ? sine(i - first) : 0.0; });
      const auto r = Take(meter);
      const double fMax = r[SLM::kWordA + SLM::kFastMax] - steadyF;
      const double sMax = r[SLM::kWordA + SLM::kSlowMax] - steadyS;
      // Exposure level: Leq since the start plus 10 lg(duration / 1 s).
      const double lae = r[SLM::kWordA + SLM::kLeq] + Db(meter.BlocksSinceReset() * 0.01) - steadyEq;
      f.minDb = std::min(f.minDb, fMax);
      f.maxDb = std::max(f.maxDb, fMax);
      s.minDb = std::min(s.minDb, sMax);
      s.maxDb = std::max(s.maxDb, sMax);
      e.minDb = std::min(e.minDb, lae);
      e.maxDb = std::max(e.maxDb, lae);
    }
    rows.push_back(f);
    if (spec.slow) rows.push_back(s);
    rows.push_back(e);
  }
  return rows;
}

std::vector<PeakRow> MeasureCPeaks() {
  struct Spec {
    const char* signal;
    double frequencyHz;
    double cycles;
    double sign;
    double goalDb;
  };
  const Spec specs[] = {{"one cycle 31.5 Hz", 31.5, 1.0, 1.0, 2.5},
                        {"one cycle 500 Hz", 500.0, 1.0, 1.0, 3.5},
                        {"one cycle 8 kHz", 8000.0, 1.0, 1.0, 3.4},
                        {"positive half cycle 500 Hz", 500.0, 0.5, 1.0, 2.4},
                        {"negative half cycle 500 Hz", 500.0, 0.5, -1.0, 2.4}};
  std::vector<PeakRow> rows;
  for (const Spec& spec : specs) {
    SLM steadyMeter;
    steadyMeter.SetOffset(0.0f);
    Feeder steadyFeed(steadyMeter);
    steadyFeed.Blocks(300, Sine(spec.frequencyHz));
    const double steadyC = Take(steadyMeter)[SLM::kWordC + SLM::kFast];
    PeakRow row{spec.signal, spec.goalDb, 1e9, -1e9};
    // The burst starts a fraction of a sample after a sampling instant.
    for (double phase : {0.0, 0.25, 0.5, 0.75}) {
      SLM meter;
      meter.SetOffset(0.0f);
      Feeder feed(meter);
      feed.Silence(150);  // peaks count from the twelfth block on
      const double start = static_cast<double>(feed.Index()) + 100.0 + phase;
      const double length = spec.cycles * SLM::kSampleRateHz / spec.frequencyHz;
      const double step = 2.0 * std::numbers::pi * spec.frequencyHz / SLM::kSampleRateHz;
      feed.Blocks(50, [&](long i) {
        const double t = static_cast<double>(i) - start;
        return t >= 0.0 && t < length ? spec.sign * kAmplitude * std::sin(step * t) : 0.0;
      });
      const double peak = Take(meter)[SLM::kWordC + SLM::kPeak] - steadyC;
      row.minDb = std::min(row.minDb, peak);
      row.maxDb = std::max(row.maxDb, peak);
    }
    rows.push_back(row);
  }
  return rows;
}

const std::vector<double> kOctavePoints = {-4, -3, -2, -1, -0.5, -0.375, -0.25, -0.125, 0,
                                           0.125, 0.25, 0.375, 0.5, 1, 2, 3, 4};
// Class 1 limits on the relative attenuation of octave-band filters, at
// the points above.
const std::vector<Limits> kOctaveLimits = {
    {70, 1e9},    {61, 1e9},    {42, 1e9},    {17.5, 1e9}, {2.0, 5.0}, {-0.3, 1.3},
    {-0.3, 0.6},  {-0.3, 0.4},  {-0.3, 0.3},  {-0.3, 0.4}, {-0.3, 0.6}, {-0.3, 1.3},
    {2.0, 5.0},   {17.5, 1e9},  {42, 1e9},    {61, 1e9},   {70, 1e9},
};

std::vector<OctaveRow> MeasureOctaveBands(bool baseTen, int stepsPerOctave) {
  // One sine per grid frequency 1000 * G^(k/steps) from about 2 Hz up to
  // the last below 32 kHz; every sine is read in all nine bands.
  const int steps = stepsPerOctave;
  const double g = baseTen ? std::pow(10.0, 0.3) : 2.0;
  const int lowK = -steps * 9;  // 31.6 Hz / G^4
  std::vector<int> grid;
  for (int k = lowK; 1000.0 * std::pow(g, static_cast<double>(k) / steps) < 32000.0; ++k) grid.push_back(k);
  std::vector<std::array<double, SLM::kStages>> attenuation;
  for (int k : grid) {
    const double f = 1000.0 * std::pow(g, static_cast<double>(k) / steps);
    SLM meter;
    meter.SetOffset(0.0f);
    Feeder feed(meter);
    const auto sine = Sine(f);
    feed.Blocks(120, sine);  // the whole chain fills and settles (31.5 Hz band: about 0.8 s)
    meter.Reset();
    feed.Blocks(f < 20.0 ? 200 : 50, sine);
    const auto r = Take(meter);
    std::array<double, SLM::kStages> a{};
    for (int s = 0; s < SLM::kStages; ++s) a[s] = kInputLevelDb - r[SLM::kWordOctaveLeq + s];
    attenuation.push_back(a);
  }

  std::vector<OctaveRow> rows;
  for (int s = 0; s < SLM::kStages; ++s) {
    OctaveRow row{};
    row.stage = s;
    const int midK = steps * (3 - s);  // grid index of the exact mid-band
    row.midbandHz = 1000.0 * std::pow(g, 3 - s);
    row.centreHz = SLM::BandCentreHz(s);
    auto at = [&](int k) -> double {
      const int i = k - lowK;
      if (i < 0 || i >= static_cast<int>(grid.size())) return std::numeric_limits<double>::quiet_NaN();
      return attenuation[static_cast<size_t>(i)][static_cast<size_t>(s)];
    };
    for (size_t p = 0; p < kOctavePoints.size(); ++p) {
      const double a = at(midK + static_cast<int>(std::lround(kOctavePoints[p] * steps)));
      row.attenuationDb.push_back(a);
      if (!std::isnan(a) && !Within(a, kOctaveLimits[p])) row.outside.push_back(Fmt("G^%g", kOctavePoints[p]));
    }
    // -3 dB points, interpolated in dB between grid frequencies.
    const double mid = at(midK);
    auto edge = [&](int direction) {
      for (int k = midK; !std::isnan(at(k + direction)); k += direction) {
        const double a0 = at(k) - mid, a1 = at(k + direction) - mid;
        if (a0 < 3.0 && a1 >= 3.0) {
          const double frac = (3.0 - a0) / (a1 - a0);
          return 1000.0 * std::pow(g, (k + direction * frac) / steps);
        }
      }
      return std::numeric_limits<double>::quiet_NaN();
    };
    row.lowerEdgeHz = edge(-1);
    row.upperEdgeHz = edge(+1);
    row.worstOutsideOneOctaveDb = 1e9;
    row.worstOutsideTwoOctavesDb = 1e9;
    for (int k : grid) {
      const int d = std::abs(k - midK);
      if (d >= steps) row.worstOutsideOneOctaveDb = std::min(row.worstOutsideOneOctaveDb, at(k));
      if (d >= 2 * steps) row.worstOutsideTwoOctavesDb = std::min(row.worstOutsideTwoOctavesDb, at(k));
    }
    // Every frequency beyond an octave (two octaves) must be attenuated at
    // least as much as the limit at G (G^2) asks.
    if (row.worstOutsideOneOctaveDb < kOctaveLimits[13].lowerDb) row.outside.push_back("beyond G^1");
    if (row.worstOutsideTwoOctavesDb < kOctaveLimits[14].lowerDb) row.outside.push_back("beyond G^2");
    rows.push_back(row);
  }
  return rows;
}

double SingleSampleImpulsePeakDb() {
  SLM meter;
  meter.SetOffset(0.0f);
  std::vector<float> block(SLM::kBlockSamples, 0.0f);
  for (int i = 0; i < 20; ++i) meter.ProcessBlock(block.data());
  block[300] = 0.5f;
  meter.ProcessBlock(block.data());
  SLM::Result r{};
  meter.TakeResult(r);
  return r[SLM::kWordZ + SLM::kPeak] - 20.0 * std::log10(0.5);
}

namespace {

// Pink noise (power falling 3 dB per octave) as lines k / T Hz for k T in
// [lowHz, highHz], random phases: a signal defined between the samples, so
// that every rate samples the same thing.
constexpr double kNoiseSeconds = 16.384;  // 2^20 frames at 64000 Hz

std::vector<std::complex<double>> PinkLines(double lowHz, double highHz, unsigned seed) {
  std::vector<std::complex<double>> lines(static_cast<size_t>(highHz * kNoiseSeconds) + 1);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  for (size_t k = 1; k < lines.size(); ++k) {
    const double f = static_cast<double>(k) / kNoiseSeconds;
    const double p = phase(random);  // drawn for every line: the same noise whatever the limits
    if (f >= lowHz && f <= highHz) lines[k] = std::polar(std::sqrt(1000.0 / f), p);
  }
  return lines;
}

std::vector<double> Synthesise(const std::vector<std::complex<double>>& lines, int rateHz, double dc = 0.0) {
  const size_t n = static_cast<size_t>(std::llround(kNoiseSeconds * rateHz));
  RealFft fft(n);
  std::complex<double>* spectrum = fft.Spectrum();
  for (size_t k = 0; k < fft.Bins(); ++k) spectrum[k] = k < lines.size() ? lines[k] * (0.5 * n) : 0.0;
  spectrum[0] = dc * static_cast<double>(n);
  fft.Inverse();
  return std::vector<double>(fft.Time(), fft.Time() + n);
}

double RmsOf(const std::vector<double>& x) {
  double sum = 0.0;
  for (double v : x) sum += v * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

struct ZReading {
  double leqDb, fastMaxDb, peakDb;
};

// LZeq, LZFmax and LZpk (0 dB: full-scale mean square 1) after 1 s.
ZReading ReadZ(const std::vector<float>& x) {
  SLM meter;
  meter.SetOffset(0.0f);
  SLM::Result r{};
  const size_t blocks = x.size() / SLM::kBlockSamples;
  for (size_t b = 0; b < blocks; ++b) {
    meter.ProcessBlock(x.data() + b * SLM::kBlockSamples);
    if (b == 100) meter.ResetKeepingTimeWeightings();
    if (b % 10 == 9) meter.TakeResult(r);
  }
  return {r[SLM::kWordZ + SLM::kLeq], r[SLM::kWordZ + SLM::kFastMax], r[SLM::kWordZ + SLM::kPeak]};
}

std::vector<float> Floats(const std::vector<double>& x) { return std::vector<float>(x.begin(), x.end()); }

}  // namespace

std::vector<ZContentRow> MeasureZContent() {
  const struct {
    const char* content;
    double lowHz, highHz, dcBelowDb;
  } cases[] = {{"20 Hz - 20 kHz", 20, 20000, 0},       {"10 Hz - 24 kHz", 10, 24000, 0},
               {"20 Hz - 24 kHz", 20, 24000, 0},       {"5 Hz - 24 kHz", 5, 24000, 0},
               {"2 Hz - 24 kHz", 2, 24000, 0},         {"10 Hz - 20 kHz and DC 20 dB down", 10, 20000, 20},
               {"10 Hz - 20 kHz and DC 10 dB down", 10, 20000, 10}};
  std::vector<ZContentRow> rows;
  for (const auto& c : cases) {
    // The same lines, cut to 10 Hz - 20 kHz, set to -20 dB: the reference.
    const auto reference = Synthesise(PinkLines(std::max(c.lowHz, 10.0), std::min(c.highHz, 20000.0), 7), 64000);
    const double gain = 0.1 / RmsOf(reference);
    auto lines = PinkLines(c.lowHz, c.highHz, 7);
    for (auto& l : lines) l *= gain;
    const double dc = c.dcBelowDb > 0 ? 0.1 * std::pow(10.0, -c.dcBelowDb / 20.0) : 0.0;
    const ZReading with = ReadZ(Floats(Synthesise(lines, 64000, dc)));
    std::vector<double> ref = reference;
    for (double& v : ref) v *= gain;
    const ZReading without = ReadZ(Floats(ref));
    rows.push_back({c.content, with.leqDb - without.leqDb, with.fastMaxDb - without.fastMaxDb,
                    with.peakDb - without.peakDb});
  }
  return rows;
}

std::vector<ZPeakRow> MeasureZPeaks() {
  const struct {
    const char* signal;
    double highHz;
    unsigned seed;
  } cases[] = {{"pink 20 Hz - 20 kHz, seed 3", 20000, 3}, {"pink 20 Hz - 20 kHz, seed 4", 20000, 4},
               {"pink 20 Hz - 22 kHz, seed 4", 22000, 4}, {"pink 20 Hz - 22 kHz, seed 5", 22000, 5}};
  std::vector<ZPeakRow> rows;
  for (const auto& c : cases) {
    auto lines = PinkLines(20.0, c.highHz, c.seed);
    const double gain = 0.1 / RmsOf(Synthesise(lines, 64000));
    for (auto& l : lines) l *= gain;
    // Everything from 1 s on, as the meter reads it.
    const auto dense = Synthesise(lines, 8 * 64000);
    double truePeak = 0.0;
    for (size_t i = 8 * 64000; i < dense.size(); ++i) truePeak = std::max(truePeak, std::abs(dense[i]));
    const double trueDb = 20.0 * std::log10(truePeak);

    const auto at48 = Synthesise(lines, 48000);
    double sample48 = 0.0;
    for (size_t i = 48000; i < at48.size(); ++i) sample48 = std::max(sample48, std::abs(at48[i]));
    RateConverter converter(48000, 1);
    std::vector<float> in = Floats(at48);
    std::vector<float> converted(converter.MaxOutputFrames(in.size()) + static_cast<size_t>(converter.LatencyFrames()));
    size_t n = converter.Process(in.data(), in.size(), converted.data());
    n += converter.Drain(converted.data() + n);
    converted.resize(n);

    const std::vector<float> at64 = Floats(Synthesise(lines, 64000));
    float p1 = 0.0f, p2 = 0.0f, held = 0.0f;
    for (size_t i = 64000; i < at64.size(); ++i) {
      const float diff = at64[i] - p2;
      const float p = diff * diff * 0.25f + p1 * p1;
      if (p > held) held = (held + p) * 0.5f;
      p2 = p1;
      p1 = at64[i];
    }
    rows.push_back({c.signal, 20.0 * std::log10(sample48) - trueDb, ReadZ(at64).peakDb - trueDb,
                    ReadZ(converted).peakDb - trueDb, 10.0 * std::log10(held) - trueDb});
  }
  return rows;
}

LongRunRow MeasureLongRun(double days) {
  // One second of block mean squares of a steady sine from the meter
  // itself, repeated; exact figures in long double.
  SLM meter;
  meter.SetOffset(0.0f);
  std::vector<float> x(SLM::kBlockSamples);
  double phase = 0.0;
  std::vector<float> blockMs;
  for (int b = 0; b < 200; ++b) {
    for (float& v : x) {
      v = static_cast<float>(0.5 * std::sin(phase));
      phase = std::fmod(phase + 2.0 * std::numbers::pi * 1000.0 / SLM::kSampleRateHz, 2.0 * std::numbers::pi);
    }
    meter.ProcessBlock(x.data());
    // The Z block mean square as the meter forms it: float sum times 1/640.
    float s = 0.0f;
    for (float v : x) s += v * v;
    if (b >= 100) blockMs.push_back(s * 0.0015625f);
  }
  const int64_t blocks = static_cast<int64_t>(days * 86400.0 * 100.0);
  const double q = 16.61;  // exchange rate 5
  long double exactSum = 0;
  for (float m : blockMs) exactSum += m;
  const long double exactMean = exactSum / blockMs.size();
  const float offset = 100.0f;  // the sine reads 91 dB, in the dose's useful range
  auto levelOf = [&](double ms) { return static_cast<float>(10.0 * std::log10(ms)) + offset; };

  // The signal repeats every 100 blocks, so its ten short Leqs and their
  // dose terms repeat too: computed once, added as the meter adds them.
  double doseTerm[10];
  long double exactDoseTerm[10];
  for (int r = 0; r < 10; ++r) {
    double interval = 0.0;
    for (int i = 0; i < 10; ++i) interval += blockMs[static_cast<size_t>(10 * r + i)];
    const float shortLeq = levelOf(interval / 10.0);
    doseTerm[r] = std::pow(10.0, shortLeq / q);
    exactDoseTerm[r] = std::pow(10.0L, static_cast<long double>(shortLeq) / q);
  }
  double runSum = 0.0;
  double doseSum = 0.0;
  float slow = 0.0f;
  int64_t results = 0;
  long double exactDose = 0;
  for (int64_t b = 0; b < blocks;) {
    for (int r = 0; r < 10 && b < blocks; ++r) {
      for (int i = 0; i < 10; ++i, ++b) {
        const float m = blockMs[static_cast<size_t>(10 * r + i)];
        runSum += m;
        slow += (m - slow) * 0.00995f;
      }
      doseSum += doseTerm[r];
      exactDose += exactDoseTerm[r];
      ++results;
    }
  }
  LongRunRow row;
  row.days = days;
  const double exactLeq = 10.0 * std::log10(static_cast<double>(exactMean)) + offset;
  const float leq = levelOf(runSum / static_cast<double>(blocks));
  row.leqErrorDb = leq - exactLeq;
  const double lavg = q * std::log10(doseSum / static_cast<double>(results));
  const double exactLavg = q * std::log10(static_cast<double>(exactDose / results));
  row.lavgErrorDb = lavg - exactLavg;
  const double hours = static_cast<double>(blocks) * 0.01 / 3600.0;
  const float exposure = static_cast<float>(hours * std::pow(10.0, (leq - 94.0) / 10.0));
  const double exactExposure = hours * std::pow(10.0, (exactLeq - 94.0) / 10.0);
  row.exposureErrorDb = 10.0 * std::log10(exposure / exactExposure);
  const double projected = 100.0 * std::pow(10.0, (lavg - 85.0) / q);
  const float dose = static_cast<float>(hours * projected * 0.125);
  const double exactDosePct = hours * 100.0 * std::pow(10.0, (exactLavg - 85.0) / q) * 0.125;
  row.doseErrorDb = 10.0 * std::log10(dose / exactDosePct);
  row.slowErrorDb = 10.0 * std::log10(slow / static_cast<double>(exactMean));
  const float stepGain = static_cast<float>(std::pow(10.0, 0.01));
  for (int64_t b = 0; b < 1000; ++b) {
    const float m = blockMs[static_cast<size_t>(b % static_cast<int64_t>(blockMs.size()))] * stepGain;
    slow += (m - slow) * 0.00995f;
  }
  row.slowStepErrorDb = 10.0 * std::log10(slow / (static_cast<double>(exactMean) * stepGain));
  return row;
}

std::string Report(const std::string& command) {
  const auto weightings = MeasureFrequencyWeightings();
  const auto decays = MeasureDecayRates();
  const auto bursts = MeasureTonebursts();
  const auto peaks = MeasureCPeaks();
  const auto octavesTen = MeasureOctaveBands(true);
  const auto octavesTwo = MeasureOctaveBands(false);

  std::string md;
  auto line = [&md](const std::string& text) { md += text + "\n"; };
  line("# Sound level meter accuracy");
  line("");
  line("How the sound level meter (`measure::SLM`) measures against the design goals of");
  line("IEC 61672-1 and the class 1 acceptance limits of its 2013 edition, at 64000");
  line("samples per second with synthetic full-scale signals (no microphone, no");
  line("analogue input: this is the digital meter alone). Generated by");
  line("");
  line("    " + command);
  line("");
  line("Do not edit by hand; re-run the command instead.");
  line("");

  int failures = 0;
  for (const auto& row : weightings) failures += !row.APasses() + !row.CPasses();
  for (const auto& row : decays) failures += !row.Passes();
  for (const auto& row : bursts) failures += !row.Passes();
  std::string octaveOutside[2];
  for (int base = 0; base < 2; ++base) {
    for (const auto& row : base == 0 ? octavesTen : octavesTwo) {
      if (row.outside.empty()) continue;
      std::string where;
      for (const auto& w : row.outside) where += (where.empty() ? "" : ", ") + w;
      octaveOutside[base] += std::string(octaveOutside[base].empty() ? "" : "; ") +
                             Fmt("%.1f Hz band at ", row.midbandHz) + where +
                             Fmt(" (attenuation %.2f dB at G^0.5", row.attenuationDb[12]) +
                             Fmt(", %.2f dB at G^-0.5; limits 2.0 .. 5.0 dB)", row.attenuationDb[4]);
    }
  }
  line("## Summary");
  line("");
  if (failures == 0) {
    line("- Frequency weightings A and C, Fast and Slow decay rates and the Fast, Slow and");
    line("  exposure toneburst responses: every figure lies within the class 1 acceptance");
    line("  limits of IEC 61672-1.");
  } else {
    line(Fmt("- %.0f frequency-weighting, decay or toneburst figure(s) lie outside the class 1", failures));
    line("  acceptance limits of IEC 61672-1 (marked **outside** below).");
  }
  if (octaveOutside[0].empty()) {
    line("- Octave bands with base-ten mid-band frequencies: all nine within the class 1");
    line("  limits of IEC 61260.");
  } else {
    line("- Octave bands with base-ten mid-band frequencies (the preferred series):");
    line("  **outside class 1** for the " + octaveOutside[0] + ".");
    line("  The band filters are centred at 8485.25 / 2^s Hz, an exact halving per stage,");
    line("  while base-ten mid-bands shrink by 10^0.3 ≈ 1.995 per octave; towards the low");
    line("  bands the filters sit ever lower against fm and their upper edge attenuates more.");
  }
  if (octaveOutside[1].empty()) {
    line("- Octave bands with base-two mid-band frequencies (fm = 1000·2^(3−s)): all nine");
    line("  within the class 1 limits of IEC 61260, identically shaped.");
  } else {
    line("- Octave bands with base-two mid-band frequencies: **outside class 1** for the " +
         octaveOutside[1] + ".");
  }
  line("");
  line("Further properties of the design that a user of a class 1 meter should know:");
  line("");
  line("- The time weightings are updated once per 10 ms block from the block's mean");
  line("  square, not continuously. Decay rates and toneburst maxima still meet the");
  line("  limits, but the Fast and Slow maxima of a short burst depend on where the burst");
  line("  falls within a block (the min/max columns below), and readings move in 10 ms");
  line("  steps.");
  line("- Impulse time weighting is not specified by IEC 61672-1; its decay is given for");
  line("  information.");
  line("- The peak detector estimates the squared envelope from three samples and holds");
  line("  the largest estimate. Between samples it can miss a little of a short peak:");
  line(Fmt("  one cycle of 8 kHz reads %.2f", peaks[2].minDb - peaks[2].goalDb) +
       Fmt(" .. %.2f dB against its design goal", peaks[2].maxDb - peaks[2].goalDb));
  line("  (section C-weighted peaks); a single-sample impulse reads" +
       Fmt(" %+.2f dB against", SingleSampleImpulsePeakDb()));
  line("  its true peak; pink noise's LZpk reads within a few tenths of a dB of the true");
  line("  peak (section Z on broadband noise). Until this report's previous edition the");
  line("  detector moved its held value only half way towards each larger estimate,");
  line("  which read single peaks up to 3 dB low.");
  line("- Z is the unweighted signal from 0 Hz to 32 kHz: a recording's infrasound and");
  line("  a DC offset count in the Z levels, where a sound level meter's own Z stops at");
  line("  its lower frequency limit (section Z on broadband noise).");
  line("- Peaks count from the first block after a reset. The time weightings rise from");
  line("  rest after a reset (a steady level takes about 0.5 s in Fast and 4 s in Slow to");
  line("  read right), and their minima start once they have settled: 1 s after the reset");
  line("  for Impulse and Fast, 7 s for Slow.");
  line("- The octave bands leave out the last two taps of their 119-tap filters; this");
  line("  sets a floor of about 86 dB attenuation far from the band.");
  line("- Only the digital meter is characterised: the input module's analogue path,");
  line("  microphone and calibration add their own errors.");
  line("");
  line("## Frequency weightings");
  line("");
  line("Steady sines of amplitude 0.5 at the exact one-third-octave frequencies");
  line("1000·10^(k/10) Hz. Measured: LAeq − LZeq and LCeq − LZeq over 1 s (4 s below");
  line("100 Hz) after 1 s of settling, including the meter's +1.65 dB (A) and +0.05 dB (C)");
  line("level corrections. Goal: the analytic weightings of IEC 61672-1 (normalised to");
  line("1 kHz). Deviation = measured − goal; limits are the class 1 acceptance limits.");
  line("");
  line("| Nominal Hz | A goal dB | A meter dB | A dev dB | C goal dB | C meter dB | C dev dB | Class 1 limits dB | Verdict |");
  line("|---:|---:|---:|---:|---:|---:|---:|:---:|:---|");
  for (const auto& r : weightings) {
    const bool ok = r.APasses() && r.CPasses();
    line(Fmt("| %g", r.nominalHz) + Fmt(" | %.2f", r.analyticADb) + Fmt(" | %.2f", r.measuredADb) +
         Fmt(" | %+.2f", r.measuredADb - r.analyticADb) + Fmt(" | %.2f", r.analyticCDb) +
         Fmt(" | %.2f", r.measuredCDb) + Fmt(" | %+.2f", r.measuredCDb - r.analyticCDb) + " | " +
         LimitText(r.limits) + " | " + (ok ? "within" : "**outside**") + " |");
  }
  double worstA = 0, worstC = 0;
  for (const auto& r : weightings) {
    if (r.nominalHz >= 20 && r.nominalHz <= 16000) {
      worstA = std::max(worstA, std::fabs(r.measuredADb - r.analyticADb));
      worstC = std::max(worstC, std::fabs(r.measuredCDb - r.analyticCDb));
    }
  }
  line("");
  line(Fmt("Largest deviation from 20 Hz to 16 kHz: A %.2f dB", worstA) + Fmt(", C %.2f dB.", worstC));
  line("");

  line("## Time weightings: decay rates");
  line("");
  line("A steady 4 kHz sine (8 s) stops; the A-weighted Fast level is read from 0.1 s to");
  line("0.6 s after the stop, Slow and Impulse from 0.5 s to 5.5 s.");
  line("");
  line("| Time weighting | Goal dB/s | Meter dB/s | Class 1 limits dB/s | Verdict |");
  line("|:---|---:|---:|:---:|:---|");
  for (const auto& r : decays) {
    const bool spec = !(r.limits.lowerDb == 0 && r.limits.upperDb == 0);
    line(std::string("| ") + r.weighting + " | " + (spec ? Fmt("%.1f", r.goalDbPerS) : std::string("—")) +
         Fmt(" | %.2f", r.measuredDbPerS) + " | " +
         (spec ? Fmt("+%.1f", r.limits.upperDb) + Fmt("; %.1f", r.limits.lowerDb) : std::string("—")) + " | " +
         (spec ? (r.Passes() ? "within" : "**outside**") : "not specified") + " |");
  }
  line("");

  line("## Time weightings: 4 kHz tonebursts");
  line("");
  line("Bursts of whole cycles of the steady 4 kHz sine, in silence; response = LAFmax,");
  line("LASmax or LAE of the burst minus the steady LAF, LAS or LAeq. Goals: 10·lg(1 −");
  line("e^(−Tb/τ)) with τ = 0.125 s (F) and 1 s (S), and 10·lg(Tb / 1 s) (E). Each burst");
  line("is started at eight positions across a 10 ms block; the table gives the lowest");
  line("and highest response over them.");
  line("");
  line("| Tb ms | Quantity | Goal dB | Meter min dB | Meter max dB | Dev dB | Class 1 limits dB | Verdict |");
  line("|---:|:---|---:|---:|---:|:---:|:---:|:---|");
  for (const auto& r : bursts) {
    const char* q = r.quantity == 'F' ? "LAFmax" : r.quantity == 'S' ? "LASmax" : "LAE";
    line(Fmt("| %g", r.durationMs) + " | " + q + Fmt(" | %.1f", r.goalDb) + Fmt(" | %.2f", r.minDb) +
         Fmt(" | %.2f", r.maxDb) + Fmt(" | %+.2f", r.minDb - r.goalDb) + Fmt(" .. %+.2f", r.maxDb - r.goalDb) +
         " | " + Fmt("+%.1f", r.limits.upperDb) + Fmt("; %.1f", r.limits.lowerDb) + " | " +
         (r.Passes() ? "within" : "**outside**") + " |");
  }
  line("");

  line("## C-weighted peaks");
  line("");
  line("Single cycles and half cycles (amplitude 0.5) in silence, started at four");
  line("sub-sample phases; response = highest LCpeak minus the LC (Fast) of the steady");
  line("sine of the same frequency and amplitude. Goals: the peak-level design goals of");
  line("IEC 61672-1 for these signals; their acceptance limits are not reproduced here.");
  line("");
  line("| Signal | Goal dB | Meter min dB | Meter max dB | Dev dB |");
  line("|:---|---:|---:|---:|:---:|");
  for (const auto& r : peaks) {
    line(std::string("| ") + r.signal + Fmt(" | %.1f", r.goalDb) + Fmt(" | %.2f", r.minDb) + Fmt(" | %.2f", r.maxDb) +
         Fmt(" | %+.2f", r.minDb - r.goalDb) + Fmt(" .. %+.2f |", r.maxDb - r.goalDb));
  }
  line("");

  const auto zContent = MeasureZContent();
  const auto zPeaks = MeasureZPeaks();
  line("## Z on broadband noise");
  line("");
  line("Recordings of pink noise read LZeq, LZFmax and LZpk differently from a class 1");
  line("meter while the A and C levels agree. Pink noise made in the frequency domain");
  line("(lines on a 1/16.384 s grid, random phases), 16.4 s at −20 dB re full scale,");
  line("read after 1 s of settling, shows where that comes from.");
  line("");
  line("Content outside 10 Hz – 20 kHz: the Z levels minus those of the same noise cut");
  line("to 10 Hz – 20 kHz. IEC 61672-1 specifies Z only from 10 Hz to 20 kHz; a meter's");
  line("Z stops at its own limits, the meter here at none (a DC offset counts too).");
  line("Infrasound raises LZFmax more than LZeq, as it lets the Fast level swing.");
  line("");
  line("| Content | LZeq dB | LZFmax dB | LZpk dB |");
  line("|:---|---:|---:|---:|");
  for (const auto& r : zContent) {
    line(std::string("| ") + r.content + Fmt(" | %+.2f", r.leqDb) + Fmt(" | %+.2f", r.fastMaxDb) +
         Fmt(" | %+.2f |", r.peakDb));
  }
  line("");
  line("Peaks against the noise's true peak (the signal evaluated at 512 kHz): the");
  line("largest sample of a 48 kHz recording; LZpk of the signal sampled at 64 kHz and");
  line("of the 48 kHz recording converted to 64 kHz (`docs/rate-conversion.md`); and");
  line("what the former peak hold (moving half way towards each larger estimate) gives");
  line("on the same 64 kHz samples, leaving out that it also restarted from zero every");
  line("100 ms, which made it read lower still. The conversion leaves the peaks as");
  line("they are and finds the peaks between the 48 kHz samples; the former hold read");
  line("LZpk low by up to about a dB on noise and 3 dB on a single-sample peak, which");
  line("is what recordings of a class 1 meter showed (LZpk 1.2 – 1.65 dB low; A and C,");
  line("whose peaks are broader, less).");
  line("");
  line("So: LZeq and LZFmax above a meter's point to content below its Z limit");
  line("(infrasound, a DC offset; above 20 kHz adds about 0.1 dB), which this meter's");
  line("Z, being unweighted, counts; LZpk below a meter's was the former hold.");
  line("");
  line("| Signal | 48 kHz sample peak dB | LZpk at 64 kHz dB | LZpk of 48 kHz converted dB | former hold dB |");
  line("|:---|---:|---:|---:|---:|");
  for (const auto& r : zPeaks) {
    line(std::string("| ") + r.signal + Fmt(" | %+.2f", r.samplePeak48Db) + Fmt(" | %+.2f", r.meter64Db) +
         Fmt(" | %+.2f", r.meter48Db) + Fmt(" | %+.2f |", r.halfWayDb));
  }
  line("");

  line("## Octave bands");
  line("");
  line("Sines of amplitude 0.5 on a 1/16-octave grid from about 2 Hz to 32 kHz, each");
  line("read in all nine bands (band Leq over 0.5 s, 2 s below 20 Hz, after 1.2 s of");
  line("settling). Attenuation =");
  line("input level − band level, in dB, at the normalised frequencies Ω = f / fm = G^x");
  line("around the exact mid-band frequency fm = 1000·G^(3−s) of stage s; \"—\" where");
  line("G^x·fm lies beyond 32 kHz. The −3 dB edges are relative to the response at fm;");
  line("the exact band edges are fm·G^(±1/2). The last two columns give the least");
  line("attenuation found anywhere beyond one and beyond two octaves from fm (aliases of");
  line("the decimating chain included). Limits: class 1 limits on the relative");
  line("attenuation of octave-band filters of IEC 61260 (1995 edition), in the row");
  line("below the header; a band is **outside** where one of its figures misses them.");
  line("");
  const char* names[SLM::kStages] = {"8 kHz", "4 kHz", "2 kHz", "1 kHz", "500 Hz", "250 Hz", "125 Hz", "63 Hz", "31.5 Hz"};
  auto octaveTable = [&](const std::vector<OctaveRow>& rows, bool baseTen) {
    const double halfBand = baseTen ? std::pow(10.0, 0.15) : std::sqrt(2.0);
    std::string header = "| Band | fm Hz | Filter centre Hz | −3 dB edges Hz | Exact edges Hz |";
    std::string rule = "|:---|---:|---:|:---:|:---:|";
    std::string limits = "| class 1 limits | | | | |";
    for (size_t p = 0; p < kOctavePoints.size(); ++p) {
      header += Fmt(" G^%g |", kOctavePoints[p]);
      rule += "---:|";
      const Limits& l = kOctaveLimits[p];
      limits += l.upperDb >= 1e9 ? Fmt(" ≥ %g |", l.lowerDb) : Fmt(" %g", l.lowerDb) + Fmt(" .. %g |", l.upperDb);
    }
    header += " Least beyond 1 oct | Least beyond 2 oct | Verdict |";
    rule += "---:|---:|:---|";
    limits += Fmt(" ≥ %g |", kOctaveLimits[13].lowerDb) + Fmt(" ≥ %g | |", kOctaveLimits[14].lowerDb);
    line(header);
    line(rule);
    line(limits);
    for (const auto& r : rows) {
      std::string text = std::string("| ") + names[r.stage] + Fmt(" | %.1f", r.midbandHz) +
                         Fmt(" | %.1f", r.centreHz) + Fmt(" | %.1f", r.lowerEdgeHz) +
                         Fmt(" – %.1f", r.upperEdgeHz) + Fmt(" | %.1f", r.midbandHz / halfBand) +
                         Fmt(" – %.1f |", r.midbandHz * halfBand);
      for (double a : r.attenuationDb) text += std::isnan(a) ? std::string(" — |") : Fmt(" %.2f |", a);
      text += Fmt(" %.1f |", r.worstOutsideOneOctaveDb) + Fmt(" %.1f |", r.worstOutsideTwoOctavesDb);
      if (r.outside.empty()) {
        text += " within |";
      } else {
        std::string where;
        for (const auto& w : r.outside) where += (where.empty() ? "" : ", ") + w;
        text += " **outside** at " + where + " |";
      }
      line(text);
    }
    line("");
  };
  line("### Base ten: G = 10^0.3, fm = 7943.3 Hz .. 31.6 Hz");
  line("");
  octaveTable(octavesTen, true);
  line("### Base two: G = 2, fm = 8000 Hz .. 31.25 Hz");
  line("");
  octaveTable(octavesTwo, false);
  const LongRunRow run = MeasureLongRun(30.0);
  line("## Long runs");
  line("");
  line("A steady 1 kHz sine at 91 dB for 30 days without a reset (259.2 million");
  line("blocks, 25.9 million results), through the meter's own sums in its own types:");
  line("float block mean squares into the double run sum, float short-Leq words into");
  line("the double dose sum (exchange rate 5), the single-precision Slow weighting.");
  line("Error = meter − exact value (long double). The block and result counters are");
  line("64-bit and hold far longer runs.");
  line("");
  line("| Quantity | Error after 30 days dB |");
  line("|:---|---:|");
  line(Fmt("| Leq since reset | %+.6f |", run.leqErrorDb));
  line(Fmt("| LAVG | %+.6f |", run.lavgErrorDb));
  line(Fmt("| Exposure | %+.6f |", run.exposureErrorDb));
  line(Fmt("| Dose | %+.6f |", run.doseErrorDb));
  line(Fmt("| Slow (float), steady | %+.6f |", run.slowErrorDb));
  line(Fmt("| Slow (float), 10 s after a +0.1 dB step | %+.6f |", run.slowStepErrorDb));
  line("");
  return md;
}

}  // namespace measure::slmcheck
